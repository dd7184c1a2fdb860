/*
 * Adds the Cirra's zone, panel and rate properties to the Zarn's container and runs the Cirra's
 * extra USB exchanges over the Zarn's command protocol. Distances and the rate list take the
 * device's distance scale in UpdateConstants. The target refresh rate's choices are rebuilt there
 * from the rate list, which GetConstants and ReadMeasurementRates fill. SetTargetRefreshRate only
 * accepts a value among those choices, so the rate list must have been read and UpdateConstants
 * run first. Teach and SendZoneCommand end by reading the configuration again, so the properties
 * reflect what the sensor now holds.
 */
#include "device/KsSensorCirra.h"

#include "connection/KsProtocolTavrixUSB.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestroDevice {

using KestroConnection::KsProtocolTavrixUSB;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;

namespace {

constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t OTHER = KsProperty::CAT_OTHER;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;
constexpr uint32_t IGNORE = KsProperty::F_IGNORE_MODIFIED;

constexpr uint16_t REQUEST_GET = 0x0002;
constexpr uint16_t REQUEST_SET_REFRESH_RATE = 0x1000;
constexpr uint16_t REQUEST_MEASUREMENT_RATES = 0x1001;
constexpr uint16_t REQUEST_TEACH = 0x8000;
constexpr uint16_t REQUEST_ZONE_COMMAND = 0x8001;

constexpr uint16_t ELEMENT_ID_LIST = 0x70;
constexpr uint16_t ELEMENT_RATE_LIST = 0x10AD;
constexpr uint16_t ELEMENT_TARGET_RATE = 0x10AC;
constexpr uint16_t ELEMENT_ZONE_STATUS = 0x8009;
constexpr uint16_t ELEMENT_ZONE = 0x800F;
constexpr uint16_t ELEMENT_TEACH_PARAMETER = 0x800A;

constexpr uint8_t STATUS_TEACHING = 2;
constexpr uint8_t STATUS_TAUGHT = 3;

constexpr uint32_t ID_FAR_LIMITS = 0xC2;
constexpr uint32_t ID_NEAR_LIMITS = 0xC3;
constexpr uint32_t ID_SECURITY_DISTANCE = 0xC6;

// The pointer is released only after AddProperty returns, so if AddProperty throws, the unique_ptr
// still frees the property.
template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

KsIntegerProperty* AddInt(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat,
                          uint32_t aSize, const std::string& aDesc)
{
    return Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, aDev, aSize, aDesc, false));
}

KsFloatProperty* AddDistance(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat,
                             const std::string& aDesc)
{
    return Add(aC, std::make_unique<KsFloatProperty>(aCat, aFeat, aId, aDev, 4, 65536, 2, aDesc));
}

void AddBits(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aSize, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsBitFieldProperty>(CONF, EDIT, aId, aDev, aSize, aDesc));
}

KsEnumProperty* AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat,
                        uint32_t aSize, const std::string& aDesc,
                        std::initializer_list<std::pair<uint64_t, const char*>> aPairs)
{
    // The property's lock is held while all the pairs are added, so no reader sees a half-filled
    // list.
    KsEnumProperty* property = Add(aC, std::make_unique<KsEnumProperty>(aCat, aFeat, aId, aDev, aSize, true, aDesc));
    auto lock = property->Lock();
    for (const auto& [value, text] : aPairs) {
        property->AddEnumPair(value, text);
    }
    return property;
}

// A rate as the default stream format writes it ("12.5", "100"), whatever
// the user's locale.
std::string RateText(float aValue)
{
    std::ostringstream text;
    // The classic locale always writes a '.' decimal separator, so 12.5 becomes "12.5" and never
    // "12,5", and enum texts stay the same on every machine.
    text.imbue(std::locale::classic());
    text << aValue;
    return text.str();
}

// The first 4 bytes of a property's storage, as the device holds the value.
uint32_t DeviceWord(const KsProperty& aProperty)
{
    auto lock = aProperty.Lock();
    const std::vector<uint8_t> storage = aProperty.GetStorage();
    // Only min(storage size, stride, 4) bytes are copied into a zeroed word and the rest stay
    // zero. With a stride of 1 and storage {5}, one byte is copied. Empty storage gives 0.
    uint32_t word = 0;
    if (storage.empty()) {
        return word;
    }
    std::memcpy(&word, storage.data(), std::min<size_t>(storage.size(), std::min<size_t>(aProperty.Stride(), 4)));
    return word;
}

} // namespace

// A virtual base is built only by the most-derived class, so this argument matters only when the
// Cirra is most derived. With aMostDerived false, the deriving class's own KsSensorZarn
// initializer is the one that applies.
KsSensorCirra::KsSensorCirra(KestroConnection::KsConnection* aConnection, bool aMostDerived)
    : KsSensorZarn(aMostDerived ? aConnection : nullptr)
{
    AddCirraProperties();
}

KsSensorCirra::~KsSensorCirra() = default;

