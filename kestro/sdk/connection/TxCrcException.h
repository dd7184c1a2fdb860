#pragma once

#include "connection/TxComException.h"

namespace KestroException {

// A checksum mismatch: an SPI register transaction or an Intel HEX line.
class TxCrcException : public TxComException
{
public:
    TxCrcException(const std::string& aMessage, bool aFatal);
    ~TxCrcException() override;

    TxCrcException(const TxCrcException&) = default;
    TxCrcException& operator=(const TxCrcException&) = default;
};

} // namespace KestroException
