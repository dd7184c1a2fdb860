/*
 * Checks how discovery replies are recognised and read. Reply writes a datagram byte by byte for
 * one of four layouts, Recognise must name that layout, and Parse must turn the bytes plus the
 * sender's address into an Ethernet connection description. The cases are full replies, replies
 * cut inside a field, datagrams longer than the 1,024-byte receive buffer, names without a
 * terminator and UTF-16 names of layout D, each traced to the values they must give. Datagrams
 * that Recognise reports as None must also give null from Parse.
 */
#include "connection/KsDiscoveryReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KestroConnection;
using Layout = KsDiscoveryReply::Layout;

namespace {

// One little-endian field of a reply.
struct Field
{
    // Byte offset of the field from the start of the reply.
    size_t mOffset;
    // Number of bytes written, 2 or 4 in these tests.
    size_t mSize;
    // Only the low mSize bytes are stored, so a 2-byte field keeps the low 16 bits of the value.
    uint32_t mValue;
};

// Writes the value least significant byte first: {4, 4, 236} puts EC 00 00 00 at offsets 4 to 7.
// at() throws if a field would run past the reply, so a layout table with a wrong offset fails
// loudly instead of writing out of bounds.
void Put(std::vector<uint8_t>& aBytes, const Field& aField)
{
    for (size_t i = 0; i < aField.mSize; ++i) {
        aBytes.at(aField.mOffset + i) = static_cast<uint8_t>(aField.mValue >> (8 * i));
    }
}

// UTF-16LE of a UTF-8 text (code points below U+10000).
std::vector<uint8_t> Utf16(const std::string& aText)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < aText.size();) {
        const auto lead = static_cast<uint8_t>(aText[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, otherwise
        // three. Continuation bytes are not checked.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        // Keeps the payload bits of the lead byte; for "\xC3\xA9" the lead 0xC3 masked with 0x1F
        // gives 3.
        uint32_t code = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
        for (size_t k = 1; k < length; ++k) {
            // Appends six bits per continuation byte: (3 << 6) | (0xA9 & 0x3F) gives 0xE9.
            code = (code << 6) | (static_cast<uint8_t>(aText.at(i + k)) & 0x3F);
        }
        // Low byte first, as UTF-16LE, so 0xE9 becomes E9 00. No terminator is added; the zero
        // fill of the reply ends the name.
        bytes.push_back(static_cast<uint8_t>(code));
        bytes.push_back(static_cast<uint8_t>(code >> 8));
        i += length;
    }
    return bytes;
}

// A reply as sensors of each layout send it, written out from the byte
// layout of the discovery protocol (not from the parser's offset table):
// header (version, answer code, total size, echoed request code 0x0011),
// then the layout's fields and its zero-terminated name.
std::vector<uint8_t> Reply(Layout aLayout, uint16_t aDeviceType, uint32_t aFlags, const std::string& aName = "unit",
                           uint16_t aPort = 4000, uint16_t aVersionWord = 3)
{
    // Each entry is one header or layout field; the name is copied afterwards at the layout's name
    // offset.
    std::vector<Field> fields;
    size_t size = 0;
    size_t name = 0;
    bool wide = false;
    switch (aLayout) {
    case Layout::A: // version 2; device type 19 or 21
        size = 236;
        name = 168;
        // Header words shared by every layout: version at 0, answer code 0 at 2, total size at 4
        // and the echoed request code at 8. The layout's own fields follow.
        fields = {{0, 2, 2},            {2, 2, 0},      {4, 4, 236},      {8, 2, 0x0011}, {24, 2, aDeviceType},
                  {26, 2, aVersionWord}, {28, 2, aPort}, {232, 4, aFlags}};
        break;
    case Layout::B: // version 1, total 192, engine marker 0xFFFA at 22
        size = 192;
        name = 152;
        fields = {{0, 2, 1},       {2, 2, 0},        {4, 4, 192},     {8, 2, 0x0011},
                  {22, 2, 0xFFFA}, {184, 4, aFlags}, {188, 2, aPort}};
        break;
    case Layout::C: // version 1, total 196; device type 15, 17 or 18
        size = 196;
        name = 122;
        fields = {{0, 2, 1}, {2, 2, 0}, {4, 4, 196}, {8, 2, 0x0011}, {24, 2, aDeviceType}, {188, 4, aFlags},
                  {192, 2, aPort}};
        break;
    case Layout::D: // version 1, total 264; device type 2, 4, 5, 6 or 16; no port field
        size = 264;
        name = 72;
        // Layout D carries its name as UTF-16LE; the others copy the UTF-8 bytes as they stand.
        wide = true;
        fields = {{0, 2, 1}, {2, 2, 0}, {4, 4, 264}, {8, 2, 0x0011}, {48, 2, aDeviceType}, {60, 4, aFlags}};
        break;
    // None builds an empty datagram, since size stays 0 and no field is written.
    case Layout::None:
        break;
    }
    // Zero fill: bytes that no field sets read as 0, and the byte after the name terminates it as
    // long as the name leaves room before the next field.
    std::vector<uint8_t> bytes(size, 0);
    for (const Field& field : fields) {
        Put(bytes, field);
    }
    const std::vector<uint8_t> text = wide ? Utf16(aName) : std::vector<uint8_t>(aName.begin(), aName.end());
    for (size_t i = 0; i < text.size(); ++i) {
        // at() throws when the name runs past the reply. A layout-A name starting at 168 in a
        // 236-byte reply has 68 bytes, and past 64 it already covers the flag word at 232.
        bytes.at(name + i) = text[i];
    }
    return bytes;
}

void Put16(std::vector<uint8_t>& aBytes, size_t aOffset, uint16_t aValue)
{
    Put(aBytes, {aOffset, 2, aValue});
}

} // namespace

