/*
 * Table-driven tests for a text property. It stores fixed-size, zero-padded elements in ASCII,
 * UTF-8 or UTF-16, and converts between that storage and narrow or UTF-16 strings. CheckRow drives
 * both input tables: it seeds an element, applies a setter, and then checks either the exact error
 * with unchanged bytes, or the stored bytes and both read-backs. The remaining tests cover refused
 * narrow reads of UTF-16, per-element indexing, VALUE_CHANGED emission, the editable and
 * initialised checks with their Force bypasses, raw device copies, boost::any input, and modified,
 * clean, restore and clone behaviour.
 */
#include "core/KsTextProperty.h"

#include "connection/TxException.h"

#include "ExceptionText.h"
#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroCore::KsTextProperty;
using KestroTest::MessageOf;
using KestroTest::SignalCounter;

namespace {

// Every property here uses this id, so each refusal message ends with it in lowercase hex, as
// kTooLong shows.
constexpr uint32_t kId = 0x7E57;
constexpr const char* kTooLong = "Input string is too long. Property id: 0x7e57";

// The element is aSize bytes in aEncoding. Features default to F_EDITABLE so the plain setters are
// allowed; ChecksInitializedAndEditFlag passes 0 to get the refusals.
KsTextProperty MakeText(uint32_t aSize, uint32_t aEncoding, uint32_t aFeatures = KsProperty::F_EDITABLE)
{
    return KsTextProperty(KsProperty::CAT_INFO, aFeatures, kId, 0x30, aSize, aEncoding, "Serial number");
}

// Lays the UTF-16 code units out in host byte order in a zero-filled buffer of aSize bytes, which
// is how a UTF-16 element is expected to store them. aUnits must fit in aSize.
std::vector<uint8_t> Units(const std::u16string& aUnits, size_t aSize)
{
    std::vector<uint8_t> bytes(aSize, 0);
    std::memcpy(bytes.data(), aUnits.data(), aUnits.size() * sizeof(char16_t));
    return bytes;
}

// Zero-pads narrow bytes to the element size, the layout expected for ASCII and UTF-8 elements.
std::vector<uint8_t> Padded(const std::string& aBytes, size_t aSize)
{
    std::vector<uint8_t> bytes(aSize, 0);
    std::memcpy(bytes.data(), aBytes.data(), aBytes.size());
    return bytes;
}

// Narrow input: what the element holds afterwards, read back as text.
struct NarrowCase
{
    const char* name;
    uint32_t encoding;
    uint32_t size;
    std::string input;
    std::vector<uint8_t> storage; // empty when refused
    std::string text;             // GetStringValue
    std::u16string wide;          // WideValue
    // Exact exception text, or empty when the write must succeed.
    const char* error;
};

// Limits count stored bytes. Nine ASCII characters overflow 8 bytes, the five bytes of
// "h\xC3\xA9ll" overflow 4, and "ABCDE" in UTF-16 needs 10 bytes. Four UTF-8 bytes fit exactly
// even when the last one starts an unfinished sequence, which WideValue reads back as U+FFFD.
// Narrow input to UTF-16 widens each byte as a signed char, so 0xE9 becomes 0xFFE9. A 7-byte
// element holds three units and keeps its last byte zero.
const NarrowCase kNarrowCases[] = {
    {"ascii full", KsTextProperty::ENCODING_ASCII, 8, "ABCDEFGH", Padded("ABCDEFGH", 8), "ABCDEFGH", u"ABCDEFGH", ""},
    {"ascii short", KsTextProperty::ENCODING_ASCII, 8, "AB", Padded("AB", 8), "AB", u"AB", ""},
    {"ascii empty", KsTextProperty::ENCODING_ASCII, 8, "", Padded("", 8), "", u"", ""},
    {"ascii too long", KsTextProperty::ENCODING_ASCII, 8, "ABCDEFGHI", {}, "", u"", kTooLong},
    {"utf8 non-ascii", KsTextProperty::ENCODING_UTF8, 8, "h\xC3\xA9llo", Padded("h\xC3\xA9llo", 8),
     "h\xC3\xA9llo", u"h\u00E9llo", ""},
    {"utf8 bytes counted", KsTextProperty::ENCODING_UTF8, 4, "\xE6\x97\xA5\xE6", Padded("\xE6\x97\xA5\xE6", 4),
     "\xE6\x97\xA5\xE6", u"\u65E5\uFFFD", ""},
    {"utf8 too long", KsTextProperty::ENCODING_UTF8, 4, "h\xC3\xA9ll", {}, "", u"", kTooLong},
    {"utf16 full", KsTextProperty::ENCODING_UTF16, 8, "ABCD", Units(u"ABCD", 8), "ABCD", u"ABCD", ""},
    {"utf16 high byte sign-extended", KsTextProperty::ENCODING_UTF16, 8, "A\xE9", Units(u"A\uFFE9", 8), "A\xE9",
     u"A\uFFE9", ""},
    {"utf16 too long", KsTextProperty::ENCODING_UTF16, 8, "ABCDE", {}, "", u"", kTooLong},
    {"utf16 odd size", KsTextProperty::ENCODING_UTF16, 7, "ABC", Padded(std::string("A\0B\0C\0", 6), 7), "ABC",
     u"ABC", ""},
};

// Wide input.
struct WideCase
{
    const char* name;
    uint32_t encoding;
    uint32_t size;
    std::u16string input;
    std::vector<uint8_t> storage; // empty when refused
    std::string text;
    std::u16string wide;
    const char* error;
};

// Wide input to ASCII keeps only each unit's low byte, so U+0141 becomes 0x41, and the stored 0xE9
// reads back wide as U+FFFD. GetStringValue on UTF-16 also yields one low byte per unit. U+65E5
// U+672C gives "\xE5\x2C", and the surrogate pair D83D DE00 gives 0x3D 0x00. UTF-8 rows check the
// encoded length: two 3-byte characters fit in 6 bytes but not in 5.
const WideCase kWideCases[] = {
    {"ascii cuts to low bytes", KsTextProperty::ENCODING_ASCII, 8, u"h\u00E9\u0141", Padded("h\xE9\x41", 8),
     "h\xE9\x41", u"h\uFFFDA", ""},
    {"ascii too long", KsTextProperty::ENCODING_ASCII, 2, u"abc", {}, "", u"", kTooLong},
    {"utf16 copies units", KsTextProperty::ENCODING_UTF16, 8, u"\u65E5\u672C", Units(u"\u65E5\u672C", 8),
     "\xE5\x2C", u"\u65E5\u672C", ""},
    {"utf16 surrogate pair", KsTextProperty::ENCODING_UTF16, 4, u"\U0001F600", Units(u"\U0001F600", 4),
     std::string("\x3D\x00", 2), u"\U0001F600", ""},
    {"utf16 too long", KsTextProperty::ENCODING_UTF16, 8, u"ABCDE", {}, "", u"", kTooLong},
    {"utf8 encodes", KsTextProperty::ENCODING_UTF8, 6, u"\u65E5\u672C", Padded("\xE6\x97\xA5\xE6\x9C\xAC", 6),
     "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C", ""},
    {"utf8 byte length checked", KsTextProperty::ENCODING_UTF8, 5, u"\u65E5\u672C", {}, "", u"", kTooLong},
};

// One row of a table: the element starts as aStart, then aSet writes the
// row's input. A refusal leaves the bytes as they were; otherwise the element
// holds the row's bytes and reads back as its texts.
template <typename Row, typename Text, typename Set>
void CheckRow(const Row& aRow, const Text& aStart, Set&& aSet)
{
    SCOPED_TRACE(aRow.name);
    KsTextProperty property = MakeText(aRow.size, aRow.encoding);
    // Seeding with "Z" first marks the element initialised and gives a refused write non-zero
    // bytes to leave in place, so the comparison with before means something.
    property.SetValue(0, aStart);
    const std::vector<uint8_t> before = property.GetStorage();
    // Success rows expect an empty message, so MessageOf must yield empty text when aSet returns
    // normally.
    const std::string error = MessageOf([&] { aSet(property, aRow.input); });
    EXPECT_EQ(error, aRow.error);
    if (aRow.storage.empty()) {
        EXPECT_EQ(property.GetStorage(), before);
        return;
    }
    EXPECT_EQ(property.GetStorage(), aRow.storage);
    EXPECT_EQ(property.GetStringValue(0), aRow.text);
    EXPECT_EQ(property.WideValue(0), aRow.wide);
}

} // namespace

