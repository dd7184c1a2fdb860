// The private Belunex against the simulated register device (in process,
// through SimUniversalConnection at the SPI and tunnel transfer sizes):
// traces from memory, calibration with its restore point, constants,
// register operations and memory access.
#include "private/KsPrvSensorBelunex.h"

#include "AllocationCount.h"
#include "ExceptionText.h"
#include "IntelHexRecord.h"
#include "ScopedInstantWaits.h"
#include "SimBelunPersonality.h"
#include "SimBelunUpdater.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"
#include "TempDir.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvResultTraces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorBelun;
using KestroDevice::KsPrvSensorBelunex;
using KestroSim::SimBelunPersonality;
using KestroSim::SimRegisterDevice;
using KestroTest::MessageOf;
using KestroTest::SimUniversalConnection;
using Bytes = std::vector<uint8_t>;
using Image = SimBelunPersonality::Description;

namespace {

// Addresses the simulator exposes: the ready byte read before a raw trace set, and the bases of
// the raw and filtered trace sets, each a 20-byte header followed by the samples.
constexpr uint32_t kReadyRaw = SimBelunPersonality::RAW_TRACES_READY_ADDRESS;
constexpr uint32_t kRawSet = SimBelunPersonality::RAW_TRACES_ADDRESS;
constexpr uint32_t kFilteredSet = SimBelunPersonality::FILTERED_TRACES_ADDRESS;

// Builds a simulated register map with one vertical segment and the given horizontal and reference
// segment counts, and sets one enable bit per segment. Example: Channels(2, 1) gives total 3 and
// enable 0b111, stored little-endian as 0x07, 0x00, 0x00, 0x00 at offsets 35 to 38; Channels(16,
// 0) gives 0xFFFF.
Image Channels(uint16_t aHorizontal, uint16_t aReference)
{
    Image image;
    image.mVertical = 1;
    image.mHorizontal = aHorizontal;
    image.mReference = aReference;
    // Segment enable (configuration offset 35) within the segments there are.
    const uint32_t total = uint32_t{aHorizontal} + aReference;
    // At 32 segments or more every bit is set directly, because shifting a 32-bit 1u by 32 or more
    // is undefined behaviour in C++.
    const uint32_t enable = total >= 32 ? 0xFFFFFFFFu : (1u << total) - 1;
    for (int i = 0; i < 4; ++i) {
        image.mConfig[35 + i] = static_cast<uint8_t>(enable >> (8 * i));
    }
    return image;
}

// Counts the NEW_DATA signals one sender emits, so a test can tell whether a read published a
// trace set and how often. It subscribes in the constructor and unsubscribes in the destructor,
// which ties the subscription to the counter's scope.
class NewDataCounter : public KestroCore::KsObject
{
public:
    explicit NewDataCounter(KestroCore::KsObject* aSender)
        : mSender(aSender)
    {
        mSender->ConnectSignal(this, NEW_DATA);
    }
    ~NewDataCounter() override { mSender->DisconnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        // Other signals from the same sender are ignored.
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;

private:
    KestroCore::KsObject* mSender;
};

// A private Belunex over the simulated device, its constants, configuration
// and calibration read.
struct Rig
{
    // The personality is installed into the device before the connection exists, so the first read
    // already sees the register map. With aRead false the constants, configuration and calibration
    // stay unread, which the sizing and refusal tests depend on.
    explicit Rig(const Image& aImage = {}, uint32_t aTransfer = SimUniversalConnection::SPI_TRANSACTION,
                 bool aRead = true)
    {
        SimBelunPersonality(aImage).Install(*device);
        connection = new SimUniversalConnection(device, aTransfer);
        connection->Connect();
        sensor = std::make_unique<KsPrvSensorBelunex>(connection, true);
        if (aRead) {
            sensor->GetConstants();
            sensor->GetConfig();
            sensor->GetCalib();
        }
        // Clearing the transactions and reads after the set-up reads leaves each test with only
        // the traffic its own calls cause, which is what WritesAt, GetTransactions and GetReads
        // are checked against.
        device->ClearTransactions();
        connection->ClearReads();
    }
    KsPropertiesContainer& P() { return *sensor->GetProperties(); }
    KestroCore::KsFloatProperty& Float(uint32_t aId) { return *P().GetFloatProperty(aId); }
    // Collects, in order, the payload of every write transaction that starts exactly at aAddress;
    // a write that starts lower and covers the address is not included.
    std::vector<Bytes> WritesAt(uint32_t aAddress)
    {
        std::vector<Bytes> writes;
        for (const auto& t : device->GetTransactions(SimRegisterDevice::OP_WRITE)) {
            if (t.mAddress == aAddress) {
                writes.push_back(t.mData);
            }
        }
        return writes;
    }
    size_t Count(uint8_t aOpcode) { return device->GetTransactions(aOpcode).size(); }

