// Fuzzes Intel HEX programming and verification (KsPrvSensor's
// DumpIntelHexStream): the bytes are the HEX stream; it is programmed into a
// memory-logging sensor, then verified against that memory.
#include "connection/TxException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsProperty.h"
#include "private/KsPrvSensor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

// Memory in a byte map; reads return what was written (0 elsewhere).
class MemorySensor : public KestroDevice::KsPrvSensor
{
public:
    uint16_t GetTraces(int /*aTraceType*/) override { return 0; }

    // Each byte is stored under its own address, so a later record for the same address replaces
    // the earlier one, and the verification pass then compares against the last value written.
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                     uint16_t /*aSegment*/, uint8_t aEndFlag) override
    {
        Check(aMemoryType, aSize, aEndFlag);
        for (uint32_t i = 0; i < aSize; ++i) {
            mMemory[aAddress + i] = aData[i];
        }
    }

    // Addresses never written read as 0; a read with a nonzero segment or end flag aborts.
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override
    {
        Check(aMemoryType, aSize, 0);
        if (aSegment != 0 || aEndFlag != 0) {
            std::abort();
        }
        for (uint32_t i = 0; i < aSize; ++i) {
            const auto found = mMemory.find(aAddress + i);
            aBuffer[i] = found != mMemory.end() ? found->second : 0;
        }
    }

private:
    static void Check(uint8_t aMemoryType, uint32_t aSize, uint8_t aEndFlag)
    {
        // Any memory type other than 3, a block above 255 bytes or an end flag other than 0, 2 or
        // 3 aborts, so every call the programming makes must keep these limits.
        if (aMemoryType != 3 || aSize > 255 || (aEndFlag != 0 && aEndFlag != 2 && aEndFlag != 3)) {
            std::abort();
        }
    }

    std::map<uint64_t, uint8_t> mMemory;
};

// Aborts on a progress value above 100.
class ProgressCheck : public KestroCore::KsObject
{
public:
    explicit ProgressCheck(KestroCore::KsIntegerProperty& aProgress)
        : mProgress(aProgress)
    {
        aProgress.ConnectSignal(this, VALUE_CHANGED);
    }
    // The signal is disconnected before the checker goes away, so a later change of the property
    // never calls into a destroyed object.
    ~ProgressCheck() override { mProgress.DisconnectSignal(this, VALUE_CHANGED); }

    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal == VALUE_CHANGED) {
            const int64_t value = mProgress.ValueLocked(0);
            if (value < 0 || value > 100) {
                std::abort();
            }
        }
    }

private:
    KestroCore::KsIntegerProperty& mProgress;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize == 0) {
        return 0;
    }
    // Bit 0 of byte 0 chooses whether the last blocks are marked; the remaining bytes are the HEX
    // text.
    const bool markLastBlocks = (aData[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);

    KestroCore::KsIntegerProperty progress(KestroCore::KsProperty::CAT_OTHER, KestroCore::KsProperty::F_EDITABLE,
                                           1, 0, 4, "Progress", false);
    progress.ForceValueLocked(0, 0);
    ProgressCheck check(progress);
    MemorySensor sensor;
    // The same text is programmed and then verified on the same sensor, so the verification reads
    // back exactly what the first pass wrote; each pass needs a fresh stream because the first one
    // consumes it.
    for (bool verify : {false, true}) {
        std::istringstream stream(text);
        try {
            // Only TxException is caught here, so any other exception ends the run as a failure.
            sensor.DumpIntelHexStream(stream, &progress, verify, markLastBlocks);
        } catch (const KestroException::TxException&) {
            // Malformed images and (for overlapping records) verification
            // differences are reported this way.
        }
    }
    return 0;
}
