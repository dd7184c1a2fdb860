/*
 * Builds from a message, passed straight to TxException.
 */
#include "connection/TxInfoException.h"

namespace KestroException {

TxInfoException::TxInfoException(const std::string& aMessage)
    : TxException(aMessage)
{
}

TxInfoException::~TxInfoException() = default;

} // namespace KestroException
