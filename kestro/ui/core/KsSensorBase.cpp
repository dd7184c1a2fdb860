/*
 * Models one sensor for the user interface, together with a registry that maps device type ids to
 * creators of sensors, models and record players. A model is built around a sensor it owns or
 * borrows from a record player. Construction reads a connected device, adds the model's own
 * properties and display wrappers, creates result providers and Qt bridges for status-poll
 * failures and disconnection, and sets up a frame watchdog. While it runs, echo frames feed the
 * measured rate and re-arm the watchdog, subscriptions combine into the sensor's data mask, and a
 * lost connection closes the sensor and ends any recording. Recording, data logging, configuration
 * files and memory access sit on top of the same sensor.
 */
#include "ui/core/KsSensorBase.h"

#include "ui/core/KsColorConditionOutBoundPourcentage.h"
#include "ui/core/KsConnectionReports.h"
#include "ui/core/KsHost.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCRecordStrategy.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsDataLogger.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionInfo.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsConfigurationFile.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "record/KsRecordPlayer.h"
#include "record/KsRecorder.h"

#include "core/TxUtilities.h"

#include <QDateTime>
#include <QDir>
#include <QMetaType>
#include <QScopedValueRollback>
#include <QTimer>

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

using KestroCore::KsProperty;

namespace {

// The first five ids and the vertical-line and submodule ids belong to the model's own properties
// in mProperties. The rest are read from, or added to, the sensor's container.
constexpr unsigned kMeasuredRateId = 0x500101;
constexpr unsigned kFlagFilterId = 0x180A;
constexpr unsigned kFlagFilterEnabledId = 0x180B;
constexpr unsigned kDetectionRangeId = 0x200000;
constexpr unsigned kTheoreticalRateId = 0x200001;
constexpr unsigned kVerticalLineId = 0x1022;
constexpr unsigned kSubmoduleId = 0x1029;
constexpr unsigned kMaxAmplitudeId = 0x1026;
constexpr unsigned kHChannelCountId = 0x1020;
constexpr unsigned kVChannelCountId = 0x1021;
constexpr unsigned kNameId = 0x22;
constexpr unsigned kDeviceTypeId = 0x610018;
// The display format of the measured rate while frames arrive.
const char* const kMeasuredRateFormat = "%n %v Hz";

constexpr uint32_t kCatOther = KsProperty::CAT_OTHER;
constexpr uint32_t kEditableIgnored = 5; // editable, ignored by modification checks
// Bit 4 is the one PropertyModified tests, so both feature values keep these properties out of the
// unsaved-change check.
constexpr uint32_t kIgnored = 4;

// The sensor of a record player that CreateKCSensor(KsRecordPlayer&) offers
// to the model being built; the constructor takes it as a reference only.
thread_local KestroDevice::KsSensor* tBorrowedSensor = nullptr;

// Sets the thread-local hand-off for one creator call and clears it on every way out, including a
// throw, so a later construction never sees a stale sensor.
class BorrowScope
{
public:
    explicit BorrowScope(KestroDevice::KsSensor* aSensor) { tBorrowedSensor = aSensor; }
    ~BorrowScope() { tBorrowedSensor = nullptr; }
    BorrowScope(const BorrowScope&) = delete;
    BorrowScope& operator=(const BorrowScope&) = delete;
};

// Linear search that returns the first registration with the id. When one id is registered under
// several names, the earliest entry wins.
const KsSensorBase::sSensorType* FindType(unsigned aId)
{
    for (const auto& type : KsSensorBase::sSensorTypes) {
        if (type.id == aId)
            return &type;
    }
    return nullptr;
}

// A connected sensor's type comes from its connection; a sensor without one (a replay) gives it
// through its device-type property.
unsigned SensorTypeId(KestroDevice::KsSensor& aSensor)
{
    if (auto* connection = aSensor.GetConnection())
        return connection->GetDeviceType();
    auto* property = aSensor.GetProperties()->GetIntegerProperty(kDeviceTypeId);
    auto lock = property->Lock();
    return static_cast<uint32_t>(property->Value(0));
}

} // namespace

// ---- Registry ---------------------------------------------------------------

std::vector<KsSensorBase::sSensorType> KsSensorBase::sSensorTypes;

// A registration whose name and id both match an existing entry is ignored. A new name for a known
// id is appended, but FindType keeps finding the earlier entry.
void KsSensorBase::RegisterSensor(const QString& aName, unsigned aId, Creator aCreator,
                                  RecordPlayerCreator aRecordPlayerCreator, SensorCreator aSensorCreator)
{
    for (const auto& type : sSensorTypes) {
        if (type.name == aName && type.id == aId)
            return;
    }
    sSensorTypes.push_back(
        sSensorType{aName, aId, std::move(aCreator), std::move(aSensorCreator), std::move(aRecordPlayerCreator)});
}

// Replaces the model creator of the first entry with this id, and returns false when no entry has
// the id.
bool KsSensorBase::SetSensorCreator(unsigned aId, Creator aCreator)
{
    for (auto& type : sSensorTypes) {
        if (type.id == aId) {
            type.creator = std::move(aCreator);
            return true;
        }
    }
    return false;
}

// An unknown id gives an empty name.
QString KsSensorBase::GetSensorTypeFromId(unsigned aId)
{
    const auto* type = FindType(aId);
    return type != nullptr ? type->name : QString();
}

// Builds and connects a sensor from the connection info, logs the connection reports, then passes
// the sensor to the overload below. For an unknown id aInfo is deleted here; otherwise it goes to
// the type's sensor creator.
KsSensorBase* KsSensorBase::CreateKCSensor(KestroConnection::KsConnectionInfo* aInfo, unsigned aId)
{
    const auto* type = FindType(aId);
    if (type == nullptr) {
        delete aInfo;
        return nullptr;
    }
    // A creator that returns no sensor makes the call return null without connecting anything.
    std::unique_ptr<KestroDevice::KsSensor> sensor(type->sensorCreator(aInfo));
    if (!sensor)
        return nullptr;
    {
        // If Connect throws, the exception leaves this scope without the Log call, and the
        // unique_ptr frees the sensor.
        KsConnectionReports reports(*sensor);
        sensor->Connect();
        reports.Log();
    }
    return CreateKCSensor(std::move(sensor));
}

// The creator is chosen by the type the sensor itself reports, not by the id the caller asked for.
// A null sensor or an unknown type gives null, and the sensor is freed with the pointer.
KsSensorBase* KsSensorBase::CreateKCSensor(std::unique_ptr<KestroDevice::KsSensor> aSensor)
{
    if (!aSensor)
        return nullptr;
    const auto* type = FindType(SensorTypeId(*aSensor));
    if (type == nullptr)
        return nullptr;
    return type->creator(std::move(aSensor));
}

