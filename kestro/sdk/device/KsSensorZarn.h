#pragma once

#include "device/KsSensor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroConnection {
class KsProtocolTavrixUSB;
}

namespace KestroDevice {

// The Zarn family over USB (device types 7, 9, 14 and 20). Two bulk channels
// of the same device: the command protocol (endpoint 1, the connection the
// sensor is built on) for every request and answer, and the data protocol
// (endpoint 2, made by the constructor over the first) on which the sensor
// pushes an echoes message (code 0x20) and a states message (code 2) per
// frame.
//
// Built without connection (a recording) it has only its properties; every
// exchange then throws TxComException "Device not connected.".
class KsSensorZarn : public KsSensor
{
public:
    static constexpr uint32_t MAX_DETECTIONS = 96;
    static constexpr uint32_t LED_POWER_TABLE_SIZE = 17;
    static constexpr uint32_t RESET_WAIT_MS = 1500;
    // Firmware update: the wait between the reset into the loader and the
    // reconnection, and the wait after the FPGA transfer start.
    static constexpr uint32_t LOADER_WAIT_MS = 3000;
    static constexpr uint32_t FPGA_START_WAIT_MS = 1700;

    // aConnection: a KsProtocolTavrixUSB or null (std::invalid_argument for
    // another layer; the connection is owned all the same).
    explicit KsSensorZarn(KestroConnection::KsConnection* aConnection);
    ~KsSensorZarn() override;

    // Connects the stack, then the data protocol, which shares its device.
    void Connect() override;
    // Disconnects the data protocol and the stack.
    void Disconnect() override;

    // Identification (from the record read when connecting), firmware
    // check, constants, LED power table, derived limits, echo records.
    void GetConstants() override;
    void GetCalib() override;
    void GetConfig() override;
    // Sends the modified configuration properties (0x7007, also when none
    // is modified).
    void SetConfig() override;
    void WriteConfig() override;
    void RestoreConfig() override;
    void UpdateConstants() override;

    // Reads at most one pushed message: true when it completed a frame
    // (states with a new timestamp), false for an echoes message, an
    // unchanged timestamp, another code or nothing pushed in time.
    bool GetData() override;
    bool GetEchoes() override;
    void GetStates() override;
    // Type 2: request 0x7011. Type 0: restart with option 2 or 4, then a
    // 1500 ms wait and Disconnect. Others: TxComException.
    void Reset(int aResetType, int aResetOptions, int aValue) override;
    // Stores the mask and sends it (0x10CB, device form).
    void SetDataMask(uint32_t aMask) override;

    // Reads a firmware package for this device type: its processor firmware
    // (section 0x100005) when there is one, else its FPGA algorithm and data
    // (sections 0x100002 and 0x100003), through one UpdateFirmware. A
    // package that is refused sends nothing.
    void LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                          KestroCore::KsBoolProperty* aCancel) override;
    // Type 0 (processor firmware) and 3 (second processor image): reset into
    // the loader, reconnect, block transfer with request 7, end request, and
    // the sensor left disconnected while it restarts. Type 1 (FPGA): the
    // programming engine runs the algorithm over this sensor's command
    // protocol, one FPGA programming in the process at a time; the
    // connection is kept. Other types: std::invalid_argument.
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                        KestroCore::KsBoolProperty* aCancel) override;

    // Decodes the states message in the data protocol; true for a new frame.
    virtual bool ProcessStates();
    // Decodes the echoes message in the data protocol into the frame being
    // filled. More echoes than records: nothing copied, echo count 0, and
    // TxComException naming the count and the limit.
    void ProcessEchoes();
    // Request 1: the firmware must list the data-mask element 0x10CB, else
    // std::runtime_error.
    void CheckFirmwareCompatibility();
    void ReadLedPowerTable();
    void BuildLedPowerEnum();

    // Request 0x0002 for the given 16-bit device ids, answer into aContainer.
    void RequestProperties(KestroCore::KsPropertiesContainer* aContainer, const std::vector<uint16_t>& aDeviceIds);
    // One request 0x0003 per device id with the property's values; a
    // non-fatal TxComException while reading the answer reads it again, at
    // most aRetries more times.
    void SetProperties(KestroCore::KsPropertiesContainer* aContainer, const std::vector<uint16_t>& aDeviceIds,
                       int aRetries);
    // Request 0x1006, answer into the container.
    void RequestComputedProperties();
    // Distance of a start trace (-1: the current 0xE1) in metres.
    float ComputeStartTraceDistance(int aStartTrace);
    // The sensor's maximum range for a base point count; a distance scale of
    // 0 throws std::invalid_argument.
    float ComputeMaximumRange(uint32_t aBasePointCount);

    KestroConnection::KsProtocolTavrixUSB* GetCommandProtocol() const;
    KestroConnection::KsProtocolTavrixUSB* GetDataProtocol() const;
    KestroCore::KsPropertiesContainer* GetStatesProperties() const;

private:
    void AddProperties();
    // The command protocol, or TxComException "Device not connected.".
    KestroConnection::KsProtocolTavrixUSB& Command() const;
    KestroConnection::KsProtocolTavrixUSB& Data() const;
    // StartRequest, SendRequest without elements, ReadAnswer.
    void SimpleRequest(uint16_t aCode);
    void ReadIdentification();
    void MarkClean(uint32_t aCategory);
    void TransferImage(uint8_t aTarget, const std::vector<uint8_t>& aImage, KestroCore::KsIntegerProperty* aProgress,
                       KestroCore::KsBoolProperty* aCancel);
    void ProgramFpga(KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress);

    KestroConnection::KsProtocolTavrixUSB* mCommand = nullptr;
    std::unique_ptr<KestroConnection::KsProtocolTavrixUSB> mData;
    KestroCore::KsPropertiesContainer* mStatesProperties = nullptr;
};

} // namespace KestroDevice
