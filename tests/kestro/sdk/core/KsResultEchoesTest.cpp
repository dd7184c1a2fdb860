/*
 * These tests check KsResultEchoes, which keeps echo records and a timestamp property in a double
 * buffer. Writers fill side 0, and Swap publishes that side as side 1, then emits NEW_DATA. Init
 * sizes both sides and sets the scales that the getters divide raw integer fields by. The tests
 * also cover echo-count bounds, extra per-frame properties, replacing the buffer, and how Init
 * enforces its record cap and waits for readers of the published side.
 */
#include "core/KsResultEchoes.h"

#include "core/KsDoubleBuffer.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using KestroConnection::EchoBuffer;
using KestroConnection::KsDoubleBuffer;
using KestroConnection::KsEcho;
using KestroConnection::KsReadLock;
using KestroConnection::KsResultEchoes;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;

namespace {

// Id of the timestamp property that Init creates on each side.
constexpr uint32_t kTimestampId = 0x1A01;

// Reads the published side from inside NEW_DATA. This shows Swap has released the buffer's lock by
// the time it emits.
class NewDataReceiver : public KsObject
{
public:
    explicit NewDataReceiver(KsResultEchoes& aEchoes)
        : mEchoes(aEchoes)
    {
    }

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override
    {
        if (aSignal != NEW_DATA) {
            return;
        }
        ++calls;
        EXPECT_EQ(aSender, &mEchoes);
        EXPECT_EQ(aExtraData, nullptr);
        // The buffer's lock is free while NEW_DATA runs: a receiver reads at once.
        KsReadLock lock = mEchoes.GetBuffer()->GetReadLock(false);
        count = mEchoes.GetEchoCount(1);
        timestamp = mEchoes.GetTimestamp(1);
    }

    int calls = 0;
    uint32_t count = 0;
    uint32_t timestamp = 0;

private:
    KsResultEchoes& mEchoes;
};

TEST(KsResultEchoesTest, InitCreatesTheTimestampOnceAndSizesBothSides)
{
    KsResultEchoes echoes;
    EXPECT_FALSE(echoes.IsInitialized());
    echoes.Init(1000, 1, 96);
    EXPECT_TRUE(echoes.IsInitialized());
    // The second Init resizes the records to 48 without adding a second timestamp: each side keeps
    // one property.
    echoes.Init(1000, 1, 48);
    for (int side : {0, 1}) {
        EXPECT_EQ(echoes.GetEchoes(side).Capacity(), 48u);
        EXPECT_EQ(echoes.GetBuffer()->GetProperties(side)->Size(), 1u);
        const KsProperty* timestamp = echoes.GetBuffer()->GetProperties(side)->GetIntegerProperty(kTimestampId);
        // 6 is F_DEVICE | F_IGNORE_MODIFIED.
        EXPECT_EQ(timestamp->GetFeatures(), 6u);
        EXPECT_EQ(timestamp->GetCategory(), KsProperty::CAT_INFO);
        EXPECT_EQ(timestamp->GetDescription(), "Timestamp");
        EXPECT_EQ(echoes.GetTimestamp(side), 0u);
    }
    EXPECT_EQ(echoes.GetMaxDetections(), 48u);
}

TEST(KsResultEchoesTest, PublishingAFrame)
{
    KsResultEchoes echoes;
    // Distance scale 1000 and amplitude scale 10. So raw distance 2500 reads as 2.5, and amplitude
    // 55 and base 20 read as 5.5 and 2.0.
    echoes.Init(1000, 10, 8);
    NewDataReceiver receiver(echoes);
    echoes.ConnectSignal(&receiver, KsObject::NEW_DATA);

    EchoBuffer& frame = echoes.GetEchoes(0);
    frame.At(0).mDistance = 2500;
    frame.At(0).mAmplitude = 55;
    frame.At(0).mBase = 20;
    frame.At(1).mDistance = -500;
    echoes.SetEchoCount(2);
    echoes.SetTimestamp(5);
    echoes.Swap();

    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.count, 2u);
    EXPECT_EQ(receiver.timestamp, 5u);
    EXPECT_EQ(echoes.GetTimestamp(1), 5u);
    EXPECT_EQ(echoes.GetTimestamp(0), 0u); // the previous frame's value
    EXPECT_EQ(echoes.GetEchoCount(1), 2u);
    EXPECT_EQ(echoes.GetEchoCount(0), 0u);
    EXPECT_FLOAT_EQ(echoes.GetEchoDistance(0), 2.5f);
    EXPECT_FLOAT_EQ(echoes.GetEchoDistance(1), -0.5f);
    EXPECT_FLOAT_EQ(echoes.GetEchoAmplitude(0), 5.5f);
    EXPECT_FLOAT_EQ(echoes.GetEchoBase(0), 2.0f);
    // Past the count is allowed, past the records is not.
    EXPECT_FLOAT_EQ(echoes.GetEchoDistance(7), 0.0f);
    // Index 7 is below the 8 records and reads 0. Index 8 is past them and throws.
    EXPECT_THROW(echoes.GetEchoDistance(8), std::out_of_range);

