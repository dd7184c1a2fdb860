/*
 * Serialises the command block into its fixed 20-byte array, least significant byte of each word
 * first.
 */
#include "device/KsUpdateCommand.h"

namespace KestroDevice {

std::array<uint8_t, KsUpdateCommand::MAXIMUM_SIZE> KsUpdateCommand::GetBytes() const
{
    std::array<uint8_t, MAXIMUM_SIZE> bytes{};
    for (size_t word = 0; word < mWordCount; ++word) {
        for (size_t byte = 0; byte < 4; ++byte) {
            // For code 0x12345678 with one argument 5, this gives 78 56 34 12 05 00 00 00,
            // followed by twelve zeros.
            bytes[4 * word + byte] = static_cast<uint8_t>(mWords[word] >> (8 * byte));
        }
    }
    return bytes;
}

} // namespace KestroDevice