TEST(KsTextProperty, NarrowTable)
{
    for (const NarrowCase& row : kNarrowCases) {
        // Narrow rows go through SetStringValue, while the wide table uses the u16string SetValue
        // overload.
        CheckRow(row, std::string("Z"),
                 [](KsTextProperty& aProperty, const std::string& aInput) { aProperty.SetStringValue(0, aInput); });
    }
}

TEST(KsTextProperty, WideTable)
{
    for (const WideCase& row : kWideCases) {
        CheckRow(row, std::u16string(u"Z"),
                 [](KsTextProperty& aProperty, const std::u16string& aInput) { aProperty.SetValue(0, aInput); });
    }
}

TEST(KsTextProperty, NarrowValueOfUtf16IsRefused)
{
    KsTextProperty property = MakeText(8, KsTextProperty::ENCODING_UTF16);
    property.SetValue(0, std::string("AB"));
    // Value on a UTF-16 element is refused because it would return narrow text, yet
    // GetStringValueLocked still gives the low-byte narrowing "AB".
    EXPECT_THROW((void)property.Value(0), KestroException::TxException);
    EXPECT_EQ(MessageOf([&] { (void)property.ValueLocked(0); }), "Can not return string on UTF16 text property.");
    EXPECT_EQ(property.GetStringValueLocked(0), "AB");
}