TEST(KsDiscoveryReplyTest, RequestIsAnEightByteHeader)
{
    // The request is the header alone: version in bytes 0-1, request code 0x0011 in 2-3 and total
    // size 8 in 4-7, all little-endian. In a reply the code moves to offset 8 and offset 2 holds
    // the answer code.
    EXPECT_EQ(KsDiscoveryReply::BuildRequest(1), (std::vector<uint8_t>{1, 0, 0x11, 0, 8, 0, 0, 0}));
    EXPECT_EQ(KsDiscoveryReply::BuildRequest(2), (std::vector<uint8_t>{2, 0, 0x11, 0, 8, 0, 0, 0}));
}

struct LayoutCase
{
    Layout mLayout;
    uint16_t mDeviceType;
    uint32_t mFlags;
    uint16_t mExpectedDeviceType;
    uint32_t mExpectedPort;
    int mExpectedConnectionType;
    uint32_t mExpectedState;
};

std::string CaseName(const LayoutCase& aCase)
{
    // Turns the layout into its letter by offset from 'A', which holds only while A is 1 and the
    // layouts follow in order. Flags are printed in decimal, so A with 19 and 0x12 is named
    // A_type19_flags18.
    const std::string layout = std::string(1, static_cast<char>('A' + static_cast<int>(aCase.mLayout) - 1));
    return layout + "_type" + std::to_string(aCase.mDeviceType) + "_flags" + std::to_string(aCase.mFlags);
}

class KsDiscoveryReplyLayoutTest : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(KsDiscoveryReplyLayoutTest, EachLayoutGivesItsDescription)
{
    const LayoutCase& c = GetParam();
    const std::vector<uint8_t> bytes = Reply(c.mLayout, c.mDeviceType, c.mFlags, "Front unit");
    // Parse is only checked on a datagram already recognised as the expected layout.
    ASSERT_EQ(KsDiscoveryReply::Recognise(bytes.data(), bytes.size()), c.mLayout);

    // The caller passes in the sender address; the reply itself carries none, so both address
    // getters echo it.
    auto info = KsDiscoveryReply::Parse(bytes.data(), bytes.size(), "127.0.0.9");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetIpAddress(), "127.0.0.9");
    EXPECT_EQ(info->GetAddress(), "127.0.0.9");
    EXPECT_EQ(info->GetDisplayName(), "Front unit");
    EXPECT_EQ(info->GetDeviceType(), c.mExpectedDeviceType);
    EXPECT_EQ(info->GetPort(), c.mExpectedPort);
    EXPECT_EQ(info->GetType(), c.mExpectedConnectionType);
    EXPECT_EQ(info->GetStateCode(), c.mExpectedState);
    // Time-out, transport, buffer size and the empty description are fixed values the parser sets
    // whatever the layout.
    EXPECT_EQ(info->GetTimeout(), 2000u);
    EXPECT_EQ(info->GetTransport(), KsConnectionInfoEthernet::TRANSPORT_TCP);
    EXPECT_EQ(info->GetReceiveBufferSize(), 100000u);
    EXPECT_TRUE(info->GetDescription().empty());
    // Only layout A has a version and reply word in its bytes (offsets 0 and 26); the other
    // layouts leave both at 0.
    if (c.mLayout == Layout::A) {
        EXPECT_EQ(info->GetReplyVersion(), 2);
        EXPECT_EQ(info->GetReplyWord(), 3);
    } else {
        EXPECT_EQ(info->GetReplyVersion(), 0);
        EXPECT_EQ(info->GetReplyWord(), 0);
    }
}