// The player keeps its sensor; the model only refers to it.
KsSensorBase* KsSensorBase::CreateKCSensor(KestroRecord::KsRecordPlayer& aPlayer)
{
    KestroDevice::KsSensor* sensor = aPlayer.GetSensor();
    if (sensor == nullptr)
        return nullptr;
    const auto* type = FindType(SensorTypeId(*sensor));
    if (type == nullptr)
        return nullptr;
    // The creator never holds the player's sensor: it gets an empty pointer
    // and the model takes the sensor from the scope, as a reference.
    BorrowScope scope(sensor);
    return type->creator(nullptr);
}

// An unknown id gives no player.
std::unique_ptr<KestroRecord::KsRecordPlayer> KsSensorBase::CreateRecordPlayer(unsigned aId,
                                                                               const std::string& aPath)
{
    const auto* type = FindType(aId);
    if (type == nullptr)
        return nullptr;
    return type->recordPlayerCreator(aPath);
}

// ---- Construction -----------------------------------------------------------

KsSensorBase::KsSensorBase(std::unique_ptr<KestroDevice::KsSensor> aSensor)
    : QObject(nullptr)
    , mProperties(std::make_unique<KestroCore::KsPropertiesContainer>())
{
    // A borrowed sensor becomes a reference before anything can throw, so a
    // failed construction never destroys what a record player owns.
    if (!aSensor && tBorrowedSensor != nullptr) {
        mReleasedSensor = tBorrowedSensor;
        // Cleared at once, so a model built later in the same scope gets no borrowed sensor.
        tBorrowedSensor = nullptr;
    } else {
        mSensor = std::move(aSensor);
    }
    // Throws before anything is built when there is neither an owned nor a borrowed sensor, for
    // example a null pointer passed outside a BorrowScope.
    if (GetSDKSensor() == nullptr)
        throw std::invalid_argument("No sensor given to the sensor model");

    KestroDevice::KsSensor* sensor = GetSDKSensor();

    // The status poll runs on a thread of the sensor-access layer from the
    // sensor's connection on: its failures arrive queued, with their
    // exception. Queued even when emitted in the GUI thread: the slot
    // disconnects the sensor, which must not happen inside the emitter's
    // lock. Listening before anything is read, so that a failure while the
    // model reads the device is heard.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    mStatusFailureCallback = std::make_unique<KsSDKToKCCallback>(this, sensor->GetResultStates(),
                                                                 KestroCore::KsObject::EXCEPTION);
    connect(mStatusFailureCallback.get(), &KsSDKToKCCallback::ExceptionFromSDK, this,
            &KsSensorBase::OnStatusPollFailed, Qt::QueuedConnection);
    // A failure before that (while the sensor connected, or since) ended the
    // poll: nothing else would ever report the device gone. The engine kept
    // it; it is reported as if it arrived now. (Heard twice, it is reported
    // once.)
    if (auto* engineSensor = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor)) {
        if (KestroConnection::KsKestroEngine* engine = engineSensor->GetEngine()) {
            // The kept failure is delivered through the event loop, so the slot runs on a fully
            // built model.
            if (std::exception_ptr kept = engine->GetKeepAliveFailure())
                QMetaObject::invokeMethod(
                    this, [this, kept] { OnStatusPollFailed(kept); }, Qt::QueuedConnection);
        }
    }

    // The device is read only when connected; otherwise the model is built from what the sensor's
    // containers already hold.
    if (IsLive()) {
        sensor->GetConstants();
        sensor->GetConfig();
        sensor->GetCalib();
    }

    // The properties must exist before AddKCProperties wraps them: AddKCProperty returns null for
    // a missing property, and the display setters are called on its result.
    CreateNewProperties();
    AddKCProperties();

    // Providers are keyed by data-mask bit. Echoes and states always have one; raw traces need the
    // private sensor interface, and filtered traces also need an initialised result.
    mResultProviders[KestroDevice::KsPrvSensor::PRV_DATA_ECHOES] =
        std::make_unique<KsKCResultProvider>(sensor->GetResultEchoes());
    mResultProviders[KestroDevice::KsPrvSensor::PRV_DATA_STATES] =
        std::make_unique<KsKCResultProvider>(sensor->GetResultStates());

    // Each echo frame updates the measured rate and re-arms the frame watchdog.
    connect(mResultProviders[KestroDevice::KsPrvSensor::PRV_DATA_ECHOES]->GetSDKCallbackNewData(),
            &KsSDKToKCCallback::SignalFromSDK, this, &KsSensorBase::UpdateMeasurementRate);

    if (auto* prv = dynamic_cast<KestroDevice::KsPrvSensor*>(sensor)) {
        mResultProviders[KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES] =
            std::make_unique<KsKCResultProvider>(prv->GetResultTraces(KestroDevice::KsPrvSensor::TRACE_RAW));
        auto* filtered = prv->GetResultTraces(KestroDevice::KsPrvSensor::TRACE_FILTERED);
        if (filtered != nullptr && filtered->IsInitialised())
            mResultProviders[KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES] =
                std::make_unique<KsKCResultProvider>(filtered);
    }

    // Reports the sensor's own disconnection to OnSensorDisconnected.
    mDisconnectedCallback = std::make_unique<KsSDKToKCCallback>(this, sensor, KestroCore::KsObject::DISCONNECTED);
    connect(mDisconnectedCallback.get(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsSensorBase::OnSensorDisconnected);

    // The single-shot watchdog is restarted by every frame, so its timeout means no frame came
    // within the expected time.
    mFrameWatchdog = new QTimer(this);
    mFrameWatchdog->setSingleShot(true);
    connect(mFrameWatchdog, &QTimer::timeout, this, &KsSensorBase::FramesStalled);
}

// Tears the model down in dependency order: the bridges leave the sensor, then the consumers of
// results go, then the display wrappers, and finally the sensor, the model's properties and the
// providers.
KsSensorBase::~KsSensorBase()
{
    // The sensor's own threads (the status poll) may still emit: its
    // bridges leave it before anything of this model goes.
    for (KsSDKToKCCallback* bridge : {mStatusFailureCallback.get(), mDisconnectedCallback.get()}) {
        if (bridge != nullptr)
            bridge->DisconnectFromSenders();
    }
    // The recorder and the logger take the sensor's results: they go first.
    mRecorder.reset();
    mRecorderFailure.reset();
    mDataLogger.reset();
    // Subscriptions are detached without Unsubscribe, so their own destructors later find them
    // detached and neither call this model nor wait.
    for (auto* subscription : mSubscriptions)
        subscription->mSensor = nullptr;
    mRecordSubscription.reset();
    mMeasurementTimestamps.clear();
    // Wrappers first: their bridges leave the properties while those exist.
    mKCProperties.clear();
    mMeasuredRateColor.reset();
    mDisconnectedCallback.reset();
    mStatusFailureCallback.reset();
    // An owned sensor is destroyed here. A borrowed one is only held by mReleasedSensor and is
    // left to its owner.
    mSensor.reset();
    mSubscriptions.clear();
    mProperties.reset();
    mResultProviders.clear();
}