void KsSensorCirra::AddCirraProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    AddDistance(c, KsPropertyIds::ID_REFRESH_RATE_LIST, ELEMENT_RATE_LIST, INFO, DEV | IGNORE,
                "List of available measurement rates");
    AddInt(c, 0xBE, 0x8000, CONF, EDIT, 2, "Activation delay of detection zone in number of sample");
    AddInt(c, 0xBF, 0x8001, CONF, EDIT, 2, "Deactivation delay of detection zone in number of sample");
    AddBits(c, 0xC0, 0x8002, 1, "Bits field of electrical outputs configuration per zone: 0=NPN, 1=PNP");
    AddBits(c, 0xC1, 0x8003, 1, "Bits field of inverted outputs configuration per zone: 0=normal, 1=inverted");
    AddDistance(c, ID_FAR_LIMITS, 0x8004, CONF, EDIT, "For advanced mode: Far distance limit per segment and per supported zone")
        ->SetLimitsLocked(0.0f, 200.0f);
    AddDistance(c, ID_NEAR_LIMITS, 0x8005, CONF, EDIT,
                "For advanced mode: Near distance limit per segment and per supported zone")
        ->SetLimitsLocked(0.0f, 200.0f);
    AddBits(c, 0xC4, 0x8006, 2, "For advanced mode: Bits field of enabled segment per zone");
    AddEnum(c, 0xCC, 0x8007, CONF, EDIT, 1,
            "Algorithm detection type per zone. See TxComZarn::eTxCommCirraDectectionAlgoType",
            {{3, "Raw"}, {5, "Counting"}});
    AddBits(c, 0xC5, 0x8008, 1, "Enabled detection zones");
    AddDistance(c, ID_SECURITY_DISTANCE, 0x8010, CONF, EDIT, "Security distance to add or remove from teach limit");
    AddEnum(c, 0xC7, 0x800E, CONF, EDIT, 1, "How to configure each zone", {{0, "Teach"}, {1, "Quick"}, {2, "Advanced"}});
    AddInt(c, 0xCD, 0x8011, CONF, EDIT, 1, "LCD contrast percent")->SetLimitsLocked(0, 100);
    AddInt(c, 0xCE, 0x8012, CONF, EDIT, 1, "LCD brightness percent")->SetLimitsLocked(0, 100);
    Add(c, std::make_unique<KsBoolProperty>(CONF, EDIT, 0xC8, 0x8013, "Control panel access. Locked on 1"));
    // Starts with no choices. UpdateConstants fills them from the rate list, and until then
    // SetTargetRefreshRate rejects every value.
    AddEnum(c, ID_TARGET_REFRESH_RATE, ELEMENT_TARGET_RATE, OTHER, EDIT | IGNORE, 4, "Target refresh rate", {});
    AddInt(c, ID_USEFUL_RANGE, 0, OTHER, EDIT | IGNORE, 2, "Usefull range");
}

KsProtocolTavrixUSB& KsSensorCirra::CommandChannel() const
{
    KsProtocolTavrixUSB* command = GetCommandProtocol();
    if (command == nullptr) {
        throw KestroException::TxComException("Device not connected.", 0, false);
    }
    return *command;
}

void KsSensorCirra::GetConstants()
{
    // The rate list is requested first, so the UpdateConstants reached through the Zarn's
    // GetConstants can build the target rate's choices from it.
    RequestProperties(GetProperties(), {ELEMENT_RATE_LIST});
    KsSensorZarn::GetConstants();
}

void KsSensorCirra::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    // The distances are rescaled before the Zarn's own derivations and before the rate texts are
    // built, so RateText prints values in the device's current scale.
    const auto scale =
        static_cast<uint32_t>(c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ValueLocked(0));
    KsFloatProperty* rates = c.GetFloatProperty(KsPropertyIds::ID_REFRESH_RATE_LIST);
    rates->SetScale(scale);
    c.GetFloatProperty(ID_NEAR_LIMITS)->SetScale(scale);
    c.GetFloatProperty(ID_FAR_LIMITS)->SetScale(scale);
    c.GetFloatProperty(ID_SECURITY_DISTANCE)->SetScale(scale);

    KsSensorZarn::UpdateConstants();

    auto ratesLock = rates->Lock();
    // An empty list returns here and keeps the previous choices. The rates' lock stays held
    // through the rebuild, so the list cannot change under the loop.
    if (rates->Count() == 0) {
        return;
    }
    KsEnumProperty* target = c.GetEnumProperty(ID_TARGET_REFRESH_RATE);
    auto targetLock = target->Lock();
    target->ClearEnum();
    for (size_t i = 0; i < rates->Count(); ++i) {
        // The key is the raw device value and the text is the scaled value. With scale 65536, raw
        // 819200 gives the pair (819200, "12.5").
        target->AddEnumPair(static_cast<uint32_t>(rates->RawValue(i)), RateText(rates->Value(i)));
    }
}

void KsSensorCirra::GetConfig()
{
    KsSensorZarn::GetConfig();
    // The rates depend on the acquisition settings that the Zarn's GetConfig has just read, so the
    // order matters.
    ReadMeasurementRates();
    KsProperty* target = GetProperties()->GetProperty(ID_TARGET_REFRESH_RATE);
    auto lock = target->Lock();
    // The answer to the rates request can leave the target rate marked modified, and SetClean
    // clears that mark.
    target->SetClean();
}

