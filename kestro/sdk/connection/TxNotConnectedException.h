#pragma once

#include "connection/TxComException.h"

namespace KestroException {

// An operation on a transport that is not open.
class TxNotConnectedException : public TxComException
{
public:
    TxNotConnectedException(const std::string& aMessage, bool aFatal);
    ~TxNotConnectedException() override;

    TxNotConnectedException(const TxNotConnectedException&) = default;
    TxNotConnectedException& operator=(const TxNotConnectedException&) = default;
};

} // namespace KestroException
