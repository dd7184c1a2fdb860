/*
 * Builds from a message, with error code 0 and the given fatal flag.
 */
#include "connection/TxConnectionFailed.h"

namespace KestroException {

TxConnectionFailed::TxConnectionFailed(const std::string& aMessage, bool aFatal)
    : TxComException(aMessage, 0, aFatal)
{
}

TxConnectionFailed::~TxConnectionFailed() = default;

} // namespace KestroException
