// Fuzzes the FPGA programming engine with the three inputs it reads: the
// algorithm stream, the data stream (both from a firmware package) and the
// bytes the FPGA clocks back in the answers of the sensor.
//
// Input layout: algorithm length (2 bytes, little-endian), data length (2
// bytes), an answer-shape byte, then the algorithm, the data and the clocked
// back bytes (reused cyclically). Answer shape: bit 7 set means no data
// stream; bits 0-1: 0 and 1 answer exactly as many bytes as were clocked out,
// 2 fewer, 3 more (by bits 2-6).
//
// A budget of interpreted opcodes ends long loops, so a time-out of the
// fuzzer means a real hang; waits return at once.
#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/SSPIEmbed.h"
#include "core/KsIntegerProperty.h"
#include "core/KsProperty.h"
#include "core/KsWaitHooks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using namespace KestroConnection;

class NullInterface : public KsConnection
{
public:
    NullInterface()
        : KsConnection(nullptr, nullptr)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
};

// Answers every request at once: an answer header echoing the code and one
// element 3 with the clocked-back bytes.
class StubProtocol : public KsProtocolTavrix
{
public:
    StubProtocol(KsConnection* aLower, const std::vector<uint8_t>& aClockedBack, uint8_t aShape)
        : KsProtocolTavrix(nullptr, aLower)
        , mClockedBack(aClockedBack)
        , mShape(aShape)
    {
        SetConnected(true);
    }

    void ReadAnswer() override { ReadPacketAnswer(true); }

    void Write(uint32_t aSize) override
    {
        // Request header (8), element 0x20 (8 + 1), element 3 header (8).
        size_t clockedOut = 0;
        if (aSize >= 25) {
            const uint8_t* sent = GetSendBuffer();
            clockedOut = static_cast<size_t>(sent[19] | (sent[20] << 8));
        }
        size_t answered = clockedOut;
        const size_t delta = (mShape >> 2) & 0x1F;
        switch (mShape & 3) {
        case 2: answered = clockedOut > delta ? clockedOut - delta : 0; break;
        case 3: answered = clockedOut + delta; break;
        default: break;
        }
        mAnswer.assign(16, 0);
        mAnswer[0] = 2;
        mAnswer[8] = 7;
        const uint8_t element[8] = {3, 0, static_cast<uint8_t>(answered), static_cast<uint8_t>(answered >> 8), 1, 0, 0, 0};
        mAnswer.insert(mAnswer.end(), element, element + 8);
        for (size_t i = 0; i < answered; ++i) {
            mAnswer.push_back(mClockedBack.empty() ? 0 : mClockedBack[mNext++ % mClockedBack.size()]);
        }
        const uint32_t total = static_cast<uint32_t>(mAnswer.size());
        std::memcpy(mAnswer.data() + 4, &total, 4);
    }

    uint32_t Read(uint32_t) override
    {
        const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(mAnswer.size()), GetBufferSize());
        std::memcpy(GetReceiveBuffer(), mAnswer.data(), size);
        return size;
    }

private:
    const std::vector<uint8_t>& mClockedBack;
    uint8_t mShape;
    size_t mNext = 0;
    std::vector<uint8_t> mAnswer;
};

void NoSleep(uint32_t) {}
void NoWait(uint32_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 5) {
        return 0;
    }
    KestroCore::KsWaitHooks::Set(&NoSleep, &NoWait);
    const size_t algorithmSize = std::min<size_t>(aData[0] | (aData[1] << 8), aSize - 5);
    const size_t dataSize = std::min<size_t>(aData[2] | (aData[3] << 8), aSize - 5 - algorithmSize);
    const uint8_t shape = aData[4];
    const std::vector<uint8_t> algorithm(aData + 5, aData + 5 + algorithmSize);
    const std::vector<uint8_t> data(aData + 5 + algorithmSize, aData + 5 + algorithmSize + dataSize);
    const std::vector<uint8_t> clockedBack(aData + 5 + algorithmSize + dataSize, aData + aSize);

    NullInterface lower;
    StubProtocol protocol(&lower, clockedBack, shape);
    KestroCore::KsIntegerProperty progress(KestroCore::KsProperty::CAT_OTHER, 0, 1, 0, 1, "progress", false);
    progress.SetLimitsUnsigned(0, 100);

    static const uint8_t sEmpty = 0;
    SSPIEmbed::SetOpcodeBudget(20000);
    SSPIEmbed::SetProtocol(&protocol);
    SSPIEmbed::SetProgress(&progress);
    SSPIEmbed::Init(algorithm.empty() ? &sEmpty : algorithm.data(), static_cast<uint32_t>(algorithm.size()),
                    (shape & 0x80) != 0 ? nullptr : data.empty() ? &sEmpty : data.data(),
                    static_cast<uint32_t>(data.size()));
    try {
        const int result = SSPIEmbed::Run(SSPIEmbed::ANY_DEVICE_ID);
        const int64_t value = progress.ValueLocked(0);
        if (value != 100 || (result != 2 && result > 0)) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
        // Communication failures (short answers) pass through Run.
    }
    SSPIEmbed::SetProtocol(nullptr);
    SSPIEmbed::SetProgress(nullptr);
    SSPIEmbed::SetOpcodeBudget(0);
    KestroCore::KsWaitHooks::Reset();
    return 0;
}