// The expected columns trace the parser's rules. Layout B reports its engine marker 0xFFFA as
// device type and the engine connection type, and layout D, which has no port field, reports
// 48620. The state follows the flag word (0x12 gives 2, 0x14 gives 3, 0x10 gives 1), except that
// layout D with 0 gives 3 while layout C with 0 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KsDiscoveryReplyLayoutTest,
    testing::Values(LayoutCase{Layout::A, 19, 0x12, 19, 4000, CONNECTION_ETHERNET, 2},
                    LayoutCase{Layout::A, 21, 0x14, 21, 4000, CONNECTION_ETHERNET, 3},
                    LayoutCase{Layout::B, 0, 0x10, 0xFFFA, 4000, CONNECTION_ENGINE, 1},
                    LayoutCase{Layout::C, 17, 0x00, 17, 4000, CONNECTION_ETHERNET, 0},
                    LayoutCase{Layout::D, 5, 0x00, 5, 48620, CONNECTION_ETHERNET, 3},
                    LayoutCase{Layout::D, 16, 0x12, 16, 48620, CONNECTION_ETHERNET, 2}),
    [](const testing::TestParamInfo<LayoutCase>& aInfo) { return CaseName(aInfo.param); });

TEST(KsDiscoveryReplyTest, StateCodesFromTheFlagWord)
{
    // 0x16 holds 0x02, 0x04 and 0x10 and still gives 3, so bit 0x04 outweighs the others in these
    // cases; layout D with only 0x04 also gives 3.
    EXPECT_EQ(KsDiscoveryReply::StateCode(Layout::A, 0x16), 3u);
    EXPECT_EQ(KsDiscoveryReply::StateCode(Layout::B, 0x12), 2u);
    EXPECT_EQ(KsDiscoveryReply::StateCode(Layout::C, 0x02), 0u);
    EXPECT_EQ(KsDiscoveryReply::StateCode(Layout::D, 0x10), 1u);
    EXPECT_EQ(KsDiscoveryReply::StateCode(Layout::D, 0x04), 3u);
}

TEST(KsDiscoveryReplyTest, UnusableDatagramsAreIgnored)
{
    const std::vector<uint8_t> good = Reply(Layout::A, 19, 0x10);

    std::vector<std::vector<uint8_t>> bad;
    // Each entry below spoils one check of a good layout-A reply; Recognise must answer None and
    // Parse null for all of them.
    bad.emplace_back(good.begin(), good.begin() + 16); // header only
    bad.push_back(good);
    Put16(bad.back(), 2, 1); // answer code 1
    bad.push_back(good);
    Put16(bad.back(), 8, 0x12); // echoed request code
    bad.push_back(good);
    Put16(bad.back(), 0, 3); // version 3
    bad.push_back(good);
    // Version 2 is accepted only with device type 19 or 21, so 20 is refused.
    Put16(bad.back(), 24, 20); // version 2 with another device type
    // 24 bytes end right before the device type; the cut test below shows that one byte of it, 25
    // bytes in all, is already enough.
    bad.emplace_back(good.begin(), good.begin() + 24); // layout A cut before its device type
    std::vector<uint8_t> layoutB = Reply(Layout::B, 0, 0);
    // Layout B is recognised by its marker, so a marker one step off is refused.
    Put16(layoutB, 22, 0xFFFB);
    bad.push_back(layoutB);
    bad.emplace_back(); // empty

    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(KsDiscoveryReply::Recognise(bad[i].data(), bad[i].size()), Layout::None);
        EXPECT_EQ(KsDiscoveryReply::Parse(bad[i].data(), bad[i].size(), "127.0.0.1"), nullptr);
    }
    // A null buffer is refused even when a length is given.
    EXPECT_EQ(KsDiscoveryReply::Parse(nullptr, 300, "127.0.0.1"), nullptr);
}

