/*
 * Tests KsBufferProperty, whose elements are byte blocks of one size. A size of 0 is left open and
 * fixed by the first value written. Values arrive as byte vectors, raw pointers, hexadecimal text,
 * boost::any or raw storage of several elements, and SetBufferAtOffset writes across the whole
 * storage. Two tables drive the hex parser and the offset bounds. Other tests cover size limits,
 * the editable flag and Force variants, emissions, and backup, Restore and Clone. Writes shorter
 * than an element keep the bytes past their end, and refused writes leave storage unchanged.
 */
#include "core/KsBufferProperty.h"

#include "ExceptionText.h"
#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsBufferProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalCounter;

namespace {

constexpr uint32_t kId = 0xBF;
using Bytes = std::vector<uint8_t>;

// Uses the info category and device id 0x55. aSize 0 leaves the size open for the first value.
KsBufferProperty MakeBuffer(uint32_t aSize, uint32_t aFeatures = KsProperty::F_EDITABLE)
{
    return KsBufferProperty(KsProperty::CAT_INFO, aFeatures, kId, 0x55, aSize, "Calibration block");
}

// Hexadecimal text on a 2-byte buffer holding 11 22: (text) -> bytes or
// refusal (bytes unchanged).
struct HexCase
{
    const char* text;
    Bytes expected;
    const char* error;
};

// Short text overwrites only the leading bytes, so "00" keeps 0x22 and empty text keeps both. More
// text than the two bytes hold is refused as too long.
const HexCase kHexCases[] = {
    {"0AFF", {0x0A, 0xFF}, ""},
    {"0aff", {0x0A, 0xFF}, ""},
    {"00", {0x00, 0x22}, ""},
    {"", {0x11, 0x22}, ""},
    {"0AF", {0x0A, 0x22}, ""},  // odd last character checked, not stored
    {" A00", {0x0A, 0x00}, ""}, // leading blank of a pair skipped
    {"0G", {0x11, 0x22}, "Could not convert hex string to uint8_t values (error 0 ) Property id: 0xbf"},
    {"G0", {0x11, 0x22}, "Could not convert hex string to uint8_t values (error 22 ) Property id: 0xbf"},
    {"-1", {0x11, 0x22}, "Could not convert hex string to uint8_t values (error 22 ) Property id: 0xbf"},
    {"0x", {0x11, 0x22}, "Could not convert hex string to uint8_t values (error 0 ) Property id: 0xbf"},
    {"0A0", {0x11, 0x22}, "Could not convert hex string to uint8_t values (error 0 ) Property id: 0xbf"},
    {"0AFF00", {0x11, 0x22}, "String too long. Verify property size. Property id: 0xbf"},
};

// SetBufferAtOffset on two 4-byte elements: (offset, size) -> storage or refusal.
struct OffsetCase
{
    const char* name;
    uint32_t offset;
    uint32_t size;
    Bytes expected;
    const char* error;
};

// Storage of the two 4-byte elements that SetCount(2) creates. Refused rows must leave it
// unchanged.
const Bytes kBlank(8, 0x00);
// Nine bytes, one more than the 8-byte storage, so the "whole plus one" row has a source to read.
const Bytes kSource = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// Offsets count across the whole storage, so offset 2 with size 4 spans both elements. An end
// exactly at 8 is allowed.
const OffsetCase kOffsetCases[] = {
    {"start", 0, 2, {1, 2, 0, 0, 0, 0, 0, 0}, ""},
    {"across elements", 2, 4, {0, 0, 1, 2, 3, 4, 0, 0}, ""},
    {"up to the end", 4, 4, {0, 0, 0, 0, 1, 2, 3, 4}, ""},
    {"nothing at the end", 8, 0, kBlank, ""},
    {"one past the end", 5, 4, kBlank, "Offset and size is over the property size. Property id: 0xbf"},
    {"whole plus one", 0, 9, kBlank, "Offset and size is over the property size. Property id: 0xbf"},
    {"offset past the end", 9, 0, kBlank, "Offset is over the property size. Property id: 0xbf"},
    {"wrapping sum", 8, std::numeric_limits<uint32_t>::max(), kBlank,
     "Offset and size is over the property size. Property id: 0xbf"},
    {"huge offset", std::numeric_limits<uint32_t>::max(), 2, kBlank,
     "Offset is over the property size. Property id: 0xbf"},
};

} // namespace

