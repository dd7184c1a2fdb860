#pragma once

#include "connection/KsConnectionInfo.h"

#include <cstdint>
#include <string>

namespace KestroConnection {

// A Modbus RTU device on a serial port (connection type 2). The port name is
// also the display name and the address text.
class KsConnectionInfoModbus : public KsConnectionInfo
{
public:
    // Parity values; any other value reaches the serial layer as a blank.
    static constexpr uint32_t PARITY_NONE = 0;
    static constexpr uint32_t PARITY_EVEN = 1;
    static constexpr uint32_t PARITY_ODD = 2;

    KsConnectionInfoModbus(const std::string& aPortName, const std::string& aDescription, uint32_t aBaudRate,
                           uint32_t aParity, uint8_t aDataBits, uint8_t aStopBits, uint8_t aAddress);
    ~KsConnectionInfoModbus() override;

    KsConnectionInfoModbus(const KsConnectionInfoModbus& aOther);

    virtual std::string GetPortName() const;
    virtual std::string GetDescription() const;
    virtual uint32_t GetBaudRate() const;
    virtual void SetBaudRate(uint32_t aBaudRate);
    virtual uint32_t GetParity() const;
    virtual void SetParity(uint32_t aParity);
    virtual uint8_t GetDataBits() const;
    virtual void SetDataBits(uint8_t aDataBits);
    virtual uint8_t GetStopBits() const;
    virtual void SetStopBits(uint8_t aStopBits);
    // Modbus slave address.
    virtual uint8_t GetSlaveAddress() const;
    virtual void SetSlaveAddress(uint8_t aAddress);

private:
    std::string mPortName;
    std::string mDescription;
    uint32_t mBaudRate;
    uint32_t mParity;
    uint8_t mDataBits;
    uint8_t mStopBits;
    uint8_t mAddress;
};

} // namespace KestroConnection