TEST(KsTextProperty, ShorterTextReplacesLongerOne)
{
    KsTextProperty property = MakeText(8, KsTextProperty::ENCODING_ASCII);
    property.SetValue(0, std::string("ABCD"));
    property.SetValue(0, std::string("XY"));
    // Writing "XY" after "ABCD" must zero the old tail; otherwise the storage would still hold
    // "CD" behind the new text.
    EXPECT_EQ(property.Value(0), "XY");
    EXPECT_EQ(property.GetStorage(), Padded("XY", 8));
}

TEST(KsTextProperty, SecondElementLeavesFirstUnchanged)
{
    KsTextProperty property = MakeText(8, KsTextProperty::ENCODING_UTF16);
    // With two 8-byte elements, element 1 starts at byte 8. Writing four units there must not
    // touch element 0, and index 2 is out of range for a count of 2.
    property.SetCount(2);
    property.SetValue(0, std::u16string(u"ab"));
    property.SetValue(1, std::u16string(u"WXYZ"));
    EXPECT_EQ(property.WideValue(0), u"ab");
    EXPECT_EQ(property.WideValue(1), u"WXYZ");
    EXPECT_EQ(MessageOf([&] { property.SetValue(2, std::string("A")); }),
              "Index not valid, verify property count. Property id: 0x7e57");
}

