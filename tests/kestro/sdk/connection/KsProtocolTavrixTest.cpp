/*
 * Runs KsProtocolTavrix through PipeProtocol over a BytePipe, which records every message sent and
 * queues bytes to be received, in stream or packet mode. Requests are built with StartRequest and
 * AddElement and sent with SendRequest. Answers are read with ReadAnswer, then element by element
 * with ReadElement, ReadElementToProperties or PushElementDataToBuffer. The tests check the header
 * layout for each protocol version, buffer growth and size limits, the need for a connected
 * interface, round trips with a SimulatedTavrixPeer, the refusal of malformed answers, and how
 * elements are stored into properties.
 */
#include "connection/KsProtocolTavrix.h"
#include "connection/TxComException.h"
#include "core/KsBufferProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include "BytePipe.h"
#include "PipeProtocol.h"
#include "SimulatedTavrixPeer.h"
#include "TavrixMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroCore::KsBufferProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroException::TxComException;
using KestroTest::BytePipe;
using KestroTest::PipeProtocol;
using KestroTest::SimulatedTavrixPeer;
using KestroTest::TavrixMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// A connected protocol over a pipe.
struct Link
{
    // pipe is declared before protocol, so it exists when protocol is built with its address and
    // is destroyed after it; the link is connected before any test uses it.
    explicit Link(PipeProtocol::Mode aMode = PipeProtocol::Mode::Stream)
        : protocol(nullptr, &pipe, aMode)
    {
        protocol.Connect();
    }

    // Returns a copy of the last message sent, or empty bytes when nothing was sent.
    Bytes LastSent() const
    {
        const auto sent = pipe.GetSent();
        return sent.empty() ? Bytes() : sent.back();
    }

    BytePipe pipe;
    PipeProtocol protocol;
};

class SignalCounter : public KsObject
{
public:
    // Counts only VALUE_CHANGED, so a test can tell whether storing values emitted signals.
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == VALUE_CHANGED) {
            ++mValueChanged;
        }
    }
    int mValueChanged = 0;
};

// Expects aCall to throw TxComException whose text contains aText.
void ExpectComError(const std::function<void()>& aCall, const std::string& aText)
{
    try {
        aCall();
        ADD_FAILURE() << "no exception, expected: " << aText;
    } catch (const TxComException& e) {
        // A substring match, so a test may give only the start of a longer message.
        EXPECT_NE(std::string(e.what()).find(aText), std::string::npos) << e.what();
    }
}

KsIntegerProperty* AddInteger(KsPropertiesContainer& aContainer, uint32_t aId, uint16_t aDeviceId,
                              uint32_t aUnitSize, uint32_t aFeatures = KsProperty::F_EDITABLE,
                              uint32_t aCategory = KsProperty::CAT_CONFIGURATION)
{
    // The category defaults to configuration, which is what AddElementsFromCategory picks up in
    // the round trip.
    auto* property = new KsIntegerProperty(aCategory, aFeatures, aId, aDeviceId, aUnitSize, "", false);
    aContainer.AddProperty(property);
    return property;
}

} // namespace

// ---- Building requests ------------------------------------------------------

