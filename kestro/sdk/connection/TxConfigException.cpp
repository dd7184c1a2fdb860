/*
 * Both constructors pass to TxComException with error code 0 and the given fatal flag, taking a
 * cause or a message.
 */
#include "connection/TxConfigException.h"

namespace KestroException {

TxConfigException::TxConfigException(const std::exception& aCause, bool aFatal)
    : TxComException(aCause, aFatal)
{
}

TxConfigException::TxConfigException(const std::string& aMessage, bool aFatal)
    : TxComException(aMessage, 0, aFatal)
{
}

TxConfigException::~TxConfigException() = default;

} // namespace KestroException
