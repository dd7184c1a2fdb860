// Fuzzes the decoding of the carrier board's function 0x45 answers into the
// carrier's properties, and the encoding of the port records read back.
//
// Input layout: byte 0 selects the answer (value mod 6): 0 serial ports,
// 1 software, 2 identity, 3 serial ports, 4 CAN ports (sub-functions 0 to 4;
// 3 is read as the identity, as sub-function 3 is), 5 the identity write of
// the private carrier (WriteCarrierInfo over a recording Modbus interface
// that answers the identity read with the frame, then confirms). The rest,
// at most 256 bytes as the interface delivers, is the frame (slave address
// first, CRC last) in a cleared 256-byte buffer.
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsInterfaceModbus.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "private/KsPrvCarrierEnhancedModbus.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

using KestroDevice::KsCarrierEnhancedModbus;

namespace {

// A Modbus line that records what is sent and hands the fuzz frame over as
// the first answer (as much of it as asked, or all of it), a confirmation
// after that.
class RecordingModbus : public KestroConnection::KsInterfaceModbus
{
public:
    RecordingModbus(KestroConnection::KsConnectionInfoModbus* aInfo, const uint8_t* aFrame, int aLength)
        : KsInterfaceModbus(aInfo, nullptr)
        , mFrame(aFrame)
        , mLength(aLength)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
    int SendRawRequest(const uint8_t* aData, int aLength) override
    {
        if (aData == nullptr || aLength <= 0 || aLength > 256) {
            __builtin_trap();
        }
        mSent.emplace_back(aData, aData + aLength);
        return aLength;
    }
    int ReceiveRawConfirmation(uint8_t* aBuffer, int aExpectedLength) override
    {
        if (mAnswers++ == 0) {
            const int length = aExpectedLength > 0 ? std::min(aExpectedLength, mLength) : mLength;
            std::copy(mFrame, mFrame + length, aBuffer);
            return length;
        }
        const uint8_t confirmation[5] = {1, 0x45, 0x83, 0, 0};
        std::copy(confirmation, confirmation + 5, aBuffer);
        return 5;
    }
    int ReadRegisters(uint16_t, uint8_t, uint16_t*) override { return 0; }
    int WriteRegisters(uint16_t, uint16_t) override { return 0; }
    uint16_t QueryDeviceType() override { return 13; }
    bool IsVirtualCOMPort() const override { return false; }

    std::vector<std::vector<uint8_t>> mSent;

private:
    const uint8_t* mFrame;
    int mLength;
    int mAnswers = 0;
};

void WriteIdentity(const uint8_t* aFrame, int aLength)
{
    KestroConnection::KsConnectionInfoModbus info("/dev/null", "carrier", 115200, 0, 8, 1, 1);
    RecordingModbus modbus(&info, aFrame, aLength);
    KestroConnection::KsConnectionUniversalModbus tunnel(&info, &modbus);
    KestroDevice::KsPrvCarrierEnhancedModbus carrier(&tunnel);
    try {
        carrier.WriteCarrierInfo();
    } catch (const std::exception&) {
        // A short identity answer is refused.
        return;
    }
    // The write request is always whole: 73 bytes after the read request.
    if (modbus.mSent.size() != 2 || modbus.mSent[1].size() != 73) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    std::array<uint8_t, KsCarrierEnhancedModbus::ANSWER_BUFFER_SIZE> frame{};
    const size_t length = std::min(aSize - 1, frame.size());
    std::copy(aData + 1, aData + 1 + length, frame.begin());
    const int frameLength = static_cast<int>(length);

    if (aData[0] % 6 == 5) {
        WriteIdentity(frame.data(), frameLength);
        return 0;
    }
    KsCarrierEnhancedModbus carrier(nullptr);
    try {
        switch (aData[0] % 6) {
        case 0:
            KsCarrierEnhancedModbus::DecodeSerialPorts(*carrier.GetSerialPortProperties(), frame.data(), frameLength);
            break;
        case 1:
            KsCarrierEnhancedModbus::DecodeSoftware(*carrier.GetProperties(), frame.data(), frameLength);
            break;
        case 2:
        case 3:
            KsCarrierEnhancedModbus::DecodeIdentity(*carrier.GetProperties(), frame.data(), frameLength);
            break;
        default:
            KsCarrierEnhancedModbus::DecodeCanPorts(*carrier.GetCanPortProperties(), frame.data(), frameLength);
            break;
        }
    } catch (const std::exception&) {
        // Refused answers are expected.
    }
    std::vector<uint8_t> records;
    try {
        KsCarrierEnhancedModbus::EncodeSerialPorts(*carrier.GetSerialPortProperties(), records);
        KsCarrierEnhancedModbus::EncodeCanPorts(*carrier.GetCanPortProperties(), records);
    } catch (const std::exception&) {
        // Ports left half-filled by a refused value may not encode.
    }
    return 0;
}
