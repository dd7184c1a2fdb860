// Fuzzes the CAN sensor models on what their sensors send: identity and
// configuration answers and detection frame sets. The input is a stream of
// frames handed out by a CAN interface without a library: each write
// releases the next burst of frames, which the reads then dispatch by
// identifier. The same stream feeds GetConstants, GetConfig and GetEchoes of
// a Zarn model, then of a Belunex model. No echo count may exceed the
// records of the echoes result.
//
// Input layout: one byte choosing the Zarn's device type and operation
// flags, then bursts: a count byte n followed by n frames of 10 bytes
// (identifier, 2 bytes little-endian, then 8 data bytes).
#include "connection/KsCanFrame.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsInterfaceCan.h"
#include "connection/KsProtocolCan.h"
#include "core/KsResultEchoes.h"
#include "core/KsWaitHooks.h"
#include "device/KsSensor.h"
#include "device/KsSensorBelunexCan.h"
#include "device/KsSensorZarnCan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <span>
#include <stdexcept>

namespace {

using namespace KestroConnection;

constexpr size_t FRAME_SIZE = 10;
constexpr uint16_t RX = 0x740;
constexpr uint16_t BASE = 0x750;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t position = 0;

    bool Take(uint8_t* aDestination, size_t aCount)
    {
        if (size - position < aCount) {
            position = size;
            return false;
        }
        std::memcpy(aDestination, data + position, aCount);
        position += aCount;
        return true;
    }
};

// A master CAN interface whose writes release the input's next burst.
class BurstInterface : public KsInterfaceCan
{
public:
    BurstInterface(KsConnectionInfo* aInfo, Input& aInput)
        : KsInterfaceCan(aInfo, nullptr)
        , mInput(aInput)
    {
    }
    void Connect() override { SetConnected(true); }

    // Nothing left to hand out: every further exchange can only time out.
    bool Exhausted() const { return mPending.empty() && mInput.position >= mInput.size; }
    void Disconnect() override { SetConnected(false); }

    bool Read(KsInterfaceCan* aTarget) override
    {
        if (mPending.empty()) {
            return false;
        }
        const KsCanFrame frame = mPending.front();
        mPending.pop_front();
        return DispatchFrame(frame.mId, frame.mData, sizeof(frame.mData)) == aTarget;
    }

    void Write(uint16_t, std::span<const uint8_t> aData) override
    {
        if (aData.size() > 8) {
            throw std::invalid_argument("too long");
        }
        uint8_t count = 0;
        if (!mInput.Take(&count, 1)) {
            return;
        }
        for (uint8_t i = 0; i < count; ++i) {
            uint8_t raw[FRAME_SIZE];
            if (!mInput.Take(raw, sizeof(raw))) {
                return;
            }
            KsCanFrame frame;
            frame.mId = uint16_t(raw[0] | (raw[1] << 8));
            std::memcpy(frame.mData, raw + 2, 8);
            mPending.push_back(frame);
        }
    }

private:
    Input& mInput;
    std::deque<KsCanFrame> mPending;
};

void NoSleep(uint32_t)
{
}

void NoWait(uint32_t)
{
}

void CheckEchoCounts(KestroDevice::KsSensor& aSensor)
{
    KsResultEchoes& echoes = *aSensor.GetResultEchoes();
    if (echoes.GetEchoCount(0) > echoes.GetMaxDetections() || echoes.GetEchoCount(1) > echoes.GetMaxDetections()) {
        __builtin_trap();
    }
}

template <typename F>
void Guarded(KestroDevice::KsSensor& aSensor, F&& aStep)
{
    try {
        aStep();
    } catch (const std::exception&) {
        // Refusals, time-outs and values the properties reject are the
        // expected answers to fuzzed frames.
    }
    CheckEchoCounts(aSensor);
}

// The model's operations over the stream, as a caller drives them, until
// the stream is spent.
template <typename S>
void Drive(S& aSensor, const BurstInterface& aCan, bool aStreaming)
{
    const auto step = [&](auto&& aOperation) {
        if (!aCan.Exhausted()) {
            Guarded(aSensor, aOperation);
        }
    };
    step([&] { aSensor.GetConstants(); });
    step([&] { aSensor.GetConfig(); });
    if (aStreaming) {
        step([&] { aSensor.SetStreaming(true); });
    }
    for (int i = 0; i < 4; ++i) {
        step([&] { aSensor.GetData(); });
    }
    step([&] { aSensor.SetConfig(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    KestroCore::KsWaitHooks::Set(&NoSleep, &NoWait);
    Input input{aData, aSize};
    uint8_t choice = 0;
    input.Take(&choice, 1);
    static const uint16_t zarnTypes[] = {9, 8, 14, 7};
    // The protocols are built before the interfaces connect, as the
    // connection factory does, so no streaming switch takes a burst. Each
    // sensor owns its stack (protocol, interface, description).
    {
        auto* info = new KsConnectionInfoCan(CONNECTION_CAN, "zarn", 0, 0, 1000, BASE, RX, 1);
        auto* can = new BurstInterface(info, input);
        auto* protocol = new KsProtocolCan(info, can, true);
        protocol->SetDeviceType(zarnTypes[choice & 3]);
        can->Connect();
        KestroDevice::KsSensorZarnCan sensor(protocol);
        Drive(sensor, *can, (choice & 4) != 0);
    }
    {
        auto* info = new KsConnectionInfoCan(CONNECTION_CAN, "belunex", 0, 0, 1000, BASE, RX, 1);
        auto* can = new BurstInterface(info, input);
        auto* protocol = new KsProtocolCan(info, can, false);
        protocol->SetDeviceType(13);
        can->Connect();
        KestroDevice::KsSensorBelunexCan sensor(protocol);
        Drive(sensor, *can, (choice & 8) != 0);
    }
    KestroCore::KsWaitHooks::Reset();
    return 0;
}
