/*
 * Builds from a message, with error code 0 and the given fatal flag.
 */
#include "connection/TxCrcException.h"

namespace KestroException {

TxCrcException::TxCrcException(const std::string& aMessage, bool aFatal)
    : TxComException(aMessage, 0, aFatal)
{
}

TxCrcException::~TxCrcException() = default;

} // namespace KestroException