TEST(KsBufferProperty, SetValueKeepsTheTailAndRefusesLargeValues)
{
    KsBufferProperty property = MakeBuffer(16);
    EXPECT_EQ(property.Size(), 16u);
    EXPECT_EQ(property.GetType(), KsProperty::TYPE_BUFFER);
    property.SetValue(0, Bytes(16, 0xAA));
    // Ten bytes on a 16-byte element overwrite the first 10 and keep the last six 0xAA bytes.
    property.SetValue(0, Bytes(10, 0x01));
    Bytes expected(16, 0xAA);
    std::fill(expected.begin(), expected.begin() + 10, 0x01);
    EXPECT_EQ(property.ValueVector(0), expected);
    EXPECT_EQ(std::memcmp(property.Value(0), expected.data(), 16), 0);

    // 17 bytes, index 1 and a null pointer with size 1 are each refused, and the element keeps its
    // bytes.
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, Bytes(17, 0x02)); }),
              "Buffer too large. Verify property size. Property id: 0xbf");
    EXPECT_EQ(MessageOf([&] { property.SetValue(1, Bytes(1, 0x02)); }),
              "Index not valid, verify property count. Property id: 0xbf");
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, nullptr, 1); }), "Null buffer pointer. Property id: 0xbf");
    EXPECT_EQ(property.ValueVector(0), expected);
}

TEST(KsBufferProperty, OpenSizeIsTakenFromTheFirstValue)
{
    KsBufferProperty property = MakeBuffer(0);
    EXPECT_EQ(property.Size(), 0u);
    // With no element, reading text reports a bad index.
    EXPECT_EQ(MessageOf([&] { (void)property.GetStringValue(0); }),
              "Index not valid, verify property count. Property id: 0xbf");
    // Resize is allowed only while no element exists.
    property.Resize(3); // still empty: allowed
    property.Resize(0);
    // The first 5-byte value fixes Size and UnitSize at 5, after which 6 bytes are too large.
    property.SetValue(0, Bytes{1, 2, 3, 4, 5});
    EXPECT_EQ(property.Size(), 5u);
    EXPECT_EQ(property.UnitSize(), 5u);
    EXPECT_EQ(MessageOf([&] { property.Resize(8); }),
              "Cannot resize buffer if its not empy. Property id: 0xbf");
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, Bytes(6, 0)); }),
              "Buffer too large. Verify property size. Property id: 0xbf");

    KsBufferProperty text = MakeBuffer(0);
    text.SetStringValue(0, "A1B2C3");
    EXPECT_EQ(text.Size(), 3u);
    EXPECT_EQ(text.GetStringValue(0), "A1B2C3");

    KsBufferProperty raw = MakeBuffer(0);
    const uint8_t source[] = {1, 2, 3, 4, 5, 6};
    // Element size 2 fixes the size at 2, giving elements {1,2}, {3,4} and {5,6}, so element 2
    // reads "0506".
    raw.SetRawStorage(source, 3, 2);
    EXPECT_EQ(raw.Size(), 2u);
    EXPECT_EQ(raw.Count(), 3u);
    EXPECT_EQ(raw.GetStringValue(2), "0506");
}

TEST(KsBufferProperty, HexTextTable)
{
    for (const HexCase& row : kHexCases) {
        SCOPED_TRACE(row.text);
        KsBufferProperty property = MakeBuffer(2);
        property.SetValue(0, Bytes{0x11, 0x22});
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        // Every accepted row emits once, empty text included, and every refused row emits nothing.
        EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, row.text); }), row.error);
        EXPECT_EQ(property.ValueVector(0), row.expected);
        EXPECT_EQ(counter.valueChanged, std::string(row.error).empty() ? 1 : 0);
    }
}

