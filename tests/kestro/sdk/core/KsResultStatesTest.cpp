/*
 * Tests for a result-states container. It holds a timestamp as a built-in integer property, and
 * callers can add further properties to its property set. Init scales the float properties it
 * finds, and ToString renders every property as text. Each test builds a fresh KsResultStates.
 * Added properties are allocated with new, passed to AddProperty and never deleted by the tests.
 */
#include "core/KsResultStates.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <gtest/gtest.h>

#include <stdexcept>

using KestroConnection::KsResultStates;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

TEST(KsResultStatesTest, HoldsATimestamp)
{
    KsResultStates states;
    EXPECT_FALSE(states.IsInitialized());
    // The timestamp is found by its id before any Init. It starts at 0 and must hold the full
    // 32-bit range.
    const KsProperty* timestamp = states.GetProperties().GetIntegerProperty(0x1A01);
    EXPECT_EQ(timestamp->GetFeatures(), static_cast<uint32_t>(KsProperty::F_DEVICE));
    EXPECT_EQ(timestamp->GetDescription(), "Timestamp");
    EXPECT_EQ(states.GetTimestamp(), 0u);
    states.SetTimestamp(0xFFFFFFFF);
    EXPECT_EQ(states.GetTimestamp(), 0xFFFFFFFFu);
}

TEST(KsResultStatesTest, InitScalesTheFloatStatesThatExist)
{
    KsResultStates states;
    auto* temperature = new KsFloatProperty(KsProperty::CAT_INFO, KsProperty::F_DEVICE, 0x1A03, 0, 2, 0, 1,
                                            "System temperature");
    // A CPU load that is not a float is left alone.
    auto* load = new KsIntegerProperty(KsProperty::CAT_INFO, KsProperty::F_DEVICE, 0x500100, 0, 2, "CPU load", false);
    states.GetProperties().AddProperty(temperature);
    states.GetProperties().AddProperty(load);

    // Init(10, 100) must give the float state a scale of 10 and a readable value of 0. The integer
    // state added next to it is left alone.
    states.Init(10, 100);
    EXPECT_TRUE(states.IsInitialized());
    EXPECT_EQ(temperature->GetScale(), 10u);
    EXPECT_FLOAT_EQ(temperature->ValueLocked(0), 0.0f);
    // The integer state was never given a value, so reading it still throws. This shows that Init
    // does not initialise non-float properties.
    EXPECT_THROW(load->ValueLocked(0), std::runtime_error); // never set

    KsResultStates empty;
    // A container holding only the timestamp must accept Init, so float states that are absent are
    // skipped.
    EXPECT_NO_THROW(empty.Init(1, 1));
}

TEST(KsResultStatesTest, ToStringListsEveryPropertyInIdOrder)
{
    KsResultStates states;
    auto* load = new KsIntegerProperty(KsProperty::CAT_INFO, KsProperty::F_DEVICE, 0x500100, 0, 2, "CPU load", false);
    load->ForceValueLocked(0, 42);
    states.GetProperties().AddProperty(load);
    states.SetTimestamp(7);
    // ToString writes one "Description: value" line per property, ordered by id. The timestamp
    // (0x1A01) therefore comes before CPU load (0x500100), even though it was set later.
    EXPECT_EQ(states.ToString(), "Timestamp: 7\nCPU load: 42\n");
}

} // namespace
