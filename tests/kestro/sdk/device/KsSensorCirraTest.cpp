/*
 * Tests drive a KsSensorCirra made by the device factory over a fake USB bus, against a simulated
 * peer that logs every request it gets and answers from state the test scripts. Each test calls a
 * sensor method such as GetConstants, GetConfig, Teach, SendZoneCommand or SetTargetRefreshRate.
 * It then checks two things: the request codes and element bytes the simulator logged, and the
 * values left in the sensor's property container. The fixture's members are built in declaration
 * order, so instant waits and the USB backend are in place before the simulator joins the bus, and
 * SetUp then opens a connection to it. The factory and recording tests build the class without a
 * connection and check that its configuration is read-only and that its commands report no
 * connection.
 */
#include "device/KsSensorCirra.h"

#include "ExceptionText.h"
#include "FakeUsbBus.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "TavrixMessage.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/TxComException.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsDeviceFactory.h"
#include "device/KsPropertyIds.h"

#include <gtest/gtest.h>

#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoUsb;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsDeviceFactory;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorCirra;
using KestroDevice::KsSensorZarn;
using KestroTest::FakeUsbBus;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::ScopedUsbBackend;
using KestroTest::SimulatedTavrixPeer;
using KestroTest::SimulatedUsbZarn;
using KestroTest::TavrixMessage;

using Pairs = std::vector<std::pair<uint64_t, std::string>>;

namespace {

// Enum property holding the chosen target rate; its pairs map raw device values to the strings
// shown to users.
constexpr uint32_t TARGET_RATE = KsSensorCirra::ID_TARGET_REFRESH_RATE;
// Teach throws this message for every outcome except a taught zone, including polling that runs
// out and status replies too short to hold the zone.
const std::string TEACH_FAILED = "Teaching of the detection zone has failed";

// A locale that writes a decimal comma, as many users' locales do.
struct CommaDecimals : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

// Makes a comma-decimal locale global while alive and puts the previous global back on
// destruction. A test can then show that rate strings such as "12.5" do not follow the global
// locale.
class ScopedCommaLocale
{
public:
    // std::locale::global returns the locale it replaces, and that is what mPrevious keeps for the
    // destructor.
    ScopedCommaLocale()
        : mPrevious(std::locale::global(std::locale(std::locale::classic(), new CommaDecimals)))
    {
    }
    ~ScopedCommaLocale() { std::locale::global(mPrevious); }

private:
    std::locale mPrevious;
};

// Linear search for the first element with the id; returns nullptr when the request has none, so
// callers assert presence before touching mData.
const SimulatedTavrixPeer::Element* ElementOf(const SimulatedTavrixPeer::Request& aRequest, uint16_t aId)
{
    for (const auto& element : aRequest.mElements) {
        if (element.mId == aId) {
            return &element;
        }
    }
    return nullptr;
}

class KsSensorCirraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Vendor and product come from the simulator, and bus 1, address 5 and serial "CIR-0001"
        // match mSim's own arguments, so the factory's connection reaches mSim.
        auto* info = new KsConnectionInfoUsb(KestroConnection::CONNECTION_USB, "cirra", SimulatedUsbZarn::VENDOR_ID,
                                             SimulatedUsbZarn::PRODUCT_ID, 1, 5, "CIR-0001",
                                             KsConnectionInfoUsb::IdentificationRecord{}, 1);
        KsSensor* sensor = KsDeviceFactory::CreateDevice(KsConnectionFactory::CreateConnection(info, nullptr, 0));
        // If the factory built some other sensor type, the cast gives nullptr and mCirra owns
        // nothing, so the raw pointer is freed here before the assertion ends SetUp.
        mCirra.reset(dynamic_cast<KsSensorCirra*>(sensor));
        if (mCirra == nullptr) {
            delete sensor;
        }
        ASSERT_NE(mCirra, nullptr);
    }

    KsPropertiesContainer& Properties() { return *mCirra->GetProperties(); }
    Pairs TargetPairs() { return Properties().GetEnumProperty(TARGET_RATE)->GetEnumPairs(); }

    // Copies the whole log and keeps the entries from index aFirst on. aFirst must be a log size
    // taken before the call under test, so it never exceeds the current size.
    std::vector<SimulatedTavrixPeer::Request> RequestsSince(size_t aFirst) const
    {
        const auto requests = mSim.GetRequests();
        return {requests.begin() + static_cast<std::ptrdiff_t>(aFirst), requests.end()};
    }

    static std::vector<uint16_t> Codes(const std::vector<SimulatedTavrixPeer::Request>& aRequests)
    {
        std::vector<uint16_t> codes;
        for (const auto& request : aRequests) {
            codes.push_back(request.mCode);
        }
        return codes;
    }

    // ScopedInstantWaits turns the sensor's waits into counted time, which Teach's test reads
    // through ElapsedMicroseconds.
    ScopedInstantWaits mWaits;
    FakeUsbBus mBus;
    ScopedUsbBackend mInstalled{mBus};
    SimulatedUsbZarn mSim{mBus, 1, 5, "CIR-0001", 8};
    std::unique_ptr<KsSensorCirra> mCirra;
};

