#pragma once

#include "connection/TxComException.h"

namespace KestroException {

// A device stayed busy past its time-out, or an answer did not come in time.
class TxTimeoutException : public TxComException
{
public:
    TxTimeoutException(const std::string& aMessage, bool aFatal);
    ~TxTimeoutException() override;

    TxTimeoutException(const TxTimeoutException&) = default;
    TxTimeoutException& operator=(const TxTimeoutException&) = default;
};

} // namespace KestroException
