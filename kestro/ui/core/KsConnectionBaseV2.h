#pragma once

#include "ui/core/KestroGlobal.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class KsConnectionWidget;
class KsSerialPortListener;
class QWidget;

namespace KestroConnection {
class KsLibModbusSerial;
}

// A way of reaching a sensor offered by a sensor plugin: its name and the
// factory of the widget shown in the connection dialog.
struct KsConnectionTypeEntry
{
    QString mName;
    std::function<KsConnectionWidget*(QWidget*)> mCreator;
};

// A serial-port listener offered by a sensor plugin for one device type.
struct KsSerialListenerEntry
{
    uint32_t mDeviceType = 0;
    std::function<KsSerialPortListener*(KestroConnection::KsLibModbusSerial*)> mCreator;
};

// The process-wide registries of connection kinds and serial listeners. They
// exist as soon as the plugin library is loaded, so sensor plugins can fill
// them from their InitW16 in any order. GUI thread only; never emptied.
class KESTRO_EXPORT KsConnectionBaseV2
{
public:
    KsConnectionBaseV2() = delete;

    // Adds a connection kind; a name already registered (exact comparison)
    // keeps its first creator.
    static void RegisterType(const QString& aName, std::function<KsConnectionWidget*(QWidget*)> aCreator);
    // Adds a listener factory; several may serve one device type.
    static void RegisterSerialListener(
        unsigned aDeviceType, std::function<KsSerialPortListener*(KestroConnection::KsLibModbusSerial*)> aCreator);
    // A new listener from the first factory registered for the device type
    // (owned by the caller), null when none is.
    static KsSerialPortListener* CreateSerialListener(unsigned aDeviceType,
                                                      KestroConnection::KsLibModbusSerial* aSerial);

    static size_t GetTypeCount() { return sConnectionTypes.size(); }
    static QString GetTypeName(size_t aIndex) { return sConnectionTypes.at(aIndex).mName; }
    static KsConnectionWidget* CreateWidget(size_t aIndex, QWidget* aParent)
    {
        return sConnectionTypes.at(aIndex).mCreator(aParent);
    }

    static std::vector<KsConnectionTypeEntry> sConnectionTypes;
    static std::vector<KsSerialListenerEntry> sSerialListeners;
};