// Adds the model's own properties to mProperties. It also makes sure the sensor container has a
// max amplitude, setting 1024 only when no value exists and marking it clean so that the default
// does not count as an unsaved change.
void KsSensorBase::CreateNewProperties()
{
    // Names are translated when the model is built, in the language active at that moment.
    auto text = [](const char* aText) { return tr(aText).toStdString(); };

    mProperties->AddProperty(new KestroCore::KsFloatProperty(kCatOther, kEditableIgnored, kMeasuredRateId, 0, 4, 0, 1,
                                                             text(QT_TR_NOOP("Measured refresh rate"))),
                             false);
    mProperties->AddProperty(
        new KestroCore::KsBitFieldProperty(kCatOther, kEditableIgnored, kFlagFilterId, 0, 4,
                                           text(QT_TR_NOOP("Flag filter"))),
        false);
    mProperties->AddProperty(
        new KestroCore::KsBoolProperty(kCatOther, kEditableIgnored, kFlagFilterEnabledId, 0,
                                       text(QT_TR_NOOP("Enable flag filter"))),
        false);
    mProperties->AddProperty(
        new KestroCore::KsFloatProperty(kCatOther, kIgnored, kDetectionRangeId, 0, 4, 0, 1,
                                        text(QT_TR_NOOP("Detection range"))),
        false);
    mProperties->AddProperty(new KestroCore::KsFloatProperty(kCatOther, kIgnored, kTheoreticalRateId, 0, 4, 0, 1,
                                                             text(QT_TR_NOOP("Theoretical refresh rate"))),
                             false);
    mProperties->AddProperty(new KestroCore::KsIntegerProperty(kCatOther, kEditableIgnored, kVerticalLineId, 0, 4,
                                                               text(QT_TR_NOOP("Current selected vertical ligne")),
                                                               false),
                             false);
    {
        auto* line = mProperties->GetIntegerProperty(kVerticalLineId);
        auto lock = line->Lock();
        // The selected vertical line starts at 1.
        line->SetValue(0, 1);
    }
    mProperties->AddProperty(new KestroCore::KsEnumProperty(kCatOther, kEditableIgnored, kSubmoduleId, 0, 4, true,
                                                            text(QT_TR_NOOP("Current submodule"))),
                             false);

    // Cached for DetectionFlagsFilter, which reads them for every detection.
    mFlagFilter = mProperties->GetBitFieldProperty(kFlagFilterId);
    mFlagFilterEnabled = mProperties->GetBoolProperty(kFlagFilterEnabledId);

    auto& container = SensorContainer();
    if (container.FindProperty(kMaxAmplitudeId) == nullptr)
        container.AddProperty(
            new KestroCore::KsIntegerProperty(kCatOther, kIgnored, kMaxAmplitudeId, 0, 4,
                                              text(QT_TR_NOOP("Max amplitude")), false),
            false);
    auto* amplitude = container.GetIntegerProperty(kMaxAmplitudeId);
    auto lock = amplitude->Lock();
    // A count of 0 means no value yet; a value the sensor already has is kept.
    if (amplitude->Count() == 0) {
        amplitude->ForceValue(0, 1024);
        amplitude->SetClean();
    }
}

// Wraps the model's properties and some of the sensor's for display, with names, formats and
// units. Sensor properties that this device lacks are skipped.
void KsSensorBase::AddKCProperties()
{
    AddKCProperty(mProperties->GetProperty(kVerticalLineId));
    AddKCProperty(mProperties->GetProperty(kFlagFilterId));
    AddKCProperty(mProperties->GetProperty(kFlagFilterEnabledId));

    auto* range = AddKCProperty(mProperties->GetProperty(kDetectionRangeId));
    range->SetDisplayName(tr("Approximate range"));
    range->SetDisplayFormat(QStringLiteral("%v %u"));
    range->SetUnitType(1);

    auto* theoretical = AddKCProperty(mProperties->GetProperty(kTheoreticalRateId));
    theoretical->SetDisplayName(tr("Refresh rate"));
    theoretical->SetDisplayFormat(tr("%v Hz"));
    {
        auto* property = mProperties->GetFloatProperty(kTheoreticalRateId);
        auto lock = property->Lock();
        property->ForceValue(0, 0.0f);
    }

    auto* measured = AddKCProperty(mProperties->GetProperty(kMeasuredRateId));
    measured->SetDisplayName(tr("Measurement rate:"));
    measured->SetDisplayFormat(QLatin1String(kMeasuredRateFormat));
    {
        auto* property = mProperties->GetFloatProperty(kMeasuredRateId);
        auto lock = property->Lock();
        property->SetValue(0, 0.0f);
    }

    {
        auto* submodule = mProperties->GetEnumProperty(kSubmoduleId);
        auto lock = submodule->Lock();
        submodule->AddEnumPair(0, tr("Module").toStdString());
        submodule->SetValue(0, 0);
    }
    AddKCProperty(mProperties->GetProperty(kSubmoduleId));

    auto& container = SensorContainer();
    struct Row {
        unsigned id;
        const char* name;
    };
    // Sensor properties shown under a translated name. Only the ids present in the container get a
    // wrapper.
    static const Row sensorRows[] = {{kNameId, QT_TR_NOOP("Name")},
                                     {0x610016, QT_TR_NOOP("FPGA version")},
                                     {0x610020, QT_TR_NOOP("Group ID number")},
                                     {0xF00, QT_TR_NOOP("Serial number")},
                                     {0xF03, QT_TR_NOOP("Part number")},
                                     {0x10FC, QT_TR_NOOP("Software part number")}};
    for (const auto& row : sensorRows) {
        if (auto* property = container.FindProperty(row.id))
            AddKCProperty(property)->SetDisplayName(tr(row.name));
    }

    // These two are looked up in the states result's properties, not in the sensor container.
    auto& states = GetSDKSensor()->GetResultStates()->GetProperties();
    if (auto* property = states.FindProperty(0x1A03)) {
        auto* wrapper = AddKCProperty(property);
        wrapper->SetDisplayName(tr("Device:"));
        wrapper->SetDisplayFormat(QStringLiteral("%n %v %u"));
        wrapper->SetUnitType(2);
    }
    if (auto* property = container.FindProperty(0xA0))
        AddKCProperty(property)->SetDisplayName(tr("Accumulation"));
    if (auto* property = container.FindProperty(0xA1))
        AddKCProperty(property)->SetDisplayName(tr("Oversampling"));
    if (auto* property = states.FindProperty(0x500100)) {
        auto* wrapper = AddKCProperty(property);
        wrapper->SetDisplayName(tr("CPU load:"));
        wrapper->SetDisplayFormat(QStringLiteral("%n %v%"));
    }

    // The measured rate is coloured by a condition on the theoretical rate. The condition is owned
    // here, and the destructor clears the wrappers before it.
    mMeasuredRateColor = std::make_unique<KsColorConditionOutBoundPourcentage>(
        mProperties->GetProperty(kTheoreticalRateId), 0.1, 7);
    measured->SetColorCondition(mMeasuredRateColor.get());
}