TEST(KsTextProperty, EmitsOnEverySetMarkedInitialized)
{
    KsTextProperty property = MakeText(8, KsTextProperty::ENCODING_ASCII);
    // A receiver that reads the first value from its callback gets it.
    class Reader : public KsObject
    {
    public:
        void Callback(KsObject* aSender, SIGNALS /*aSignal*/, void* /*aExtraData*/) override
        {
            texts.push_back(static_cast<KsTextProperty*>(aSender)->Value(0));
        }
        std::vector<std::string> texts;
    } reader;
    property.ConnectSignal(&reader, KsObject::VALUE_CHANGED);
    property.SetValue(0, std::string("abc"));
    property.SetValue(0, std::string("abc"));
    property.SetStringValue(0, "d");
    // Reading Value inside the callback shows that the new text is stored before VALUE_CHANGED is
    // emitted. Three entries show that writing an identical value still emits.
    EXPECT_EQ(reader.texts, (std::vector<std::string>{"abc", "abc", "d"}));
    property.DisconnectSignal(&reader, KsObject::VALUE_CHANGED);
}

TEST(KsTextProperty, ChecksInitializedAndEditFlag)
{
    // With features 0, both reads fail with the not-initialised text before any value is set.
    // Every plain setter, including SetRawStorage, is refused on the edit flag.
    KsTextProperty property = MakeText(8, KsTextProperty::ENCODING_UTF8, 0);
    EXPECT_EQ(MessageOf([&] { (void)property.GetStringValue(0); }),
              "Property not initialized. Set a value first. ID:0x7e57");
    EXPECT_EQ(MessageOf([&] { (void)property.WideValue(0); }),
              "Property not initialized. Set a value first. ID:0x7e57");
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, std::string("a")); }), "Property is not editable. Id: 0x7e57");
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, std::u16string(u"a")); }),
              "Property is not editable. Id: 0x7e57");
    EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, "a"); }), "Property is not editable. Id: 0x7e57");
    const uint8_t raw[8] = {'r', 'a', 'w'};
    EXPECT_EQ(MessageOf([&] { property.SetRawStorage(raw, 1, 8); }), "Property is not editable. Id: 0x7e57");

    property.ForceValue(0, std::string("a"));
    property.ForceValueLocked(0, std::u16string(u"\u00E9"));
    EXPECT_EQ(property.Value(0), "\xC3\xA9");
    property.ForceStringValueLocked(0, "b");
    EXPECT_EQ(property.ValueLocked(0), "b");
    // ForceRawStorage copies one 8-byte element, so "raw" with its zero padding becomes the value.
    // A Force call does not make later plain setters allowed.
    property.ForceRawStorage(raw, 1, 8);
    EXPECT_EQ(property.Value(0), "raw");
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, std::string("a")); }), "Property is not editable. Id: 0x7e57");
}

// Raw device bytes: (encoding, stride, source, count, element size) ->
// resulting elements or the refusal.
struct RawCase
{
    const char* name;
    uint32_t encoding;
    uint32_t size;
    std::string source;
    size_t count;
    uint32_t elementSize;
    std::vector<std::string> texts; // GetStringValue per element
    int emits;
    const char* error;
};

// When elementSize equals the property size, the source is copied stride by stride into count
// elements. An elementSize of 1 turns the count bytes into one text, widened for UTF-16. A smaller
// elementSize stores count separate pieces with one emit each, so "abcdWXYZ" in 4-byte pieces
// gives "abcd" and "WXYZ". A piece too big once stored (5 bytes become 10 in UTF-16) or a 1-byte
// UTF-16 element is refused with no emit and a count of 0.
const RawCase kRawCases[] = {
    {"stride copy", KsTextProperty::ENCODING_ASCII, 4, std::string("ab\0\0cdef", 8), 2, 4, {"ab", "cdef"}, 1, ""},
    {"byte run is one text", KsTextProperty::ENCODING_ASCII, 8, "ABC", 3, 1, {"ABC"}, 1, ""},
    {"byte run into utf16", KsTextProperty::ENCODING_UTF16, 8, "ABC", 3, 1, {"ABC"}, 1, ""},
    {"utf16 stride copy", KsTextProperty::ENCODING_UTF16, 4, std::string("A\0B\0C\0\0\0", 8), 2, 4, {"AB", "C"}, 1,
     ""},
    {"narrow pieces", KsTextProperty::ENCODING_ASCII, 8, "abcdWXYZ", 2, 4, {"abcd", "WXYZ"}, 2, ""},
    {"utf16 pieces", KsTextProperty::ENCODING_UTF16, 8, "abcdWXYZ", 2, 4, {"abcd", "WXYZ"}, 2, ""},
    {"byte run too long", KsTextProperty::ENCODING_ASCII, 4, "ABCDE", 5, 1, {}, 0,
     "Property storage size is too small."},
    {"utf16 pieces too long", KsTextProperty::ENCODING_UTF16, 8, "abcdeWXYZV", 2, 5, {}, 0,
     "Property storage size is too small."},
    {"utf16 single byte element", KsTextProperty::ENCODING_UTF16, 1, "A", 1, 1, {}, 0,
     "Property storage size is too small."},
};

