#pragma once

#include "KsTestSensorModel.h"
#include "KsTestSensorUi.h"

#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorCreator.h"

#include "dialogs/TxDialog.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfo.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"
#include "record/KsPrvRecordPlayer.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// What a sensor plugin may throw that is no std::exception.
struct KsTestForeignFailure
{
};

// The test model of a sensor type whose controller is KsTestSensorUi. What
// the version check and the configuration commands meet is set through the
// statics below (reset them with ResetBehaviour).
class KsTestControllerModel : public KsTestSensorModel
{
public:
    explicit KsTestControllerModel(std::unique_ptr<KestroDevice::KsSensor> aSensor)
        : KsTestSensorModel(std::move(aSensor))
    {
        if (sFirmwareText)
            SetText(sFirmwareTextId, *sFirmwareText);
        if (sCarrierText)
            SetText(sCarrierTextId, *sCarrierText);
    }

    static constexpr unsigned sFirmwareTextId = 0x610013;
    static constexpr unsigned sCarrierTextId = 0x610033;

    KsSensorUi* CreateSensorUi() override { return new KsTestSensorUi(this); }
    QString GetSensorTypeName() override { return QStringLiteral("Test engine"); }
    uint16_t GetSupportedVersion(int aKind) override { return aKind == 6 ? sSupportedCarrier : sSupportedFirmware; }
    bool IsVerifyVersions() override { return sVerifyVersions; }
    TxDialog* CreateExternalUpdater(unsigned char aType) override
    {
        ++sUpdaterRequests;
        sUpdaterType = aType;
        if (!sWithUpdater)
            return nullptr;
        // Closes itself once shown, as an updater does when it is done.
        auto* dialog = new TxDialog(nullptr);
        QTimer::singleShot(0, dialog, [this, dialog]() {
            if (sWhileUpdating)
                sWhileUpdating(*this);
            dialog->accept();
        });
        return dialog;
    }
    void Disconnect() override
    {
        ++sDisconnects;
        if (sFailDisconnect)
            throw std::runtime_error("Disconnect failed");
        KsTestSensorModel::Disconnect();
    }
    // Before a reset: throws KsTestForeignFailure when sFailPrepareReset is set.
    void PrepareReset(bool) override
    {
        if (sFailPrepareReset)
            throw KsTestForeignFailure{};
    }
    void ApplyProperties() override
    {
        if (sFailApply)
            throw std::runtime_error("Apply failed");
        ++sApplies;
    }

    static void ResetBehaviour()
    {
        sFirmwareText = std::string("1.0.1");
        sCarrierText.reset();
        sSupportedFirmware = 100;
        sSupportedCarrier = 0;
        sVerifyVersions = true;
        sWithUpdater = false;
        sFailDisconnect = false;
        sFailApply = false;
        sFailPrepareReset = false;
        sWhileUpdating = nullptr;
        sUpdaterRequests = 0;
        sUpdaterType = 0;
        sDisconnects = 0;
        sApplies = 0;
    }

    static inline std::optional<std::string> sFirmwareText = std::string("1.0.1");
    static inline std::optional<std::string> sCarrierText;
    static inline uint16_t sSupportedFirmware = 100;
    static inline uint16_t sSupportedCarrier = 0;
    static inline bool sVerifyVersions = true;
    static inline bool sWithUpdater = false;
    static inline bool sFailDisconnect = false;
    static inline bool sFailApply = false;
    static inline bool sFailPrepareReset = false;
    // Runs while the external updater's dialog is shown, before it closes.
    static inline std::function<void(KsTestControllerModel&)> sWhileUpdating;
    static inline int sUpdaterRequests = 0;
    static inline int sUpdaterType = 0;
    static inline int sDisconnects = 0;
    static inline int sApplies = 0;

private:
    void SetText(unsigned aId, const std::string& aText)
    {
        KestroCore::KsPropertiesContainer* container = GetSDKSensor()->GetProperties();
        if (container->FindProperty(aId) == nullptr)
            container->AddProperty(new KestroCore::KsTextProperty(KestroCore::KsProperty::CAT_CONSTANT, 0, aId, 0, 64,
                                                                  KestroCore::KsTextProperty::ENCODING_UTF8,
                                                                  "Version"));
        auto* property = container->GetTextProperty(aId);
        auto lock = property->Lock();
        property->ForceValue(0, aText);
        property->SetClean();
    }
};

// The test sensor type (id 21, the simulated engine's device type): its
// sensor creator builds the engine demonstration sensor through the
// factories, its record players are the private ones, its model is
// KsTestControllerModel.
struct KsTestSensorType
{
    static constexpr unsigned sId = 21;
    static constexpr const char* sName = "Test engine";

    static KestroDevice::KsSensor* CreateSensor(KestroConnection::KsConnectionInfo* aInfo)
    {
        return KsSensorCreator::Create(sId, aInfo);
    }

    static void Register()
    {
        KsSensorBase::RegisterSensor(
            QString::fromLatin1(sName), sId,
            [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
                return new KsTestControllerModel(std::move(aSensor));
            },
            [](const std::string& aPath) { return std::make_unique<KestroRecord::KsPrvRecordPlayer>(aPath); },
            &KsTestSensorType::CreateSensor);
    }
};
