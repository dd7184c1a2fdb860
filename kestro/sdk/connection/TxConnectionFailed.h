#pragma once

#include "connection/TxComException.h"

namespace KestroException {

// Opening a serial Modbus port, or a register read or write over it, failed.
class TxConnectionFailed : public TxComException
{
public:
    TxConnectionFailed(const std::string& aMessage, bool aFatal);
    ~TxConnectionFailed() override;

    TxConnectionFailed(const TxConnectionFailed&) = default;
    TxConnectionFailed& operator=(const TxConnectionFailed&) = default;
};

} // namespace KestroException
