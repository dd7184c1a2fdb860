#pragma once

#include "ui/core/KsSensorBase.h"

#include "TxmDemoMemory.h"
#include "TxmRawTraces.h"

#include "ui/core/KsKCResultProvider.h"

#include <memory>

// The model of the engine's demonstration board: configuration written
// straight to the board, both record formats, a stand-in updater, a
// demonstration memory for the debug tools, the echoes and raw traces made
// up from them (TxmRawTraces).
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
    // The full scale of the stand-in raw traces (8); 0 for other kinds.
    unsigned GetTraceRange(unsigned aTraceFlag) override;
    // EEPROM, FPGA register and ASIC register of the board's demonstration
    // memory (TxmDemoMemory), which stands in until the engine's own memory
    // is reached; two ASICs.
    void GetMemoryTypes(std::vector<uint8_t>& aTypes) override;
    QMap<unsigned short, QString> GetAsicList() const override;
    void ReadMemory(unsigned char aMemoryType, uint64_t aAddress, unsigned aSize, unsigned char* aData,
                    unsigned short aSegment, unsigned char aOptions) override;
    void WriteMemory(unsigned char aMemoryType, uint64_t aAddress, unsigned aSize, const unsigned char* aData,
                     unsigned short aSegment, unsigned char aOptions) override;
    bool DumpIntelHex(const QString& aPath, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                      bool aFlag) override;
    uint16_t GetSupportedVersion(int aKind) override;
    TxLongOperation* CreateUpdater(const QString& aFile, unsigned char aSoftwareType, unsigned aOptions) override;
    QString GetUpdateFile(unsigned char) override { return {}; }
    int GetConfigFileSignature() override { return sConfigFileSignature; }
    void Disconnect() override;
    void PrepareReset(bool) override {}
    // The echoes (2) and the stand-in raw traces (8).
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

private:
    TxmDemoMemory mMemory;
    // Raw traces made up from the echoes, and their bridge (which goes first).
    std::unique_ptr<TxmRawTraces> mRawTraces;
    std::unique_ptr<KsKCResultProvider> mRawTracesProvider;
};
