/*
 * Adapts the SDK sensor to Kestro's sensor model for the demonstration board. It answers the fixed
 * facts the tools ask for: trace ranges, memory types, ASICs, versions and the config signature.
 * It also creates the UI controller, updater and recorders, and forwards configuration and
 * disconnection to the SDK sensor from GetSDKSensor. UpdateTheoreticalRate copies a frame rate
 * into a UI property; the constructor runs it once and forces the detection range. Methods that
 * need the SDK sensor either return quietly or throw std::logic_error when it is null.
 */
#include "TxmDemoSensor.h"

#include "TxmDemoSensorType.h"
#include "TxmDemoSensorUi.h"
#include "TxmDemoUpdater.h"
#include "TxmKjrRecorder.h"
#include "TxmTxlRecorder.h"

#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultStates.h"
#include "device/KsEngineSensor.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvSensor.h"

#include <stdexcept>

namespace {
constexpr unsigned kTheoreticalRateId = 0x200001;
constexpr unsigned kDetectionRangeId = 0x200000;
constexpr int kCarrierKind = 6;
} // namespace

TxmDemoSensor::TxmDemoSensor(std::unique_ptr<KestroDevice::KsSensor> aSensor)
    : KsSensorBase(std::move(aSensor))
{
    // At construction the rate may come from either source; if neither gives a positive value, the
    // property keeps the value it had.
    UpdateTheoreticalRate();
    if (auto* range = dynamic_cast<KestroCore::KsFloatProperty*>(GetUiProperties()->FindProperty(kDetectionRangeId))) {
        auto lock = range->Lock();
        range->ForceValue(0, sDetectionRange);
    }
}

TxmDemoSensor::~TxmDemoSensor() = default;

unsigned TxmDemoSensor::GetTraceRange(unsigned aTraceFlag)
{
    // Only raw traces have a range: 65536 counts for signed 16-bit samples. Echoes and every other
    // kind answer 0.
    return aTraceFlag == KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES ? sRawTraceFullScale : 0;
}

std::map<unsigned, KsKCResultProvider*> TxmDemoSensor::GetTraceProviders()
{
    // The echoes entry is always present, even when its provider is null; the raw entry is added
    // only when the engine publishes a provider.
    std::map<unsigned, KsKCResultProvider*> providers{
        {KestroDevice::KsPrvSensor::PRV_DATA_ECHOES, GetResultProvider(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES)}};
    // The board's raw waveform stream, published by its private engine.
    if (KsKCResultProvider* raw = GetResultProvider(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES))
        providers[KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES] = raw;
    return providers;
}

KsSensorUi* TxmDemoSensor::CreateSensorUi()
{
    return new TxmDemoSensorUi(this);
}

QString TxmDemoSensor::GetSensorTypeName()
{
    return QString::fromLatin1(TxmDemoSensorType::sName);
}

uint16_t TxmDemoSensor::GetSupportedVersion(int aKind)
{
    return aKind == kCarrierKind ? 0 : sSupportedFirmware;
}

TxLongOperation* TxmDemoSensor::CreateUpdater(const QString&, unsigned char, unsigned)
{
    return new TxmDemoUpdater();
}

void TxmDemoSensor::GetMemoryTypes(std::vector<uint8_t>& aTypes)
{
    aTypes.assign(sMemoryTypes.begin(), sMemoryTypes.end());
}

QMap<unsigned short, QString> TxmDemoSensor::GetAsicList() const
{
    // Keys leave bit 0 free: it carries the save-to-NVM choice.
    return {{0x10, tr("Receiver ASIC")}, {0x20, tr("Emitter ASIC")}};
}

void TxmDemoSensor::Disconnect()
{
    KestroDevice::KsSensor* sensor = GetSDKSensor();
    // A replayed board has no connection to close.
    if (sensor == nullptr || sensor->GetConnection() == nullptr)
        return;
    // Stopping comes first so streaming ends before the link closes. A failure is only logged, so
    // that sensor->Disconnect is still reached.
    try {
        sensor->StopAcquisition();
    } catch (const std::exception& error) {
        // The board may be gone already; the disconnection still happens.
        AddErrorLog(QString::fromStdString(error.what()));
    }
    sensor->Disconnect();
}

void TxmDemoSensor::ApplyProperties()
{
    KestroDevice::KsSensor* sensor = GetSDKSensor();
    if (sensor == nullptr)
        throw std::logic_error("No sensor to configure.");
    // ConfigurationApplied is emitted only when SetConfig returns without throwing; an exception
    // reaches the caller and no signal is sent.
    sensor->SetConfig();
    emit ConfigurationApplied();
}

void TxmDemoSensor::CommitProperties()
{
    KestroDevice::KsSensor* sensor = GetSDKSensor();
    if (sensor == nullptr)
        return;
    // Only configuration-category properties are marked clean, each under its own lock; other
    // categories keep their state.
    for (const auto& [id, property] : *sensor->GetProperties()) {
        auto lock = property->Lock();
        if (property->GetCategory() == KestroCore::KsProperty::CAT_CONFIGURATION)
            property->SetClean();
    }
}

std::unique_ptr<KestroRecord::KsRecorder> TxmDemoSensor::CreateRecorder(int aRecordType)
{
    KestroDevice::KsSensor* sensor = GetSDKSensor();
    if (sensor == nullptr)
        throw std::logic_error("No sensor to record.");
    const std::string name = GetSensorName().toStdString();
    // Record type 1 gives the Kjr recorder; any other value, unknown ones included, gives the Txl
    // recorder.
    if (aRecordType == 1)
        return std::make_unique<TxmKjrRecorder>(*sensor, name);
    return std::make_unique<TxmTxlRecorder>(*sensor, name);
}

void TxmDemoSensor::UpdateTheoreticalRate()
{
    auto* theoretical =
        dynamic_cast<KestroCore::KsFloatProperty*>(GetUiProperties()->FindProperty(kTheoreticalRateId));
    if (theoretical == nullptr)
        return;
    // Order of sources: a reported rate of, say, 10 wins. If the state is missing, empty, throws
    // or gives 0, the rate of the engine's current frame configuration is tried.
    float value = 0.0f;
    // The engine's status reports its frame rate once states arrived;
    // before that the current frame configuration tells it.
    if (KestroDevice::KsSensor* sensor = GetSDKSensor()) {
        if (auto* states = sensor->GetResultStates()) {
            if (auto* rate = dynamic_cast<KestroCore::KsFloatProperty*>(states->GetProperties().FindProperty(sFrameRateId))) {
                auto lock = rate->Lock();
                try {
                    if (rate->Count() > 0)
                        value = rate->Value(0);
                } catch (const std::exception&) {
                    // Not reported yet.
                }
            }
        }
        auto* engineSensor = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor);
        if (value <= 0.0f && engineSensor != nullptr && engineSensor->GetEngine() != nullptr) {
            try {
                if (auto manager = engineSensor->GetFrameConfigManager())
                    value = static_cast<float>(
                        manager->GetFrameRate(engineSensor->GetEngine()->GetCurrentFrameConfigIndex()));
            } catch (const std::exception&) {
                // A board without frame configurations: no theoretical rate.
            }
        }
    }
    // A zero or negative rate never overwrites the property, so an earlier positive value remains.
    if (value <= 0.0f)
        return;
    auto lock = theoretical->Lock();
    theoretical->ForceValue(0, value);
}
