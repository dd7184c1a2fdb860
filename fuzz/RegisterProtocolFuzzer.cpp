// Fuzzes the register protocol over SPI with arbitrary bytes from the
// device: KsConnectionUniversalSpi runs its initialisation, status reads,
// register reads with and without CRC check, a write with retries (whose
// error-code reads come from the input) and a ready wait over an in-process
// SPI interface whose reads and full-duplex transfers return the input's
// bytes in order (0 once they are used up). No read or write may pass a
// buffer and every wait must end; waits only count, they never sleep.
//
// Input layout: byte 0 holds flags (bit 0 always-wait-ready, bit 1 the
// reads' retry count 3 instead of 0); bytes 1-2 the size of the register
// read (big-endian, modulo 2100, so reads above the data area occur);
// bytes 3-4 the time-out of the ready wait in ms (modulo 600); the rest is
// what the device answers.
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsInterfaceSpi.h"
#include "core/KsWaitHooks.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

using namespace KestroConnection;

void NoSleep(uint32_t) {}
void NoWait(uint32_t) {}

class InputSpi : public KsInterfaceSpi
{
public:
    InputSpi(KsConnectionInfoSpi* aInfo, const uint8_t* aData, size_t aSize)
        : KsInterfaceSpi(aInfo, nullptr)
        , mData(aData)
        , mSize(aSize)
    {
    }

    void Connect() override { mConnected = true; }
    void Disconnect() override { mConnected = false; }
    bool IsConnected() const override { return mConnected; }
    void InitChannel(uint8_t, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t) override {}
    void Transfer(const uint8_t* aOut, uint8_t* aIn, uint32_t aSize, bool) override
    {
        for (uint32_t i = 0; i < aSize; ++i) {
            mSink ^= aOut[i];
            aIn[i] = Next();
        }
    }
    void Write(const uint8_t*, uint32_t) override {}
    void Read(uint8_t* aBuffer, uint32_t aSize, bool) override
    {
        for (uint32_t i = 0; i < aSize; ++i)
            aBuffer[i] = Next();
    }
    void WriteRaw(const uint8_t* aData, uint32_t aSize, bool) override
    {
        for (uint32_t i = 0; i < aSize; ++i)
            mSink ^= aData[i];
    }
    void WriteGPIO(uint16_t) override {}
    uint16_t ReadGPIO(uint16_t) override { return static_cast<uint16_t>(Next() << 8 | Next()); }
    void WriteGPIOBus(uint16_t, uint16_t) override {}
    uint8_t GpioPinIndex(uint8_t aPin) override { return aPin; }

    uint8_t mSink = 0;

private:
    uint8_t Next() { return mPosition < mSize ? mData[mPosition++] : 0; }

    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
    bool mConnected = true;
};

template <typename F>
void Try(F&& aCall)
{
    try {
        aCall();
    } catch (const std::exception&) {
        // Refusals and device errors are expected answers to bad bytes.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    KestroCore::KsWaitHooks::Set(&NoSleep, &NoWait);
    if (aSize < 5)
        return 0;
    const bool alwaysWait = (aData[0] & 1) != 0;
    const uint16_t retries = (aData[0] & 2) != 0 ? 3 : 0;
    const uint16_t readSize = static_cast<uint16_t>(((aData[1] << 8) | aData[2]) % 2100);
    const int32_t timeout = ((aData[3] << 8) | aData[4]) % 600;

    KsConnectionInfoSpi info(CONNECTION_SPI, "fuzz", 0);
    InputSpi spi(&info, aData + 5, aSize - 5);
    KsConnectionUniversalSpi protocol(&info, &spi);
    protocol.SetAlwaysWaitReady(alwaysWait);

    Try([&] { protocol.Init(); });
    Try([&] { protocol.ReadStatus(retries); });
    std::vector<uint8_t> destination(readSize);
    Try([&] { protocol.ReadRegister(0x400000, destination.data(), readSize, 0); });
    Try([&] { protocol.ReadRegister(0x100000, destination.data(), readSize, retries); });
    const std::vector<uint8_t> block(1100, 0xA5);
    Try([&] { protocol.WriteRegisterWithRetries(0x000100, block.data(), static_cast<uint16_t>(block.size())); });
    Try([&] { protocol.WaitDeviceReady(timeout, retries); });
    KestroCore::KsWaitHooks::Reset();
    return spi.mSink == 0x5A ? 0 : 0;
}
