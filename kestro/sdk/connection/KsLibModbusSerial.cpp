/*
 * Drives a serial Modbus RTU line through libmodbus for one slave device, or for a further slave
 * on a line that another layer opened. Each layer holds a shared KsModbusPort. Every exchange
 * fetches that port's current context and selects this description's slave address on it. It then
 * calls libmodbus, or, for answers libmodbus cannot size, a KsRtuFraming built from the context's
 * descriptor and time-outs. Connect opens the port only when the layer owns it, then asks the
 * slave for its device type with Report Slave ID. Failed receives flush the line before throwing,
 * leaving no partial frame for the next exchange.
 */
#include "connection/KsLibModbusSerial.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsModbusPort.h"
#include "connection/KsRtuFraming.h"
#include "connection/TxComException.h"
#include "connection/TxConnectionFailed.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsUtils.h"

#include <modbus.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/ioctl.h>

namespace KestroConnection {

using KestroException::TxComException;
using KestroException::TxConnectionFailed;
using KestroException::TxNotConnectedException;

namespace {

// Report Slave ID, the standard function that QueryDeviceType sends to learn the device type.
constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
constexpr const char* NOT_CONNECTED = "Modbus device not connected.";

// The captured errno selects libmodbus's message text, and the error is thrown as fatal (true);
// the function never returns, so callers need no code after it.
[[noreturn]] void ThrowLibmodbusFailure(int aErrno)
{
    throw TxConnectionFailed("Connection failed, libmodbus errno: (" + std::to_string(aErrno) +
                                 "),  msg: " + modbus_strerror(aErrno),
                             true);
}

// A Modbus exception answer: function code with bit 7 set. A frame too short
// to hold a function code before its CRC has none.
bool HasExceptionCode(const uint8_t* aFrame, int aLength)
{
    return aLength >= 4 && (aFrame[1] & 0x80) != 0;
}

// Device types 7, 8, 9, 14 and 20 use length rule 3; RULE2_DEVICE_TYPE (13) is tested separately,
// and ReceiveCustomCommandConfirmation refuses any other type.
bool IsRule3DeviceType(uint16_t aDeviceType)
{
    return aDeviceType == 7 || aDeviceType == 8 || aDeviceType == 9 || aDeviceType == 14 || aDeviceType == 20;
}

// Puts the response time-out back on every way out of a scope.
class ResponseTimeoutRestorer
{
public:
    ResponseTimeoutRestorer(KsLibModbusSerial& aLayer, uint32_t aSeconds, uint32_t aMicroseconds)
        : mLayer(aLayer)
        , mSeconds(aSeconds)
        , mMicroseconds(aMicroseconds)
    {
    }
    // Holds the time-out to put back, not the context: the layer's context is fetched anew here,
    // so the time-out is restored onto whatever line is open then, and nothing happens once the
    // line has been closed.
    ~ResponseTimeoutRestorer()
    {
        modbus_t* context = mLayer.GetModbusContext();
        if (context != nullptr)
            modbus_set_response_timeout(context, mSeconds, mMicroseconds);
    }
    // Not copyable, so one scope restores the time-out exactly once.
    ResponseTimeoutRestorer(const ResponseTimeoutRestorer&) = delete;
    ResponseTimeoutRestorer& operator=(const ResponseTimeoutRestorer&) = delete;

private:
    KsLibModbusSerial& mLayer;
    uint32_t mSeconds;
    uint32_t mMicroseconds;
};

} // namespace

// Sharing needs both a KsLibModbusSerial and an open context on it at construction; since the port
// object itself is shared, a later reconnect by the owner is seen here. Any other aOther,
// including null or a closed layer, gets a new empty port that Connect will open.
KsLibModbusSerial::KsLibModbusSerial(KsConnectionInfoModbus* aInfo, KsConnection* aOther)
    : KsInterfaceModbus(aInfo, nullptr)
{
    auto* other = dynamic_cast<KsLibModbusSerial*>(aOther);
    if (other != nullptr && other->GetModbusContext() != nullptr) {
        mPort = other->mPort;
        mShared = true;
    } else {
        mPort = std::make_shared<KsModbusPort>();
    }
}

KsLibModbusSerial::~KsLibModbusSerial()
{
    // The qualified call runs this class's Disconnect, which closes only a port that is not
    // shared.
    KsLibModbusSerial::Disconnect();
}

void KsLibModbusSerial::Connect()
{
    // Closing first lets Connect serve as a reconnect; for a shared layer this does nothing.
    Disconnect();

    KsConnectionInfoModbus* info = GetModbusInfo();
    if (info == nullptr)
        throw std::invalid_argument("Connection not valid.");

    // On failure, Disconnect again leaves the owner's line open, and only the exception reaches
    // the caller.
    if (mShared) {
        // The owner's line: nothing to open, only this slave to ask.
        try {
            SelectSlave();
            SetDeviceType(QueryDeviceType());
        } catch (const std::exception&) {
            Disconnect();
            throw;
        }
        return;
    }

    // Maps the description's parity code to libmodbus's letter, e.g. PARITY_EVEN to 'E'; any other
    // code is passed on as a space.
    const uint32_t parityCode = info->GetParity();
    const char parity = parityCode == KsConnectionInfoModbus::PARITY_NONE   ? 'N'
                        : parityCode == KsConnectionInfoModbus::PARITY_EVEN ? 'E'
                        : parityCode == KsConnectionInfoModbus::PARITY_ODD  ? 'O'
                                                                            : ' ';
    const std::string portName = info->GetPortName();
    modbus_t* context = modbus_new_rtu(portName.c_str(), static_cast<int>(info->GetBaudRate()), parity,
                                       info->GetDataBits(), info->GetStopBits());
    if (context == nullptr) {
        throw TxConnectionFailed("Wrong argument on modbus device creation, Serial Port:" + portName +
                                     " Baud: " + std::to_string(info->GetBaudRate()) + " Parity: " + parity +
                                     " Data Bits: " + std::to_string(info->GetDataBits()) +
                                     " Stop Bits: " + std::to_string(info->GetStopBits()),
                                 true);
    }
    // From here the port holds the context, so the catch below and every failure path close it
    // through the port.
    mPort->Adopt(context);

    try {
        if (modbus_set_slave(context, info->GetSlaveAddress()) != 0) {
            // errno is copied before Close, which may overwrite it, so the message shows the error
            // of the call that failed.
            const int error = errno;
            mPort->Close();
            ThrowLibmodbusFailure(error);
        }
        if (mPort->Connect() != 0) {
            const int error = errno;
            mPort->Close();
            ThrowLibmodbusFailure(error);
        }
        // Up to 10 s for an answer to begin and 100 ms between its bytes; the device-type query
        // that follows narrows the response time-out for itself and then puts this one back.
        modbus_set_response_timeout(context, RESPONSE_TIMEOUT_SECONDS, 0);
        modbus_set_byte_timeout(context, 0, BYTE_TIMEOUT_MICROSECONDS);
        SetDeviceType(QueryDeviceType());
    } catch (const std::exception&) {
        Disconnect();
        throw;
    }
}

void KsLibModbusSerial::Disconnect()
{
    // A shared layer never closes the owner's line; it counts as disconnected only once the owner
    // closes it.
    if (!mShared)
        mPort->Close();
}

bool KsLibModbusSerial::IsConnected() const
{
    // For a shared layer, this is true for as long as the owner's port holds a context.
    return mPort->GetContext() != nullptr;
}

modbus_t* KsLibModbusSerial::GetModbusContext() const
{
    return mPort->GetContext();
}

modbus_t* KsLibModbusSerial::RequireContext() const
{
    modbus_t* context = mPort->GetContext();
    if (context == nullptr)
        throw TxNotConnectedException(NOT_CONNECTED, true);
    return context;
}

// Set again before each exchange because layers that share a line share one context, whose slave
// address another layer may have changed.
modbus_t* KsLibModbusSerial::SelectSlave() const
{
    modbus_t* context = RequireContext();
    const KsConnectionInfoModbus* info = GetModbusInfo();
    if (modbus_set_slave(context, info->GetSlaveAddress()) != 0)
        ThrowLibmodbusFailure(errno);
    return context;
}

// Builds the framer from a snapshot of the descriptor and the current time-outs, so each call sees
// time-outs set just before it, such as QueryDeviceType's 100 ms.
KsRtuFraming KsLibModbusSerial::Framing(modbus_t* aContext) const
{
    KsRtuFraming::Timeout response;
    KsRtuFraming::Timeout byte;
    modbus_get_response_timeout(aContext, &response.mSeconds, &response.mMicroseconds);
    modbus_get_byte_timeout(aContext, &byte.mSeconds, &byte.mMicroseconds);
    return KsRtuFraming(modbus_get_socket(aContext), response, byte);
}

void KsLibModbusSerial::FailReceive(const std::string& aText)
{
    // Flush itself throws TxNotConnectedException when the line is gone, and that exception then
    // replaces aText.
    Flush();
    throw TxComException(aText, 0, false);
}

int KsLibModbusSerial::SendRawRequest(const uint8_t* aData, int aLength)
{
    modbus_t* context = RequireContext();
    // Pending input is discarded before sending, so the confirmation read next belongs to this
    // request.
    modbus_flush(context);
    SelectSlave();
    const int sent = modbus_send_raw_request(context, aData, aLength);
    if (sent < 0)
        throw TxComException("Error on modbus_send_raw_request in SendRawRequest.", 0, false);
    return sent;
}

int KsLibModbusSerial::ReceiveRawConfirmation(uint8_t* aBuffer, int aExpectedLength)
{
    modbus_t* context = SelectSlave();
    int length = 0;
    // A nonzero aExpectedLength reads exactly that frame size; 0 reads until the line goes silent,
    // as QueryDeviceType does for an answer whose size it does not know.
    if (aExpectedLength != 0) {
        length = Framing(context).ReceiveSized(aBuffer, aExpectedLength);
        if (length < 0) {
            const int error = errno;
            FailReceive("Error on modbus modbus_receive_raw_confirmation_sizeEnd in ReceiveRawConfirmation (" +
                        KestroCore::SystemErrorText(error) + ").");
        }
    } else {
        length = Framing(context).ReceiveUntilSilence(aBuffer);
        if (length < 0) {
            const int error = errno;
            FailReceive("Error on modbus modbus_receive_raw_confirmation_timeoutEnd in ReceiveRawConfirmation (" +
                        KestroCore::SystemErrorText(error) + ").");
        }
    }
    if (HasExceptionCode(aBuffer, length))
        throw TxComException("Received message has an error.", 0, false);
    return length;
}

int KsLibModbusSerial::ReceiveCustomCommandConfirmation(uint8_t* aBuffer, uint16_t aDeviceType)
{
    modbus_t* context = SelectSlave();
    int length = 0;
    if (IsRule3DeviceType(aDeviceType))
        length = Framing(context).ReceiveCustomRule3(aBuffer);
    else if (aDeviceType == RULE2_DEVICE_TYPE)
        length = Framing(context).ReceiveCustomRule2(aBuffer);
    else
        throw std::runtime_error("TX custom command not supported for this sensor.");
    // Here the framer's negative result goes into the message as a number, not as errno text.
    if (length < 0) {
        FailReceive("Error on modbus modbus_receive_raw_confirmation_timeoutEnd in ReceiveRawConfirmation (" +
                    std::to_string(length) + ").");
    }
    if (HasExceptionCode(aBuffer, length))
        throw TxComException("Received message has an error.", 0, false);
    return length;
}

int KsLibModbusSerial::ReadRegisters(uint16_t aAddress, uint8_t aCount, uint16_t* aValues)
{
    modbus_t* context = SelectSlave();
    const int count = modbus_read_registers(context, aAddress, aCount, aValues);
    if (count < 0)
        throw TxComException("Error on modbus_read_registers in ReadRegisters.", 0, false);
    return count;
}

int KsLibModbusSerial::ReadInputRegisters(uint16_t aAddress, uint8_t aCount, uint16_t* aValues)
{
    modbus_t* context = SelectSlave();
    const int count = modbus_read_input_registers(context, aAddress, aCount, aValues);
    if (count < 0)
        throw TxComException("Error on modbus_read_input_registers in ReadRegistersReadInputRegisters.", 0, false);
    return count;
}

int KsLibModbusSerial::WriteRegisters(uint16_t aAddress, uint16_t aValue)
{
    modbus_t* context = SelectSlave();
    const int result = modbus_write_register(context, aAddress, aValue);
    if (result < 0)
        throw TxComException("Error on modbus_write_register in WriteRegisters.", 0, false);
    return result;
}

uint16_t KsLibModbusSerial::QueryDeviceType()
{
    // Two bytes, the slave address and 0x11; SendRawRequest flushes the line and selects the slave
    // before handing them to modbus_send_raw_request.
    const uint8_t request[2] = {GetModbusInfo()->GetSlaveAddress(), FC_REPORT_SLAVE_ID};
    SendRawRequest(request, 2);
    uint8_t buffer[KsRtuFraming::MAX_FRAME_LENGTH] = {};

    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    GetResponseTimeout(seconds, microseconds);
    // Created after the send, so a failed send leaves the time-out untouched; from here every
    // exit, a throw included, puts the previous time-out back.
    const ResponseTimeoutRestorer restorer(*this, seconds, microseconds);
    SetResponseTimeout(0, QUERY_TIMEOUT_MICROSECONDS);

    const int length = ReceiveRawConfirmation(buffer, 0);
    // Waits 20 ms after every answer, short or not, before the answer is checked.
    KestroCore::WaitMicroseconds(20000);
    // Two bytes or fewer cannot hold an address, a function code and a byte count.
    if (length <= 2) {
        Flush();
        throw TxComException("No data received.", 0, false);
    }
    bool flush = false;
    const uint16_t deviceType = DeviceTypeOfReportSlaveId(buffer, length, flush);
    // A frame shorter than its byte count leaves bytes on the line, so they are discarded; the
    // type is 0 in that case.
    if (flush)
        Flush();
    return deviceType;
}

uint16_t KsLibModbusSerial::DeviceTypeOfReportSlaveId(const uint8_t* aFrame, int aLength, bool& aFlush)
{
    aFlush = false;
    // Too short to hold the byte count at index 2, or longer than any frame the framer returns:
    // type 0, with no flush.
    if (aLength < 3 || aLength > KsRtuFraming::MAX_FRAME_LENGTH)
        return 0;
    // Compared with the byte count plus 2, e.g. a byte count of 60 needs at least 62 bytes here.
    if (aLength < aFrame[2] + 2) {
        aFlush = true;
        return 0;
    }
    // Only four answer sizes are recognised. The type is the 16-bit little-endian value at the
    // chosen position, e.g. a 56-byte frame with bytes 0x0E and 0x00 at 52 and 53 gives 14. Any
    // other length gives 0.
    int position = -1;
    if (aLength == 56 || aLength == 72)
        position = 52;
    else if (aLength == 156)
        position = 152;
    else if (aLength == 158)
        position = 154;
    if (position < 0)
        return 0;
    return static_cast<uint16_t>(aFrame[position] | (aFrame[position + 1] << 8));
}

bool KsLibModbusSerial::IsVirtualCOMPort() const
{
    const KsConnectionInfoModbus* info = GetModbusInfo();
    // Exact match of the description text; false when there is no description.
    return info != nullptr && info->GetDescription() == VIRTUAL_COM_PORT_DESCRIPTION;
}

int KsLibModbusSerial::Flush()
{
    modbus_t* context = RequireContext();
    int pending = 0;
    // FIONREAD counts the unread bytes before modbus_flush drops them; the count is 0 when the
    // ioctl fails. A flush error returns libmodbus's negative result instead of the count.
    if (::ioctl(modbus_get_socket(context), FIONREAD, &pending) != 0)
        pending = 0;
    const int result = modbus_flush(context);
    return result < 0 ? result : pending;
}

void KsLibModbusSerial::GetResponseTimeout(uint32_t& aSeconds, uint32_t& aMicroseconds) const
{
    modbus_get_response_timeout(RequireContext(), &aSeconds, &aMicroseconds);
}

void KsLibModbusSerial::SetResponseTimeout(uint32_t aSeconds, uint32_t aMicroseconds)
{
    if (modbus_set_response_timeout(RequireContext(), aSeconds, aMicroseconds) != 0) {
        throw std::invalid_argument("Invalid modbus response timeout: " + std::to_string(aSeconds) + " s " +
                                    std::to_string(aMicroseconds) + " us.");
    }
}

int KsLibModbusSerial::ReceiveRawBytes(uint8_t* aBuffer)
{
    // The framer uses the current time-outs, and errno is read before FailReceive's flush can
    // change it.
    const int length = Framing(RequireContext()).ReceiveRawBytes(aBuffer);
    if (length < 0) {
        const int error = errno;
        FailReceive("Error on ReceiveRawBytes (" + KestroCore::SystemErrorText(error) + ").");
    }
    return length;
}

int KsLibModbusSerial::SendRawBytes(const uint8_t* aData, int aLength, bool aAppendCrc)
{
    const int sent = Framing(RequireContext()).SendRawBytes(aData, aLength, aAppendCrc);
    if (sent < 0) {
        const int error = errno;
        // A send is not a receive, so nothing is flushed before throwing.
        throw TxComException("Error on SendRawBytes (" + KestroCore::SystemErrorText(error) + ").", 0, false);
    }
    return sent;
}

std::vector<KsConnectionInfo*> KsLibModbusSerial::GetDeviceList()
{
    std::vector<KsConnectionInfo*> list;
    for (const std::string& port : KestroCore::GetComPortList()) {
        // Each entry stays owned by its unique_ptr until push_back has stored it, so a push_back
        // that fails frees that entry.
        auto entry =
            std::make_unique<KsConnectionInfoModbus>(port, port, 115200, KsConnectionInfoModbus::PARITY_NONE, 8, 1, 1);
        list.push_back(entry.get());
        entry.release();
    }
    return list;
}

} // namespace KestroConnection