TEST(KsBufferProperty, HexTextIsUpperCaseInStorageOrder)
{
    KsBufferProperty property = MakeBuffer(4);
    property.SetValue(0, Bytes{0x0A, 0xFF, 0x00, 0x7b});
    // Two upper-case digits per byte in storage order, so 0x7b appears as "7B".
    EXPECT_EQ(property.GetStringValue(0), "0AFF007B");
    EXPECT_EQ(MessageOf([&] { (void)MakeBuffer(4).GetStringValue(0); }),
              "Index not valid, verify property count. Property id: 0xbf");
    KsBufferProperty sized = MakeBuffer(4);
    sized.SetCount(1);
    // After SetCount(1) without a value, reading gives the not-initialized message instead of the
    // index one.
    EXPECT_EQ(MessageOf([&] { (void)sized.GetStringValue(0); }),
              "Property not initialized. Set a value first. ID:0xbf");
    EXPECT_EQ(MessageOf([&] { sized.SetStringValue(1, "00"); }),
              "Index not valid, verify property count. Property id: 0xbf");
}

TEST(KsBufferProperty, SetBufferAtOffsetTable)
{
    for (const OffsetCase& row : kOffsetCases) {
        SCOPED_TRACE(row.name);
        KsBufferProperty property = MakeBuffer(4);
        property.SetCount(2);
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        EXPECT_EQ(MessageOf([&] { property.SetBufferAtOffset(kSource.data(), row.offset, row.size); }), row.error);
        EXPECT_EQ(property.GetStorage(), row.expected);
        // SetBufferAtOffset emits no VALUE_CHANGED in any row, accepted or refused.
        EXPECT_EQ(counter.valueChanged, 0);
    }
}

TEST(KsBufferProperty, SetBufferAtOffsetOnOneElement)
{
    KsBufferProperty property = MakeBuffer(16, 0);
    property.ForceValue(0, Bytes(16, 0).data(), 16);
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    // With features 0 even an in-range SetBufferAtOffset is refused, while ForceBufferAtOffset
    // writes.
    EXPECT_EQ(MessageOf([&] { property.SetBufferAtOffset(bytes, 12, 4); }), "Property is not editable. Id: 0xbf");
    // 14 + 4 passes the 16-byte element, so the bounds check refuses it.
    EXPECT_EQ(MessageOf([&] { property.ForceBufferAtOffset(bytes, 14, 4); }),
              "Offset and size is over the property size. Property id: 0xbf");
    property.ForceBufferAtOffset(bytes, 12, 4);
    // Bytes 12 to 15 hold the four given bytes, and the first twelve stay zero.
    EXPECT_EQ(property.GetStringValue(0), "000000000000000000000000DEADBEEF");
    EXPECT_EQ(MessageOf([&] { property.SetBufferAtOffset(bytes, 0, 1); }), "Property is not editable. Id: 0xbf");
}

// SetRawStorage: (buffer size, count, element size) -> count and storage.
TEST(KsBufferProperty, RawStorageTable)
{
    const struct
    {
        const char* name;
        uint32_t bufferSize;
        size_t count;
        uint32_t elementSize;
        const char* error;
    } cases[] = {
        {"padded elements", 8, 300, 4, ""},
        {"equal size", 4, 3, 4, ""},
        {"single byte elements", 3, 2, 1, ""},
        {"no elements", 8, 0, 4, ""},
        {"too large", 8, 2, 9, "Buffer too large. Verify property size. Property id: 0xbf"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The source is filled with i*7+1 truncated to a byte, so neighbouring elements differ.
        // For 300 four-byte elements the values wrap past 255.
        Bytes source(row.count * row.elementSize);
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        KsBufferProperty property = MakeBuffer(row.bufferSize);
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        EXPECT_EQ(MessageOf([&] { property.SetRawStorage(source.data(), row.count, row.elementSize); }), row.error);
        // A refused call creates no element and emits nothing.
        if (*row.error != '\0') {
            EXPECT_EQ(property.Count(), 0u);
            EXPECT_EQ(counter.valueChanged, 0);
            continue;
        }
        // An accepted call emits once, even with zero elements.
        EXPECT_EQ(counter.valueChanged, 1);
        ASSERT_EQ(property.Count(), row.count);
        for (size_t i = 0; i < row.count; ++i) {
            // Each element is its slice of the source followed by zeros up to the buffer size,
            // e.g. 1, 8, 15, 22 and four zeros for element 0 of the padded row.
            Bytes expected(row.bufferSize, 0);
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(i * row.elementSize), row.elementSize,
                        expected.begin());
            EXPECT_EQ(property.ValueVector(i), expected) << i;
        }
    }
}

