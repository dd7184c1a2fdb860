#pragma once

#include "core/KsPropertiesContainer.h"
#include "core/KsResultProvider.h"

#include <cstdint>
#include <string>

namespace KestroConnection {

// The state results of a sensor (temperatures, load, timestamp): a container
// of state properties, not double-buffered. The sensor writes the state
// properties under their own mutexes, then emits NEW_DATA on this object.
class KsResultStates : public KsResultProvider
{
public:
    // The optional state properties whose scales Init sets.
    static constexpr uint32_t sSystemTemperatureId = 0x1A03;
    static constexpr uint32_t sCpuLoadId = 0x500100;

    // Holds the "Timestamp" (0x1A01, unsigned 32-bit, features F_DEVICE),
    // value 0.
    KsResultStates();
    ~KsResultStates() override;
    KsResultStates(const KsResultStates&) = delete;
    KsResultStates& operator=(const KsResultStates&) = delete;

    // Sets the scale of the float properties 0x1A03 (system temperature) and
    // 0x500100 (CPU load), when present, and forces their element 0 to 0.0;
    // then marks the states initialized.
    void Init(uint32_t aTemperatureScale, uint32_t aCpuLoadScale);
    bool IsInitialized() const;

    // The state properties; sensors add theirs.
    KestroCore::KsPropertiesContainer& GetProperties();
    const KestroCore::KsPropertiesContainer& GetProperties() const;

    // Element 0 of "Timestamp", under the property's mutex.
    uint32_t GetTimestamp() const;
    virtual void SetTimestamp(uint32_t aTimestamp);

    // One line per property in id order: description, ": ", the text of
    // element 0, "\n".
    std::string ToString() const;

private:
    bool mInitialized = false;
    KestroCore::KsPropertiesContainer mProperties;
};

} // namespace KestroConnection