    echoes.SetDistanceScale(100);
    echoes.SetAmplitudeScale(1);
    // After the scales change, 2500 / 100 gives 25 and 55 / 1 gives 55, without republishing.
    EXPECT_FLOAT_EQ(echoes.GetEchoDistance(0), 25.0f);
    EXPECT_FLOAT_EQ(echoes.GetEchoAmplitude(0), 55.0f);
    // Timestamps stay out of the modified state.
    EXPECT_FALSE(echoes.GetBuffer()->GetProperties(1)->IsModified(0xFFFFFFFF));
}

TEST(KsResultEchoesTest, EchoCountNeverExceedsTheRecords)
{
    KsResultEchoes echoes;
    echoes.Init(1, 1, 4);
    echoes.SetEchoCount(4);
    try {
        // The refused call leaves the count at 4.
        echoes.SetEchoCount(5);
        ADD_FAILURE() << "a count above the records must be refused";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Echo count above the number of echo records: 5 > 4");
    }
    EXPECT_EQ(echoes.GetEchoCount(0), 4u);
    // The echo buffer itself also refuses a count above its records.
    EXPECT_THROW(echoes.GetEchoes(0).SetCount(0xFFFFFFFF), std::out_of_range);
    EXPECT_THROW(echoes.GetEchoes(0).At(4), std::out_of_range);

    // Shrinking the records lowers a count that no longer fits.
    echoes.Init(1, 1, 2);
    EXPECT_EQ(echoes.GetEchoCount(0), 2u);
    EXPECT_EQ(echoes.GetEchoes(0).ValidRecords().size(), 2u);
    // Growing keeps the count at 2.
    echoes.Init(1, 1, 6);
    EXPECT_EQ(echoes.GetEchoCount(0), 2u);
    EXPECT_EQ(echoes.GetEchoes(0).At(5).mDistance, 0); // new records are zero
}

TEST(KsResultEchoesTest, ExtraPropertiesTravelWithEveryFrameWithoutSignals)
{
    KsResultEchoes echoes;
    echoes.Init(1, 1, 1);
    auto* power = new KsIntegerProperty(KsProperty::CAT_INFO, KsProperty::F_DEVICE, 0x500103, 0, 2, "LED power", false);
    // AddProperty puts the property on both sides, as the connection loop below shows.
    echoes.AddProperty(power);

    int changes = 0;
    class Counter : public KsObject
    {
    public:
        explicit Counter(int& aCount)
            : mCount(aCount)
        {
        }
        void Callback(KsObject*, SIGNALS aSignal, void*) override { mCount += aSignal == VALUE_CHANGED ? 1 : 0; }

    private:
        int& mCount;
    } counter(changes);
    for (int side : {0, 1}) {
        echoes.GetBuffer()->GetProperties(side)->GetProperty(0x500103)->ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    }

    echoes.SetPropertyValue(0x500103, 0, boost::any(uint16_t{7}));
    echoes.Swap();
    echoes.SetPropertyValue(0x500103, 0, boost::any(uint16_t{8}));
    echoes.SetPropertyCount(0x500103, 2);
    // Values written through SetPropertyValue emit no VALUE_CHANGED. The 7 written before Swap is
    // now on the published side.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(echoes.GetBuffer()->GetProperties(1)->GetIntegerProperty(0x500103)->ValueTLocked<uint16_t>(0), 7u);
    EXPECT_EQ(echoes.GetBuffer()->GetProperties(0)->GetProperty(0x500103)->Count(), 2u);
    // An id that was never added gives runtime_error.
    EXPECT_THROW(echoes.SetPropertyValue(0x1234, 0, boost::any(uint16_t{1})), std::runtime_error);
}

