#pragma once

#include "connection/TxException.h"

namespace KestroException {

// A sensor answer that is absent or malformed at the application level, or an
// invalid IPv4 text or value. Has neither error code nor fatal flag.
class TxInfoException : public TxException
{
public:
    explicit TxInfoException(const std::string& aMessage);
    ~TxInfoException() override;

    TxInfoException(const TxInfoException&) = default;
    TxInfoException& operator=(const TxInfoException&) = default;
};

} // namespace KestroException
