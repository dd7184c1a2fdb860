/*
 * Builds from a message, with error code 0 and the given fatal flag.
 */
#include "connection/TxTimeoutException.h"

namespace KestroException {

TxTimeoutException::TxTimeoutException(const std::string& aMessage, bool aFatal)
    : TxComException(aMessage, 0, aFatal)
{
}

TxTimeoutException::~TxTimeoutException() = default;

} // namespace KestroException