TEST(KsResultEchoesTest, SetBufferMovesTheFramePropertiesAndTheCallback)
{
    KsResultEchoes echoes;
    echoes.Init(1, 1, 16);
    echoes.SetTimestamp(9);
    echoes.Swap();
    // A null buffer is refused.
    EXPECT_THROW(echoes.SetBuffer(nullptr), std::invalid_argument);

    auto replacement = std::make_unique<KsDoubleBuffer<EchoBuffer>>();
    auto* raw = replacement.get();
    echoes.SetBuffer(std::move(replacement));
    EXPECT_EQ(echoes.GetBuffer(), raw);
    // The replacement buffer gets the old buffer's properties and keeps the 16-record capacity.
    EXPECT_EQ(echoes.GetTimestamp(1), 9u); // cloned from the old get side
    EXPECT_EQ(echoes.GetMaxDetections(), 16u);

    class Counter : public KsObject
    {
    public:
        void Callback(KsObject*, SIGNALS aSignal, void*) override { calls += aSignal == NEW_DATA ? 1 : 0; }
        int calls = 0;
    } counter;
    echoes.ConnectSignal(&counter, KsObject::NEW_DATA);
    echoes.SetTimestamp(10);
    echoes.Swap();
    // Connections on echoes still get NEW_DATA after the buffer is replaced.
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(echoes.GetTimestamp(1), 10u);
}

TEST(KsResultEchoesTest, GeometryAccessors)
{
    KsResultEchoes echoes;
    echoes.SetHorizontalFov(95.5);
    echoes.SetVerticalFov(7.5);
    echoes.SetHChannelCount(32);
    echoes.SetVChannelCount(8);
    EXPECT_DOUBLE_EQ(echoes.GetHorizontalFov(), 95.5);
    EXPECT_DOUBLE_EQ(echoes.GetVerticalFov(), 7.5);
    EXPECT_EQ(echoes.GetHChannelCount(), 32u);
    EXPECT_EQ(echoes.GetVChannelCount(), 8u);
}

} // namespace

namespace {

TEST(KsResultEchoesInitTest, CountsAboveTheCapAreRefusedBeforeAnythingChanges)
{
    KsResultEchoes echoes;
    echoes.Init(1000, 1, 16);
    // Both counts are above sMaxEchoRecords. The refusal comes before any change, so the capacity
    // stays 16 and the scale stays 1000, although the call passes scale 1.
    for (uint64_t count : {KsResultEchoes::sMaxEchoRecords + 1, uint64_t{0xFFFFFFFF}}) {
        EXPECT_THROW(echoes.Init(1, 1, static_cast<uint32_t>(count)), std::length_error);
        EXPECT_EQ(echoes.GetMaxDetections(), 16u);
        EXPECT_EQ(echoes.GetDistanceScale(), 1000u);
    }
}

// A rebuild of the records waits for the readers of the published frame:
// the records a reader holds stay valid until it leaves.
TEST(KsResultEchoesInitTest, ResizingWaitsForReaders)
{
    KsResultEchoes echoes;
    echoes.Init(1000, 1, 4);
    // Holds a reader on the published side and keeps its record pointer, to show the records are
    // not freed under it.
    auto readLock = echoes.GetBuffer()->GetReadLock(false);
    const KsEcho* records = echoes.GetEchoes(1).Records().data();

    std::atomic<bool> done{false};
    std::thread rebuild([&] {
        echoes.Init(1000, 1, 4096);
        done = true;
    });
    // Wait until the rebuild holds the lock's writer side (new readers are
    // then turned away), without a timed wait; a rebuild that does not wait
    // for the reader ends the loop too, and fails below.
    auto& lock = echoes.GetBuffer()->GetLock();
    while (!done.load() && lock.try_lock_shared()) {
        lock.unlock_shared();
        std::this_thread::yield();
    }
    // While the reader holds the lock, the rebuild has not finished and side 1 still has its old
    // records and capacity.
    EXPECT_FALSE(done.load());
    EXPECT_EQ(echoes.GetEchoes(1).Records().data(), records);
    EXPECT_EQ(echoes.GetEchoes(1).Capacity(), 4u);
    // Releasing the reader lets the rebuild finish, so join returns.
    readLock.unlock();
    rebuild.join();
    EXPECT_EQ(echoes.GetMaxDetections(), 4096u);
    EXPECT_EQ(echoes.GetEchoes(1).Capacity(), 4096u);
}

} // namespace
