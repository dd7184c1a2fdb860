#pragma once

#include "connection/KsConnectionInfo.h"

#include <cstdint>
#include <string>

namespace KestroConnection {

// A channel of an FTDI MPSSE adapter used as SPI master (connection type 0).
// The address text is the channel index in decimal.
class KsConnectionInfoSpi : public KsConnectionInfo
{
public:
    static constexpr uint32_t DEFAULT_CLOCK = 1000;

    // aClock in kHz.
    KsConnectionInfoSpi(int aType, const std::string& aDisplayName, uint32_t aChannelIndex,
                        uint32_t aClock = DEFAULT_CLOCK);
    ~KsConnectionInfoSpi() override;

    KsConnectionInfoSpi(const KsConnectionInfoSpi& aOther);

    virtual uint32_t GetChannelIndex() const;
    virtual uint32_t GetClock() const;
    virtual void SetClock(uint32_t aClock);

private:
    uint32_t mChannelIndex;
    uint32_t mClock;
};

} // namespace KestroConnection