TEST(KsProtocolTavrixTest, RequestHeaderAndElementHeadersFollowTheVersion)
{
    Link link;
    link.protocol.StartRequest(0x7000);
    link.protocol.SendRequest();
    // The header alone: version 2, request code 0x7000 and total size 8, each little-endian.
    EXPECT_EQ(link.LastSent(), (Bytes{0x02, 0x00, 0x00, 0x70, 0x08, 0x00, 0x00, 0x00}));

    const uint32_t mask = 0x12;
    // A V1 element header has a 16-bit id, a 16-bit count of 1 and a 32-bit size of 4, followed by
    // the 4 data bytes, so the total is 8 + 8 + 4 = 20.
    link.protocol.AddElement(0x106E, 1, 4, &mask, 4);
    EXPECT_EQ(link.protocol.GetRequestSize(), 20u);
    // The request started at 0x7000 is still current, so the element joins it and the size field
    // becomes 0x14.
    link.protocol.SendRequest();
    EXPECT_EQ(link.LastSent(), (Bytes{0x02, 0x00, 0x00, 0x70, 0x14, 0x00, 0x00, 0x00, 0x6E, 0x10, 0x01, 0x00, 0x04,
                                      0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00}));

    link.protocol.SetProtocolVersion(3);
    link.protocol.StartRequest(0x7000);
    link.protocol.AddElement(0x106E, 1, 4, &mask, 4);
    // From version 3 the count takes 32 bits, so the element header is 10 bytes and the request 8
    // + 10 + 4 = 22.
    EXPECT_EQ(link.protocol.GetRequestSize(), 22u);
    link.protocol.SendRequest();
    EXPECT_EQ(link.LastSent(), (Bytes{0x03, 0x00, 0x00, 0x70, 0x16, 0x00, 0x00, 0x00, 0x6E, 0x10, 0x01, 0x00,
                                      0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00}));
}

TEST(KsProtocolTavrixTest, ForcedV1HeadersSurviveLaterVersions)
{
    Link link;
    // Forcing V1 headers reports version 3 and keeps 8-byte element headers, even after moving to
    // version 4.
    link.protocol.ForceElementHeaderV1(true);
    EXPECT_EQ(link.protocol.GetProtocolVersion(), 3);
    EXPECT_EQ(link.protocol.GetElementHeaderSize(), 8u);
    link.protocol.SetProtocolVersion(4);
    EXPECT_EQ(link.protocol.GetElementHeaderSize(), 8u);

    link.protocol.ForceElementHeaderV1(false);
    // Without forcing, the header size follows the version again.
    link.protocol.SetProtocolVersion(3);
    EXPECT_EQ(link.protocol.GetElementHeaderSize(), 10u);
    link.protocol.SetProtocolVersion(2);
    EXPECT_EQ(link.protocol.GetElementHeaderSize(), 8u);
}

