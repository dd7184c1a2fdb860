// Fuzzes the Belun model's decoding of its register map: the input bytes are
// the sensor's memory, served by an in-process register-protocol connection,
// read through GetConstants, GetConfig, GetCalib, GetEchoes and GetStates.
//
// Input layout, each region zero-padded when the input ends early: the
// constants block (393 bytes at 0x400000), the configuration block (82 at
// 0x000000), the LED power count register (3 at 0x1022F0), the LED levels
// (16 at 0x1024C9), the horizontal field of view (5 at 0x100000), the
// filtered amplitude bits (1 at 0x100021), the real distance offset (4 at
// 0x100DC4), the temperature compensation (2 at 0x100E0D), the CPU load (4 at
// 0x480025), the calibration backup flag (4 at 0x480051), the detection
// header (12 at 0x500000); the rest is the detection records from 0x50000C
// and, repeated, the time base delays and compensations. Data ready reads 1.
//
// The trace sets of the private Belunex are read from the tail as well: the
// raw and filtered ready bytes (0x4A0004, 0x4A0005) are its first two
// bytes, and both trace zones (header, then samples, at 0x800000 and
// 0x600000) repeat it from its third byte; GetTraces(0) and GetTraces(1) run
// after the constants and the configuration have sized the trace results.
#include "connection/KsConnectionUniversal.h"
#include "device/KsSensorBelun.h"
#include "private/KsPrvSensorBelunex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using KestroDevice::KsSensorBelun;

struct Region {
    uint32_t mAddress;
    uint32_t mSize;
};

// In input order; the records region takes the rest.
constexpr Region REGIONS[] = {
    {0x400000, 393}, {0x000000, 82}, {0x1022F0, 3}, {0x1024C9, 16}, {0x100000, 5}, {0x100021, 1},
    {0x100DC4, 4},   {0x100E0D, 2},  {0x480025, 4}, {0x480051, 4},  {0x500000, 12},
};

class MemoryConnection : public KestroConnection::KsConnectionUniversal
{
public:
    MemoryConnection(const uint8_t* aData, size_t aSize)
        : KsConnectionUniversal(nullptr, nullptr)
    {
        ResizeInternalBuffers(2048);
        size_t at = 0;
        for (const Region& region : REGIONS) {
            std::vector<uint8_t> bytes(region.mSize, 0);
            const size_t n = at < aSize ? std::min<size_t>(region.mSize, aSize - at) : 0;
            std::copy(aData + at, aData + at + n, bytes.begin());
            at += region.mSize;
            mRegions.emplace_back(region.mAddress, std::move(bytes));
        }
        if (at < aSize) {
            mTail.assign(aData + at, aData + aSize);
        }
    }

    void Connect() override {}
    void Disconnect() override {}
    void OpenTransport() override {}
    void Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t, const uint16_t&) override
    {
        CheckDataSize(aSize);
        uint8_t* answer = GetReceiveBuffer();
        if (aOpcode == OP_READ_STATUS) {
            answer[0] = 0;
            return;
        }
        for (uint32_t i = 0; i < aSize; ++i) {
            answer[i] = Byte(aAddress + i);
        }
    }
    void Write(uint8_t, uint32_t, const uint32_t& aSize, uint16_t, const uint16_t&, const uint16_t&,
               const uint16_t&) override
    {
        CheckDataSize(aSize);
        mWriteEnabled = !mWriteEnabled;
    }
    uint8_t ReadStatus(uint16_t) override { return mWriteEnabled ? STATUS_WRITE_ENABLED : 0; }
    void Reset(uint8_t, uint8_t) override {}
    uint32_t GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData) override
    {
        aCommandData = GetSendBuffer();
        aAnswerData = GetReceiveBuffer();
        return 512;
    }
    uint32_t GetDataAreaSize() const override { return GetBufferSize(); }

protected:
    const char* BufferTooSmallText() const override { return "Transfer buffer is too small."; }

private:
    uint8_t Byte(uint32_t aAddress) const
    {
        if (aAddress == KsSensorBelun::DATA_READY_ADDRESS) {
            return 1;
        }
        for (const auto& [address, bytes] : mRegions) {
            if (aAddress >= address && aAddress - address < bytes.size()) {
                return bytes[aAddress - address];
            }
        }
        if (!mTail.empty() && (aAddress == RAW_READY_ADDRESS || aAddress == FILTERED_READY_ADDRESS)) {
            return mTail[(aAddress - RAW_READY_ADDRESS) % mTail.size()];
        }
        for (uint32_t zone : {RAW_TRACES_ADDRESS, FILTERED_TRACES_ADDRESS}) {
            if (!mTail.empty() && aAddress >= zone && aAddress - zone < 0x20000) {
                return mTail[(aAddress - zone + 2) % mTail.size()];
            }
        }
        const uint32_t bases[] = {KsSensorBelun::DETECTION_RECORDS_ADDRESS, KsSensorBelun::TIME_BASE_DELAYS_ADDRESS,
                                  KsSensorBelun::COMPENSATIONS_ADDRESS};
        for (uint32_t base : bases) {
            if (!mTail.empty() && aAddress >= base && aAddress - base < 0x10000) {
                return mTail[(aAddress - base) % mTail.size()];
            }
        }
        return 0;
    }

    static constexpr uint32_t RAW_READY_ADDRESS = 0x4A0004;
    static constexpr uint32_t FILTERED_READY_ADDRESS = 0x4A0005;
    static constexpr uint32_t RAW_TRACES_ADDRESS = 0x800000;
    static constexpr uint32_t FILTERED_TRACES_ADDRESS = 0x600000;

    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mRegions;
    std::vector<uint8_t> mTail;
    bool mWriteEnabled = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    KsSensorBelun::ResetNotReadyCounters();
    KsSensorBelun sensor(new MemoryConnection(aData, aSize));
    const auto attempt = [](auto&& aCall) {
        try {
            aCall();
        } catch (const std::exception&) {
            // Refused values and sizes are expected.
        }
    };
    attempt([&] { sensor.GetConstants(); });
    attempt([&] { sensor.GetConfig(); });
    attempt([&] { sensor.GetCalib(); });
    attempt([&] { sensor.GetEchoes(); });
    attempt([&] { sensor.GetStates(); });
    attempt([&] { sensor.SetConfig(); });

    KsSensorBelun::ResetNotReadyCounters();
    KestroDevice::KsPrvSensorBelunex twin(new MemoryConnection(aData, aSize), true);
    attempt([&] { twin.GetConstants(); });
    attempt([&] { twin.GetConfig(); });
    attempt([&] { twin.GetTraces(0); });
    attempt([&] { twin.GetTraces(1); });
    return 0;
}