TEST_F(KsSensorCirraTest, ConstantsGiveTheTargetRatesInListOrder)
{
    // The comma locale stays in force for the whole test, yet every string checked below still
    // uses a decimal point.
    ScopedCommaLocale comma;
    mCirra->GetConstants();
    const auto requests = mSim.GetRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].mCode, 0x0002);
    ASSERT_EQ(requests[0].mElements.size(), 1u);
    // The two bytes are 0x10AD low byte first, the device id of ID_REFRESH_RATE_LIST checked in
    // the recording test.
    EXPECT_EQ(requests[0].mElements[0].mData, (std::vector<uint8_t>{0xAD, 0x10}));
    EXPECT_EQ(requests[1].mCode, 0x0001);

    // Raw values are the rates times the distance scale (100).
    EXPECT_EQ(TargetPairs(), (Pairs{{10000, "100"}, {2500, "25"}, {1250, "12.5"}}));
    KsPropertiesContainer& c = Properties();
    // The list and the three other float properties all divide their raw values by 100; the id is
    // streamed so a failure names the property.
    for (const uint32_t id : {KsPropertyIds::ID_REFRESH_RATE_LIST, 0xC2u, 0xC3u, 0xC6u}) {
        EXPECT_EQ(c.GetFloatProperty(id)->GetScale(), 100u) << id;
    }
    // Raw entry 1250 divided by scale 100 gives 12.5 at index 2.
    EXPECT_FLOAT_EQ(c.GetFloatProperty(KsPropertyIds::ID_REFRESH_RATE_LIST)->ValueLocked(2), 12.5f);

    // The sensor receives the raw value of the choice.
    mCirra->SetTargetRefreshRate(1250);
    EXPECT_EQ(mSim.GetTargetRefreshRate(), 1250u);
    // The enum stores the raw 1250 and shows it as the matching pair string "12.5".
    EXPECT_EQ(c.GetEnumProperty(TARGET_RATE)->ValueLocked(0), 1250u);
    EXPECT_EQ(c.GetEnumProperty(TARGET_RATE)->GetStringValueLocked(0), "12.5");

    // An empty list keeps the previous choices.
    mSim.SetRateList({});
    // The simulator now reports no rates. The pairs below equal the earlier ones, so an empty
    // reply leaves the choices unchanged.
    mCirra->GetConstants();
    EXPECT_EQ(TargetPairs(), (Pairs{{10000, "100"}, {2500, "25"}, {1250, "12.5"}}));
}

