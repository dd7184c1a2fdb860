#pragma once

#include "device/KsSensorZarn.h"
#include "private/KsPrvSensor.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {
class KsConnection;
class KsProtocolTavrix;
class KsProtocolTavrixUSB;
} // namespace KestroConnection

namespace KestroDevice {

// The service twin of the Zarn over USB (device types 7, 9, 14 and 20): the
// public sensor plus memory access by request (0x700E read, 0x700F write,
// memory type, address and size in element 0x1035), the calibration
// requests (0x7003 send the modified calibration, 0x7004 store it, 0x7005
// restore it), six private properties, and the raw or filtered traces that
// the device pushes between a frame's echoes and states (message code 4 or
// 16) when the data mask asks for them.
//
// Property 0xFFFE (device id 0x10BA) selects the trace kind the device
// sends: 0 raw traces (provider 0), anything else or no value filtered
// traces (provider 1). Only the raw-traces bit of the data mask publishes
// traces, at the states of the frame; filtered traces asked alone are
// stored but not published.
//
// The Zarn part is a virtual base (the Cirra twin shares it). The most
// derived class constructs it; the flag only says who passes the
// connection. Built without connection (a recording) every exchange throws
// TxNotConnectedException "Device not connected.".
//
// Trace messages come from outside: an element 0x1A3 must hold one 4-byte
// trace length followed by an element 3 with traces, and an element 3 must
// carry values of exactly trace length x sample size bytes; otherwise the
// message is refused with std::runtime_error before anything is resized, so
// copies stay within the received message and storage follows its size.
class KsPrvSensorZarn : public KsPrvSensor, public virtual KsSensorZarn
{
public:
    static constexpr uint32_t ID_RAW_TRACE_AMPLITUDE_SCALE = 0x1002;
    static constexpr uint32_t ID_TRACE_TYPE = 0xFFFE;
    static constexpr uint32_t ID_CALIBRATION_DD = 0xDD;
    static constexpr uint32_t ID_CALIBRATION_DE = 0xDE;
    static constexpr uint32_t ID_CALIBRATION_DF = 0xDF;
    static constexpr uint32_t ID_TEST_MODE = 0xDC;
    static constexpr uint16_t DEVICE_ID_TRACE_TYPE = 0x10BA;

    static constexpr uint16_t REQUEST_SET_CONSTANTS = 0x7001;
    static constexpr uint16_t REQUEST_SET_CALIBRATION = 0x7003;
    static constexpr uint16_t REQUEST_WRITE_CALIBRATION = 0x7004;
    static constexpr uint16_t REQUEST_RESTORE_CALIBRATION = 0x7005;
    // Codes of the pushed trace messages.
    static constexpr uint16_t PUSHED_TRACES = 4;
    static constexpr uint16_t PUSHED_TRACES_ALTERNATE = 16;
    static constexpr uint16_t ELEMENT_TRACE_LENGTH = 0x1A3;
    static constexpr uint16_t ELEMENT_TRACES = 3;
    // Element of the memory data (answer of 0x700E, request 0x700F).
    static constexpr uint16_t ELEMENT_MEMORY_DATA = 3;
    // Traces each provider holds once the constants are read.
    static constexpr uint32_t TRACE_COUNT = 16;

    explicit KsPrvSensorZarn(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase = true);
    ~KsPrvSensorZarn() override;

    // ---- KsPrvSensor --------------------------------------------------------

    // Traces arrive with GetData: 0, nothing sent.
    uint16_t GetTraces(int aTraceType) override;
    // Request 0x700F with the descriptor and element 3 (one value of aSize
    // bytes). A nonzero answer code: TxComException "Write memory error,
    // request code: 28687 wrong answer code: <code>", error code 2. The
    // segment and end flag are not sent.
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                     uint16_t aSegment, uint8_t aEndFlag) override;
    // Request 0x700E; the data of the answer's last element 3, aSize bytes.
    // A nonzero answer code: TxComException "Read memory error, request code:
    // 28686 wrong answer code: <code>", error code 1. An answer without
    // element 3 or with fewer bytes than asked: TxComException, error code 1,
    // and the buffer is left untouched.
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;
    // Request 0x7003 with every modified calibration property (none: an
    // empty request); they are clean afterwards. A nonzero answer code:
    // TxComException "Set calibration error, request code: 28675 wrong answer
    // code: <code>", error code 2, and the properties stay modified.
    void SetCalib() override;
    // Request 0x7004 / 0x7005. A nonzero answer code: TxComException "Send
    // command, request code: <request> wrong answer code: <code>", error
    // code 0.
    void WriteCalib() override;
    void RestoreCalib() override;
    // The private conversion (raw traces 0x04, filtered traces 0x08), for
    // calls through either base.
    uint32_t ToDeviceDataMask(uint32_t aMask) override;

    // ---- KsSensor -----------------------------------------------------------

    // The public constants, then both providers sized to 16 traces.
    void GetConstants() override;
    // Reads at most one pushed message, as the public sensor does; a trace
    // message (code 4 or 16) read in this call is decoded into the selected
    // provider (not published; the states of the frame publish it). A
    // time-out decodes nothing.
    bool GetData() override;
    // The public states; then, when the data mask has the raw-traces bit,
    // the selected provider gets the states' timestamp and is published.
    bool ProcessStates() override;

    // ---- Further service requests ---------------------------------------

    // Request 0x7001 with every constant property as an element.
    void SetConstants();
    // Request 0x0003 with one byte in element 0x10BA, then 0x10BA read back
    // into property 0xFFFE, which is then clean.
    void SelectTraceType(uint8_t aType);

    // Decodes the trace message whose header aMessage has just read (its
    // elements not yet parsed) into the selected provider's set side.
    // Malformed messages: std::runtime_error before anything changes.
    void ReadTraces(KestroConnection::KsProtocolTavrix& aMessage);
    // The provider that property 0xFFFE selects.
    KestroConnection::KsPrvResultTraces& SelectedTraces();

protected:
    // The command protocol, or TxNotConnectedException.
    KestroConnection::KsProtocolTavrixUSB& PrivateCommand() const;
    KestroConnection::KsProtocolTavrixUSB& PrivateData() const;
    // Both providers: 16 traces of length 0.
    void InitTraceProviders();

private:
    void AddPrivateProperties();
    // A request without element whose answer code must be 0.
    void CommandRequest(uint16_t aCode);

    struct TraceElement
    {
        uint16_t mId = 0;
        uint32_t mCount = 0;
        uint32_t mSize = 0;
        const uint8_t* mData = nullptr;
    };
    // The checked elements of the message being decoded; kept between
    // messages so that a steady stream does not allocate.
    std::vector<TraceElement> mTraceElements;
};

} // namespace KestroDevice
