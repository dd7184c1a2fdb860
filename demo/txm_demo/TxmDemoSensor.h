#pragma once

#include "ui/core/KsSensorBase.h"

#include <memory>

// The model of the engine's demonstration board: configuration written
// straight to the board, both record formats, a stand-in updater, no memory
// types and echoes as the only results.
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

    explicit TxmDemoSensor(std::unique_ptr<KestroDevice::KsSensor> aSensor);
    ~TxmDemoSensor() override;

    KsSensorUi* CreateSensorUi() override;
    QString GetSensorTypeName() override;
    unsigned GetTraceRange() override { return 0; }
    void GetMemoryTypes(std::vector<uint8_t>& aTypes) override { aTypes.clear(); }
    uint16_t GetSupportedVersion(int aKind) override;
    TxLongOperation* CreateUpdater(const QString& aFile, unsigned char aSoftwareType, unsigned aOptions) override;
    QString GetUpdateFile(unsigned char) override { return {}; }
    int GetConfigFileSignature() override { return sConfigFileSignature; }
    void Disconnect() override;
    void PrepareReset(bool) override {}
    std::map<unsigned, KestroConnection::KsPrvResultTraces*> GetTraceProviders() override { return {}; }
    void ApplyProperties() override;
    void CommitProperties() override;
    std::unique_ptr<KestroRecord::KsRecorder> CreateRecorder(int aRecordType) override;

    // Sets the theoretical refresh rate (0x200001) from the engine's frame
    // rate (its reported rate, else the current frame configuration's).
    void UpdateTheoreticalRate();
};