TEST_F(KsSensorCirraTest, RateNotInTheListIsRefusedBeforeAnythingIsSent)
{
    mCirra->GetConstants();
    const size_t before = mSim.GetRequests().size();
    // 3000 and 0 are in no pair, and 100 and 12 are display strings rather than raw values; each
    // must throw invalid_argument.
    for (const uint32_t rate : {0u, 3000u, 100u, 12u}) {
        SCOPED_TRACE(rate);
        KestroTest::ExpectError<std::invalid_argument>(
            [&] { mCirra->SetTargetRefreshRate(rate); },
            "Target refresh rate invalid, check KestroCore::KsPropertyIds::ID_REFRESH_RATE_LIST property for valid "
            "values");
    }
    // An unchanged request count shows the check runs before anything is sent.
    EXPECT_EQ(mSim.GetRequests().size(), before);
}

TEST_F(KsSensorCirraTest, ConfigurationReadsTheZonesAndTheAllowedRates)
{
    mCirra->GetConstants();
    {
        auto* target = Properties().GetEnumProperty(TARGET_RATE);
        // The lock is released when this scope ends, before GetConfig runs.
        auto lock = target->Lock();
        // A local edit to 2500, so the test can show that GetConfig leaves the target marked
        // unmodified.
        target->SetValue(0, 2500);
        ASSERT_TRUE(target->IsModified());
    }
    const size_t before = mSim.GetRequests().size();
    mCirra->GetConfig();
    const auto requests = RequestsSince(before);
    // GetConfig sends 0x7006 and then 0x1001, the same pair Teach and SendZoneCommand end with.
    EXPECT_EQ(Codes(requests), (std::vector<uint16_t>{0x7006, 0x1001}));
    // The rates asked for the current acquisition settings.
    const auto& rates = requests[1];
    ASSERT_NE(ElementOf(rates, 0x1A1), nullptr);
    EXPECT_EQ(TavrixMessage::Get32(ElementOf(rates, 0x1A1)->mData.data()), 3u);
    EXPECT_EQ(TavrixMessage::Get32(ElementOf(rates, 0x1A2)->mData.data()), 1u);
    EXPECT_EQ(TavrixMessage::Get32(ElementOf(rates, 0x1A0)->mData.data()), 32u);

    KsPropertiesContainer& c = Properties();
    auto* list = c.GetFloatProperty(KsPropertyIds::ID_REFRESH_RATE_LIST);
    // The reply replaces the three constant rates; after scaling the first two read 62.5 and
    // 31.25.
    ASSERT_EQ(list->Count(), 3u);
    EXPECT_FLOAT_EQ(list->ValueLocked(0), 62.5f);
    EXPECT_FLOAT_EQ(list->ValueLocked(1), 31.25f);
    EXPECT_EQ(c.GetIntegerProperty(0xBE)->ValueLocked(0), 5);
    EXPECT_EQ(c.GetEnumProperty(0xC7)->GetStringValueLocked(1), "Quick");
    EXPECT_FLOAT_EQ(c.GetFloatProperty(0xC2)->ValueLocked(3), 8.0f);
    // The target was edited above, yet after the read neither it nor any configuration property is
    // marked modified.
    EXPECT_FALSE(c.GetProperty(TARGET_RATE)->IsModified());
    for (KsProperty* property : c.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        EXPECT_FALSE(property->IsModified()) << property->GetId();
    }
}