TEST(KsProtocolTavrixTest, ValuesAreTakenAtTheSourceStride)
{
    Link link;
    const uint32_t source[3] = {0xAAAA1111, 0xBBBB2222, 0xCCCC3333};
    link.protocol.StartRequest(0x0003);
    // Three 2-byte values taken every 4 bytes: the first two bytes of each slot, which on a
    // little-endian host are 0x1111, 0x2222 and 0x3333, 6 data bytes in all.
    link.protocol.AddElement(0x20, 3, 2, source, 4);
    link.protocol.SendRequest();
    const Bytes sent = link.LastSent();
    ASSERT_EQ(sent.size(), 8u + 8u + 6u);
    EXPECT_EQ(Bytes(sent.begin() + 16, sent.end()), (Bytes{0x11, 0x11, 0x22, 0x22, 0x33, 0x33}));

    // Other element sizes go byte by byte.
    const uint8_t triples[2][4] = {{1, 2, 3, 9}, {4, 5, 6, 9}};
    link.protocol.StartRequest(0x0003);
    // 3-byte values at stride 4 skip the fourth byte, 9, of each row.
    link.protocol.AddElement(0x21, 2, 3, triples, 4);
    link.protocol.SendRequest();
    const Bytes odd = link.LastSent();
    EXPECT_EQ(Bytes(odd.begin() + 16, odd.end()), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(KsProtocolTavrixTest, BuffersGrowByTheElementThatDoesNotFit)
{
    Link link;
    ASSERT_EQ(link.protocol.GetBufferSize(), 19000u);
    link.protocol.StartRequest(0x0003);
    const Bytes first(18000, 0x5A);
    link.protocol.AddElement(0x30, 18000, 1, first.data(), 1);
    const Bytes second(2000, 0xA5);
    // The first element fills 8 + 8 + 18000 = 18016 bytes. The second needs 8 + 2000 = 2008 more,
    // which passes 19000, so the buffer grows by exactly those 2008 bytes, to 21008.
    link.protocol.AddElement(0x31, 2000, 1, second.data(), 1);
    EXPECT_EQ(link.protocol.GetBufferSize(), 19000u + 8u + 2000u);
    EXPECT_EQ(link.protocol.GetRequestSize(), 8u + 8u + 18000u + 8u + 2000u);

    link.protocol.SendRequest();
    const Bytes sent = link.LastSent();
    ASSERT_EQ(sent.size(), 20024u);
    // The total, 20024, is written at offset 4 of the header.
    EXPECT_EQ(TavrixMessage::Get32(sent.data() + 4), 20024u);
    EXPECT_EQ(sent[16], 0x5A);
    EXPECT_EQ(sent[16 + 17999], 0x5A);
    // The second element header starts right after the first element's data, at 16 + 18000.
    EXPECT_EQ(TavrixMessage::Get16(sent.data() + 16 + 18000), 0x31);
    EXPECT_EQ(sent.back(), 0xA5);
}

TEST(KsProtocolTavrixTest, V1HeadersRefuseCountsAbove16Bits)
{
    Link link;
    link.protocol.StartRequest(0x0003);
    const Bytes values(70000, 1);
    // 70000 exceeds the 16-bit count of a V1 element header; the failed element leaves the request
    // at its 8-byte header.
    EXPECT_THROW(link.protocol.AddElement(0x30, 70000, 1, values.data(), 1), std::out_of_range);
    EXPECT_EQ(link.protocol.GetRequestSize(), 8u);

    link.protocol.SetProtocolVersion(3);
    link.protocol.StartRequest(0x0003);
    // At version 3 the 32-bit count accepts it: 8 + 10 + 70000.
    link.protocol.AddElement(0x30, 70000, 1, values.data(), 1);
    EXPECT_EQ(link.protocol.GetRequestSize(), 8u + 10u + 70000u);
}

TEST(KsProtocolTavrixTest, EveryOperationNeedsAConnectedInterface)
{
    BytePipe pipe;
    // unconnected has a pipe but was never connected; noInterface has no pipe at all. Each gets
    // its own message.
    PipeProtocol unconnected(nullptr, &pipe);
    PipeProtocol noInterface(nullptr, nullptr);
    EXPECT_FALSE(noInterface.IsConnected());
    uint8_t value = 0;
    const std::vector<std::function<void(KsProtocolTavrix&)>> operations = {
        [](KsProtocolTavrix& p) { p.StartRequest(2); },
        [&](KsProtocolTavrix& p) { p.AddElement(1, 1, 1, &value, 1); },
        [](KsProtocolTavrix& p) { p.SendRequest(); },
        [](KsProtocolTavrix& p) { p.ReadAnswer(); },
        [](KsProtocolTavrix& p) { p.ReadRequest(); },
        [](KsProtocolTavrix& p) { p.ReadElement(); },
        [&](KsProtocolTavrix& p) { p.PushElementDataToBuffer(&value, 0, 1, 1); },
    };
    // Every operation is checked on both protocols.
    for (const auto& operation : operations) {
        ExpectComError([&] { operation(unconnected); }, "Device not connected.");
        ExpectComError([&] { operation(noInterface); }, "No communication interface assign for this protocol.");
    }
    ExpectComError([&] { noInterface.Connect(); }, "No communication interface assign for this protocol.");
    // No operation put any bytes on the pipe.
    EXPECT_TRUE(pipe.GetSent().empty());
}

TEST(KsProtocolTavrixTest, ConnectAndDisconnectDriveTheLowerInterface)
{
    BytePipe pipe;
    PipeProtocol protocol(nullptr, &pipe);
    // Disconnect on a protocol that was never connected does not reach the pipe.
    protocol.Disconnect();
    EXPECT_EQ(pipe.GetDisconnectCalls(), 0);

    protocol.Connect();
    EXPECT_TRUE(protocol.IsConnected());
    EXPECT_TRUE(pipe.IsConnected());
    // Connect also queries device info, once.
    EXPECT_EQ(protocol.GetQueryDeviceInfoCalls(), 1);

    protocol.Disconnect();
    EXPECT_FALSE(protocol.IsConnected());
    EXPECT_FALSE(pipe.IsConnected());
    EXPECT_EQ(pipe.GetDisconnectCalls(), 1);
}

// ---- Round trips through a simulated sensor ---------------------------------

struct RoundTripCase
{
    const char* name;
    uint8_t version;
    bool forceV1;
    PipeProtocol::Mode mode;
};

// Parameterized by RoundTripCase; the case name becomes the test's suffix.
class KsProtocolTavrixRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(KsProtocolTavrixRoundTrip, ReadsAndWritesPropertiesThroughASimulatedSensor)
{
    const RoundTripCase& c = GetParam();
    Link link(c.mode);
    // Forced V1 is set before the version, and the peer gets the same version and flag, so both
    // ends agree on the element header size.
    if (c.forceV1) {
        link.protocol.ForceElementHeaderV1(true);
    }
    link.protocol.SetProtocolVersion(c.version);
    SimulatedTavrixPeer sensor(link.pipe, c.version, c.forceV1);
    sensor.SetValues<uint16_t>(0x10, {0x1234});
    sensor.SetValues<float>(0x11, {1.5f});
    sensor.SetValues<uint32_t>(0x12, {7, 8, 9});
    sensor.SetValues<uint8_t>(0x13, {42}); // no property has this device id

    KsPropertiesContainer container;
    KsIntegerProperty* word = AddInteger(container, 0x100, 0x10, 2, 0);
    auto* ratio = new KsFloatProperty(KsProperty::CAT_CONFIGURATION, 0, 0x101, 0x11, 4, 0, 3, "");
    container.AddProperty(ratio);
    KsIntegerProperty* triple = AddInteger(container, 0x102, 0x12, 4, 0);
    SignalCounter observer;
    // Watches the container for VALUE_CHANGED so that stores can be told apart from edits.
    container.ConnectSignal(&observer, KsObject::VALUE_CHANGED);

    // Read the listed ids (0x13 first, so a skipped element comes before the
    // others).
    const uint16_t ids[] = {0x13, 0x10, 0x11, 0x12};
    link.protocol.StartRequest(0x0002);
    // A single element 0x70 carrying the four 16-bit ids, packed at stride 2.
    link.protocol.AddElement(0x70, 4, 2, ids, 2);
    link.protocol.SendRequest();
    link.protocol.ReadAnswer();
    ASSERT_EQ(link.protocol.GetAnswerCode(), 0);
    // Stores each element into the property with its device id; 0x13 matches none and is skipped,
    // and the elements after it are still read.
    link.protocol.ReadElementsToProperties(&container);
    EXPECT_FALSE(link.protocol.ReadElement());

    EXPECT_EQ(word->ValueTLocked<uint16_t>(0), 0x1234);
    EXPECT_FLOAT_EQ(ratio->ValueLocked(0), 1.5f);
    ASSERT_EQ(triple->Count(), 3u);
    EXPECT_EQ(triple->ValueTLocked<uint32_t>(2), 9u);
    // Stored without edit check and without signals.
    EXPECT_EQ(observer.mValueChanged, 0);

    // Write a category back; the sensor side parses it with ReadRequest.
    {
        auto lock = word->Lock();
        // ForceValue does emit a signal, which brings the count below to 1.
        word->ForceValue(0, 0x4321);
    }
    EXPECT_EQ(observer.mValueChanged, 1);
    link.protocol.StartRequest(0x0003);
    // Adds one element per configuration property: word, ratio and triple.
    link.protocol.AddElementsFromCategory(&container, KsProperty::CAT_CONFIGURATION);
    link.protocol.SendRequest();
    link.protocol.ReadAnswer();
    EXPECT_EQ(link.protocol.GetAnswerCode(), 0);

    const auto requests = sensor.GetRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].mCode, 0x0003);
    EXPECT_EQ(requests[1].mVersion, c.version);
    ASSERT_EQ(requests[1].mElements.size(), 3u);
    EXPECT_EQ(requests[1].mElements[0].mId, 0x10);
    // 0x4321 as two little-endian bytes.
    EXPECT_EQ(requests[1].mElements[0].mData, (Bytes{0x21, 0x43}));
    EXPECT_EQ(requests[1].mElements[2].mId, 0x12);
    EXPECT_EQ(requests[1].mElements[2].mCount, 3u);
    EXPECT_EQ(requests[1].mElements[2].mSize, 4u);
    // Both answers were fully read, leaving nothing on the pipe.
    EXPECT_EQ(link.pipe.PendingBytes(), 0u);
}

