#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace KestroDevice {

// The command block of a Belun update session: a little-endian uint32
// command code followed by up to four little-endian uint32 arguments (at
// most 20 bytes), written at the update command address. The argument count
// is bounded when the block is built: a fifth argument does not compile.
class KsUpdateCommand
{
public:
    static constexpr size_t MAXIMUM_ARGUMENTS = 4;
    static constexpr size_t MAXIMUM_SIZE = 4 * (1 + MAXIMUM_ARGUMENTS);

    template <std::convertible_to<uint32_t>... Arguments>
        requires(sizeof...(Arguments) <= MAXIMUM_ARGUMENTS)
    explicit KsUpdateCommand(uint32_t aCode, Arguments... aArguments)
        : mWords{aCode, static_cast<uint32_t>(aArguments)...}
        , mWordCount(1 + sizeof...(Arguments))
    {
    }

    uint32_t GetCode() const { return mWords[0]; }
    size_t GetArgumentCount() const { return mWordCount - 1; }
    // Bytes written: 4 for the code and 4 per argument.
    size_t GetSize() const { return 4 * mWordCount; }
    // The block as written: the first GetSize() bytes hold the code and the
    // arguments, the rest is zero.
    std::array<uint8_t, MAXIMUM_SIZE> GetBytes() const;

private:
    std::array<uint32_t, 1 + MAXIMUM_ARGUMENTS> mWords;
    size_t mWordCount;
};

} // namespace KestroDevice
