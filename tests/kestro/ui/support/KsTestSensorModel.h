#pragma once

#include "ui/core/KsSensorBase.h"

#include "FakeConnection.h"
#include "KsTestRecorder.h"
#include "TestPrvSensor.h"

#include "core/KsPropertiesContainer.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class KsSensorUi;

// A sensor model with trivial operations of the sensor type, for tests of the
// model and of what builds on it. CreateSensorUi gives null.
class KsTestSensorModel : public KsSensorBase
{
public:
    explicit KsTestSensorModel(std::unique_ptr<KestroDevice::KsSensor> aSensor)
        : KsSensorBase(std::move(aSensor))
    {
        if (sFailAfterBase)
            throw std::runtime_error("Model failed");
    }

    // When set, the constructor throws once the base is built.
    static inline bool sFailAfterBase = false;

    KsSensorUi* CreateSensorUi() override { return nullptr; }
    QString GetSensorTypeName() override { return QStringLiteral("Test sensor"); }
    unsigned GetTraceRange(unsigned) override { return mTraceRange; }
    void GetMemoryTypes(std::vector<uint8_t>& aTypes) override { aTypes.clear(); }
    uint16_t GetSupportedVersion(int) override { return 0; }
    TxLongOperation* CreateUpdater(const QString&, unsigned char, unsigned) override { return nullptr; }
    QString GetUpdateFile(unsigned char) override { return {}; }
    int GetConfigFileSignature() override { return 0; }
    void Disconnect() override
    {
        if (auto* sensor = GetSDKSensor())
            sensor->Disconnect();
    }
    void PrepareReset(bool) override {}
    // mTraceProviders when set; otherwise the model's providers of the
    // echoes (2) and of the trace kinds the sensor has (8 and, when the
    // filtered traces were initialised before the model was built, 16).
    std::map<unsigned, KsKCResultProvider*> GetTraceProviders() override
    {
        if (mTraceProviders)
            return *mTraceProviders;
        std::map<unsigned, KsKCResultProvider*> providers;
        for (unsigned bit : {2u, 8u, 16u}) {
            if (KsKCResultProvider* provider = GetResultProvider(bit))
                providers[bit] = provider;
        }
        return providers;
    }
    std::optional<std::map<unsigned, KsKCResultProvider*>> mTraceProviders;
    unsigned mTraceRange = 4096;
    void ApplyProperties() override {}
    void CommitProperties() override {}
    std::unique_ptr<KestroRecord::KsRecorder> CreateRecorder(int aRecordType) override
    {
        mLastRecordType = aRecordType;
        return std::make_unique<KsTestRecorder>();
    }
    int mLastRecordType = -1;

    using KsSensorBase::AppendMeasurementRateTimestamp;
};

// The private test sensor that records the data masks it is given, can refuse
// them, can fail while reading its constants or before disconnecting, and
// counts its destructions.
class KsModelTestSensor : public KestroTest::TestPrvSensor
{
public:
    explicit KsModelTestSensor(KestroConnection::KsConnection* aConnection = nullptr)
        : TestPrvSensor(aConnection)
    {
    }
    ~KsModelTestSensor() override { ++sDestroyed; }

    void SetDataMask(uint32_t aMask) override
    {
        mDataMasks.push_back(aMask);
        if (mRefuseDataMask)
            throw std::runtime_error("Data mask refused");
        TestPrvSensor::SetDataMask(aMask);
    }
    void GetConstants() override
    {
        ++mConstantsReads;
        if (mFailConstants)
            throw std::runtime_error("Constants unreadable");
    }
    void Disconnect() override
    {
        if (mFailDisconnect)
            throw std::runtime_error("Disconnect failed");
        TestPrvSensor::Disconnect();
    }
    void GetConfig() override { ++mConfigReads; }
    void GetCalib() override { ++mCalibReads; }

    std::vector<uint32_t> mDataMasks;
    bool mRefuseDataMask = false;
    bool mFailConstants = false;
    bool mFailDisconnect = false;
    int mConstantsReads = 0;
    int mConfigReads = 0;
    int mCalibReads = 0;
    static inline int sDestroyed = 0;
};

// A connected model test sensor over a fake connection with the device type.
inline std::unique_ptr<KsModelTestSensor> MakeLiveModelTestSensor(uint16_t aDeviceType = 7)
{
    auto* connection = new KestroTest::FakeConnection(-1, aDeviceType);
    auto sensor = std::make_unique<KsModelTestSensor>(connection);
    sensor->Connect();
    return sensor;
}