// Versions 2, 3 and 4, plus forced V1 at version 3, in stream and packet modes; each case's name
// names its test.
INSTANTIATE_TEST_SUITE_P(
    HeaderVersions, KsProtocolTavrixRoundTrip,
    ::testing::Values(RoundTripCase{"V1Stream", 2, false, PipeProtocol::Mode::Stream},
                      RoundTripCase{"V2Stream", 3, false, PipeProtocol::Mode::Stream},
                      RoundTripCase{"ForcedV1Stream", 3, true, PipeProtocol::Mode::Stream},
                      RoundTripCase{"V1Packet", 2, false, PipeProtocol::Mode::Packet},
                      RoundTripCase{"V2Packet", 4, false, PipeProtocol::Mode::Packet}),
    [](const ::testing::TestParamInfo<RoundTripCase>& aInfo) { return std::string(aInfo.param.name); });

// ---- Answers that cannot be used --------------------------------------------

namespace {

// Where a malformed answer is first detected.
enum class FailsAt { ReadAnswer, ReadElement };

struct MalformedCase
{
    const char* name;
    PipeProtocol::Mode mode;
    Bytes answer;
    FailsAt failsAt;
    // Elements read successfully before the failure.
    int goodElements;
    const char* text;
};

// Builds an answer that echoes aRequestCode with answer code 0, letting aFill add elements or raw
// bytes before it is serialized.
Bytes Answer(uint16_t aRequestCode, const std::function<void(TavrixMessage&)>& aFill = nullptr)
{
    TavrixMessage message = TavrixMessage::Answer(aRequestCode, 0, false);
    if (aFill) {
        aFill(message);
    }
    return message.Bytes();
}

std::vector<MalformedCase> MalformedCases()
{
    using M = PipeProtocol::Mode;
    const uint32_t value = 1;
    std::vector<MalformedCase> cases;
    // Each malformed answer is tried in both modes; some of the expected texts differ by mode.
    for (const M mode : {M::Stream, M::Packet}) {
        const bool stream = mode == M::Stream;
        // The request sent is 0x0002, so an answer echoing 3 is refused at once.
        cases.push_back({"wrong echoed request code", mode, Answer(3), FailsAt::ReadAnswer, 0,
                         "Received a different request code than the request, expected: 2 received: 3"});
        // Ten bytes of an answer whose size field says 16: a stream waits for the rest and times
        // out, while a packet shows the header is incomplete.
        cases.push_back({"short header", mode, Bytes{2, 0, 0, 0, 16, 0, 0, 0, 2, 0}, FailsAt::ReadAnswer, 0,
                         stream ? "Receive time-out" : "Answer header is incomplete, received: 10 bytes"});
        cases.push_back({"element data past the end", mode,
                         Answer(2,
                                [&](TavrixMessage& m) {
                                    // The first element reads normally; the second claims 100
                                    // values of 4 bytes, 400 bytes in all, with only 8 left.
                                    m.Element(0x10, 1, 4, &value).ElementHeader(0x11, 100, 4).Raw(Bytes(8, 0));
                                }),
                         FailsAt::ReadElement, 1,
                         "Element data past the end of the message, id: 0x11 count: 100 element size: 4 bytes "
                         "left: 8"});
        cases.push_back({"element header past the end", mode,
                         Answer(2, [&](TavrixMessage& m) { m.Element(0x10, 1, 4, &value).Raw(Bytes{1, 2, 3}); }),
                         FailsAt::ReadElement, 1, "Element header past the end of the message"});
        cases.push_back({"element claiming 4 GiB of data", mode,
                         Answer(2, [](TavrixMessage& m) { m.ElementHeader(0x10, 0xFFFF, 0x10001); }),
                         FailsAt::ReadElement, 0, "Element data past the end of the message, id: 0x10"});
    }
    // A stream refuses a huge total before reading or allocating anything.
    cases.push_back({"oversized total", M::Stream,
                     TavrixMessage::Answer(2, 0, false).OverrideTotalSize(0xFFFFFFF0).Bytes(), FailsAt::ReadAnswer,
                     0, "Message too large: 4294967280 bytes, maximum: 33554432"});
    // A packet reader bounds the message by what arrived.
    cases.push_back({"total larger than the packet", M::Packet,
                     TavrixMessage::Answer(2, 0, false).Element(0x10, 1, 4, &value).OverrideTotalSize(5000).Bytes(),
                     FailsAt::ReadElement, 1, "Element header past the end of the message, offset: 28 bytes left: 0"});
    return cases;
}

} // namespace

