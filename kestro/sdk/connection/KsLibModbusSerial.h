#pragma once

#include "connection/KsInterfaceModbus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _modbus;

namespace KestroConnection {

class KsConnectionInfo;
class KsModbusPort;
class KsRtuFraming;

// The serial Modbus RTU interface layer over libmodbus: a serial port (a
// /dev tty) opened with the description's settings, the standard register
// functions through libmodbus, and the maker-specific answers (0x41, 0x6A),
// the answers ended by silence and the raw frames through KsRtuFraming on
// the context's descriptor and time-outs.
//
// Sharing a line: a layer built with another KsLibModbusSerial that has an
// open line uses that line (a second device on the same bus). It holds the
// owner's port object, not its context: it is connected exactly while the
// owner's line is open, always uses the owner's current context, and its
// Disconnect leaves the line open. Its Connect opens nothing; it asks its
// own slave for the device type over the owner's line.
//
// Receives return frames whose CRC holds; a frame that carries a function
// code with bit 7 set (a Modbus exception answer, at least 4 bytes) is a
// TxComException "Received message has an error.".
//
// Every exchange first selects the description's slave address. Failures:
// KestroException::TxConnectionFailed (fatal) when the port cannot be
// created or opened or the slave address is refused,
// KestroException::TxNotConnectedException (fatal) "Modbus device not
// connected." for an exchange without an open line, and
// KestroException::TxComException (code 0, not fatal) for failed
// exchanges; a failed receive flushes the line first.
//
// Not locked; the owner of the layer serialises its use, and layers that
// share a line take turns.
class KsLibModbusSerial : public KsInterfaceModbus
{
public:
    static constexpr const char* VIRTUAL_COM_PORT_DESCRIPTION = "Tavrix Virtual COM Port";
    static constexpr uint32_t RESPONSE_TIMEOUT_SECONDS = 10;
    static constexpr uint32_t BYTE_TIMEOUT_MICROSECONDS = 100000;
    // The response time-out of the Report Slave ID exchange.
    static constexpr uint32_t QUERY_TIMEOUT_MICROSECONDS = 100000;
    // Device types whose maker-specific answers are sized by length rule 3,
    // and the one sized by rule 2.
    static constexpr uint16_t RULE2_DEVICE_TYPE = 13;

    // aOther: a KsLibModbusSerial whose open line this layer uses, or any
    // other connection or null for a line of its own.
    explicit KsLibModbusSerial(KsConnectionInfoModbus* aInfo, KsConnection* aOther = nullptr);
    // Disconnects.
    ~KsLibModbusSerial() override;

    // Closes the line, opens the port (timeouts 10 s and 100 ms) and stores
    // the device type that the slave reports. Nothing stays open after a
    // failure.
    void Connect() override;
    // Closes the line when it is this layer's own; a shared line stays open.
    void Disconnect() override;
    bool IsConnected() const override;

    int SendRawRequest(const uint8_t* aData, int aLength) override;
    int ReceiveRawConfirmation(uint8_t* aBuffer, int aExpectedLength) override;
    int ReadRegisters(uint16_t aAddress, uint8_t aCount, uint16_t* aValues) override;
    int WriteRegisters(uint16_t aAddress, uint16_t aValue) override;
    uint16_t QueryDeviceType() override;
    bool IsVirtualCOMPort() const override;

    // Input registers (function 0x04), at most 125; returns the count read.
    virtual int ReadInputRegisters(uint16_t aAddress, uint8_t aCount, uint16_t* aValues);
    // Discards the bytes the line holds; returns their number.
    virtual int Flush();
    // The current libmodbus context (null while not connected).
    virtual _modbus* GetModbusContext() const;

    void GetResponseTimeout(uint32_t& aSeconds, uint32_t& aMicroseconds) const;
    // A value the library refuses (0 s 0 µs, or 1,000,000 µs and more) is a
    // std::invalid_argument.
    void SetResponseTimeout(uint32_t aSeconds, uint32_t aMicroseconds);

    // The answer of a maker-specific function (0x41, 0x6A) sized by the
    // length rule of aDeviceType (7, 8, 9, 14, 20: rule 3; 13: rule 2);
    // other device types are a std::runtime_error before the line is
    // touched. Returns the frame length, CRC included.
    int ReceiveCustomCommandConfirmation(uint8_t* aBuffer, uint16_t aDeviceType);
    // Waits up to the response time-out and returns whatever has arrived,
    // at most 255 bytes (0 when nothing came).
    int ReceiveRawBytes(uint8_t* aBuffer);
    // Sends the bytes as they are, with their CRC appended when asked.
    // Returns the number of bytes sent.
    int SendRawBytes(const uint8_t* aData, int aLength, bool aAppendCrc);

    // One description per serial port of GetComPortList: port name as
    // display name, address and description, 115200 baud, no parity, 8 data
    // bits, 1 stop bit, slave 1. The caller owns the entries.
    static std::vector<KsConnectionInfo*> GetDeviceList();

    // The device type that a Report Slave ID answer of aLength bytes
    // (address, function, byte count, data, CRC) carries, chosen by the
    // frame length; 0 when it cannot be told. aFlush is set when the frame
    // is shorter than its byte count says, so the rest of it must be
    // discarded.
    static uint16_t DeviceTypeOfReportSlaveId(const uint8_t* aFrame, int aLength, bool& aFlush);

    // True when the line belongs to another layer.
    bool IsShared() const { return mShared; }

private:
    // The context, or TxNotConnectedException.
    _modbus* RequireContext() const;
    // Selects the description's slave address on the context.
    _modbus* SelectSlave() const;
    KsRtuFraming Framing(_modbus* aContext) const;
    // Flushes, then throws TxComException with aText.
    [[noreturn]] void FailReceive(const std::string& aText);

    std::shared_ptr<KsModbusPort> mPort;
    bool mShared = false;
};

} // namespace KestroConnection
