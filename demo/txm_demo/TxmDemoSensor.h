#pragma once

#include "ui/core/KsSensorBase.h"

#include "ui/core/KsKCResultProvider.h"

#include <array>
#include <memory>

// The model of the engine's demonstration board: configuration written
// straight to the board, both record formats, a stand-in updater, the
// board's memory for the debug tools and its raw traces, both reached
// through the board's private engine.
class TxmDemoSensor : public KsSensorBase
{
    Q_OBJECT

public:
    // The firmware number the plugin supports: the number the version check
    // reads from the simulated board's firmware text ("1.0.0 simulated
    // engine": its last piece holds no number, which reads as 0).
    static constexpr uint16_t sSupportedFirmware = 0;
    static constexpr int sConfigFileSignature = 0x54584D44;
    // The engine's frame rate (frames per second), a state property.
    static constexpr unsigned sFrameRateId = 0x1A23;
    // The detection range the model gives (0x200000, metres): the
    // simulated board's detections lie within its first metres.
    static constexpr float sDetectionRange = 5.0f;

    explicit TxmDemoSensor(std::unique_ptr<KestroDevice::KsSensor> aSensor);
    ~TxmDemoSensor() override;

    KsSensorUi* CreateSensorUi() override;
    QString GetSensorTypeName() override;
    // The memory types the debug tools offer for the board: EEPROM, FPGA
    // register and ASIC register.
    static constexpr std::array<uint8_t, 3> sMemoryTypes{3, 4, 5};
    // Full scale of the raw traces: signed 16-bit samples, -32768 .. 32767.
    static constexpr unsigned sRawTraceFullScale = 65536;

    // The full scale of the raw traces (8); 0 for other kinds.
    unsigned GetTraceRange(unsigned aTraceFlag) override;
    // sMemoryTypes, read and written through the board's engine; two ASICs.
    void GetMemoryTypes(std::vector<uint8_t>& aTypes) override;
    QMap<unsigned short, QString> GetAsicList() const override;
    uint16_t GetSupportedVersion(int aKind) override;
    TxLongOperation* CreateUpdater(const QString& aFile, unsigned char aSoftwareType, unsigned aOptions) override;
    QString GetUpdateFile(unsigned char) override { return {}; }
    int GetConfigFileSignature() override { return sConfigFileSignature; }
    void Disconnect() override;
    void PrepareReset(bool) override {}
    // The echoes (2) and the engine's raw traces (8).
    std::map<unsigned, KsKCResultProvider*> GetTraceProviders() override;
    void ApplyProperties() override;
    void CommitProperties() override;
    std::unique_ptr<KestroRecord::KsRecorder> CreateRecorder(int aRecordType) override;

    // Sets the theoretical refresh rate (0x200001) from the engine's frame
    // rate (its reported rate, else the current frame configuration's).
    void UpdateTheoreticalRate();

signals:
    // The configuration was written to the board.
    void ConfigurationApplied();
};