TEST(KsProtocolTavrixTest, MalformedAnswersAreRefusedWithTxComException)
{
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(std::string(c.name) + (c.mode == PipeProtocol::Mode::Stream ? " (stream)" : " (packet)"));
        Link link(c.mode);
        link.protocol.StartRequest(0x0002);
        link.protocol.SendRequest();
        link.pipe.Queue(c.answer);
        link.pipe.Queue(Bytes{0xEE, 0xEE}); // bytes of whatever comes next

        if (c.failsAt == FailsAt::ReadAnswer) {
            // Here the failure comes while reading the header, before any element.
            ExpectComError([&] { link.protocol.ReadAnswer(); }, c.text);
        } else {
            link.protocol.ReadAnswer();
            for (int i = 0; i < c.goodElements; ++i) {
                // Elements before the bad one still read normally.
                EXPECT_TRUE(link.protocol.ReadElement());
            }
            ExpectComError([&] { link.protocol.ReadElement(); }, c.text);
            // The rest of the message is dropped.
            EXPECT_FALSE(link.protocol.ReadElement());
        }
        // Nothing was allocated on the peer's word.
        EXPECT_LE(link.protocol.GetBufferSize(), 19000u);
    }
}

TEST(KsProtocolTavrixTest, StreamEmptiesItsInputBeforeRefusingAHeader)
{
    // A wrong echoed code, and a total of 0x7FFFFFFF above the maximum; both fail at the header.
    for (const Bytes& answer : {Answer(3), TavrixMessage::Answer(2, 0, false).OverrideTotalSize(0x7FFFFFFF).Bytes()}) {
        Link link;
        link.protocol.StartRequest(0x0002);
        link.protocol.SendRequest();
        link.pipe.Queue(answer);
        // 40 more bytes queued behind the answer. After the refusal none may remain, and the input
        // was flushed once, so the next answer starts clean.
        link.pipe.Queue(Bytes(40, 0xEE));
        EXPECT_THROW(link.protocol.ReadAnswer(), TxComException);
        EXPECT_EQ(link.pipe.PendingBytes(), 0u);
        EXPECT_EQ(link.pipe.GetFlushCalls(), 1);
    }
}