// ---- Base behaviours ----------------------------------------------------------

void KsSensorBase::WriteCalib()
{
    // The base model only announces the change; derived models write the calibration.
    emit CalibrationChanged();
}

// Without a derived mapping, a channel is its index.
unsigned KsSensorBase::GetChannelByIndex(unsigned aIndex, bool) const
{
    return aIndex;
}

// The base knows only flag 0.
QMap<unsigned char, QString> KsSensorBase::GetDetectionsFlags()
{
    QMap<unsigned char, QString> flags;
    flags.insert(0, tr("Valid"));
    return flags;
}

QMap<unsigned short, QString> KsSensorBase::GetAsicList() const
{
    return {};
}

void KsSensorBase::SetTraceToReceive() {}

void KsSensorBase::ResetToDefault()
{
    // The base model cannot reset a sensor, so callers get a runtime_error.
    throw std::runtime_error("Not implemented");
}

// The base model always checks versions.
bool KsSensorBase::IsVerifyVersions()
{
    return true;
}

TxDialog* KsSensorBase::CreateExternalUpdater(unsigned char)
{
    return nullptr;
}

QList<QString> KsSensorBase::GetUpdateFileFilters()
{
    // One filter for Kestro binary files, with the brand name left untranslated.
    return {QStringLiteral("Kestro™") + tr(" Binary Files (*.txb *.dfu)")};
}

QLayout* KsSensorBase::GetTracesSelector()
{
    return nullptr;
}

// The base model always records the debug data subscription in StartRecording.
bool KsSensorBase::RecordDebugInfo()
{
    return true;
}

// ---- Channels -------------------------------------------------------------------

unsigned KsSensorBase::HChannelCount() const
{
    // The property is locked while its first value is read.
    const auto* property = GetIntProperty(kHChannelCountId);
    auto lock = property->Lock();
    return static_cast<uint32_t>(property->Value(0));
}

unsigned KsSensorBase::VChannelCount() const
{
    const auto* property = GetIntProperty(kVChannelCountId);
    auto lock = property->Lock();
    return static_cast<uint32_t>(property->Value(0));
}

// A global index is h + v × H. With 4 horizontal channels, global 9 gives h 1. A count of 0 leaves
// the index unchanged.
unsigned KsSensorBase::ToHChannelIndex(unsigned aChannel)
{
    const unsigned count = HChannelCount();
    return count == 0 ? aChannel : aChannel % count;
}

unsigned KsSensorBase::ToVChannelIndex(unsigned aChannel)
{
    // Also divides by the horizontal count: with 4 horizontal channels, global 9 gives v 2. A
    // count of 0 gives 0.
    const unsigned count = HChannelCount();
    return count == 0 ? 0 : aChannel / count;
}

unsigned KsSensorBase::ToGlobalChannelIndex(unsigned aH, unsigned aV) const
{
    return aH + aV * HChannelCount();
}

// The same as the real count unless a derived model differs.
unsigned KsSensorBase::ChannelCount() const
{
    return RealChannelCount();
}

unsigned KsSensorBase::RealChannelCount() const
{
    return HChannelCount() * VChannelCount();
}

// ---- Subscriptions --------------------------------------------------------------

void KsSensorBase::Subscribe(KsResultSubscription* aSubscription)
{
    // A null subscription is ignored. Subscribing the same object again keeps one entry but still
    // refreshes the mask, which picks up a forced mask change.
    if (aSubscription == nullptr)
        return;
    if (std::find(mSubscriptions.begin(), mSubscriptions.end(), aSubscription) == mSubscriptions.end()) {
        aSubscription->mSensor = this;
        mSubscriptions.push_back(aSubscription);
    }
    RefreshDataMask();
}

// An unknown subscription changes nothing and sends no mask.
void KsSensorBase::Unsubscribe(KsResultSubscription* aSubscription)
{
    auto it = std::find(mSubscriptions.begin(), mSubscriptions.end(), aSubscription);
    if (it == mSubscriptions.end())
        return;
    aSubscription->mSensor = nullptr;
    mSubscriptions.erase(it);
    RefreshDataMask();
}

// ORs every subscription's mask, so masks 1 and 18 give 19. Nothing is sent when the result equals
// the last stored mask.
void KsSensorBase::RefreshDataMask()
{
    uint32_t mask = 0;
    for (const auto* subscription : mSubscriptions)
        mask |= subscription->GetMask();
    if (mask == mDataMask)
        return;
    // Kept only once the sensor took it, so a refused mask is sent again at
    // the next refresh.
    if (IsLive())
        GetSDKSensor()->SetDataMask(mask);
    // A sensor that is not live gets no mask, but the mask is stored all the same.
    mDataMask = mask;
}

// ---- Measurement rate -------------------------------------------------------------

void KsSensorBase::AppendMeasurementRateTimestamp(unsigned aMilliseconds)
{
    // Keeps at most sMaxMeasurementTimestamps timestamps and publishes the mean of the
    // per-interval rates. For example, 100, 200 and 250 ms give intervals of 100 and 50 ms, rates
    // of 10 and 20 Hz, and 15 Hz published.
    try {
        if (!mMeasurementTimestamps.empty()) {
            const unsigned newest = mMeasurementTimestamps.back();
            // The same timestamp again is the same frame; dropping it avoids a zero interval.
            if (aMilliseconds == newest)
                return;
            // A timestamp going back (a replay starting over, a jump) starts
            // a new series instead of giving a huge interval.
            if (aMilliseconds < newest)
                mMeasurementTimestamps.clear();
        }
        if (mMeasurementTimestamps.size() >= sMaxMeasurementTimestamps)
            mMeasurementTimestamps.pop_front();
        mMeasurementTimestamps.push_back(aMilliseconds);
        // A single timestamp gives no interval, so nothing is published yet.
        if (mMeasurementTimestamps.size() < 2)
            return;

        float sum = 0.0f;
        for (size_t i = 1; i < mMeasurementTimestamps.size(); ++i) {
            // Within a series the timestamps only rise, so every difference is positive.
            const uint32_t difference = mMeasurementTimestamps[i] - mMeasurementTimestamps[i - 1];
            sum += 1000.0f / static_cast<float>(difference);
        }
        const float rate = sum / static_cast<float>(mMeasurementTimestamps.size() - 1);
        PublishMeasuredRate(rate);
    } catch (const std::exception& e) {
        AddErrorLog(tr("Error while update measurement rate: ") + QString::fromStdString(e.what()));
    }
}

