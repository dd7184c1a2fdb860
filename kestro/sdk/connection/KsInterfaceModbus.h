#pragma once

#include "connection/KsConnection.h"

#include <cstdint>

namespace KestroConnection {

class KsConnectionInfoModbus;

// The serial Modbus RTU interface layer as sensor models and the register
// protocol see it. Every operation reads the port settings and the slave
// address from the description it was built with, so a slave address changed
// in the description takes effect on the next exchange.
class KsInterfaceModbus : public KsConnection
{
public:
    KsInterfaceModbus(KsConnectionInfoModbus* aInfo, KsConnection* aLowerInterface);
    ~KsInterfaceModbus() override;

    void Connect() override = 0;
    void Disconnect() override = 0;

    // Sends address, function code and data; the CRC is added. Returns the
    // number of bytes sent.
    virtual int SendRawRequest(const uint8_t* aData, int aLength) = 0;
    // Receives one answer frame (address, function, data, CRC) into a buffer
    // of 256 bytes and returns its length. aExpectedLength 0: the frame ends
    // on silence.
    virtual int ReceiveRawConfirmation(uint8_t* aBuffer, int aExpectedLength) = 0;
    // Holding registers (function 0x03), at most 125; returns the count read.
    virtual int ReadRegisters(uint16_t aAddress, uint8_t aCount, uint16_t* aValues) = 0;
    // One holding register (function 0x06).
    virtual int WriteRegisters(uint16_t aAddress, uint16_t aValue) = 0;
    // The device type from the Report Slave ID answer; 0 when it cannot be
    // told.
    virtual uint16_t QueryDeviceType() = 0;
    virtual bool IsVirtualCOMPort() const = 0;

    KsConnectionInfoModbus* GetModbusInfo() const { return mModbusInfo; }

private:
    KsConnectionInfoModbus* mModbusInfo;
};

} // namespace KestroConnection