// A reply shorter than its layout is read as it arrived: every byte that
// came is used and only the missing bytes of a field read as 0 (a text
// starting past the end is empty). A flag word cut after its first byte
// keeps every bit that the state code uses.
TEST(KsDiscoveryReplyTest, RepliesCutInsideTheirLayout)
{
    struct Case
    {
        const char* mName;
        Layout mLayout;
        uint16_t mDeviceType;
        uint32_t mFlags;
        size_t mSize;
        std::string mDisplayName;
        uint32_t mPort;
        uint32_t mState;
        uint16_t mReplyWord;
    };
    // Full replies: name "Front unit", port 4000 (0x0FA0), reply word 3.
    const Case cases[] = {
        {"A cut inside its flag word", Layout::A, 19, 0x12, 234, "Front unit", 4000, 2, 3},
        {"A cut after the flag word's first byte, bit 0x04", Layout::A, 19, 0x14, 233, "Front unit", 4000, 3, 3},
        {"A cut after the flag word's first byte, bit 0x10", Layout::A, 21, 0x10, 233, "Front unit", 4000, 1, 3},
        {"A cut after its name", Layout::A, 19, 0x12, 200, "Front unit", 4000, 0, 3},
        {"A cut inside its name", Layout::A, 21, 0x12, 172, "Fron", 4000, 0, 3},
        {"A cut before its name", Layout::A, 21, 0x12, 100, "", 4000, 0, 3},
        {"A cut inside its port", Layout::A, 19, 0x12, 29, "", 0xA0, 0, 3},
        {"A cut inside its reply word", Layout::A, 19, 0x12, 27, "", 0, 0, 3},
        {"A cut inside its device type", Layout::A, 19, 0x12, 25, "", 0, 0, 0},
        {"B of 190 bytes", Layout::B, 0, 0x12, 190, "Front unit", 4000, 2, 0},
        {"B cut inside its port", Layout::B, 0, 0x12, 189, "Front unit", 0xA0, 2, 0},
        {"B cut inside its flag word", Layout::B, 0, 0x12, 186, "Front unit", 0, 2, 0},
        {"B cut after the flag word's first byte", Layout::B, 0, 0x14, 185, "Front unit", 0, 3, 0},
        {"C cut inside its port", Layout::C, 17, 0x12, 193, "Front unit", 0xA0, 2, 0},
        {"C cut after the flag word's first byte", Layout::C, 18, 0x10, 189, "Front unit", 0, 1, 0},
        {"C cut before its name", Layout::C, 15, 0x12, 26, "", 0, 0, 0},
        {"D cut inside its name", Layout::D, 5, 0x12, 87, "Front u", 48620, 2, 0},
        {"D cut after the flag word's first byte", Layout::D, 4, 0x10, 61, "", 48620, 1, 0},
        {"D cut before its flag word", Layout::D, 16, 0x12, 60, "", 48620, 3, 0},
        {"D cut after its device type", Layout::D, 2, 0x12, 50, "", 48620, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        std::vector<uint8_t> bytes = Reply(c.mLayout, c.mDeviceType, c.mFlags, "Front unit");
        // Cutting the full reply to mSize drops every field byte from there on. At 29 bytes only
        // the low byte 0xA0 of port 4000 (0x0FA0) remains at 28, so the port reads 0xA0; at 27
        // bytes the reply word keeps its low byte 3.
        bytes.resize(c.mSize);
        ASSERT_EQ(KsDiscoveryReply::Recognise(bytes.data(), bytes.size()), c.mLayout);
        auto info = KsDiscoveryReply::Parse(bytes.data(), bytes.size(), "127.0.0.7");
        ASSERT_NE(info, nullptr);
        // Layout B takes its device type from the marker at 22, which stays inside every cut
        // tested here.
        EXPECT_EQ(info->GetDeviceType(), c.mLayout == Layout::B ? 0xFFFA : c.mDeviceType);
        // Names stop at the cut. Layout A's name at 168 cut at 172 keeps "Fron", and layout D's
        // UTF-16 name at 72 cut at 87 keeps seven whole code units, dropping the odd last byte.
        EXPECT_EQ(info->GetDisplayName(), c.mDisplayName);
        EXPECT_EQ(info->GetPort(), c.mPort);
        // The state comes from whatever flag bytes arrived. Layout A's flag word starts at 232, so
        // 233 bytes keep 0x14 whole and give 3. With no flag byte at all, layout A gives 0 and
        // layout D gives 3.
        EXPECT_EQ(info->GetStateCode(), c.mState);
        EXPECT_EQ(info->GetReplyWord(), c.mReplyWord);
        EXPECT_EQ(info->GetIpAddress(), "127.0.0.7");
    }
}

// A datagram longer than the 1,024-byte receive buffer is read as its first
// 1,024 bytes: a name without terminator ends there.
TEST(KsDiscoveryReplyTest, LongDatagramIsReadAsItsFirst1024Bytes)
{
    // A layout-D reply of 1,100 bytes whose UTF-16 name runs to the end.
    std::vector<uint8_t> bytes = Reply(Layout::D, 6, 0x10, "");
    // resize pads with zeros. The loop then writes 'n' as UTF-16 code units from the name offset
    // 72 up to byte 1099, leaving no terminator.
    bytes.resize(1100);
    for (size_t i = 72; i + 1 < bytes.size(); i += 2) {
        bytes[i] = 'n';
        bytes[i + 1] = 0;
    }
    ASSERT_EQ(KsDiscoveryReply::Recognise(bytes.data(), bytes.size()), Layout::D);
    auto info = KsDiscoveryReply::Parse(bytes.data(), bytes.size(), "127.0.0.8");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDeviceType(), 6u);
    EXPECT_EQ(info->GetPort(), 48620u);
    EXPECT_EQ(info->GetStateCode(), 1u);
    // Only the first 1,024 bytes are read, so the name runs from 72 to 1024: (1024 - 72) / 2 = 476
    // characters.
    EXPECT_EQ(info->GetDisplayName(), std::string((1024 - 72) / 2, 'n'));
}