void KsSensorBase::UpdateMeasurementRate()
{
    // A frame still on its way when the sensor went away brings no rate
    // back.
    if (mSensorDisconnected || mConnectionDead)
        return;
    unsigned timestamp = 0;
    try {
        auto* echoes = GetSDKSensor()->GetResultEchoes();
        // The echoes buffer stays read-locked while the timestamp is taken.
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        timestamp = echoes->GetTimestamp(1);
    } catch (const std::exception& e) {
        AddErrorLog(tr("Error while update measurement rate: ") + QString::fromStdString(e.what()));
        return;
    }
    // Frames that come back after a stall start a new series: the gap is
    // no frame period.
    if (mFrameStalled && !mStallSeriesRestarted) {
        // Cleared once per stall. mFrameStalled stays set until a rate is published, and the flag
        // keeps the second frame after a stall from clearing the series again.
        mMeasurementTimestamps.clear();
        mStallSeriesRestarted = true;
    }
    AppendMeasurementRateTimestamp(timestamp);
    // Every frame pushes the stall deadline out again.
    ArmFrameWatchdog();
}

// Normally the rate is just set. The first rate after a stall also puts the rate format back, ends
// the stall and forces the value.
void KsSensorBase::PublishMeasuredRate(float aRate)
{
    auto* property = mProperties->GetFloatProperty(kMeasuredRateId);
    auto lock = property->Lock();
    if (!mFrameStalled) {
        property->SetValue(0, aRate);
        return;
    }
    mFrameStalled = false;
    if (KsKCProperty* wrapper = GetKCProperty(kMeasuredRateId))
        wrapper->SetDisplayFormat(QLatin1String(kMeasuredRateFormat));
    property->ForceValue(0, aRate);
    // The labels show the format again even when the value is unchanged.
    property->EmitSignal(KestroCore::KsObject::VALUE_CHANGED, nullptr);
}

// Only frames expected from a reachable source are watched.
bool KsSensorBase::WatchesFrames() const
{
    // A closed or lost connection brings no frame any more; a replayed
    // sensor (no connection at all) stops when its replay does.
    if (mSensorDisconnected || !mConnectionLostReason.isEmpty())
        return false;
    auto* sensor = const_cast<KestroDevice::KsSensor*>(GetSDKSensor());
    // A sensor with no connection (a replay) is watched; a connected one only while its connection
    // is up.
    return sensor != nullptr && (sensor->GetConnection() == nullptr || IsLive());
}

// The timeout is sFrameStallPeriods frame periods at the last measured rate, at least
// sMinFrameStallMs and at most three minutes. At 10 Hz the period is 100 ms. With no rate yet,
// only the minimum applies.
void KsSensorBase::ArmFrameWatchdog()
{
    if (!WatchesFrames())
        return;
    double periodMs = 0.0;
    {
        auto* property = mProperties->GetFloatProperty(kMeasuredRateId);
        auto lock = property->Lock();
        const float rate = property->Count() > 0 ? property->Value(0) : 0.0f;
        if (rate > 0.0f)
            periodMs = 1000.0 / static_cast<double>(rate);
    }
    // A sensor that sends a frame a minute waits three minutes at most.
    const double stallMs = std::min(std::max(sFrameStallPeriods * periodMs, double{sMinFrameStallMs}), 3.0 * 60000.0);
    // Rounded up, so the timer never fires before the computed time.
    mFrameWatchdog->start(static_cast<int>(std::ceil(stallMs)));
}

void KsSensorBase::FramesStalled()
{
    // The sensor may have gone away since the timer was armed.
    if (!WatchesFrames())
        return;
    ShowNoFrames();
}

void KsSensorBase::ShowNoFrames()
{
    // Does nothing while already stalled, so the series is restarted only once per stall.
    if (mFrameStalled)
        return;
    mFrameStalled = true;
    mStallSeriesRestarted = false;
    try {
        if (KsKCProperty* wrapper = GetKCProperty(kMeasuredRateId))
            wrapper->SetDisplayFormat(QStringLiteral("%n ") + tr("no frames arriving"));
        auto* property = mProperties->GetFloatProperty(kMeasuredRateId);
        auto lock = property->Lock();
        property->ForceValue(0, 0.0f);
        // Emitted explicitly because the value may already be 0, and the labels still need the new
        // format.
        property->EmitSignal(KestroCore::KsObject::VALUE_CHANGED, nullptr);
    } catch (const std::exception& e) {
        AddErrorLog(tr("Error while update measurement rate: ") + QString::fromStdString(e.what()));
    }
}

// ---- Detections --------------------------------------------------------------------

bool KsSensorBase::DetectionFlagsFilter(unsigned aFlags)
{
    // With the filter enabled, a detection passes when its bit 0 equals the mask's bit 0.
    // Otherwise it passes when any of its other bits is set in the mask. With mask 6 and the
    // filter off, flags 4 pass and flags 1 fail; with it on, flags 4 pass and flags 5 fail.
    uint32_t mask = 0;
    {
        auto lock = mFlagFilter->Lock();
        mask = mFlagFilter->Value(0);
    }
    bool enabled = false;
    {
        auto lock = mFlagFilterEnabled->Lock();
        enabled = mFlagFilterEnabled->Value(0);
    }
    if (enabled)
        return (aFlags & 1u) == (mask & 1u);
    return (aFlags & mask & ~1u) != 0;
}

// Lists each known flag set in aFlags on its own line as "weight : name", the weight being the
// bit's value in the locale's format. Flags 5 with names for keys 0 and 2 give lines for 1 and 4.
QString KsSensorBase::FlagToText(unsigned aFlags)
{
    QString text;
    const auto flags = GetDetectionsFlags();
    const QLocale locale;
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        // Keys of 32 and above do not fit the 32-bit shift and are skipped.
        if (it.key() >= 32 || (aFlags & (1u << it.key())) == 0)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += locale.toString(1u << it.key()) + QStringLiteral(" : ") + it.value();
    }
    return text;
}

// ---- Sensor and properties ------------------------------------------------------------

QString KsSensorBase::GetSensorName() const
{
    // The name property is locked while it is read. No value gives a translated placeholder.
    const auto* property = SensorContainer().GetTextProperty(kNameId);
    auto lock = property->Lock();
    if (property->Count() == 0)
        return tr("No device name");
    return QString::fromStdString(property->Value(0));
}

void KsSensorBase::OnSensorDisconnected()
{
    // The watchdog stops first, so no stall check follows the disconnection.
    mFrameWatchdog->stop();
    mSensorDisconnected = true;
    // No rate stays in view for a sensor that went away, also while its
    // teardown waits for a dialog.
    ShowNoFrames();
    // A lost connection reports its disconnection itself, once.
    if (mClosingDeadConnection || !mConnectionLostReason.isEmpty())
        return;
    // While the signal is disabled during an expected operation, the disconnection is owed.
    // EnableDisconnectedSignal emits it if the sensor is still not live then.
    if (mDisconnectedSignalEnabled)
        emit Disconnected();
    else
        mDisconnectionOwed = true;
}

