#pragma once

#include "connection/KsConnectionInfo.h"

#include <cstdint>
#include <string>

namespace KestroConnection {

// A sensor on a CAN bus behind a Komodo adapter (connection type 6). The
// address text is the adapter port in decimal.
class KsConnectionInfoCan : public KsConnectionInfo
{
public:
    // aChannel: 0 the adapter's first CAN channel, otherwise the second.
    // aBitRate in kbit/s. aBaseTxId: first identifier of the sensor's frames;
    // aRxId: identifier of the frames sent to the sensor.
    KsConnectionInfoCan(int aType, const std::string& aDisplayName, uint16_t aPort, uint8_t aChannel,
                        uint16_t aBitRate, uint16_t aBaseTxId, uint16_t aRxId, uint8_t aStandardFrames);
    ~KsConnectionInfoCan() override;

    KsConnectionInfoCan(const KsConnectionInfoCan& aOther);

    const std::string& GetDescription() const;
    uint16_t GetPort() const;
    uint8_t GetChannel() const;
    uint16_t GetBitRate() const;
    uint16_t GetBaseTxId() const;
    uint16_t GetRxId() const;
    uint8_t GetStandardFrames() const;

private:
    std::string mDescription;
    uint16_t mPort;
    uint8_t mChannel;
    uint16_t mBitRate;
    uint16_t mBaseTxId;
    uint16_t mRxId;
    uint8_t mStandardFrames;
};

} // namespace KestroConnection