TEST_F(KsSensorCirraTest, Teach)
{
    // statuses are the simulator's replies for the taught zone, one per poll with the last one
    // repeated; zoneCount sets how many zone bytes a status reply holds; polls is the expected
    // number of 0x0002 requests.
    const struct
    {
        std::string name;
        uint8_t zone;
        uint16_t parameter;
        std::vector<uint8_t> statuses; // of the zone taught
        size_t zoneCount;
        std::string error;
        size_t polls;
    } cases[] = {
        {"taught at once", 0, 0, {3}, 4, "", 1},
        {"in progress, then taught", 2, 0, {2, 2, 3}, 4, "", 3},
        {"with a parameter", 1, 7, {3}, 4, "", 1},
        {"failure status", 0, 0, {1}, 4, TEACH_FAILED, 1},
        {"status 0", 3, 0, {2, 0}, 4, TEACH_FAILED, 2},
        {"still in progress after 50 polls", 0, 0, {2}, 4, TEACH_FAILED, 50},
        {"status without a byte for the zone", 4, 0, {3}, 4, TEACH_FAILED, 1},
        {"empty status", 0, 0, {3}, 0, TEACH_FAILED, 1},
    };
    mCirra->GetConstants();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other zones report a failure: only the zone taught counts.
        for (uint8_t zone = 0; zone < 4; ++zone) {
            // Every zone gets status 9 first, so a result taken from any zone other than c.zone
            // would not match the expected outcome.
            mSim.ScriptTeachStatus(zone, {9});
        }
        mSim.ScriptTeachStatus(c.zone, c.statuses);
        mSim.SetZoneCount(c.zoneCount);
        const size_t before = mSim.GetRequests().size();
        // ElapsedMicroseconds adds up the waits ScopedInstantWaits skipped, so the difference is
        // the time Teach asked to wait.
        const uint64_t waited = ScopedInstantWaits::ElapsedMicroseconds();
        EXPECT_EQ(MessageOf([&] { mCirra->Teach(c.zone, c.parameter); }), c.error);
        const auto requests = RequestsSince(before);
        ASSERT_FALSE(requests.empty());
        const auto& teach = requests[0];
        EXPECT_EQ(teach.mCode, 0x8000);
        ASSERT_NE(ElementOf(teach, 0x8009), nullptr);
        // Element 0x8009 is always a single zero byte, and 0x800F carries the zone number.
        EXPECT_EQ(ElementOf(teach, 0x8009)->mData, std::vector<uint8_t>{0});
        EXPECT_EQ(ElementOf(teach, 0x800F)->mData, std::vector<uint8_t>{c.zone});
        // The 16-bit element 0x800A is sent only for a non-zero parameter; with parameter 0 it is
        // absent.
        if (c.parameter == 0) {
            EXPECT_EQ(ElementOf(teach, 0x800A), nullptr);
        } else {
            ASSERT_NE(ElementOf(teach, 0x800A), nullptr);
            EXPECT_EQ(TavrixMessage::Get16(ElementOf(teach, 0x800A)->mData.data()), c.parameter);
        }
        std::vector<uint16_t> expected{0x8000};
        // One 0x0002 poll per status read, for example three for "in progress, then taught" (2, 2,
        // 3) and fifty when the zone stays at 2.
        expected.insert(expected.end(), c.polls, 0x0002);
        if (c.error.empty()) {
            // Taught: the configuration is read again.
            expected.insert(expected.end(), {0x7006, 0x1001});
        }
        EXPECT_EQ(Codes(requests), expected);
        // Each poll accounts for a 100000 µs wait, so fifty polls give 5000000 µs.
        EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds() - waited, c.polls * 100000);
    }
}

TEST_F(KsSensorCirraTest, ZoneCommandReadsTheConfigurationAgain)
{
    mCirra->GetConstants();
    const size_t before = mSim.GetRequests().size();
    mCirra->SendZoneCommand(2);
    const auto requests = RequestsSince(before);
    // The command sends 0x8001 with only the zone element, then reads the configuration again with
    // 0x7006 and 0x1001.
    EXPECT_EQ(Codes(requests), (std::vector<uint16_t>{0x8001, 0x7006, 0x1001}));
    ASSERT_EQ(requests[0].mElements.size(), 1u);
    EXPECT_EQ(requests[0].mElements[0].mId, 0x800F);
    EXPECT_EQ(requests[0].mElements[0].mData, std::vector<uint8_t>{2});
}

