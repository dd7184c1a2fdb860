/*
 * Builds from a message, with error code 0 and the given fatal flag.
 */
#include "connection/TxNotConnectedException.h"

namespace KestroException {

TxNotConnectedException::TxNotConnectedException(const std::string& aMessage, bool aFatal)
    : TxComException(aMessage, 0, aFatal)
{
}

TxNotConnectedException::~TxNotConnectedException() = default;

} // namespace KestroException
