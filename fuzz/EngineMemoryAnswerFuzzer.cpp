// Fuzzes the private engine's memory read with arbitrary answers: the input
// is what the engine sends back to request 0x700E (read as a byte stream, TCP
// style), and the size asked for comes from the input too. A read either
// fails or fills exactly the bytes asked for from a data element of the
// answer; nothing is written beyond the buffer.
//
// Input layout: bytes 0-1 the size asked (little-endian, at most 4095), byte
// 2 bit 0 the element header layout (1: V2); the rest is the answer.
#include "FuzzTavrixPeer.h"

#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvSensorKestroEngineDemo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

using KestroConnection::KsPrvKestroEngine;
using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

constexpr size_t sHeaderBytes = 3;
constexpr uint8_t sCanary = 0xA5;

// One sensor for the whole run (an engine starts threads of its own): its
// protocol reads from the peer, whose bytes change with every input.
struct Target
{
    Target()
        : mPeer(nullptr, 0)
    {
        auto protocol = std::make_unique<FuzzPeerProtocol>(&mPeer, FuzzPeerProtocol::Reads::Stream);
        mProtocol = protocol.get();
        mProtocol->Connect();
        mSensor = std::make_unique<KestroDevice::KsPrvSensorKestroEngineDemo>(protocol.release());
        auto engine = std::make_unique<KsPrvKestroEngine>(mSensor.get());
        mEngine = engine.get();
        mSensor->SetEngine(std::move(engine));
    }

    void SetAnswer(const uint8_t* aData, size_t aSize)
    {
        mPeer.~FuzzPeerBytes();
        new (&mPeer) FuzzPeerBytes(aData, aSize);
        mPeer.Connect();
    }

    FuzzPeerBytes mPeer;
    FuzzPeerProtocol* mProtocol = nullptr;
    std::unique_ptr<KestroDevice::KsPrvSensorKestroEngineDemo> mSensor;
    KsPrvKestroEngine* mEngine = nullptr;
};

Target& TheTarget()
{
    static Target* target = new Target();
    return *target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < sHeaderBytes) {
        return 0;
    }
    const uint32_t asked = static_cast<uint32_t>(aData[0] | (aData[1] << 8)) & 0x0FFFu;
    Target& target = TheTarget();
    if ((aData[2] & 1) != 0) {
        target.mProtocol->ForceElementHeaderV1(false);
        target.mProtocol->SetProtocolVersion(3);
    } else {
        target.mProtocol->ForceElementHeaderV1(true);
        target.mProtocol->SetProtocolVersion(2);
    }
    target.SetAnswer(aData + sHeaderBytes, aSize - sHeaderBytes);

    // Exactly the size asked, so that any byte written beyond it is seen by
    // the address sanitizer; the canary shows a failed read that wrote.
    std::vector<uint8_t> buffer(asked, sCanary);
    try {
        target.mEngine->ReadMemory(3, 0x1000, asked, buffer.data(), 0, 0);
    } catch (const std::exception&) {
        for (uint8_t byte : buffer) {
            if (byte != sCanary) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