TEST(KsSensorCirraFactoryTest, RowsOfDeviceType8)
{
    // Device type 8 gives a Cirra even when no connection is passed.
    std::unique_ptr<KsSensor> withoutConnection(KsDeviceFactory::CreateDevice(uint16_t{8}, nullptr));
    EXPECT_NE(dynamic_cast<KsSensorCirra*>(withoutConnection.get()), nullptr);

    std::unique_ptr<KsSensor> recorded(KsDeviceFactory::CreateDevice(8u, 4u));
    auto* cirra = dynamic_cast<KsSensorCirra*>(recorded.get());
    ASSERT_NE(cirra, nullptr);
    // The same object also casts to KsSensorZarn.
    EXPECT_NE(dynamic_cast<KsSensorZarn*>(recorded.get()), nullptr);
    // A recording's configuration can be shown, not edited, and nothing is exchanged.
    const auto configuration = cirra->GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION);
    EXPECT_FALSE(configuration.empty());
    for (KsProperty* property : configuration) {
        // Every configuration property has F_EDITABLE cleared; the id is streamed to name any that
        // is editable.
        EXPECT_EQ(property->GetFeatures() & KsProperty::F_EDITABLE, 0u) << property->GetId();
    }
    EXPECT_EQ(cirra->GetProperties()->GetProperty(0xCD)->GetCategory(), KsProperty::CAT_CONFIGURATION);
    // With no connection, each command throws "Device not connected." instead of sending.
    EXPECT_EQ(MessageOf([&] { cirra->Teach(0, 0); }), "Device not connected.");
    EXPECT_EQ(MessageOf([&] { cirra->SendZoneCommand(0); }), "Device not connected.");
    EXPECT_EQ(MessageOf([&] { cirra->ReadMeasurementRates(); }), "Device not connected.");

    // Other connections of a Cirra are not this class.
    std::unique_ptr<KsSensor> zarnRecording(KsDeviceFactory::CreateDevice(7u, 4u));
    // (7, 4) gives a sensor that is not a KsSensorCirra.
    EXPECT_EQ(dynamic_cast<KsSensorCirra*>(zarnRecording.get()), nullptr);
}

TEST(KsSensorCirraRecordingTest, PropertyLimitsAndPairs)
{
    // Built with a null connection, so the checks below see the property limits and pairs set at
    // construction, before anything is read.
    KsSensorCirra cirra(nullptr);
    KsPropertiesContainer& c = *cirra.GetProperties();
    EXPECT_FLOAT_EQ(c.GetFloatProperty(0xC2)->MaxValue(), 200.0f);
    EXPECT_FLOAT_EQ(c.GetFloatProperty(0xC3)->MinValue(), 0.0f);
    EXPECT_EQ(c.GetIntegerProperty(0xCD)->MaxValueLocked(), 100);
    EXPECT_EQ(c.GetIntegerProperty(0xCE)->MaxValueLocked(), 100);
    EXPECT_EQ(c.GetEnumProperty(0xCC)->GetEnumPairs(), (Pairs{{3, "Raw"}, {5, "Counting"}}));
    EXPECT_EQ(c.GetEnumProperty(0xC7)->GetEnumPairs(), (Pairs{{0, "Teach"}, {1, "Quick"}, {2, "Advanced"}}));
    // The target's pairs stay empty until GetConstants fills them from the rate list.
    EXPECT_TRUE(c.GetEnumProperty(TARGET_RATE)->GetEnumPairs().empty());
    // The target uses device id 0x10AC and the list uses 0x10AD, the id whose bytes the constants
    // request carries.
    EXPECT_EQ(c.GetProperty(TARGET_RATE)->GetDeviceId(), 0x10ACu);
    EXPECT_EQ(c.GetProperty(KsPropertyIds::ID_REFRESH_RATE_LIST)->GetDeviceId(), 0x10ADu);
    EXPECT_EQ(c.GetProperty(KsSensorCirra::ID_USEFUL_RANGE)->GetCategory(), KsProperty::CAT_OTHER);
    // F_IGNORE_MODIFIED is set on the target rate.
    EXPECT_NE(c.GetProperty(TARGET_RATE)->GetFeatures() & KsProperty::F_IGNORE_MODIFIED, 0u);
    // Out of range edits are refused.
    auto* contrast = c.GetIntegerProperty(0xCD);
    auto lock = contrast->Lock();
    // The maximum is 100, so 101 throws out_of_range; the lock above is held while setting the
    // value.
    EXPECT_THROW(contrast->SetValue(0, 101), std::out_of_range);
}

} // namespace