// Settles what happened while the signal was disabled, then re-enables it.
void KsSensorBase::EnableDisconnectedSignal()
{
    // The device went away during the operation: its connection closes now,
    // as a disconnection.
    if (std::exchange(mLostWhileDisabled, false) && !mSensorDisconnected) {
        // Closing sets mConnectionDead, so IsLive is false below and the owed signal is emitted.
        CloseDeadConnection();
        mDisconnectionOwed = true;
    }
    mDisconnectedSignalEnabled = true;
    // A disconnection that happened meanwhile, and still holds.
    if (std::exchange(mDisconnectionOwed, false) && !IsLive())
        emit Disconnected();
}

// Only clears the flag; disconnections and losses from now on are held until
// EnableDisconnectedSignal.
void KsSensorBase::DisableDisconnectedSignal()
{
    mDisconnectedSignalEnabled = false;
}

// Treats the device as unreachable. The connection is marked dead and "no frames" is shown. The
// sensor's connection is closed without talking to the device, falling back to closing the raw
// connection if the sensor's own steps throw. Any recording then ends.
void KsSensorBase::CloseDeadConnection()
{
    mFrameWatchdog->stop();
    // From here on the sensor is unreachable, whatever its disconnection
    // does: nothing that follows asks the device anything (ending a
    // recording refreshes the data mask of a live sensor only), and no rate
    // stays in view.
    mConnectionDead = true;
    ShowNoFrames();
    // The connection closes first, without an exchange with the device
    // (a goodbye would wait for its answer) and without reporting the
    // disconnection.
    {
        // Restored on every way out of the block, so OnSensorDisconnected holds back its report
        // only during the close itself.
        const QScopedValueRollback<bool> closing(mClosingDeadConnection, true);
        KestroDevice::KsSensor* sensor = GetSDKSensor();
        try {
            sensor->DisconnectUnreachable();
        } catch (const std::exception& e) {
            AddErrorLog(QString::fromUtf8(e.what()));
            // The sensor's own steps failed: its connection closes all the
            // same.
            try {
                KestroConnection::KsConnection* connection = sensor->GetConnection();
                if (connection != nullptr && connection->IsConnected())
                    connection->Disconnect();
            } catch (const std::exception& error) {
                AddErrorLog(QString::fromUtf8(error.what()));
            }
        }
    }
    // Set after the close in every case, whether or not a disconnection arrived during it.
    // WatchesFrames and ConnectionLost both read it.
    mSensorDisconnected = true;
    // What was recorded up to now stays readable.
    if (IsRecording())
        StopRecording();
}

// Gives a reason only for failures that mean the device is gone; any other exception gives an
// empty text. A fatal communication error with a timeout code reads the same as a timeout
// exception.
QString KsSensorBase::ConnectionGoneReason(const std::exception& aError)
{
    if (dynamic_cast<const KestroException::TxTimeoutException*>(&aError) != nullptr)
        return tr("no answer to the status request");
    if (const auto* com = dynamic_cast<const KestroException::TxComException*>(&aError); com && com->IsFatal()) {
        if (com->GetErrorCode() == KestroConnection::KsSocketError::TIMED_OUT)
            return tr("no answer to the status request");
        return tr("the sensor closed the connection");
    }
    return QString();
}

