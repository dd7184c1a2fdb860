/*
 * One constructor takes a message and an error code; the other takes its message from a cause,
 * with error code 0. Both record the fatal flag.
 */
#include "connection/TxComException.h"

namespace KestroException {

TxComException::TxComException(const std::string& aMessage, int aErrorCode, bool aFatal)
    : TxException(aMessage)
    , mFatal(aFatal)
    , mErrorCode(aErrorCode)
{
}

TxComException::TxComException(const std::exception& aCause, bool aFatal)
    : TxException(aCause)
    , mFatal(aFatal)
    , mErrorCode(0)
{
}

TxComException::~TxComException() = default;

} // namespace KestroException
