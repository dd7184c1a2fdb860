#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace KestroTest {

// Builds the bytes of a request/answer protocol message as a sensor would
// send them: a 16-byte answer header or an 8-byte request header, then
// elements with 8-byte (V1) or 10-byte (V2) headers, little-endian. The total
// size field follows the bytes added unless OverrideTotalSize fixes it.
class TavrixMessage
{
public:
    static TavrixMessage Answer(uint16_t aRequestCode, uint16_t aAnswerCode, bool aElementHeaderV2,
                                uint16_t aVersion = 2);
    static TavrixMessage Request(uint16_t aRequestCode, bool aElementHeaderV2, uint16_t aVersion = 2);

    // aCount values of aElementSize bytes from aData.
    TavrixMessage& Element(uint16_t aId, uint32_t aCount, uint32_t aElementSize, const void* aData);
    // Only an element header (its data may follow with Raw, or never).
    TavrixMessage& ElementHeader(uint16_t aId, uint32_t aCount, uint32_t aElementSize);
    template <typename T>
    TavrixMessage& Values(uint16_t aId, const std::vector<T>& aValues)
    {
        return Element(aId, static_cast<uint32_t>(aValues.size()), sizeof(T), aValues.data());
    }
    TavrixMessage& Raw(const std::vector<uint8_t>& aBytes);
    TavrixMessage& OverrideTotalSize(uint32_t aTotalSize);

    std::vector<uint8_t> Bytes() const;

    // Little-endian helpers.
    static void Put16(std::vector<uint8_t>& aBytes, uint16_t aValue);
    static void Put32(std::vector<uint8_t>& aBytes, uint32_t aValue);
    static uint16_t Get16(const uint8_t* aBytes);
    static uint32_t Get32(const uint8_t* aBytes);

private:
    explicit TavrixMessage(bool aElementHeaderV2);

    bool mV2;
    std::vector<uint8_t> mBytes;
    std::optional<uint32_t> mTotalOverride;
};

} // namespace KestroTest