    // Declaration order sets construction and the reverse destruction: the instant-waits scope
    // exists before any sensor call and outlives the sensor, which is destroyed first, before the
    // device its connection was built on.
    KestroTest::ScopedInstantWaits waits;
    std::shared_ptr<SimRegisterDevice> device = std::make_shared<SimRegisterDevice>();
    SimUniversalConnection* connection = nullptr; // owned by the sensor
    std::unique_ptr<KsPrvSensorBelunex> sensor;
};

// Encodes each value as four little-endian bytes, the layout the calibration blocks are compared
// against; 1000 becomes E8 03 00 00 and -1 becomes FF FF FF FF.
Bytes Raw32(const std::vector<int32_t>& aValues)
{
    Bytes bytes;
    for (int32_t value : aValues) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
        }
    }
    return bytes;
}

// Copies every raw value while holding the property's lock, so the snapshot is taken in one locked
// pass.
std::vector<int32_t> RawValues(KestroCore::KsFloatProperty& aProperty)
{
    auto lock = aProperty.Lock();
    std::vector<int32_t> values;
    for (size_t i = 0; i < aProperty.Count(); ++i) {
        values.push_back(aProperty.RawValue(i));
    }
    return values;
}

// Indexes the trace list by entry and sample; in these tests an entry's index equals its channel
// index, not the trace's position in the set.
uint16_t Sample(TraceList& aList, uint32_t aTrace, uint32_t aSample)
{
    return aList.mTraces[aTrace].mSamples[aSample];
}

} // namespace

