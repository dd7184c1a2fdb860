/*
 * Keeps two process-wide registries that sensor plugins fill: connection kinds, each a name with a
 * widget factory, and serial-port listener factories keyed by device type. Registration appends to
 * static vectors, and lookups scan them in registration order, so the first entry for a name or
 * device type wins.
 */
#include "ui/core/KsConnectionBaseV2.h"

#include <utility>

std::vector<KsConnectionTypeEntry> KsConnectionBaseV2::sConnectionTypes;
std::vector<KsSerialListenerEntry> KsConnectionBaseV2::sSerialListeners;

void KsConnectionBaseV2::RegisterType(const QString& aName, std::function<KsConnectionWidget*(QWidget*)> aCreator)
{
    // A linear scan by exact name; registering "Ethernet" twice keeps the first creator and drops
    // the second.
    for (const KsConnectionTypeEntry& entry : sConnectionTypes) {
        if (entry.mName == aName) {
            return;
        }
    }
    sConnectionTypes.push_back({aName, std::move(aCreator)});
}

void KsConnectionBaseV2::RegisterSerialListener(
    unsigned aDeviceType, std::function<KsSerialPortListener*(KestroConnection::KsLibModbusSerial*)> aCreator)
{
    sSerialListeners.push_back({aDeviceType, std::move(aCreator)});
}

KsSerialPortListener* KsConnectionBaseV2::CreateSerialListener(unsigned aDeviceType,
                                                               KestroConnection::KsLibModbusSerial* aSerial)
{
    for (const KsSerialListenerEntry& entry : sSerialListeners) {
        if (entry.mDeviceType == aDeviceType) {
            return entry.mCreator(aSerial);
        }
    }
    return nullptr;
}
