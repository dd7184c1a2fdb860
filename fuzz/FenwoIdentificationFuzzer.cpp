// Fuzzes the check of a Fenwo identification reply: the first byte picks the
// sender's port (the sensor's port plus 0 to 31) and whether the sender is
// the sensor, the rest is the datagram.
#include "device/KsSensorFenwo.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize == 0) {
        return 0;
    }
    const uint16_t sensorPort = 48620;
    const uint16_t senderPort = static_cast<uint16_t>(sensorPort + (aData[0] & 0x1F));
    const std::string sender = (aData[0] & 0x80) != 0 ? "127.0.0.3" : "127.0.0.2";
    const auto reply = KestroDevice::KsSensorFenwo::DecodeIdentificationReply(aData + 1, aSize - 1, sender,
                                                                             senderPort, "127.0.0.2", sensorPort);
    if (reply && reply->mSoftwarePartNumber.size() > 32) {
        __builtin_trap();
    }
    return 0;
}