// Trace sets read from memory, by header; the refusals publish nothing.
TEST(KsPrvSensorBelunexTest, TraceTable)
{
    // Each case loads a trace set into the simulated device, asks for it once, and compares what
    // GetTraces returns (result) and how many NEW_DATA signals follow (published). Type 0 is the
    // raw set and 1 the filtered one, matching the filtered flag given to PutTraceSet.
    const struct
    {
        const char* what;
        Image image;
        int type;
        std::function<void(SimRegisterDevice&)> setUp;
        uint16_t result;
        int published;
        // Checked on the get side when a set was published.
        std::function<void(TraceList&)> check;
    } cases[] = {
        {"ready byte 0 reads nothing more", {}, 0,
         [](SimRegisterDevice& d) {
             // PutTraceSet takes the filtered flag, timestamp, trace count, samples per trace and
             // channel mask; clearing the ready byte afterwards leaves the set in memory but not
             // announced.
             SimBelunPersonality::PutTraceSet(d, false, 5, 2, 10, 0b11);
             SimBelunPersonality::PutTracesReady(d, false, 0);
         },
         0, 0, nullptr},
        {"length 1185 refused", {}, 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 5, 1, 1185, 0b1); }, 0, 0, nullptr},
        {"length 1184 taken", {}, 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 5, 1, 1184, 0b1); }, 1, 1,
         [](TraceList& l) {
             EXPECT_EQ(l.mTraceLength, 1184u);
             // The last sample, index 1183, is checked to show the whole length arrived.
             EXPECT_EQ(Sample(l, 0, 1183), SimBelunPersonality::TraceSample(5, 0, 1183));
         }},
        {"more traces than the channel capacity (9)", {}, 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 5, 10, 4, 0x3FF); }, 0, 0, nullptr},
        {"mask 0b101 over three channels", Channels(2, 1), 1,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, true, 7, 2, 6, 0b101); }, 2, 1,
         [](TraceList& l) {
             // Three channels (2 horizontal, 1 reference) give three entries; mask bits 0 and 2
             // place the set's two traces on channels 0 and 2, and entry 1 stays unreceived. The
             // result, 2, is the number of traces in the set.
             ASSERT_EQ(l.mTraceCount, 3u);
             EXPECT_TRUE(l.mTraces[0].mReceived);
             EXPECT_FALSE(l.mTraces[1].mReceived);
             EXPECT_TRUE(l.mTraces[2].mReceived);
             for (uint32_t i = 0; i < 3; ++i) {
                 EXPECT_EQ(l.mTraces[i].mChannelIndex, i);
             }
             EXPECT_EQ(Sample(l, 0, 5), SimBelunPersonality::TraceSample(7, 0, 5));
             // Entry 2 holds trace 1 of the set: the second set bit of the mask takes the second
             // trace.
             EXPECT_EQ(Sample(l, 2, 0), SimBelunPersonality::TraceSample(7, 1, 0));
             EXPECT_EQ(Sample(l, 2, 5), SimBelunPersonality::TraceSample(7, 1, 5));
         }},
        {"a mask bit at the channel capacity", Channels(2, 1), 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 7, 2, 6, 0b1001); }, 0, 0, nullptr},
        {"a mask bit far above the capacity", Channels(2, 1), 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 7, 1, 6, 0x80000000u); }, 0, 0,
         nullptr},
        {"more mask bits than traces", Channels(2, 1), 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 7, 2, 6, 0b111); }, 0, 0, nullptr},
        {"fewer mask bits than traces: the rest has no channel", Channels(2, 1), 0,
         [](SimRegisterDevice& d) { SimBelunPersonality::PutTraceSet(d, false, 7, 3, 6, 0b010); }, 3, 1,
         [](TraceList& l) {
             // Three traces but one mask bit: GetTraces still returns 3 and publishes, yet only
             // the first trace has a channel, bit 1, so only entry 1 is filled, with trace 0's
             // samples.
             EXPECT_FALSE(l.mTraces[0].mReceived);
             EXPECT_TRUE(l.mTraces[1].mReceived);
             EXPECT_FALSE(l.mTraces[2].mReceived);
             EXPECT_EQ(Sample(l, 1, 3), SimBelunPersonality::TraceSample(7, 0, 3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.image);
        c.setUp(*rig.device);
        KsPrvResultTraces& traces = *rig.sensor->GetResultTraces(c.type);
        // The counter is attached before GetTraces so a publication during the call is counted; it
        // detaches at the end of the iteration.
        NewDataCounter published(&traces);
        EXPECT_EQ(rig.sensor->GetTraces(c.type), c.result);
        EXPECT_EQ(published.mCount, c.published);
        // Buffer 1 holds the published set; the check runs only after a publication, which is why
        // the refused cases give nullptr.
        if (c.check && published.mCount > 0) {
            c.check(*traces.GetBuffer(1));
        }
        // Only this case checks the reads: with the ready byte 0 the single read is the ready byte
        // itself, and no header or sample read follows.
        if (std::string(c.what) == "ready byte 0 reads nothing more") {
            EXPECT_EQ(rig.connection->GetReads().size(), 1u);
        }
    }
}

TEST(KsPrvSensorBelunexTest, SameTimestampIsNotPublishedTwice)
{
    Rig rig;
    SimBelunPersonality::PutTraceSet(*rig.device, false, 11, 2, 8, 0b11);
    NewDataCounter published(rig.sensor->GetResultTraces(0));
    // A set whose timestamp equals the last published one is not taken again: the second call
    // returns 0 and the count stays 1, while the set with timestamp 12 is read.
    EXPECT_EQ(rig.sensor->GetTraces(0), 2);
    EXPECT_EQ(rig.sensor->GetTraces(0), 0);
    EXPECT_EQ(published.mCount, 1);
    SimBelunPersonality::PutTraceSet(*rig.device, false, 12, 2, 8, 0b11);
    EXPECT_EQ(rig.sensor->GetTraces(0), 2);
    EXPECT_EQ(rig.sensor->GetResultTraces(0)->GetTimestamp(1), 12u);
}

// 16 traces of 1000 samples (32000 bytes) in chunks of the transfer size,
// reassembled across the chunk borders.
TEST(KsPrvSensorBelunexTest, SixteenLongTracesAcrossChunkBorders)
{
    // Both transfer sizes run the same checks, so the chunking is exercised at each size.
    for (const uint32_t transfer : {SimUniversalConnection::SPI_TRANSACTION, SimUniversalConnection::TUNNEL_TRANSACTION}) {
        SCOPED_TRACE(transfer);
        Rig rig(Channels(16, 0), transfer);
        for (const bool filtered : {false, true}) {
            // The mask 0xFFFF enables all 16 channels of Channels(16, 0), and 16 traces of 1000
            // samples in 32000 bytes means two bytes per sample.
            SimBelunPersonality::PutTraceSet(*rig.device, filtered, 21, 16, 1000, 0xFFFF);
            // Reads are cleared before each GetTraces so the indexes checked below start at this
            // set's ready byte.
            rig.connection->ClearReads();
            ASSERT_EQ(rig.sensor->GetTraces(filtered ? 1 : 0), 16);
            TraceList& list = *rig.sensor->GetResultTraces(filtered ? 1 : 0)->GetBuffer(1);
            ASSERT_EQ(list.mTraceCount, 16u);
            ASSERT_EQ(list.mTraceLength, 1000u);
            for (uint32_t trace = 0; trace < 16; ++trace) {
                EXPECT_TRUE(list.mTraces[trace].mReceived);
                for (uint32_t sample = 0; sample < 1000; ++sample) {
                    ASSERT_EQ(Sample(list, trace, sample), SimBelunPersonality::TraceSample(21, trace, sample))
                        << trace << " / " << sample;
                }
            }
            // Ready byte, header, then the chunks.
            const auto& reads = rig.connection->GetReads();
            const uint32_t base = filtered ? kFilteredSet : kRawSet;
            // The ready byte and the header take two reads; the samples take the ceiling of 32000
            // / transfer chunks, computed as (32000 + transfer - 1) / transfer.
            ASSERT_EQ(reads.size(), 2 + (32000 + transfer - 1) / transfer);
            EXPECT_EQ(reads[1], std::make_pair(base, 20u));
            uint32_t address = base + 20;
            // Each chunk must start where the previous one ended and be no longer than the
            // transfer size; the last may be shorter.
            for (size_t i = 2; i < reads.size(); ++i) {
                EXPECT_EQ(reads[i].first, address);
                EXPECT_LE(reads[i].second, transfer);
                address += reads[i].second;
            }
            // The chunks together cover exactly the 32000 sample bytes after the 20-byte header.
            EXPECT_EQ(address, base + 20 + 32000);
        }
    }
}

TEST(KsPrvSensorBelunexTest, GetDataReadsTheTracesTheMaskAsks)
{
    Rig rig;
    SimBelunPersonality::PutTraceSet(*rig.device, false, 3, 1, 4, 0b1);
    SimBelunPersonality::PutTraceSet(*rig.device, true, 4, 1, 4, 0b1);
    // With only the raw bit in the data mask, GetData reads the raw set and leaves the filtered
    // one unread, so its timestamp stays 0.
    rig.sensor->SetDataMask(KsPrvSensor::PRV_DATA_RAW_TRACES);
    EXPECT_TRUE(rig.sensor->GetData());
    EXPECT_EQ(rig.sensor->GetResultTraces(0)->GetTimestamp(1), 3u);
    EXPECT_EQ(rig.sensor->GetResultTraces(1)->GetTimestamp(1), 0u);
    // Nothing new: false.
    EXPECT_FALSE(rig.sensor->GetData());
    rig.sensor->SetDataMask(KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    EXPECT_TRUE(rig.sensor->GetData());
    EXPECT_EQ(rig.sensor->GetResultTraces(1)->GetTimestamp(1), 4u);
    // Every read of the raw ready address is a single byte.
    for (const auto& read : rig.connection->GetReads()) {
        EXPECT_TRUE(read.first != kReadyRaw || read.second == 1);
    }
    // The KsSensor form of the data mask is the public one; the private one
    // carries the traces.
    KestroDevice::KsSensor& asSensor = *rig.sensor;
    KsPrvSensor& asPrivate = *rig.sensor;
    // The same input maps to 0x12 through the public mapping and to 0x1E through the private one;
    // the private result carries the two extra bits 0x0C.
    EXPECT_EQ(asSensor.ToDeviceDataMask(1 | 2 | 8 | 16), 0x12u);
    EXPECT_EQ(asPrivate.ToDeviceDataMask(1 | 2 | 8 | 16), 0x1Eu);
}

TEST(KsPrvSensorBelunexTest, TracesNeedSizedProviders)
{
    // Without constants or configuration the providers are unsized: GetTraces returns 0 and the
    // channel capacity is 0.
    Rig rig({}, SimUniversalConnection::SPI_TRANSACTION, false);
    SimBelunPersonality::PutTraceSet(*rig.device, false, 3, 1, 4, 0b1);
    EXPECT_EQ(rig.sensor->GetTraces(0), 0);
    EXPECT_EQ(rig.sensor->GetTraceChannelCapacity(), 0);
    // The constants alone give the capacity, 9 for the default image.
    rig.sensor->GetConstants();
    EXPECT_EQ(rig.sensor->GetTraceChannelCapacity(), 9);
    // GetConfig sizes buffer 0 to 8 entries of 1024 samples; only after it is the set left waiting
    // returned, as one trace.
    rig.sensor->GetConfig();
    KsPrvResultTraces& raw = *rig.sensor->GetResultTraces(0);
    EXPECT_EQ(raw.GetBuffer(0)->mMaxTraceCount, 8u);
    EXPECT_EQ(raw.GetBuffer(0)->mMaxTraceLength, 1024u);
    EXPECT_EQ(rig.sensor->GetTraces(0), 1);
}

// A device whose "Number Sample Max" exceeds the 1184 samples a trace set
// may carry still reads its configuration: both providers are sized to the
// smaller of the two, and longer trace sets are dropped when they come.
TEST(KsPrvSensorBelunexTest, TraceSizingIsClampedToTheLongestTraceSet)
{
    struct Case
    {
        uint16_t mNumberSampleMax;
        uint32_t mSized;
    };
    // Each case pairs a Number Sample Max with the length both providers must get, the smaller of
    // it and 1184: 1024 stays 1024, while 1185 and 0xFFFF become 1184.
    for (const Case c : {Case{1024, 1024}, Case{1184, 1184}, Case{1185, 1184}, Case{0xFFFF, 1184}}) {
        SCOPED_TRACE(c.mNumberSampleMax);
        Image image;
        image.mNumberSampleMax = c.mNumberSampleMax;
        Rig rig(image, SimUniversalConnection::SPI_TRANSACTION, false);
        rig.sensor->GetConstants();
        rig.sensor->GetConfig();
        for (int type : {0, 1}) {
            EXPECT_EQ(rig.sensor->GetResultTraces(type)->GetBuffer(0)->mMaxTraceLength, c.mSized) << type;
        }
        // Whatever the sizing, a 1185-sample set is dropped and a 1184-sample set is returned,
        // even where the buffers were sized to 1024; timestamp 6 shows the second set is the one
        // published.
        SimBelunPersonality::PutTraceSet(*rig.device, false, 5, 1, 1185, 0b1);
        EXPECT_EQ(rig.sensor->GetTraces(0), 0);
        SimBelunPersonality::PutTraceSet(*rig.device, false, 6, 1, 1184, 0b1);
        EXPECT_EQ(rig.sensor->GetTraces(0), 1);
        EXPECT_EQ(rig.sensor->GetResultTraces(0)->GetTimestamp(1), 6u);
    }
}

// A trace header's channel mask names channels 0 to 31: beyond them no
// channel ever receives samples, and no trace entry is kept for one. A
// sensor of 41 channels (5 x 8 and a reference) gets 32 entries; the register map found by fuzzing
// (15105 x 8 segments) sizes and reads its traces within a bounded
// allocation.
TEST(KsPrvSensorBelunexTest, TraceEntriesAreTheChannelsAMaskNames)
{
    // Vertical 5 by horizontal 8 plus 1 reference gives the capacity of 41, yet each provider
    // keeps 32 entries, one per mask bit.
    Image image = Channels(8, 1);
    image.mVertical = 5;
    Rig rig(image);
    EXPECT_EQ(rig.sensor->GetTraceChannelCapacity(), 41);
    for (int type : {0, 1}) {
        EXPECT_EQ(rig.sensor->GetResultTraces(type)->GetBuffer(0)->mMaxTraceCount, 32u) << type;
    }
    // Mask 0x80000001 sets bits 0 and 31: the set's first trace lands on entry 0 and its second on
    // entry 31, the last entry kept.
    SimBelunPersonality::PutTraceSet(*rig.device, false, 9, 2, 4, 0x80000001u);
    ASSERT_EQ(rig.sensor->GetTraces(0), 2);
    TraceList& list = *rig.sensor->GetResultTraces(0)->GetBuffer(1);
    ASSERT_EQ(list.mTraceCount, 32u);
    EXPECT_TRUE(list.mTraces[0].mReceived);
    EXPECT_TRUE(list.mTraces[31].mReceived);
    EXPECT_EQ(list.mTraces[31].mChannelIndex, 31u);
    EXPECT_EQ(Sample(list, 31, 3), SimBelunPersonality::TraceSample(9, 1, 3));

    // 15105 vertical by 8 horizontal is 120840 segments. The set is loaded before the constants
    // are read, so the counted allocations cover reading the constants, the configuration and one
    // 1184-sample set.
    Image huge;
    huge.mVertical = 15105;
    huge.mHorizontal = 8;
    huge.mNumberSampleMax = 1184;
    Rig large(huge, SimUniversalConnection::SPI_TRANSACTION, false);
    SimBelunPersonality::PutTraceSet(*large.device, false, 5, 1, 1184, 0b1);
    uint64_t bytes = 0;
    {
        KestroTest::AllocationCount count;
        large.sensor->GetConstants();
        large.sensor->GetConfig();
        EXPECT_EQ(large.sensor->GetTraces(0), 1);
        bytes = count.Bytes();
    }
    // 64 << 20 bytes is 64 MiB, the bound on everything allocated inside the counted scope.
    EXPECT_LT(bytes, uint64_t{64} << 20);
}

// The calibration into zone 1, the restore point and the constants block.
TEST(KsPrvSensorBelunexTest, CalibrationAndConstantsTable)
{
    // Device addresses of the time base delay block and the compensation block.
    constexpr uint32_t kDelays = 0x100D40;
    constexpr uint32_t kCompensations = 0x100D84;
    // Each case gets a fresh Rig, with constants, configuration and calibration already read and
    // the traffic cleared, so no state passes between cases.
    const struct
    {
        const char* what;
        std::function<void(Rig&)> run;
    } cases[] = {
        {"SetCalib writes both blocks and leaves writing enabled",
         [](Rig& r) {
             // Property 0x12A holds the time base delays; setting entry 2 marks it modified, while
             // the other entries keep their read values, 1000 plus the index.
             r.Float(0x12A).SetRawValueLocked(2, 4242);
             r.sensor->SetCalib();
             const auto delays = r.WritesAt(kDelays);
             ASSERT_EQ(delays.size(), 1u);
             // Eight channels (8 x 1), four bytes each.
             EXPECT_EQ(delays[0], Raw32({1000, 1001, 4242, 1003, 1004, 1005, 1006, 1007}));
             const auto compensations = r.WritesAt(kCompensations);
             ASSERT_EQ(compensations.size(), 1u);
             // The unchanged compensations are written too: SetCalib sends both blocks whole, not
             // only the edited entry.
             EXPECT_EQ(compensations[0], Raw32({1000, 1001, 1002}));
             for (KsProperty* p : r.P().FindPropertiesByCategories(KsProperty::CAT_CALIBRATION)) {
                 EXPECT_FALSE(p->IsModified()) << p->GetDescription();
             }
             // After success writing stays enabled, and entry 2's value sits at kDelays + 8, four
             // bytes per entry.
             EXPECT_TRUE(r.device->IsWriteEnabled());
             EXPECT_EQ(r.device->GetMemory(kDelays + 8, 4), Raw32({4242}));
         }},
        {"a failed write disables writing",
         [](Rig& r) {
             r.Float(0x12A).SetRawValueLocked(0, 7);
             // An execution error is armed on the device's writes, so SetCalib throws; writing
             // ends disabled and the edit stays modified for a later send.
             r.device->SetWriteError(SimRegisterDevice::ERROR_EXECUTION, 1);
             EXPECT_NE(MessageOf([&] { r.sensor->SetCalib(); }), "");
             EXPECT_FALSE(r.device->IsWriteEnabled());
             EXPECT_TRUE(r.Float(0x12A).IsModified());
         }},
        {"WriteCalib, an edit, RestoreCalib: the saved values come back and are written",
         [](Rig& r) {
             r.Float(0x12A).SetRawValueLocked(1, 5555);
             r.Float(0x132).SetRawValueLocked(0, 6666);
             // WriteCalib only records the current values as the restore point, 8 delays and 3
             // compensations, and sends nothing.
             r.sensor->WriteCalib();
             EXPECT_TRUE(r.device->GetTransactions().empty());
             EXPECT_EQ(r.sensor->GetTimeBaseDelayRestore().size(), 8u);
             EXPECT_EQ(r.sensor->GetCompensationRestore().size(), 3u);
             r.Float(0x12A).SetRawValueLocked(1, 1);
             r.Float(0x132).SetRawValueLocked(0, 2);
             // RestoreCalib puts the saved 5555 and 6666 back into the properties, clears the
             // modified flag and writes both values to device memory.
             r.sensor->RestoreCalib();
             EXPECT_EQ(RawValues(r.Float(0x12A))[1], 5555);
             EXPECT_EQ(RawValues(r.Float(0x132))[0], 6666);
             EXPECT_FALSE(r.Float(0x12A).IsModified());
             EXPECT_EQ(r.device->GetMemory(kDelays + 4, 4), Raw32({5555}));
             EXPECT_EQ(r.device->GetMemory(kCompensations, 4), Raw32({6666}));
         }},
        {"the calibration read is the first restore point",
         [](Rig& r) {
             // No WriteCalib here: the values read by GetCalib in the Rig are the restore point,
             // so entry 0 returns to 1000 and the delays are written once.
             r.Float(0x12A).SetRawValueLocked(0, 1);
             r.sensor->RestoreCalib();
             EXPECT_EQ(RawValues(r.Float(0x12A))[0], 1000);
             EXPECT_EQ(r.WritesAt(kDelays).size(), 1u);
         }},
        {"WriteConstants: 326 bytes, texts filling their fields, writing disabled, read back",
         [](Rig& r) {
             const std::string full(32, 'P');
             // Constants are not editable; service tools force them.
             r.P().GetTextProperty(0xF03)->ForceStringValueLocked(0, full);
             r.P().GetTextProperty(0xF00)->ForceStringValueLocked(0, "SN-77");
             r.sensor->WriteConstants();
             // The constants go to 0x400000 as one 326-byte write: 0xF03 at offset 0, 0xF00 at
             // offset 64 with its terminator at 69, and a little-endian 16-bit 13 at offsets 320
             // and 321.
             const auto writes = r.WritesAt(0x400000);
             ASSERT_EQ(writes.size(), 1u);
             ASSERT_EQ(writes[0].size(), 326u);
             EXPECT_EQ(std::string(writes[0].begin(), writes[0].begin() + 32), full);
             EXPECT_EQ(writes[0][64], 'S');
             EXPECT_EQ(writes[0][69], 0);
             EXPECT_EQ(writes[0][320] | (writes[0][321] << 8), 13);
             // Unlike SetCalib, WriteConstants leaves writing disabled when done, and every
             // constant property ends unmodified.
             EXPECT_FALSE(r.device->IsWriteEnabled());
             for (KsProperty* p : r.P().FindPropertiesByCategories(KsProperty::CAT_CONSTANT)) {
                 EXPECT_FALSE(p->IsModified()) << p->GetDescription();
             }
             // The serial number is changed locally, then GetConstants reads the device back, so
             // both texts seen are the ones written.
             r.P().GetTextProperty(0xF00)->ForceStringValueLocked(0, "other");
             r.sensor->GetConstants();
             EXPECT_EQ(r.P().GetTextProperty(0xF03)->GetStringValueLocked(0), full);
             EXPECT_EQ(r.P().GetTextProperty(0xF00)->GetStringValueLocked(0), "SN-77");
         }},
        {"a failed constants write disables writing",
         [](Rig& r) {
             // An execution error on the write makes WriteConstants throw, and writing is disabled
             // after the failure as well.
             r.device->SetWriteError(SimRegisterDevice::ERROR_EXECUTION, 1);
             EXPECT_NE(MessageOf([&] { r.sensor->WriteConstants(); }), "");
             EXPECT_FALSE(r.device->IsWriteEnabled());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        c.run(rig);
    }
}

TEST(KsPrvSensorBelunexTest, CalibrationRefusalsSendNothing)
{
    {
        // Nothing read yet: no restore point.
        Rig rig({}, SimUniversalConnection::SPI_TRANSACTION, false);
        rig.sensor->GetConstants();
        rig.device->ClearTransactions();
        // RestoreCalib refuses before any device traffic when no calibration has been read.
        EXPECT_EQ(MessageOf([&] { rig.sensor->RestoreCalib(); }), "No calibration restore point");
        EXPECT_TRUE(rig.device->GetTransactions().empty());
    }
    {
        // 600 channels do not fit the 2048-byte command buffer.
        Rig rig;
        // With 600 horizontal segments the delays are 600 four-byte values, 2400 bytes, more than
        // the 2048-byte buffer; SetCalib refuses before enabling writing or sending anything.
        rig.P().GetIntegerProperty(KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, 600);
        EXPECT_EQ(MessageOf([&] { rig.sensor->SetCalib(); }),
                  "Calibration property 0x12A (time base delays): 600 values do not fit the command buffer of 2048 "
                  "bytes");
        EXPECT_TRUE(rig.device->GetTransactions().empty());
        EXPECT_FALSE(rig.device->IsWriteEnabled());
    }
    {
        // A restore point shorter than the calibration (the segment counts
        // changed since it was taken).
        Rig rig;
        rig.sensor->WriteCalib();
        // The restore point holds 8 delays; raising the horizontal segments to 12 makes the
        // calibration longer, so RestoreCalib refuses and leaves the values and the device
        // untouched.
        rig.P().GetIntegerProperty(KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, 12);
        const auto before = RawValues(rig.Float(0x12A));
        EXPECT_EQ(MessageOf([&] { rig.sensor->RestoreCalib(); }), "No calibration restore point");
        EXPECT_EQ(RawValues(rig.Float(0x12A)), before);
        EXPECT_TRUE(rig.device->GetTransactions().empty());
    }
}

TEST(KsPrvSensorBelunexTest, AdvancedCommandRegisters)
{
    Rig rig;
    // The flag is the byte at 0x4A0002, raised by writing 1.
    rig.sensor->RaiseAdvancedCommandFlag();
    EXPECT_EQ(rig.WritesAt(0x4A0002), std::vector<Bytes>{Bytes{1}});
    // The 16-bit argument goes to 0x4A0000 little-endian, 0x1234 as 0x34 0x12;
    // ReadAdvancedCommandArgument then returns 0x12.
    rig.sensor->WriteAdvancedCommandArgument(0x1234);
    EXPECT_EQ(rig.WritesAt(0x4A0000), std::vector<Bytes>{Bytes({0x34, 0x12})});
    EXPECT_EQ(rig.sensor->ReadAdvancedCommandArgument(), 0x12);
    // With the byte at 0x4A0002 at 0, ReadAdvancedCommandFlag returns -1; with it at 3, it returns
    // the following byte, 9.
    rig.device->SetMemory(0x4A0002, {0, 9});
    EXPECT_EQ(rig.sensor->ReadAdvancedCommandFlag(), -1);
    rig.device->SetMemory(0x4A0002, {3, 9});
    EXPECT_EQ(rig.sensor->ReadAdvancedCommandFlag(), 9);
    rig.device->ClearTransactions();
    // RunAdvancedCommand writes the code 0x21 to 0x4A0006, sends a transaction with opcode 0x57
    // among its traffic, and leaves writing disabled.
    rig.sensor->RunAdvancedCommand(0x21);
    EXPECT_EQ(rig.WritesAt(0x4A0006), std::vector<Bytes>{Bytes{0x21}});
    const auto transactions = rig.device->GetTransactions();
    ASSERT_FALSE(transactions.empty());
    bool executed = false;
    for (const auto& t : transactions) {
        executed = executed || t.mOpcode == 0x57;
    }
    EXPECT_TRUE(executed);
    EXPECT_FALSE(rig.device->IsWriteEnabled());
}

TEST(KsPrvSensorBelunexTest, MemoryAccessAndIntelHex)
{
    Rig rig;
    const Bytes data = {1, 2, 3, 4, 5};
    // Memory type, segment and end flag play no part.
    rig.sensor->WriteMemory(9, 0x001000, 5, data.data(), 77, 3);
    EXPECT_EQ(rig.device->GetMemory(0x001000, 5), data);
    Bytes back(5, 0);
    rig.sensor->ReadMemory(1, 0x001000, 5, back.data(), 5, 2);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(rig.device->IsWriteEnabled());
    // An address of 2^32 and a length of 0x10000 are both rejected; rfind(text, 0) == 0 checks
    // that the message starts with the text.
    EXPECT_EQ(MessageOf([&] { rig.sensor->ReadMemory(3, 0x100000000ULL, 1, back.data(), 0, 0); }).rfind(
                  "Register access out of range", 0),
              0u);
    EXPECT_EQ(MessageOf([&] { rig.sensor->WriteMemory(3, 0, 0x10000, data.data(), 0, 0); }).rfind(
                  "Register access out of range", 0),
              0u);

    KestroTest::TempDir dir;
    const std::string path = dir.File("image.hex").string();
    {
        std::ofstream out(path);
        // Two data records, 16 bytes at 0x2000 and 4 bytes at 0x2010, then the Intel HEX
        // end-of-file record, type 1.
        out << KestroTest::IntelHexRecord(0x2000, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) << "\n"
            << KestroTest::IntelHexRecord(0x2010, 0, {0xDE, 0xAD, 0xBE, 0xEF}) << "\n"
            << KestroTest::IntelHexRecord(0, 1, {}) << "\n";
    }
    // With the third argument false the file's bytes are written to memory; with it true memory is
    // compared with the file, which passes until byte 0x2003 is changed from 3 to 0xFF.
    rig.sensor->DumpIntelHex(path, nullptr, false, false);
    EXPECT_EQ(rig.device->GetMemory(0x2010, 4), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_NO_THROW(rig.sensor->DumpIntelHex(path, nullptr, true, false));
    rig.device->SetMemory(0x2003, {0xFF});
    EXPECT_EQ(MessageOf([&] { rig.sensor->DumpIntelHex(path, nullptr, true, false); }).rfind(
                  "Memory validation failed at address", 0),
              0u);
}

// Zone 17 is also the firmware update's staging RAM: with the update side
// installed, trace sets are read there while no update runs.
TEST(KsPrvSensorBelunexTest, RawTracesBesideTheUpdateStagingArea)
{
    // The updater is installed on the same device after the personality; the raw set is still
    // read, and the last sample of trace 1 matches.
    Rig rig;
    KestroSim::SimBelunUpdater updater;
    updater.Install(*rig.device);
    SimBelunPersonality::PutTraceSet(*rig.device, false, 41, 2, 12, 0b11);
    EXPECT_EQ(rig.sensor->GetTraces(0), 2);
    EXPECT_EQ(rig.sensor->GetResultTraces(0)->GetBuffer(1)->mTraces[1].mSamples[11],
              SimBelunPersonality::TraceSample(41, 1, 11));
}
