#pragma once

#include <exception>

namespace KestroCore {
class KsObject;
}

namespace KestroConnection {

// Reports an error of a stream's receive thread to the observers of aObject
// (the result provider that the stream fills): a TxComException with error
// code KsSocketError::TIMED_OUT (one per receive time-out of a silent
// stream) is dropped; every other exception is emitted as EXCEPTION with a
// pointer to a copy of aError as extra data. A null error or object does
// nothing. Never throws.
void EmitReceiveError(std::exception_ptr aError, KestroCore::KsObject* aObject);

} // namespace KestroConnection