TEST(KsProtocolTavrixTest, AnswersWithoutElementBytesYieldNoElement)
{
    // 16 is a header with no element, while 5 and 0 claim less than the header itself. In each
    // case answer code 7 is still read and no element follows.
    for (const uint32_t total : {16u, 5u, 0u}) {
        for (const auto mode : {PipeProtocol::Mode::Stream, PipeProtocol::Mode::Packet}) {
            Link link(mode);
            link.protocol.StartRequest(0x0002);
            link.protocol.SendRequest();
            link.pipe.Queue(TavrixMessage::Answer(2, 7, false).OverrideTotalSize(total).Bytes());
            link.protocol.ReadAnswer();
            EXPECT_EQ(link.protocol.GetAnswerCode(), 7);
            EXPECT_FALSE(link.protocol.ReadElement()) << total;
        }
    }
}

TEST(KsProtocolTavrixTest, ElementsThatCannotBeStoredAreRefusedWithoutTouchingTheProperty)
{
    KsPropertiesContainer container;
    KsIntegerProperty* target = AddInteger(container, 0x100, 0x10, 4);
    // Device id 0, the same as the first element below.
    KsIntegerProperty* unaddressed = AddInteger(container, 0x101, 0, 4);
    {
        auto lock = target->Lock();
        target->ForceValue(0, 5);
        unaddressed->ForceValue(0, 6);
    }

    Link link;
    link.protocol.StartRequest(0x0002);
    link.protocol.SendRequest();
    const uint32_t value = 99;
    link.pipe.Queue(TavrixMessage::Answer(2, 0, false)
                        .Element(0x00, 1, 4, &value)      // device id 0 addresses nothing
                        .ElementHeader(0x10, 0xFFFF, 0)   // values of size 0
                        .Element(0x10, 1, 4, &value)
                        .Bytes());
    link.protocol.ReadAnswer();
    // The element for device id 0 is consumed and reports true, yet unaddressed keeps 6, because
    // id 0 matches no property.
    EXPECT_TRUE(link.protocol.ReadElementToProperties(&container));
    EXPECT_EQ(unaddressed->ValueLocked(0), 6);
    // 65535 values of size 0 cannot fill a 4-byte integer; target keeps its single value 5.
    ExpectComError([&] { link.protocol.ReadElementToProperties(&container); },
                   "Element cannot be stored in its property, id: 0x10 count: 65535 element size: 0");
    EXPECT_EQ(target->Count(), 1u);
    EXPECT_EQ(target->ValueLocked(0), 5);
    // The third element, value 99, is stored normally after the refusal.
    EXPECT_TRUE(link.protocol.ReadElementToProperties(&container));
    EXPECT_EQ(target->ValueLocked(0), 99);
    // A null container is refused with invalid_argument.
    EXPECT_THROW(link.protocol.ReadElementToProperties(nullptr), std::invalid_argument);

    // An empty element claiming a huge value size must not size a buffer of
    // open size; values the kind refuses leave the property as it was.
    auto* open = new KsBufferProperty(KsProperty::CAT_OTHER, 0, 0x102, 0x20, 0, "");
    container.AddProperty(open);
    link.protocol.StartRequest(0x0002);
    link.protocol.SendRequest();
    const uint8_t triple[6] = {1, 2, 3, 4, 5, 6};
    link.pipe.Queue(TavrixMessage::Answer(2, 0, false)
                        .ElementHeader(0x20, 0, 0x6000000)
                        .Element(0x10, 2, 3, triple)
                        .Bytes());
    link.protocol.ReadAnswer();
    ExpectComError([&] { link.protocol.ReadElementToProperties(&container); },
                   "Element cannot be stored in its property, id: 0x20 count: 0 element size: 100663296");
    EXPECT_EQ(open->Stride(), 0u);
    // Two 3-byte values for the 4-byte target are refused with logic_error, and target keeps 99.
    EXPECT_THROW(link.protocol.ReadElementToProperties(&container), std::logic_error);
    EXPECT_EQ(target->Count(), 1u);
    EXPECT_EQ(target->ValueLocked(0), 99);
}

