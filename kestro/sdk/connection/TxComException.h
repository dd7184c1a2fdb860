#pragma once

#include "connection/TxException.h"

namespace KestroException {

// A communication failure. A fatal one ends every retry loop at once; the
// error code is 0 unless the thrower has one to give (a socket error number,
// or 1 / 2 for a failed category read / write of the protocol helper).
class TxComException : public TxException
{
public:
    TxComException(const std::string& aMessage, int aErrorCode, bool aFatal);
    TxComException(const std::exception& aCause, bool aFatal);
    ~TxComException() override;

    TxComException(const TxComException&) = default;
    TxComException& operator=(const TxComException&) = default;

    int GetErrorCode() const { return mErrorCode; }
    bool IsFatal() const { return mFatal; }

private:
    bool mFatal;
    int mErrorCode;
};

} // namespace KestroException