// A null pointer or an exception that is not a std::exception gives the generic reason.
void KsSensorBase::OnStatusPollFailed(std::exception_ptr aError)
{
    QString reason;
    try {
        if (aError)
            std::rethrow_exception(aError);
        reason = tr("the status request failed");
    } catch (const std::exception& e) {
        reason = ConnectionGoneReason(e);
        if (reason.isEmpty())
            reason = tr("the status request failed: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        reason = tr("the status request failed");
    }
    ConnectionLost(reason);
}

// A loss is reported at most once per model, because the stored reason blocks later calls. While
// the signal is disabled, only a flag is kept and no reason is stored.
void KsSensorBase::ConnectionLost(const QString& aReason)
{
    // A replayed sensor has no connection to lose; a disconnection already
    // reported is no loss.
    if (!mConnectionLostReason.isEmpty() || mSensorDisconnected || !mSensor || mSensor->GetConnection() == nullptr)
        return;
    // Expected (a reset, an update): dealt with when the operation ends.
    if (!mDisconnectedSignalEnabled) {
        mLostWhileDisabled = true;
        return;
    }
    mConnectionLostReason = aReason.isEmpty() ? tr("connection lost") : aReason;
    CloseDeadConnection();
    // Emitted after the close, so receivers find the sensor not live and any recording stopped.
    emit Disconnected();
}

// The borrowed or released sensor takes precedence over the owned one.
KestroDevice::KsSensor* KsSensorBase::GetSDKSensor()
{
    return mReleasedSensor != nullptr ? mReleasedSensor : mSensor.get();
}

const KestroDevice::KsSensor* KsSensorBase::GetSDKSensor() const
{
    return mReleasedSensor != nullptr ? mReleasedSensor : mSensor.get();
}

// The model keeps using the sensor but no longer deletes it, because the destructor only resets
// mSensor.
void KsSensorBase::ReleaseSDKSensor()
{
    if (mSensor)
        mReleasedSensor = mSensor.release();
}

// A replayed sensor has no connection and is never live.
bool KsSensorBase::IsLive() const
{
    // A lost connection is closed, also when closing it failed.
    if (mConnectionDead)
        return false;
    auto* sensor = const_cast<KestroDevice::KsSensor*>(GetSDKSensor());
    if (sensor == nullptr)
        return false;
    auto* connection = sensor->GetConnection();
    return connection != nullptr && connection->IsConnected();
}

// Dereferences the sensor without a check. The constructor guarantees a sensor for the model's
// whole life.
KestroCore::KsPropertiesContainer& KsSensorBase::SensorContainer() const
{
    return *GetSDKSensor()->GetProperties();
}

KsProperty* KsSensorBase::FindProperty(unsigned aId)
{
    return SensorContainer().FindProperty(aId);
}

const KsProperty* KsSensorBase::FindProperty(unsigned aId) const
{
    return SensorContainer().FindProperty(aId);
}

KestroCore::KsBitFieldProperty* KsSensorBase::GetBitProperty(unsigned aId)
{
    return SensorContainer().GetBitFieldProperty(aId);
}

const KestroCore::KsBitFieldProperty* KsSensorBase::GetBitProperty(unsigned aId) const
{
    // as_const picks the container's const getter, which returns a const pointer.
    return std::as_const(SensorContainer()).GetBitFieldProperty(aId);
}

KestroCore::KsBoolProperty* KsSensorBase::GetBoolProperty(unsigned aId)
{
    return SensorContainer().GetBoolProperty(aId);
}

const KestroCore::KsBoolProperty* KsSensorBase::GetBoolProperty(unsigned aId) const
{
    return std::as_const(SensorContainer()).GetBoolProperty(aId);
}

KestroCore::KsBufferProperty* KsSensorBase::GetBufferProperty(unsigned aId)
{
    return SensorContainer().GetBufferProperty(aId);
}

KestroCore::KsEnumProperty* KsSensorBase::GetEnumProperty(unsigned aId)
{
    return SensorContainer().GetEnumProperty(aId);
}

const KestroCore::KsEnumProperty* KsSensorBase::GetEnumProperty(unsigned aId) const
{
    return std::as_const(SensorContainer()).GetEnumProperty(aId);
}

KestroCore::KsFloatProperty* KsSensorBase::GetFloatProperty(unsigned aId)
{
    return SensorContainer().GetFloatProperty(aId);
}

const KestroCore::KsFloatProperty* KsSensorBase::GetFloatProperty(unsigned aId) const
{
    return std::as_const(SensorContainer()).GetFloatProperty(aId);
}

KestroCore::KsIntegerProperty* KsSensorBase::GetIntProperty(unsigned aId)
{
    return SensorContainer().GetIntegerProperty(aId);
}

const KestroCore::KsIntegerProperty* KsSensorBase::GetIntProperty(unsigned aId) const
{
    return std::as_const(SensorContainer()).GetIntegerProperty(aId);
}

KestroCore::KsTextProperty* KsSensorBase::GetTextProperty(unsigned aId)
{
    return SensorContainer().GetTextProperty(aId);
}

KsKCProperty* KsSensorBase::GetKCProperty(unsigned aId) const
{
    auto it = mKCProperties.find(aId);
    return it != mKCProperties.end() ? it->second.get() : nullptr;
}

// One wrapper per id: a later call with the same id returns the first wrapper, even for a
// different property object.
KsKCProperty* KsSensorBase::AddKCProperty(KsProperty* aProperty)
{
    if (aProperty == nullptr)
        return nullptr;
    const unsigned id = aProperty->GetId();
    if (auto* existing = GetKCProperty(id))
        return existing;
    auto wrapper = std::make_unique<KsKCProperty>(aProperty);
    auto* result = wrapper.get();
    mKCProperties.emplace(id, std::move(wrapper));
    return result;
}

// The same rule as the non-const overload, for properties that are only read.
KsKCProperty* KsSensorBase::AddKCProperty(const KsProperty* aProperty)
{
    if (aProperty == nullptr)
        return nullptr;
    const unsigned id = aProperty->GetId();
    if (auto* existing = GetKCProperty(id))
        return existing;
    auto wrapper = std::make_unique<KsKCProperty>(aProperty);
    auto* result = wrapper.get();
    mKCProperties.emplace(id, std::move(wrapper));
    return result;
}

// Keyed by data-mask bit; a bit without a provider gives null.
KsKCResultProvider* KsSensorBase::GetResultProvider(unsigned aMaskBit) const
{
    auto it = mResultProviders.find(aMaskBit);
    return it != mResultProviders.end() ? it->second.get() : nullptr;
}

// Only the sensor container is checked, so the model's own properties never count as unsaved
// changes.
bool KsSensorBase::PropertyModified()
{
    for (const auto& [id, property] : SensorContainer()) {
        auto lock = property->Lock();
        if (property->IsModified() && (property->GetFeatures() & kIgnored) == 0)
            return true;
    }
    return false;
}

// Restores every modified property, including those that PropertyModified ignores.
void KsSensorBase::RestoreProperties()
{
    for (const auto& [id, property] : SensorContainer()) {
        auto lock = property->Lock();
        if (property->IsModified())
            property->Restore();
    }
}

// Without a host, the message is dropped.
void KsSensorBase::AddErrorLog(const QString& aText)
{
    if (auto* host = KsStaticUi::Host())
        emit host->EmitError(aText);
}

// ---- Configuration files ------------------------------------------------------

void KsSensorBase::SaveConfiguration(const QString& aPath, const QString& aComment)
{
    // Any std::exception while saving goes to the error log instead of to the caller.
    try {
        std::string serialNumber;
        {
            const KestroCore::KsTextProperty* serial = SensorContainer().GetTextProperty(0xF00);
            const auto lock = serial->Lock();
            serialNumber = serial->GetStringValue(0);
        }
        KestroCore::KsConfigurationFile::Save(aPath.toStdString(), static_cast<uint32_t>(GetConfigFileSignature()),
                                              TxToPersistence(QDateTime::currentDateTime()),
                                              GetSensorName().toStdString(), aComment.toStdString(), serialNumber,
                                              SensorContainer());
    } catch (const std::exception& error) {
        AddErrorLog(QString::fromUtf8(error.what()));
    }
}

namespace {
// The configuration file's format errors (KsConfigurationFile::FormatError)
// reach the operator translated; this lists their texts for the translators.
[[maybe_unused]] constexpr const char* sFormatErrorTexts[] = {
    QT_TRANSLATE_NOOP("KsSensorBase", "Cannot find a section in the configuration file"),
    QT_TRANSLATE_NOOP("KsSensorBase", "Configuration file has no header"),
    QT_TRANSLATE_NOOP("KsSensorBase", "Cannot find a main section in the configuration file")};
} // namespace

// Format errors are thrown again as logic_error with their translated text; other exceptions pass
// through unchanged. Values that were read are applied, then committed.
void KsSensorBase::LoadConfiguration(KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader* aReader)
{
    if (aReader == nullptr) {
        throw std::invalid_argument("No configuration file reader.");
    }
    try {
        KestroCore::KsConfigurationFile::ReadConfiguration(*aReader, SensorContainer());
    } catch (const KestroCore::KsConfigurationFile::FormatError& error) {
        throw std::logic_error(tr(KestroCore::KsConfigurationFile::FormatError::Text(error.GetKind())).toStdString());
    }
    ApplyProperties();
    CommitProperties();
}

// ---- Recording ------------------------------------------------------------------

void KsSensorBase::StartRecording(std::unique_ptr<KsKCRecordStrategy> aStrategy)
{
    // Needs the plugin singleton for the folder and the record type. It creates the folder,
    // subscribes to the data a recording needs, puts a new recorder in place, bridges its failures
    // and then starts it.
    KsStaticUi* plugin = KsStaticUi::Singleton();
    if (plugin == nullptr) {
        throw std::logic_error("The plugin library is not initialised.");
    }
    const QString folder = plugin->GetRecordingDirectory();
    if (!QDir().mkpath(folder)) {
        // The system's reason, which the folder creation above does not give.
        std::error_code error;
        // mkpath gives no reason, so the folder is tried again through std::filesystem to get an
        // error message.
        std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
        if (error) {
            throw std::runtime_error(tr("Cannot create the recording folder %1: %2")
                                         .arg(folder, QString::fromStdString(error.message()))
                                         .toStdString());
        }
        throw std::runtime_error(tr("Cannot create the recording folder %1").arg(folder).toStdString());
    }
    const int recordType = static_cast<int>(plugin->GetRecordType());
    if (RecordDebugInfo()) {
        // Not attached yet, so the unforced AddMask and SetMask take effect. The mask starts as
        // echoes and states; with record type 0 and debug recording, the debug mask replaces it.
        auto subscription = std::make_unique<KsResultSubscription>(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES);
        subscription->AddMask(KestroDevice::KsPrvSensor::PRV_DATA_STATES, false);
        if (recordType == 0 && plugin->IsRecordingDebug()) {
            subscription->SetMask(0x7B, false);
        }
        // Replacing the member destroys a previous record subscription, whose destructor
        // unsubscribes and waits 50 ms when the sensor is live.
        mRecordSubscription = std::move(subscription);
        Subscribe(mRecordSubscription.get());
    }
    // The new recorder exists before the previous one is destroyed; the
    // previous recorder's thread has ended before its failure bridge goes.
    std::unique_ptr<KestroRecord::KsRecorder> recorder = CreateRecorder(recordType);
    mRecorder = std::move(recorder);
    mRecorderFailure.reset();
    mRecordingFailure.clear();
    if (!mRecorder) {
        throw std::logic_error("The sensor model gave no recorder.");
    }
    if (aStrategy) {
        aStrategy->mRecorder = mRecorder.get();
        mRecorder->mStrategy = std::move(aStrategy);
    }
    // A recorder that can fail on its own thread says so with its exception
    // signal; the bridge queues it here. A report from a recording that has
    // ended since is stale: each recording has its number.
    const uint64_t recording = ++mRecordingNumber;
    if (const auto* source = dynamic_cast<const KestroCore::KsObject*>(mRecorder.get())) {
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
        // Has no Qt parent; the unique_ptr owns it.
        mRecorderFailure = std::make_unique<KsSDKToKCCallback>(nullptr, source, KestroCore::KsObject::EXCEPTION);
        // Queued even when emitted in the GUI thread: the slot destroys the
        // recorder, which must not happen inside its own emission.
        connect(
            mRecorderFailure.get(), &KsSDKToKCCallback::ExceptionFromSDK, this,
            [this, recording](std::exception_ptr aFailure) { RecorderFailed(recording, aFailure); },
            Qt::QueuedConnection);
    }
    try {
        mRecorder->StartRecording(folder.toStdString());
    } catch (...) {
        // A recorder that did not start records nothing: none stays to pass
        // for a running recording.
        mRecorder.reset();
        mRecorderFailure.reset();
        throw;
    }
    // Announced only after the recorder has started.
    emit Recording(true);
}

void KsSensorBase::StopRecording()
{
    EndRecording(QString());
}

// The recorder goes first, then its failure bridge, then the data subscription. aFailure is kept
// in mRecordingFailure, empty for a normal stop.
void KsSensorBase::EndRecording(const QString& aFailure)
{
    mRecorder.reset();
    mRecorderFailure.reset();
    mRecordSubscription.reset();
    mRecordingFailure = aFailure;
    emit Recording(false);
}

void KsSensorBase::RecorderFailed(uint64_t aRecording, const std::exception_ptr& aFailure)
{
    // A recording that ended before its report arrived (the operator's stop
    // came while it failed, or the failure was in the writing of the frames
    // taken before the stop): its end is missing from the file, which the
    // operator is told too, and the running recording, if any, goes on.
    const bool current = aRecording == mRecordingNumber && mRecorder != nullptr;
    QString reason;
    try {
        if (aFailure) {
            std::rethrow_exception(aFailure);
        }
    } catch (const std::exception& e) {
        reason = QString::fromStdString(e.what());
    } catch (...) {
    }
    // A null pointer or a non-std exception leaves the reason empty, and it is replaced by a
    // generic one.
    if (reason.isEmpty()) {
        reason = tr("the recorder gave no reason");
    }
    const QString text = tr("Recording stopped, cannot write %1").arg(reason);
    AddErrorLog(text);
    if (current) {
        EndRecording(text);
        return;
    }
    // For a stale report, the text is stored and Recording(false) is emitted, and the current
    // recorder is not touched.
    mRecordingFailure = text;
    emit Recording(false);
}

// ---- Data logging ----------------------------------------------------------------

void KsSensorBase::StartDataLogging()
{
    // The new logger is built first, and assigning it destroys any previous one.
    auto logger = std::make_unique<KsDataLogger>(this);
    mDataLogger = std::move(logger);
}

void KsSensorBase::StopDataLogging()
{
    // With no logger this does nothing.
    mDataLogger.reset();
}

// ---- Memory access ----------------------------------------------------------------

namespace {
// Memory access needs the private sensor interface; other sensors give a logic_error.
KestroDevice::KsPrvSensor& PrivateInterface(KestroDevice::KsSensor* aSensor)
{
    auto* prv = dynamic_cast<KestroDevice::KsPrvSensor*>(aSensor);
    if (prv == nullptr) {
        throw std::logic_error("This sensor gives no access to its memory.");
    }
    return *prv;
}
} // namespace

void KsSensorBase::ReadMemory(unsigned char aMemoryType, uint64_t aAddress, unsigned aSize, unsigned char* aData,
                              unsigned short aSegment, unsigned char aOptions)
{
    PrivateInterface(GetSDKSensor()).ReadMemory(aMemoryType, aAddress, aSize, aData, aSegment, aOptions);
}

void KsSensorBase::WriteMemory(unsigned char aMemoryType, uint64_t aAddress, unsigned aSize,
                               const unsigned char* aData, unsigned short aSegment, unsigned char aOptions)
{
    PrivateInterface(GetSDKSensor()).WriteMemory(aMemoryType, aAddress, aSize, aData, aSegment, aOptions);
}

bool KsSensorBase::DumpIntelHex(const QString& aPath, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                                bool aFlag)
{
    return PrivateInterface(GetSDKSensor()).DumpIntelHex(aPath.toStdString(), aProgress, aVerify, aFlag);
}

// Names memory types 1 to 5; any other code gives a text that asks for a name to be defined.
QString KsSensorBase::GetMemoryTypeName(unsigned char aType) const
{
    switch (aType) {
    case 1:
        return tr("FPGA flash");
    case 2:
        return tr("Processor flash");
    case 3:
        return tr("EEPROM");
    case 4:
        return tr("FPGA register");
    case 5:
        return tr("ASIC register");
    default:
        return tr("Define a memory type name in KsDeviceBase::GetMemoryTypeName");
    }
}