TEST(KsProtocolTavrixTest, StoringAnElementKeepsThePropertysSignalsFlag)
{
    KsPropertiesContainer container;
    KsIntegerProperty* live = AddInteger(container, 0x100, 0x10, 4);
    KsIntegerProperty* quiet = AddInteger(container, 0x101, 0x11, 4);
    // Signals are turned off on quiet only.
    quiet->SetSignalsEnabled(false);

    Link link;
    link.protocol.StartRequest(0x0002);
    link.protocol.SendRequest();
    const uint32_t value = 42;
    link.pipe.Queue(
        TavrixMessage::Answer(2, 0, false).Element(0x10, 1, 4, &value).Element(0x11, 1, 4, &value).Bytes());
    link.protocol.ReadAnswer();
    // Storing emits no signals, as the round trip shows; afterwards each property must have its
    // own flag back.
    link.protocol.ReadElementsToProperties(&container);

    EXPECT_EQ(live->ValueLocked(0), 42);
    EXPECT_EQ(quiet->ValueLocked(0), 42);
    EXPECT_TRUE(live->SignalsEnabled());
    EXPECT_FALSE(quiet->SignalsEnabled());
}

TEST(KsProtocolTavrixTest, PushElementDataSpreadsValuesAtTheDestinationStride)
{
    Link link;
    link.protocol.SetProtocolVersion(3);
    link.protocol.StartRequest(0x1005);
    link.protocol.SendRequest();
    // Two 16-bit values under element 0x40, built for version 3.
    link.pipe.Queue(TavrixMessage::Answer(0x1005, 0, true).Values<uint16_t>(0x40, {0x0102, 0x0304}).Bytes());
    link.protocol.ReadAnswer();
    ASSERT_TRUE(link.protocol.ReadElement());
    EXPECT_EQ(link.protocol.GetElementId(), 0x40);
    EXPECT_EQ(link.protocol.GetElementCount(), 2u);
    EXPECT_EQ(link.protocol.GetElementSize(), 2u);

    uint32_t wide[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    // Each 2-byte value lands at a 4-byte stride; the upper bytes of each word keep 0xFFFF on a
    // little-endian host.
    link.protocol.PushElementDataToBuffer(wide, 2, 4, 4);
    EXPECT_EQ(wide[0], 0xFFFF0102u);
    EXPECT_EQ(wide[1], 0xFFFF0304u);

    uint16_t packed[2] = {};
    // The same element can be pushed again, this time packed at its own size.
    link.protocol.PushElementDataToBuffer(packed, 2, 2, 2);
    EXPECT_EQ(packed[1], 0x0304);

    const char* mismatch = "Unable to push the element in the buffer, count or size do not match.";
    // A count of 1 against the element's 2 is refused.
    ExpectComError([&] { link.protocol.PushElementDataToBuffer(packed, 1, 2, 2); }, mismatch);
    // So is a destination unit of 1 byte, smaller than the 2-byte values.
    ExpectComError([&] { link.protocol.PushElementDataToBuffer(packed, 2, 1, 1); }, mismatch);
}

TEST(KsProtocolTavrixTest, SensorSideReadsPushedMessages)
{
    for (const auto mode : {PipeProtocol::Mode::Stream, PipeProtocol::Mode::Packet}) {
        Link link(mode);
        // A request as the sensor side receives it, with two 32-bit values under 0x55.
        link.pipe.Queue(TavrixMessage::Request(0x7006, false).Values<uint32_t>(0x55, {1, 2}).Bytes());
        link.protocol.ReadRequest();
        EXPECT_EQ(link.protocol.GetRequestCode(), 0x7006);
        ASSERT_TRUE(link.protocol.ReadElement());
        EXPECT_EQ(link.protocol.GetElementId(), 0x55);
        uint32_t values[2] = {};
        link.protocol.PushElementDataToBuffer(values, 2, 4, 4);
        EXPECT_EQ(values[1], 2u);
        // The request held only that one element.
        EXPECT_FALSE(link.protocol.ReadElement());

        // A pushed message shorter than its header.
        link.pipe.Queue(Bytes{2, 0, 6});
        EXPECT_THROW(link.protocol.ReadRequest(), TxComException);
    }
}