TEST(KsDiscoveryReplyTest, NamesEndAtTheDatagramEnd)
{
    // A name that fills the rest of the datagram without a terminator.
    std::vector<uint8_t> narrow = Reply(Layout::A, 19, 0x10);
    // Overwrites everything from the name offset 168 to the end, including the flag word at 232,
    // so the name has no terminator anywhere.
    for (size_t i = 168; i < narrow.size(); ++i) {
        narrow[i] = 'x';
    }
    auto info = KsDiscoveryReply::Parse(narrow.data(), narrow.size(), "127.0.0.1");
    ASSERT_NE(info, nullptr);
    // 236 - 168 = 68 characters: the name is bounded only by the datagram's end, not by the next
    // field.
    EXPECT_EQ(info->GetDisplayName(), std::string(narrow.size() - 168, 'x'));

    // A UTF-16 name without terminator and an odd last byte.
    std::vector<uint8_t> wide = Reply(Layout::D, 4, 0);
    // One extra byte makes the length 265, an odd number, so the last code unit is incomplete.
    wide.push_back(0);
    for (size_t i = 72; i + 1 < wide.size(); i += 2) {
        wide[i] = 0xE9; // U+00E9
        wide[i + 1] = 0x00;
    }
    // The lone last byte is not a whole UTF-16 unit and must be dropped.
    wide.back() = 'z';
    info = KsDiscoveryReply::Parse(wide.data(), wide.size(), "127.0.0.1");
    ASSERT_NE(info, nullptr);
    std::string expected;
    // The pairs from 72 up to 262 and 263 number 96, and each U+00E9 gives the two UTF-8 bytes C3
    // A9.
    for (size_t i = 72; i + 2 <= wide.size(); i += 2) {
        expected += "\xC3\xA9";
    }
    EXPECT_EQ(info->GetDisplayName(), expected);
}

TEST(KsDiscoveryReplyTest, UnicodeNameOfLayoutD)
{
    // A round trip through Utf16 and back: the parser must turn layout D's UTF-16LE name into the
    // same UTF-8 text, two-byte characters included.
    const std::vector<uint8_t> bytes = Reply(Layout::D, 2, 0, "Capteur \xC3\xA9t\xC3\xA9");
    auto info = KsDiscoveryReply::Parse(bytes.data(), bytes.size(), "127.0.0.1");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDisplayName(), "Capteur \xC3\xA9t\xC3\xA9");
}