void KsSensorCirra::ReadMeasurementRates()
{
    KsProtocolTavrixUSB& command = CommandChannel();
    KsPropertiesContainer& c = *GetProperties();
    // The three settings are sent exactly as the device stores them, not as scaled values, each in
    // a 4-byte element.
    const uint32_t accumulation = DeviceWord(*c.GetProperty(KsPropertyIds::ID_ACCUMULATION_EXP));
    const uint32_t oversampling = DeviceWord(*c.GetProperty(KsPropertyIds::ID_OVERSAMPLING_EXP));
    const uint32_t basePoints = DeviceWord(*c.GetProperty(KsPropertyIds::ID_BASE_POINT_COUNT));
    command.StartRequest(REQUEST_MEASUREMENT_RATES);
    command.AddElement(0x1A1, 1, 4, &accumulation, 4);
    command.AddElement(0x1A2, 1, 4, &oversampling, 4);
    command.AddElement(0x1A0, 1, 4, &basePoints, 4);
    command.SendRequest();
    command.ReadAnswer();
    // The answer's elements, such as the rate list, go into the properties by their device ids.
    // UpdateConstants must run again to refresh the target rate's choices.
    command.ReadElementsToProperties(&c);
}

void KsSensorCirra::SetTargetRefreshRate(uint32_t aRate)
{
    KsEnumProperty* target = GetProperties()->GetEnumProperty(ID_TARGET_REFRESH_RATE);
    const auto pairs = target->GetEnumPairs();
    // This check comes before CommandChannel, so an invalid rate throws std::invalid_argument even
    // when the device is not connected.
    if (std::none_of(pairs.begin(), pairs.end(), [aRate](const auto& aPair) { return aPair.first == aRate; })) {
        throw std::invalid_argument("Target refresh rate invalid, check KestroCore::KsPropertyIds::ID_REFRESH_RATE_LIST "
                                    "property for valid values");
    }
    KsProtocolTavrixUSB& command = CommandChannel();
    command.StartRequest(REQUEST_SET_REFRESH_RATE);
    command.AddElement(ELEMENT_TARGET_RATE, 1, 4, &aRate, 4);
    command.SendRequest();
    command.ReadAnswer();
    command.ReadElementsToProperties(GetProperties());
}

void KsSensorCirra::Teach(uint8_t aZone, uint16_t aParameter)
{
    KsProtocolTavrixUSB& command = CommandChannel();
    const uint8_t start = 0;
    command.StartRequest(REQUEST_TEACH);
    command.AddElement(ELEMENT_ZONE_STATUS, 1, 1, &start, 1);
    command.AddElement(ELEMENT_ZONE, 1, 1, &aZone, 1);
    // A zero parameter leaves the element out of the request.
    if (aParameter != 0) {
        command.AddElement(ELEMENT_TEACH_PARAMETER, 1, 2, &aParameter, 2);
    }
    command.SendRequest();
    command.ReadAnswer();

    uint8_t status = 0;
    const uint16_t statusId = ELEMENT_ZONE_STATUS;
    // Each poll waits first, so the sensor gets TEACH_POLL_MS before the first status read. If an
    // answer lacks the status element, the previous poll's status is kept.
    for (int poll = 0; poll < TEACH_POLLS; ++poll) {
        KestroCore::SleepMilliseconds(TEACH_POLL_MS);
        command.StartRequest(REQUEST_GET);
        command.AddElement(ELEMENT_ID_LIST, 1, 2, &statusId, 2);
        command.SendRequest();
        command.ReadAnswer();
        while (command.ReadElement()) {
            if (command.GetElementId() != ELEMENT_ZONE_STATUS) {
                continue;
            }
            // The size is counted in 64 bits so that count × size cannot overflow. A zone index at
            // or beyond it reads as 0, and 0 ends polling with the error.
            const uint64_t bytes = static_cast<uint64_t>(command.GetElementCount()) * command.GetElementSize();
            // A status without a byte for this zone says nothing good about it.
            status = aZone < bytes ? command.GetElementData()[aZone] : 0;
        }
        // A taught zone changes the configuration on the device, so it is read back before
        // returning.
        if (status == STATUS_TAUGHT) {
            GetConfig();
            return;
        }
        // Any status other than "in progress" stops polling early. Falling out of the loop after
        // 50 in-progress polls ends at the same throw.
        if (status != STATUS_TEACHING) {
            break;
        }
    }
    throw std::runtime_error("Teaching of the detection zone has failed");
}

void KsSensorCirra::SendZoneCommand(uint8_t aZone)
{
    KsProtocolTavrixUSB& command = CommandChannel();
    command.StartRequest(REQUEST_ZONE_COMMAND);
    command.AddElement(ELEMENT_ZONE, 1, 1, &aZone, 1);
    command.SendRequest();
    command.ReadAnswer();
    // The zone command can change the configuration, so it is read again.
    GetConfig();
}

} // namespace KestroDevice
