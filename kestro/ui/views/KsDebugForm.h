#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"
#include "ui/views/DebugCommand.h"

#include <QString>

#include <cstdint>

class AdvancedDebugForm;
class BasicDebugForm;
class KsSensorBase;
class QButtonGroup;
class QComboBox;
class QFormLayout;
class QTabWidget;

// The debug dock (window 2): raw memory access of a live sensor. Its "Basic"
// tab reads and writes one block or uploads an Intel HEX image; its
// "Advanced" tab keeps named lists of saved read and write commands. The
// whole dock stays disabled when the sensor model offers no memory type.
// Memory access goes through the sensor model to the sensor's private
// interface. GUI thread only.
class KESTRO_EXPORT KsDebugForm : public KsDockWidget
{
    Q_OBJECT

public:
    static constexpr unsigned sPermanentId = 2;
    // Integer property holding the device-type number.
    static constexpr unsigned sDeviceTypeId = 0x610018;
    // Device types with a save-to-NVM option whatever the memory type
    // (17), and whose EEPROM takes the address as a 16-bit word (18).
    static constexpr int64_t sSaveToNvmDeviceType = 17;
    static constexpr int64_t sWordAddressDeviceType = 18;
    static constexpr uint8_t sEepromType = 3;
    static constexpr uint8_t sAsicRegisterType = 5;

    // The sensor is not owned.
    KsDebugForm(KsSensorBase* aSensor, QWidget* aParent);
    ~KsDebugForm() override;

    unsigned PermanentId() const override { return sPermanentId; }

    KsSensorBase* Sensor() const { return mSensor; }
    // Value 0 of the device-type property, read under its lock; the
    // property getter's exception when the sensor has none.
    int64_t DeviceType() const;
    // DeviceType, or 0 when it cannot be read.
    int64_t DeviceTypeOrZero() const;
    // Whether the save-to-NVM choice applies to the device whatever the
    // memory type.
    bool DeviceSavesToNvm() const;
    // Whether the address caption reads "IDs" for EEPROM on this sensor.
    bool EepromNamedIds() const;

    BasicDebugForm* Basic() const { return mBasic; }
    AdvancedDebugForm* Advanced() const { return mAdvanced; }

private:
    KsSensorBase* mSensor;
    QTabWidget* mTabs = nullptr;
    BasicDebugForm* mBasic = nullptr;
    AdvancedDebugForm* mAdvanced = nullptr;
};

// Runs one command on the dock's sensor. A read gives its bytes as text (two
// lower-case hexadecimal digits and a blank per byte); a write and any
// failure give an empty text. Failures are shown in an error box over the
// dock.
KESTRO_EXPORT QString RunDebugCommand(KsDebugForm* aForm, DebugCommand aCommand);

// Adds the row of memory-type radio buttons the sensor offers (button id =
// memory type code) to the layout and fills the ASIC box (item data = ASIC
// key). A sensor without memory types disables the whole dock.
KESTRO_EXPORT void AddMemoryTypeRow(KsDebugForm* aForm, QFormLayout* aLayout, QButtonGroup* aGroup,
                                    QComboBox* aAsicBox);