TEST(KsBufferProperty, EmitsOnEverySetAndChecksEditFlag)
{
    KsBufferProperty property = MakeBuffer(2, 0);
    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    const uint8_t raw[] = {1, 2};
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, raw, 2); }), "Property is not editable. Id: 0xbf");
    EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, "0102"); }), "Property is not editable. Id: 0xbf");
    EXPECT_EQ(MessageOf([&] { property.SetRawStorage(raw, 1, 2); }), "Property is not editable. Id: 0xbf");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(Bytes{1})); }),
              "Property is not editable. Id: 0xbf");
    // The four Set paths all throw without emitting.
    EXPECT_EQ(counter.valueChanged, 0);

    property.ForceValueLocked(0, raw, 2);
    property.ForceValue(0, raw, 2);
    property.ForceStringValue(0, "0102");
    property.ForceRawStorageLocked(raw, 1, 2);
    // Each Force path emits once, although all four write the same bytes.
    EXPECT_EQ(counter.valueChanged, 4);
    EXPECT_EQ(property.ValueVector(0), (Bytes{1, 2}));
}

TEST(KsBufferProperty, AnyValueTypes)
{
    KsBufferProperty property = MakeBuffer(2);
    property.SetAnyValue(0, boost::any(Bytes{0x31, 0x32}));
    EXPECT_EQ(property.ValueVector(0), (Bytes{0x31, 0x32}));
    // A string or const char* in the any is parsed as hex, so "1234" stores 0x12 0x34 and not the
    // characters' codes.
    property.SetAnyValue(0, boost::any(std::string("0AFF"))); // hexadecimal, not raw bytes
    EXPECT_EQ(property.ValueVector(0), (Bytes{0x0A, 0xFF}));
    property.SetAnyValue(0, boost::any(static_cast<const char*>("1234")));
    EXPECT_EQ(property.ValueVector(0), (Bytes{0x12, 0x34}));
    // An int is a type error, and a null char pointer is refused; both leave the last value.
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(12)); }), "Invalid value type");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(static_cast<const char*>(nullptr))); }),
              "Null string pointer. Property id: 0xbf");
    EXPECT_EQ(property.ValueVector(0), (Bytes{0x12, 0x34}));
}

TEST(KsBufferProperty, ModifiedCleanRestoreBackupAndClone)
{
    KsBufferProperty property = MakeBuffer(3);
    property.SetValueLocked(0, Bytes{1, 2, 3});
    // SetCleanLocked saves {1,2,3} as the backup. The 1-byte write {9} keeps the tail, giving
    // {9,2,3}.
    property.SetCleanLocked();
    property.SetValue(0, Bytes{9});
    EXPECT_TRUE(property.IsModifiedLocked());
    EXPECT_EQ(property.BackupValueVector(0), (Bytes{1, 2, 3}));
    EXPECT_EQ(MessageOf([&] { (void)property.BackupValueVector(1); }),
              "Index not valid, verify property count. Property id: 0xbf");

    // The clone keeps both value and backup. Restoring the original later leaves the copy at
    // {9,2,3}, so the storage is not shared.
    const std::unique_ptr<KsProperty> clone(property.Clone());
    auto* copy = dynamic_cast<KsBufferProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ValueVector(0), (Bytes{9, 2, 3}));
    EXPECT_EQ(copy->BackupValueVector(0), (Bytes{1, 2, 3}));
    EXPECT_EQ(copy->Size(), 3u);

    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    property.Restore();
    // The second Restore adds no emission once the value is back at the backup, so the count stays
    // 1.
    property.Restore();
    EXPECT_EQ(counter.valueChanged, 1);
    EXPECT_EQ(property.ValueVector(0), (Bytes{1, 2, 3}));
    EXPECT_EQ(copy->ValueVector(0), (Bytes{9, 2, 3}));
}
