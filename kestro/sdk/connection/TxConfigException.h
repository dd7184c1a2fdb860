#pragma once

#include "connection/TxComException.h"

namespace KestroException {

// A failure while reading a sensor's configuration or constants, usually
// wrapping the exception that caused it.
class TxConfigException : public TxComException
{
public:
    TxConfigException(const std::exception& aCause, bool aFatal);
    TxConfigException(const std::string& aMessage, bool aFatal);
    ~TxConfigException() override;

    TxConfigException(const TxConfigException&) = default;
    TxConfigException& operator=(const TxConfigException&) = default;
};

} // namespace KestroException