TEST(KsTextProperty, RawStorageTable)
{
    for (const RawCase& row : kRawCases) {
        SCOPED_TRACE(row.name);
        KsTextProperty property = MakeText(row.size, row.encoding);
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        const std::string error = MessageOf([&] {
            property.SetRawStorage(reinterpret_cast<const uint8_t*>(row.source.data()), row.count, row.elementSize);
        });
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(counter.valueChanged, row.emits);
        // ASSERT ends the test at the first count mismatch, so GetStringValue is never called on
        // an element that does not exist.
        ASSERT_EQ(property.Count(), row.texts.size());
        for (size_t i = 0; i < row.texts.size(); ++i) {
            EXPECT_EQ(property.GetStringValue(i), row.texts[i]);
        }
    }
}

TEST(KsTextProperty, AnyValueTypes)
{
    KsTextProperty property = MakeText(8, KsTextProperty::ENCODING_UTF8);
    // SetAnyValue accepts std::string, const char* and std::u16string, the last converted to
    // UTF-8. Any other type or a null pointer throws and keeps the previous value.
    property.SetAnyValue(0, boost::any(std::string("one")));
    EXPECT_EQ(property.Value(0), "one");
    property.SetAnyValue(0, boost::any(static_cast<const char*>("two")));
    EXPECT_EQ(property.Value(0), "two");
    property.SetAnyValue(0, boost::any(std::u16string(u"dr\u00E9i")));
    EXPECT_EQ(property.Value(0), "dr\xC3\xA9i");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(3)); }), "Invalid value type");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(static_cast<const char*>(nullptr))); }),
              "Null string pointer. Property id: 0x7e57");
    EXPECT_EQ(property.Value(0), "dr\xC3\xA9i");
}

TEST(KsTextProperty, ModifiedCleanRestoreAndClone)
{
    KsTextProperty property = MakeText(6, KsTextProperty::ENCODING_UTF16);
    property.SetValue(0, std::u16string(u"abc"));
    // SetClean records "abc" as the clean value, so the later "x" marks the property modified.
    property.SetClean();
    property.SetValue(0, std::u16string(u"x"));
    EXPECT_TRUE(property.IsModified());

    // The clone copies the encoding, the value and the modified flag, and it is independent:
    // restoring the original later leaves the copy at "x".
    const std::unique_ptr<KsProperty> clone(property.Clone());
    auto* copy = dynamic_cast<KsTextProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetEncoding(), KsTextProperty::ENCODING_UTF16);
    EXPECT_EQ(copy->WideValue(0), u"x");
    EXPECT_TRUE(copy->IsModified());

    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    // The second Restore finds nothing modified, so only one VALUE_CHANGED is counted.
    property.Restore();
    property.Restore();
    EXPECT_EQ(counter.valueChanged, 1);
    EXPECT_EQ(property.WideValue(0), u"abc");
    EXPECT_EQ(copy->WideValue(0), u"x");
}
