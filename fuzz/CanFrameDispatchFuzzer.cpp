// Fuzzes what the CAN adapter library reports: each read record (32-bit
// identifier, length, events, stored count, data) goes through the plain
// conversion into a dispatched frame, into a master interface with two
// sensors, one per protocol variant. Between reads the sensors pop their
// queues and run queries, whose answer checks then see the fuzzed frames.
//
// Input layout: a sequence of steps. Each step starts with an operation
// byte; a read takes a 15-byte record from the input: identifier (4 bytes,
// little-endian), length, events, stored count, 8 data bytes.
#include "connection/KsCanFrame.h"
#include "connection/KsCanReceivedFrame.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsInterfaceCan.h"
#include "connection/KsProtocolCan.h"
#include "core/KsWaitHooks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>

namespace {

using namespace KestroConnection;

constexpr size_t RECORD_SIZE = 15;

// The fuzzer's bytes as the adapter's input.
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
    bool Done() const { return position >= size; }
};

// A CAN interface without a library: reads take records from the input.
class FuzzInterface : public KsInterfaceCan
{
public:
    FuzzInterface(KsConnectionInfo* aInfo, KsConnection* aMaster, Input& aInput)
        : KsInterfaceCan(aInfo, aMaster)
        , mInput(aInput)
    {
    }
    void Connect() override { SetConnected(true); }
    void Disconnect() override { SetConnected(false); }

    bool Read(KsInterfaceCan* aTarget) override
    {
        if (!IsMaster()) {
            return GetMaster()->Read(aTarget);
        }
        uint8_t raw[RECORD_SIZE];
        if (!mInput.Take(raw, sizeof(raw))) {
            return false;
        }
        km_can_read_record record{};
        std::memcpy(&record.id, raw, 4);
        record.length = raw[4];
        record.events = raw[5] == 0xEE ? 1u : 0u;
        const int stored = int(int8_t(raw[6]));
        const KsCanReceivedFrame frame = KsCanReceivedFrame::FromReadRecord(record, raw + 7, stored);
        if (frame.mCount > 8) {
            __builtin_trap();
        }
        if (frame.mEvents != 0) {
            throw std::runtime_error(EventErrorText());
        }
        if (frame.mId == 0) {
            return false;
        }
        return DispatchFrame(frame.mId, frame.mData, frame.mCount) == aTarget;
    }

    void Write(uint16_t, std::span<const uint8_t> aData) override
    {
        if (aData.size() > 8) {
            throw std::invalid_argument("too long");
        }
    }

private:
    Input& mInput;
};

void NoSleep(uint32_t)
{
}

void NoWait(uint32_t)
{
}

template <typename F>
void Guarded(F&& aStep)
{
    try {
        aStep();
    } catch (const std::runtime_error&) {
        // Bus and device failures are expected answers to fuzzed input.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    KestroCore::KsWaitHooks::Set(&NoSleep, &NoWait);
    Input input{aData, aSize};
    KsConnectionInfoCan zarnInfo(CONNECTION_CAN, "zarn", 0, 0, 1000, 0x750, 0x740, 1);
    KsConnectionInfoCan belunexInfo(CONNECTION_CAN, "belunex", 0, 0, 1000, 0xFFC0, 0x741, 0);
    FuzzInterface master(&zarnInfo, nullptr, input);
    FuzzInterface second(&belunexInfo, &master, input);
    KsProtocolCan zarn(&zarnInfo, &master, true);
    KsProtocolCan belunex(&belunexInfo, &second, false);

    while (!input.Done()) {
        uint8_t step[3] = {};
        if (!input.Take(step, 1)) {
            break;
        }
        switch (step[0] % 8) {
        case 0:
            Guarded([&] { master.Read(&master); });
            break;
        case 1:
            Guarded([&] { zarn.PopAnswer(); });
            zarn.PopStreamedFrame();
            break;
        case 2:
            Guarded([&] { belunex.PopAnswer(); });
            belunex.PopStreamedFrame();
            break;
        case 3:
            input.Take(step + 1, 2);
            Guarded([&] { zarn.QueryCommand(step[1], step[2]); });
            break;
        case 4:
            input.Take(step + 1, 2);
            Guarded([&] { belunex.QueryCommand(step[1], step[2]); });
            break;
        case 5:
            input.Take(step + 1, 1);
            Guarded([&] { belunex.SetStreamingDetections((step[1] & 1) != 0, step[1]); });
            break;
        case 6:
            Guarded([&] { belunex.HasStreamedFrame(); });
            break;
        default:
            Guarded([&] { zarn.HasAnswer(); });
            break;
        }
    }
    KestroCore::KsWaitHooks::Reset();
    return 0;
}
