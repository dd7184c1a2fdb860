#pragma once

#include "KsTestSensorModel.h"

#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "longoperation/TxLongOperation.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A live model over the private test sensor for the service tools: the
// memory types, ASICs, memory-type names and updater it offers are set by
// the test; memory calls reach the test sensor, which logs them (type,
// address, size, word, options) and serves reads from its byte map.
class KsMemoryTestModel : public KsTestSensorModel
{
public:
    static constexpr unsigned sDeviceTypeId = 0x610018;

    explicit KsMemoryTestModel(std::vector<uint8_t> aMemoryTypes = {1, 2, 3, 4, 5}, int64_t aDeviceType = 7)
        : KsMemoryTestModel(MakeLiveModelTestSensor(), std::move(aMemoryTypes), aDeviceType)
    {
    }

    void GetMemoryTypes(std::vector<uint8_t>& aTypes) override { aTypes = mMemoryTypes; }
    QMap<unsigned short, QString> GetAsicList() const override { return mAsics; }
    QString GetMemoryTypeName(unsigned char aType) const override
    {
        const auto renamed = mTypeNames.find(aType);
        return renamed != mTypeNames.end() ? renamed.value() : KsTestSensorModel::GetMemoryTypeName(aType);
    }
    TxLongOperation* CreateUpdater(const QString& aFile, unsigned char aType, unsigned aOptions) override
    {
        mUpdaterFile = aFile;
        mUpdaterType = aType;
        mUpdaterOptions = aOptions;
        return mUpdaterFactory ? mUpdaterFactory() : nullptr;
    }

    // Sets the device-type property; a negative value puts a property of
    // another kind in its place, so the device type cannot be read.
    void SetDeviceType(int64_t aType)
    {
        KestroCore::KsPropertiesContainer* container = GetSDKSensor()->GetProperties();
        if (aType < 0) {
            container->AddProperty(new KestroCore::KsBoolProperty(KestroCore::KsProperty::CAT_CONSTANT, 0,
                                                                  sDeviceTypeId, 0, "Not a device type"),
                                   true);
            return;
        }
        if (dynamic_cast<KestroCore::KsIntegerProperty*>(container->FindProperty(sDeviceTypeId)) == nullptr)
            container->AddProperty(new KestroCore::KsIntegerProperty(KestroCore::KsProperty::CAT_CONSTANT, 0,
                                                                     sDeviceTypeId, 0, 2, "Device type", false),
                                   true);
        auto* property = container->GetIntegerProperty(sDeviceTypeId);
        auto lock = property->Lock();
        property->ForceValue(0, aType);
    }

    KestroTest::TestPrvSensor& Memory() { return *mMemory; }

    std::vector<uint8_t> mMemoryTypes;
    QMap<unsigned short, QString> mAsics;
    QMap<unsigned char, QString> mTypeNames;
    std::function<TxLongOperation*()> mUpdaterFactory;
    QString mUpdaterFile;
    int mUpdaterType = -1;
    unsigned mUpdaterOptions = 0;

private:
    KsMemoryTestModel(std::unique_ptr<KsModelTestSensor>&& aSensor, std::vector<uint8_t> aMemoryTypes,
                      int64_t aDeviceType)
        : KsMemoryTestModel(aSensor.get(), std::move(aSensor), std::move(aMemoryTypes), aDeviceType)
    {
    }
    KsMemoryTestModel(KsModelTestSensor* aMemory, std::unique_ptr<KsModelTestSensor>&& aSensor,
                      std::vector<uint8_t> aMemoryTypes, int64_t aDeviceType)
        : KsTestSensorModel(std::move(aSensor))
        , mMemoryTypes(std::move(aMemoryTypes))
        , mMemory(aMemory)
    {
        SetDeviceType(aDeviceType);
    }

    KestroTest::TestPrvSensor* mMemory = nullptr;
};
