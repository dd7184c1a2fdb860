/*
 * Tests the two sensor models built on KsSensorVerot and KsSensorWyssaDiscrete against a simulated
 * KestroAuto peer. Both reach KsSensorKestroAuto as a virtual base, so the twin subclasses here
 * must initialise it themselves; the first tests check that doing so with false gives the same
 * property ids and still hands over the connection. Table rows go through RunConstants, which
 * builds a peer, alters its constant values, connects a fresh sensor, calls GetConstants and
 * compares the thrown message. It then inspects the properties to see what the read left behind,
 * even when it failed part way.
 */
#include "device/KsSensorVerot.h"

#include "ExceptionText.h"
#include "KestroAutoPeer.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsSensorWyssaDiscrete.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using KestroConnection::KsConnection;
using KestroCore::KsEnumProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorKestroAuto;
using KestroDevice::KsSensorVerot;
using KestroDevice::KsSensorWyssaDiscrete;
using KestroSim::SimKestroAutoSensor;
using KestroTest::KestroAutoPeer;
using KestroTest::MessageOf;

namespace {

using Pairs = std::vector<KsEnumProperty::EnumPair>;
using Limits = std::pair<int64_t, int64_t>;

// Shaped like a subclass that adds an interface of its own: it constructs
// the family base itself and passes false.
class TwinVerot : public KsSensorVerot
{
public:
    // Because KsSensorKestroAuto is a virtual base, this initialiser is the one that runs and the
    // one in KsSensorVerot's constructor is skipped, which is why the connection has to be passed
    // here as well.
    explicit TwinVerot(KsConnection* aConnection)
        : KsSensorKestroAuto(aConnection)
        , KsSensorVerot(aConnection, false)
    {
    }
};

// Same arrangement for the discrete model, so the comparisons below cover both families.
class TwinWyssaDiscrete : public KsSensorWyssaDiscrete
{
public:
    explicit TwinWyssaDiscrete(KsConnection* aConnection)
        : KsSensorKestroAuto(aConnection)
        , KsSensorWyssaDiscrete(aConnection, false)
    {
    }
};

// Returns the (value, text) pairs of an enum property; the lookup is dereferenced without a check,
// so callers pass only ids the sensor defines.
Pairs PairsOf(KsSensor& aSensor, uint32_t aId)
{
    return aSensor.GetProperties()->GetEnumProperty(aId)->GetEnumPairs();
}

// Min and max come back as one pair so a single EXPECT_EQ compares both.
Limits IntegerLimits(KsSensor& aSensor, uint32_t aId)
{
    KestroCore::KsIntegerProperty* property = aSensor.GetProperties()->GetIntegerProperty(aId);
    return {property->MinValueLocked(), property->MaxValueLocked()};
}

// Float limits are compared exactly by the callers, so expected values must be ones a float holds
// exactly, such as -2560 and 10.
std::pair<float, float> FloatLimits(KsSensor& aSensor, uint32_t aId)
{
    KestroCore::KsFloatProperty* property = aSensor.GetProperties()->GetFloatProperty(aId);
    return {property->MinValue(), property->MaxValue()};
}

// Collects the id of every property whose category matches the mask 0xFF; a std::set is ordered,
// so two containers compare equal when they hold the same ids in any insertion order.
std::set<uint32_t> Ids(KsPropertiesContainer& aContainer)
{
    std::set<uint32_t> ids;
    for (KsProperty* property : aContainer.FindPropertiesByCategories(0xFF)) {
        ids.insert(property->GetId());
    }
    return ids;
}

// Sensors built with true are the reference, and no connection is needed because only
// construction-time properties are compared; the twins must match them in the main properties and,
// for the discrete model, in the result-state properties too.
TEST(KsSensorVerotTest, SubclassesThatConstructTheFamilyBaseGetEveryPropertyOnce)
{
    KsSensorVerot verot(nullptr, true);
    TwinVerot twinVerot(nullptr);
    KsSensorWyssaDiscrete wyssa(nullptr, true);
    TwinWyssaDiscrete twinWyssa(nullptr);
    EXPECT_EQ(Ids(*twinVerot.GetProperties()), Ids(*verot.GetProperties()));
    EXPECT_EQ(Ids(*twinWyssa.GetProperties()), Ids(*wyssa.GetProperties()));
    EXPECT_EQ(Ids(twinWyssa.GetResultStates()->GetProperties()), Ids(wyssa.GetResultStates()->GetProperties()));

    // The family's rows, then the model's.
    const std::set<uint32_t> verotIds = Ids(*verot.GetProperties());
    const std::set<uint32_t> wyssaIds = Ids(*wyssa.GetProperties());
    // Ids both models share, then ids only the Verot model has, then ids only the discrete model
    // has; std::hex makes a failing id print in the same form as these lists.
    for (uint32_t id : {0x22u, 0xF03u, 0x98u, 0x1F01u, 0x12Au, 0x132u, 0x10FDu, 0xA0u, 0x610007u, 0xE4u}) {
        EXPECT_EQ(verotIds.count(id), 1u) << std::hex << id;
        EXPECT_EQ(wyssaIds.count(id), 1u) << std::hex << id;
    }
    for (uint32_t id : {0x610005u, 0x107u, 0x610010u}) {
        EXPECT_EQ(verotIds.count(id), 1u) << std::hex << id;
        EXPECT_EQ(wyssaIds.count(id), 0u) << std::hex << id;
    }
    for (uint32_t id : {0x101Au, 0x11Au, 0x11Bu, 0x11Du}) {
        EXPECT_EQ(verotIds.count(id), 0u) << std::hex << id;
        EXPECT_EQ(wyssaIds.count(id), 1u) << std::hex << id;
    }
    // Defaults and device-id mappings set at construction: FindPropertyByDeviceId maps the
    // sensor's own id 0x2001 to property 0x1020, and result-state id 0x1050 to 0x1A01.
    EXPECT_EQ(verot.GetProperties()->GetIntegerProperty(0x610019)->ValueLocked(0), 6);
    EXPECT_EQ(verot.GetProperties()->FindPropertyByDeviceId(0x2001)->GetId(), 0x1020u);
    EXPECT_EQ(verot.GetResultStates()->GetProperties().FindPropertyByDeviceId(0x1050)->GetId(), 0x1A01u);
}

// The twin receives the connection only through its own KsSensorKestroAuto initialiser; a
// configuration protocol and a GetConstants that throws nothing show it reached the base.
TEST(KsSensorVerotTest, TheMostDerivedClassPassesTheConnection)
{
    KestroAutoPeer peer;
    TwinVerot twin(peer.Connection());
    EXPECT_NE(twin.GetConfigurationProtocol(), nullptr);
    twin.Connect();
    EXPECT_EQ(MessageOf([&] { twin.GetConstants(); }), "");
}

// ---- GetConstants ---------------------------------------------------------------------------

struct ConstantsRow
{
    // Label shown by SCOPED_TRACE so a failing row can be told apart.
    const char* mName;
    SimKestroAutoSensor::Model mModel;
    // Runs on the peer before the sensor exists, so the changed values are what GetConstants
    // reads.
    std::function<void(KestroAutoPeer&)> mChange;
    // Expected exception text; an empty string means GetConstants must not throw.
    std::string mError;
    // Runs after GetConstants whatever its outcome, so a row can assert what a failing read had
    // already stored.
    std::function<void(KsSensorKestroAuto&)> mCheck;
};

// One runner for both families: the model picks the peer's simulation and also the sensor class,
// and each row gets its own peer and sensor so no state carries over between rows.
void RunConstants(const ConstantsRow& aRow)
{
    SCOPED_TRACE(aRow.mName);
    KestroAutoPeer peer(aRow.mModel);
    if (aRow.mChange) {
        aRow.mChange(peer);
    }
    std::unique_ptr<KsSensorKestroAuto> sensor;
    if (aRow.mModel == SimKestroAutoSensor::Model::Verot) {
        sensor = std::make_unique<KsSensorVerot>(peer.Connection(), true);
    } else {
        sensor = std::make_unique<KsSensorWyssaDiscrete>(peer.Connection(), true);
    }
    sensor->Connect();
    EXPECT_EQ(MessageOf([&] { sensor->GetConstants(); }), aRow.mError);
    if (aRow.mCheck) {
        aRow.mCheck(*sensor);
    }
}

TEST(KsSensorVerotTest, ConstantsBecomeListsAndLimits)
{
    const auto verot = SimKestroAutoSensor::Model::Verot;
    const ConstantsRow rows[] = {
        {"the simulated sensor's constants", verot, {}, "",
         [](KsSensorKestroAuto& s) {
             // Exponent lists pair each exponent with 2 to that power as text: limits 2 to 5 give
             // 2 to "4", 3 to "8", 4 to "16" and 5 to "32".
             EXPECT_EQ(PairsOf(s, 0xA0), (Pairs{{2, "4"}, {3, "8"}, {4, "16"}, {5, "32"}}));
             EXPECT_EQ(PairsOf(s, 0xA1), (Pairs{{0, "1"}, {1, "2"}, {2, "4"}, {3, "8"}}));
             EXPECT_EQ(PairsOf(s, 0x2A), (Pairs{{25, "25%"}, {50, "50%"}, {100, "100%"}}));
             EXPECT_EQ(IntegerLimits(s, 0x61000F), Limits(1, 100));
             EXPECT_EQ(IntegerLimits(s, 0x61000E), Limits(1, 200));
             EXPECT_EQ(IntegerLimits(s, 0xA2), Limits(100, 1000));
             // First reading: raw limits, then the amplitude scale.
             EXPECT_EQ(FloatLimits(s, 0x610007), std::make_pair(-2560.0f, 2560.0f));
             EXPECT_EQ(s.GetProperties()->GetFloatProperty(0x610007)->GetScale(), 256u);
             // With the simulator's defaults the echo geometry fits the record cap and gives 32
             // detections.
             EXPECT_EQ(s.GetResultEchoes()->GetMaxDetections(), 32u);
             EXPECT_EQ(s.GetResultStates()->GetProperties().GetFloatProperty(0x1A03)->GetScale(), 65536u);
         }},
        {"exponent limits 0 and 0", verot, [](KestroAutoPeer& p) { p.SetValues(0x1AD, {0, 0}); }, "",
         [](KsSensorKestroAuto& s) { EXPECT_EQ(PairsOf(s, 0xA0), (Pairs{{0, "1"}})); }},
        {"exponent limits 5 and 2", verot, [](KestroAutoPeer& p) { p.SetValues(0x1AD, {5, 2}); }, "",
         [](KsSensorKestroAuto& s) { EXPECT_TRUE(PairsOf(s, 0xA0).empty()); }},
        {"exponent limits 30 and 31", verot, [](KestroAutoPeer& p) { p.SetValues(0x1AE, {30, 31}); }, "",
         [](KsSensorKestroAuto& s) {
             // Equal limits give one pair and min above max gives an empty list with no error;
             // exponents 30 and 31 still fit the 32-bit text, 2^31 = 2147483648.
             EXPECT_EQ(PairsOf(s, 0xA1), (Pairs{{30, "1073741824"}, {31, "2147483648"}}));
         }},
        {"exponent limits 0 and 40: a pair for every exponent, the text repeating after 31", verot,
         [](KestroAutoPeer& p) { p.SetValues(0x1AD, {0, 40}); }, "",
         [](KsSensorKestroAuto& s) {
             // Limits 0 to 40 give 41 pairs; the text uses the exponent modulo 32, so 32 reads "1"
             // and 40 reads 2^8 = "256".
             const Pairs pairs = PairsOf(s, 0xA0);
             ASSERT_EQ(pairs.size(), 41u);
             for (uint64_t i = 0; i <= 40; ++i) {
                 EXPECT_EQ(pairs[i], (std::pair<uint64_t, std::string>{i, std::to_string(uint32_t{1} << (i % 32))}));
             }
             EXPECT_EQ(pairs[31].second, "2147483648");
             EXPECT_EQ(pairs[32].second, "1");
             EXPECT_EQ(pairs[40].second, "256");
         }},
        {"exponent limits 4294967294 and 4294967295", verot,
         [](KestroAutoPeer& p) { p.SetValues(0x1AE, {0xFFFFFFFE, 0xFFFFFFFF}); }, "",
         [](KsSensorKestroAuto& s) {
             // The largest exponents wrap the same way while the key keeps the full exponent:
             // 0xFFFFFFFE mod 32 = 30 gives "1073741824", and 0xFFFFFFFF mod 32 = 31 gives
             // "2147483648".
             EXPECT_EQ(PairsOf(s, 0xA1), (Pairs{{0xFFFFFFFE, "1073741824"}, {0xFFFFFFFF, "2147483648"}}));
         }},
        {"exponent limits 0 and 0xFFFFFFFF", verot, [](KestroAutoPeer& p) { p.SetValues(0x1AE, {0, 0xFFFFFFFF}); },
         "Exponent limits 0 to 4294967295 give more than 65536 choices, property id: 0x1012",
         [](KsSensorKestroAuto& s) {
             // 0 to 0xFFFFFFFF would be 4294967296 choices, above the 65536 cap, so GetConstants
             // throws while 0xA0, read earlier, still holds its four pairs.
             EXPECT_EQ(PairsOf(s, 0xA0).size(), 4u);
             // Refused before the list changed.
             EXPECT_TRUE(PairsOf(s, 0xA1).empty());
         }},
        {"frame-count limits without value", verot, [](KestroAutoPeer& p) { p.SetValues(0x2020, {}); }, "",
         [](KsSensorKestroAuto& s) {
             // With no value the frame-count limits come out as 0 to 65535, while 0x61000E keeps
             // the simulator's 1 to 200.
             EXPECT_EQ(IntegerLimits(s, 0x61000F), Limits(0, 65535));
             EXPECT_EQ(IntegerLimits(s, 0x61000E), Limits(1, 200));
         }},
        {"sensitivity limits with one value", verot, [](KestroAutoPeer& p) { p.SetValues(0x201, {-2560}); },
         "Index not valid, verify property count. Property id: 0x1018",
         [](KsSensorKestroAuto& s) {
             // The steps before stay done.
             EXPECT_EQ(IntegerLimits(s, 0xA2), Limits(100, 1000));
             // The scale stays 0 because the read stopped at the one-value sensitivity limits,
             // before the scale was set.
             EXPECT_EQ(s.GetProperties()->GetFloatProperty(0x610007)->GetScale(), 0u);
         }},
        {"300 echoes per channel", verot, [](KestroAutoPeer& p) { p.SetValues(0x1D6, {300}); },
         "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. Property id: "
         "0x1024",
         [](KsSensorKestroAuto& s) { EXPECT_EQ(s.GetResultEchoes()->GetMaxDetections(), 0u); }},
        {"geometry above the echo-record cap", verot,
         [](KestroAutoPeer& p) {
             // Multiplied out, 65535 x 65535 x 255 = 1095183237375 records, far above the 1048576
             // cap, so max detections stays 0; the 300-echo row before fails earlier, when reading
             // the per-channel count itself.
             p.SetValues(0x2001, {65535});
             p.SetValues(0x2002, {65535});
             p.SetValues(0x1D6, {255});
         },
         "Echo capacity 1095183237375 (65535 x 65535 x 255) above the limit of 1048576",
         [](KsSensorKestroAuto& s) { EXPECT_EQ(s.GetResultEchoes()->GetMaxDetections(), 0u); }},
    };
    // Rows run in order but share nothing, each building its own peer and sensor.
    for (const ConstantsRow& row : rows) {
        RunConstants(row);
    }
}

// On a second GetConstants the stored scale divides the sensitivity limits, -2560 / 256 = -10, and
// GetConfig then reads the value in that scaled unit as 2.0.
TEST(KsSensorVerotTest, SecondReadingDividesTheSensitivityLimitsByTheScale)
{
    KestroAutoPeer peer;
    KsSensorVerot sensor(peer.Connection(), true);
    sensor.Connect();
    sensor.GetConstants();
    EXPECT_EQ(FloatLimits(sensor, 0x610007), std::make_pair(-2560.0f, 2560.0f));
    sensor.GetConstants();
    EXPECT_EQ(FloatLimits(sensor, 0x610007), std::make_pair(-10.0f, 10.0f));
    sensor.GetConfig();
    EXPECT_FLOAT_EQ(sensor.GetProperties()->GetFloatProperty(0x610007)->ValueLocked(0), 2.0f);
}

TEST(KsSensorVerotTest, WyssaDiscreteConstantsBecomeLimitsAndScales)
{
    const auto wyssa = SimKestroAutoSensor::Model::WyssaDiscrete;
    const ConstantsRow rows[] = {
        {"the simulated sensor's constants", wyssa, {}, "",
         [](KsSensorKestroAuto& s) {
             // Default discrete-model constants: integer limits for four properties, a scale for
             // each result-state float, and the same exponent list as the Verot model.
             EXPECT_EQ(IntegerLimits(s, 0x1151), Limits(0, 10));
             EXPECT_EQ(IntegerLimits(s, 0x1152), Limits(0, 7));
             EXPECT_EQ(IntegerLimits(s, 0x610039), Limits(0, 1000));
             EXPECT_EQ(IntegerLimits(s, 0x11B), Limits(-50, 50));
             KsPropertiesContainer& states = s.GetResultStates()->GetProperties();
             // Result-state scales differ per property: 100 here, 1 for 0x1A19 and 0x1A20, 65536
             // for 0x1A03.
             EXPECT_EQ(states.GetFloatProperty(0x1A14)->GetScale(), 100u);
             EXPECT_EQ(states.GetFloatProperty(0x1A19)->GetScale(), 1u);
             EXPECT_EQ(states.GetFloatProperty(0x1A20)->GetScale(), 1u);
             EXPECT_EQ(states.GetFloatProperty(0x1A03)->GetScale(), 65536u);
             EXPECT_EQ(PairsOf(s, 0xA0), (Pairs{{2, "4"}, {3, "8"}, {4, "16"}, {5, "32"}}));
         }},
        {"a limits property with one value", wyssa, [](KestroAutoPeer& p) { p.SetValues(0x2553, {4}); }, "",
         [](KsSensorKestroAuto& s) {
             // A limits property with one value leaves min 0 and max 4294967295, the full unsigned
             // 32-bit range, and raises no error; the next property still gets its own 0 to 7.
             EXPECT_EQ(IntegerLimits(s, 0x1151), Limits(0, 4294967295));
             EXPECT_EQ(IntegerLimits(s, 0x1152), Limits(0, 7));
         }},
        {"limits in the wrong order", wyssa, [](KestroAutoPeer& p) { p.SetValues(0x2554, {7, 0}); },
         "SetLimits(): Invalid min value is higher than the max value. Property id: 0x1152(Acc (exp)) min: 7 max: 0",
         [](KsSensorKestroAuto& s) { EXPECT_EQ(IntegerLimits(s, 0x1151), Limits(0, 10)); }},
    };
    // In the wrong-order row SetLimits throws for 0x1152 after 0x1151 has already taken 0 to 10,
    // so limits are applied one property at a time.
    for (const ConstantsRow& row : rows) {
        RunConstants(row);
    }
}

// Bits 0 and 1 of 0x11A exclude each other: 1 or 2 alone pass and 3 is refused, while 6 (bits 1
// and 2) passes, so only the two low bits form the exclusive pair.
TEST(KsSensorVerotTest, ThresholdOptionsAllowOneOfTheirTwoLowBits)
{
    KsSensorWyssaDiscrete sensor(nullptr, true);
    KestroCore::KsBitFieldProperty* options = sensor.GetProperties()->GetBitFieldProperty(0x11A);
    EXPECT_EQ(MessageOf([&] { options->SetValueLocked(0, 1); }), "");
    EXPECT_EQ(MessageOf([&] { options->SetValueLocked(0, 2); }), "");
    EXPECT_EQ(MessageOf([&] { options->SetValueLocked(0, 3); }), "Several exclusive bits are set.");
    EXPECT_EQ(MessageOf([&] { options->SetValueLocked(0, 6); }), "");
}

} // namespace
