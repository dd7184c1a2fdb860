#pragma once

#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsDevice.h"
#include "device/KsFirmwareData.h"

#include <cstdint>
#include <string>

namespace KestroCore {
class KsBoolProperty;
class KsIntegerProperty;
} // namespace KestroCore

namespace KestroDevice {

// Which results the application wants (KsSensor::SetDataMask).
enum KsDataMask : uint32_t {
    DATA_MASK_STATES = 1,
    DATA_MASK_ECHOES = 2
};

// How a sensor was reached; every model forces its kind into its "Connection
// type" property (0x610019) so that records carry it.
enum KsProtocolKind : uint16_t {
    PROTOCOL_MODBUS = 1,                 // Modbus RTU register map
    PROTOCOL_UNIVERSAL_WITH_CARRIER = 2, // register protocol through a carrier board
    PROTOCOL_UNIVERSAL = 3,              // register protocol without carrier board
    PROTOCOL_USB = 4,                    // USB request/answer protocol
    PROTOCOL_CAN = 5,
    PROTOCOL_ETHERNET = 6                // Ethernet request/answer protocol
};

// The abstract sensor: a device with an echoes result and a states result,
// a data mask, the common properties that every sensor has (device type,
// segment counts, connection type, fields of view) and the common sensor
// operations, which the models override as their protocol needs.
//
// Everything runs in the caller's thread; the caller serialises the
// operations on one sensor.
class KsSensor : public KsDevice
{
public:
    // Either argument may be null. Adds the common properties to the
    // container; a container that already holds one of their ids (or device
    // ids) is refused with the container's error. Ownership of the
    // connection passes also when the constructor throws.
    KsSensor(KestroConnection::KsConnection* aConnection, KestroCore::KsPropertiesContainer* aProperties);
    ~KsSensor() override;

    // std::runtime_error "Start acquisition is not supported" /
    // "Stop acquisition is not supported" unless a model overrides them.
    virtual void StartAcquisition();
    virtual void StopAcquisition();
    // The base does nothing: models read (GetConfig) or send (SetConfig) the
    // configuration properties and mark them clean, store (WriteConfig) or
    // restore (RestoreConfig) the device's configuration, read constants and
    // calibration, and derive limits and scales from the constants.
    virtual void GetConfig();
    virtual void SetConfig() = 0;
    virtual void WriteConfig();
    virtual void RestoreConfig();
    virtual void GetConstants();
    virtual void GetCalib();
    virtual void UpdateConstants();

    // A data mask of 0 is first set to both results (SetDataMask(3)); then
    // echoes are read when wanted, then states. True when states were read,
    // else what GetEchoes returned (false when echoes are not wanted).
    virtual bool GetData();
    virtual bool GetEchoes() = 0;
    virtual void GetStates() = 0;
    // aResetType: 0 software reset, 1 hardware reset, 2 model-specific reset.
    virtual void Reset(int aResetType, int aResetOptions, int aValue) = 0;
    // Stores the mask (KsDataMask bits); models also send it to the device.
    virtual void SetDataMask(uint32_t aMask);
    // std::logic_error "Firmware update not implemented for this sensor".
    // aProgress (percent) and aCancel may be null.
    virtual void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                                KestroCore::KsBoolProperty* aCancel);
    // Reads a firmware package (.txb); a package for another device type
    // (property 0x610018) throws std::logic_error "Provided file is not for
    // this device" before anything is sent. Then UpdateFirmware for each
    // section in file order.
    virtual void LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                  KestroCore::KsBoolProperty* aCancel);
    // 255: no firmware type.
    virtual uint8_t TxbTypeToFirmwareType(uint32_t aSectionId);
    // Places the echoes of the frame being filled (the set side) in space from
    // their raw distance and channel: horizontal and vertical fields of view
    // (0x200003, 0x200004, degrees), segment counts (0x1020, 0x1021) and the
    // distance scale (0x1003, or the echoes result's distance scale when the
    // sensor has no such property). Unusable geometry or a distance scale of 0
    // throws std::invalid_argument "Argument out of allowed values". Echoes
    // with a negative raw distance keep their coordinates.
    virtual void ComputeCartesianEchoes();
    // Echoes bit -> 16, states bit -> 2; other bits are dropped.
    virtual uint32_t ToDeviceDataMask(uint32_t aMask);

    uint32_t GetDataMask() const;
    KestroConnection::KsResultEchoes* GetResultEchoes();
    KestroConnection::KsResultStates* GetResultStates();

private:
    void AddCommonProperties();

    KestroConnection::KsResultEchoes mEchoes;
    KestroConnection::KsResultStates mStates;
    uint32_t mDataMask = 0;
};

} // namespace KestroDevice
