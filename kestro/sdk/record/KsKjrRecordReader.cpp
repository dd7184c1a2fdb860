#include "record/KsKjrRecordReader.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsJsonParseFlags.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "core/KsTextProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsSensor.h"
#include "record/KsRecordedWrite.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace KestroRecord {

namespace {

using KestroCore::KsProperty;
using Json = rapidjson::Value;

// ParseProperties handles only the sensor and the states; any other value, TARGET_ECHOES included,
// reaches its default and throws std::invalid_argument.
enum Target { TARGET_SENSOR = 1, TARGET_STATES = 2, TARGET_ECHOES = 3 };

// 4098 gives "0x1002".
std::string Hex(uint32_t aValue)
{
    std::ostringstream text;
    text << "0x" << std::hex << aValue;
    return text.str();
}

void Parse(rapidjson::Document& aDocument, const std::string& aLine, const char* aError)
{
    // Parses with an explicit length, so the text is bounded by aLine.size().
    aDocument.Parse<KestroCore::KsJsonParseFlags>(aLine.c_str(), aLine.size());
    if (aDocument.HasParseError()) {
        // The parser's detail follows the reader's own words directly,
        // without a separator: "Error parsing frameInvalid value.".
        throw std::runtime_error(std::string(aError) + rapidjson::GetParseError_En(aDocument.GetParseError()));
    }
}

bool IsInteger(const Json& aValue)
{
    // rapidjson answers true only for JSON integers within the int64 or uint64 range; numbers with
    // a fraction or exponent are not integers here.
    return aValue.IsInt64() || aValue.IsUint64();
}

// The 64-bit pattern of an integer value (signed values two's complement).
uint64_t IntegerBits(const Json& aValue)
{
    // Non-negative values take the unsigned path; -1 gives all 64 bits set.
    return aValue.IsUint64() ? aValue.GetUint64() : static_cast<uint64_t>(aValue.GetInt64());
}

[[noreturn]] void ThrowWrongType(uint32_t aId, const char* aWhat)
{
    throw std::runtime_error("Property " + Hex(aId) + ": " + aWhat);
}

// The member of an object, or null.
const Json* Member(const Json& aObject, const char* aName)
{
    if (!aObject.IsObject()) {
        return nullptr;
    }
    const auto member = aObject.FindMember(aName);
    // A missing member also answers null, so callers treat absent and non-object alike.
    return member != aObject.MemberEnd() ? &member->value : nullptr;
}

// The values of "val": the array's elements, or the scalar alone.
std::vector<const Json*> Values(const Json& aValue)
{
    std::vector<const Json*> values;
    // A scalar "val" acts as a one-element list, while an empty array gives zero values, which
    // become a count of 0.
    if (aValue.IsArray()) {
        values.reserve(aValue.Size());
        for (const Json& value : aValue.GetArray()) {
            values.push_back(&value);
        }
    } else {
        values.push_back(&aValue);
    }
    return values;
}

void CheckSigned(const Json& aEntry, uint32_t aId, bool aSigned)
{
    // An entry without "signed" passes; a "signed" that differs from the property's signedness is
    // a std::logic_error, not the runtime_error of a wrong type.
    if (const Json* isSigned = Member(aEntry, "signed")) {
        if (!isSigned->IsBool()) {
            ThrowWrongType(aId, "\"signed\" is not a boolean.");
        }
        if (isSigned->GetBool() != aSigned) {
            throw std::logic_error("Signed / unsigned property mismatch");
        }
    }
}

uint64_t UnsignedValue(const Json& aValue, uint32_t aId)
{
    // Negative integers and numbers with a fraction are refused.
    if (!aValue.IsUint64()) {
        ThrowWrongType(aId, "a value is not an unsigned integer.");
    }
    return aValue.GetUint64();
}

int64_t SignedValue(const Json& aValue, uint32_t aId)
{
    if (!aValue.IsInt64()) {
        ThrowWrongType(aId, "a value is not a signed integer.");
    }
    return aValue.GetInt64();
}

uint64_t BitsValue(const Json& aValue, uint32_t aId)
{
    if (!IsInteger(aValue)) {
        ThrowWrongType(aId, "a value is not an integer.");
    }
    return IntegerBits(aValue);
}

float FloatValue(const Json& aValue, uint32_t aId)
{
    if (!aValue.IsNumber()) {
        ThrowWrongType(aId, "a value is not a number.");
    }
    const double value = aValue.GetDouble();
    // Finite doubles beyond the float range are refused instead of turning into infinity.
    if (std::fabs(value) > FLT_MAX) {
        ThrowWrongType(aId, "a value is outside the range of a float.");
    }
    return static_cast<float>(value);
}

std::string TextValue(const Json& aValue, uint32_t aId)
{
    if (!aValue.IsString()) {
        ThrowWrongType(aId, "a value is not a string.");
    }
    return std::string(aValue.GetString(), aValue.GetStringLength());
}

const Json& Limits(const Json& aLimits, uint32_t aId)
{
    // Only the first two elements are read; any further ones are ignored.
    if (!aLimits.IsArray() || aLimits.Size() < 2) {
        ThrowWrongType(aId, "\"limits\" is not an array of two numbers.");
    }
    return aLimits;
}

// The storage image of recorded values: each value forced in the
// property's own raw form, without limit checks, but refused when it does
// not fit the element.
class Image
{
public:
    Image(uint32_t aId, size_t aWidth)
        : mId(aId)
        , mWidth(aWidth)
    {
    }

    // aBits in an element of the width, machine byte order.
    void Append(uint64_t aBits)
    {
        // Width 1 with bits 0x100 shifts to 1 and is refused, while 0xFF passes; width 8 is never
        // checked, because shifting by 64 bits is undefined.
        if (mWidth < 8 && (aBits >> (8 * mWidth)) != 0) {
            DoesNotFit();
        }
        const size_t at = mBytes.size();
        mBytes.resize(at + mWidth);
        switch (mWidth) {
        case 1: Store(at, static_cast<uint8_t>(aBits)); break;
        case 2: Store(at, static_cast<uint16_t>(aBits)); break;
        case 4: Store(at, static_cast<uint32_t>(aBits)); break;
        case 8: Store(at, aBits); break;
        // A stride of anything but 1, 2, 4 or 8 ends the whole entry with std::logic_error.
        default: throw std::logic_error("Invalid stride.");
        }
    }

    // A signed value in an element of the width (two's complement).
    void AppendSigned(int64_t aValue)
    {
        if (mWidth < 8) {
            // Width 2 allows -32768 to 32767; -1 is then masked to 0xFFFF, so the unsigned fit
            // check in Append passes.
            const int64_t largest = (int64_t{1} << (8 * mWidth - 1)) - 1;
            if (aValue < -largest - 1 || aValue > largest) {
                DoesNotFit();
            }
            aValue &= static_cast<int64_t>((uint64_t{1} << (8 * mWidth)) - 1);
        }
        Append(static_cast<uint64_t>(aValue));
    }

    // Always 4 bytes holding the float's bit pattern, whatever the stride.
    void AppendFloat(float aValue) { AppendRaw(std::bit_cast<uint32_t>(aValue)); }

    // The raw value of a scaled float: scale x value rounded half away from
    // zero in single precision (as the property rounds), within the range
    // of the property's unit size (4: the 32-bit range, 2^31 standing for
    // its largest value).
    void AppendScaled(float aValue, uint32_t aScale, uint32_t aUnitSize)
    {
        constexpr float twoPow31 = 2147483648.0f;
        // Scale 100 and value 1.234 give 123.4, which becomes 123.9 and truncates to 123; -1.236
        // gives -123.6, then -124.1, which truncates to -124.
        const float scaled = static_cast<float>(aScale) * aValue;
        const float rounded = aValue >= 0.0f ? scaled + 0.5f : scaled - 0.5f;
        // Written as a negation, so NaN fails both comparisons and is refused as well.
        if (!(rounded >= -twoPow31 && rounded <= twoPow31)) {
            DoesNotFit();
        }
        // Exactly 2^31 has no int32 conversion, so it is stored as the largest int32.
        const int32_t raw =
            rounded >= twoPow31 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(rounded);
        if (aUnitSize == 1 || aUnitSize == 2) {
            // Unit size 1 allows -128 to 127 and unit size 2 allows -32768 to 32767; unit size 4
            // needs no check beyond the one above.
            const int32_t largest = aUnitSize == 1 ? 127 : 32767;
            if (raw < -largest - 1 || raw > largest) {
                DoesNotFit();
            }
        }
        AppendRaw(static_cast<uint32_t>(raw));
    }

    const uint8_t* Data() const { return mBytes.data(); }
    uint32_t Width() const { return static_cast<uint32_t>(mWidth); }

private:
    template <typename T>
    void Store(size_t aAt, T aValue)
    {
        // memcpy writes at any byte offset without alignment concerns, in the machine's byte
        // order.
        std::memcpy(mBytes.data() + aAt, &aValue, sizeof aValue);
    }

    // A float element: 4 bytes whatever the unit size.
    void AppendRaw(uint32_t aBits)
    {
        const size_t at = mBytes.size();
        mBytes.resize(at + sizeof aBits);
        Store(at, aBits);
    }

    [[noreturn]] void DoesNotFit() const { ThrowWrongType(mId, "a value does not fit the property's storage."); }

    uint32_t mId;
    size_t mWidth;
    std::vector<uint8_t> mBytes;
};

// Sets recorded limits on a float or integer property whose recorded values
// follow: the property is emptied first, so that the new limits move no
// value (moving one would be an edit, refused for a read-only property).
// Reversed bounds are refused by the property before anything changes.
template <typename Bound, typename Property, typename SetLimits>
void ReplaceLimits(Property& aProperty, Bound aMinimum, Bound aMaximum, SetLimits&& aSetLimits)
{
    // Also covers NaN bounds, since the comparison fails for them; the setter is then called while
    // the property still holds its values.
    if (!(aMinimum <= aMaximum)) {
        aSetLimits(aProperty, aMinimum, aMaximum);
    }
    aProperty.SetCount(0);
    aSetLimits(aProperty, aMinimum, aMaximum);
}

// One entry of a "prop" or "states" list as the kinds below read it: the
// entry (for its "enum", "limits" and "signed"), its property id and its
// values.
struct RecordedEntry
{
    // Holds a reference into the parsed document, so an entry must not outlive that document.
    const Json& mEntry;
    uint32_t mId;
    std::vector<const Json*> mValues;
};

// The kinds' writers. Each runs under the property's mutex with its signals
// off (KsRecordedWrite) and forces the values: stored as recorded, without
// limit checks, but a value that does not fit the property's storage is
// refused before anything is stored. Limits and enumeration pairs of the
// entry are set before the values.

void ApplyBitField(KsProperty& aProperty, const RecordedEntry& aEntry)
{
    // Every value goes into the image first, so a value that does not fit throws before the
    // property changes.
    Image image(aEntry.mId, aProperty.Stride());
    for (const Json* value : aEntry.mValues) {
        image.Append(BitsValue(*value, aEntry.mId));
    }
    aProperty.ForceRawStorage(image.Data(), aEntry.mValues.size(), image.Width());
}

void ApplyBool(KestroCore::KsBoolProperty& aProperty, const RecordedEntry& aEntry)
{
    const size_t count = aEntry.mValues.size();
    // IsTrue holds only for the JSON literal true; 1 or "true" is stored as false.
    aProperty.SetCount(count);
    for (size_t i = 0; i < count; ++i) {
        aProperty.ForceValue(i, aEntry.mValues[i]->IsTrue());
    }
}

void ApplyEnum(KestroCore::KsEnumProperty& aProperty, const RecordedEntry& aEntry)
{
    const uint32_t id = aEntry.mId;
    if (const Json* pairs = Member(aEntry.mEntry, "enum")) {
        if (!pairs->IsObject()) {
            ThrowWrongType(id, "\"enum\" is not an object.");
        }
        // A pair the list holds already is not added again: the start line
        // is applied twice when the record opens and once more at every
        // move to its start, and a change line may repeat the pairs.
        std::vector<KestroCore::KsEnumProperty::EnumPair> held = aProperty.GetEnumPairs();
        // Pairs are compared by both value and name: {3,"On"} already held is skipped, while
        // {3,"Alt"} is still added.
        for (const auto& pair : pairs->GetObject()) {
            KestroCore::KsEnumProperty::EnumPair entry(UnsignedValue(pair.value, id),
                                                       std::string(pair.name.GetString(), pair.name.GetStringLength()));
            if (std::find(held.begin(), held.end(), entry) != held.end()) {
                continue;
            }
            aProperty.AddEnumPair(entry.first, entry.second);
            held.push_back(std::move(entry));
        }
    }
    // A property that stores values gets the recorded numbers as they are; otherwise each number
    // becomes the index of its enumeration pair.
    const bool storesValue = aProperty.GetStoreValueUnlocked();
    const std::vector<KestroCore::KsEnumProperty::EnumPair> known =
        storesValue ? std::vector<KestroCore::KsEnumProperty::EnumPair>() : aProperty.GetEnumPairs();
    Image image(id, aProperty.Stride());
    for (const Json* value : aEntry.mValues) {
        const uint64_t number = UnsignedValue(*value, id);
        if (storesValue) {
            image.Append(number);
            continue;
        }
        // Stored as the position of the value's last pair: a value without a
        // pair has no storage.
        const auto found = std::find_if(known.rbegin(), known.rend(),
                                        [number](const auto& aPair) { return aPair.first == number; });
        if (found == known.rend()) {
            ThrowWrongType(id, "a value has no enumeration pair to store its position.");
        }
        image.Append(static_cast<uint64_t>(std::distance(known.begin(), found.base()) - 1));
    }
    aProperty.ForceRawStorage(image.Data(), aEntry.mValues.size(), image.Width());
}

void ApplyFloat(KestroCore::KsFloatProperty& aProperty, const RecordedEntry& aEntry)
{
    const uint32_t id = aEntry.mId;
    const uint32_t scale = aProperty.GetScaleUnlocked();
    Image image(id, aProperty.Stride());
    for (const Json* value : aEntry.mValues) {
        const float number = FloatValue(*value, id);
        // A scale of 0 stores the float's bits; any other scale stores the rounded integer.
        if (scale == 0) {
            image.AppendFloat(number);
        } else {
            image.AppendScaled(number, scale, aProperty.UnitSizeUnlocked());
        }
    }
    // The limits are replaced only after every value has converted, so a bad value leaves the old
    // limits in place.
    if (const Json* limits = Member(aEntry.mEntry, "limits")) {
        const Json& pair = Limits(*limits, id);
        ReplaceLimits(aProperty, FloatValue(pair[0], id), FloatValue(pair[1], id),
                      [](auto& aTarget, float aMinimum, float aMaximum) { aTarget.SetLimits(aMinimum, aMaximum); });
    }
    aProperty.ForceRawStorage(image.Data(), aEntry.mValues.size(), image.Width());
}

void ApplyInteger(KestroCore::KsIntegerProperty& aProperty, const RecordedEntry& aEntry)
{
    const uint32_t id = aEntry.mId;
    const bool isSigned = aProperty.Signed();
    // The signedness check runs before any value is read.
    CheckSigned(aEntry.mEntry, id, isSigned);
    Image image(id, aProperty.Stride());
    for (const Json* value : aEntry.mValues) {
        if (isSigned) {
            image.AppendSigned(SignedValue(*value, id));
        } else {
            image.Append(UnsignedValue(*value, id));
        }
    }
    if (const Json* limits = Member(aEntry.mEntry, "limits")) {
        const Json& pair = Limits(*limits, id);
        if (isSigned) {
            ReplaceLimits(aProperty, SignedValue(pair[0], id), SignedValue(pair[1], id),
                          [](auto& aTarget, int64_t aMinimum, int64_t aMaximum) { aTarget.SetLimits(aMinimum, aMaximum); });
        } else {
            ReplaceLimits(aProperty, UnsignedValue(pair[0], id), UnsignedValue(pair[1], id),
                          [](auto& aTarget, uint64_t aMinimum, uint64_t aMaximum) {
                              aTarget.SetLimitsUnsigned(aMinimum, aMaximum);
                          });
        }
    }
    aProperty.ForceRawStorage(image.Data(), aEntry.mValues.size(), image.Width());
}

void ApplyText(KestroCore::KsTextProperty& aProperty, const RecordedEntry& aEntry)
{
    const size_t count = aEntry.mValues.size();
    // The count is set first, so each index written below exists.
    aProperty.SetCount(count);
    for (size_t i = 0; i < count; ++i) {
        aProperty.ForceValue(i, TextValue(*aEntry.mValues[i], aEntry.mId));
    }
}

void ApplyBuffer(KsProperty& aProperty, const RecordedEntry& aEntry)
{
    const size_t count = aEntry.mValues.size();
    // The stride is read before SetCount, because the first value can change it for an open
    // buffer.
    const bool noStride = aProperty.Stride() == 0;
    aProperty.SetCount(count);
    for (size_t i = 0; i < count; ++i) {
        aProperty.ForceStringValue(i, TextValue(*aEntry.mValues[i], aEntry.mId));
        if (i == 0 && noStride) {
            // An open buffer took its size from the first value.
            aProperty.SetCount(count);
        }
    }
}

// One entry of a "prop" or "states" list into its property, marked clean
// afterwards; observers hear of changed limits, pairs and values once the
// property's lock is released (KsRecordedWrite).
void ApplyEntry(KsProperty& aProperty, const Json& aEntry, uint32_t aId, const Json& aValue)
{
    const RecordedEntry entry{aEntry, aId, Values(aValue)};
    // Every kind below runs inside this lambda under the property's lock.
    KsRecordedWrite::Run(aProperty, [&] {
        switch (aProperty.GetTypeUnlocked()) {
        case KsProperty::TYPE_BITFIELD:
            ApplyBitField(aProperty, entry);
            break;
        case KsProperty::TYPE_BOOL:
            ApplyBool(static_cast<KestroCore::KsBoolProperty&>(aProperty), entry);
            break;
        case KsProperty::TYPE_ENUM:
            ApplyEnum(static_cast<KestroCore::KsEnumProperty&>(aProperty), entry);
            break;
        case KsProperty::TYPE_FLOAT:
            ApplyFloat(static_cast<KestroCore::KsFloatProperty&>(aProperty), entry);
            break;
        case KsProperty::TYPE_INTEGER:
            ApplyInteger(static_cast<KestroCore::KsIntegerProperty&>(aProperty), entry);
            break;
        case KsProperty::TYPE_TEXT:
            ApplyText(static_cast<KestroCore::KsTextProperty&>(aProperty), entry);
            break;
        case KsProperty::TYPE_BUFFER:
            ApplyBuffer(aProperty, entry);
            break;
        default:
            // An unknown type throws before SetClean, so the property keeps its state.
            throw std::logic_error("Unsupported property type");
        }
        // Reached only when every value was stored.
        aProperty.SetClean();
    });
}

// The property list of an entry list: each entry with "id" and "val".
template <typename F>
void ForEachEntry(const Json& aList, F&& aApply)
{
    for (const Json& entry : aList.GetArray()) {
        // Member() answers null for an entry that is not an object: such an
        // entry, like one without "id" or "val", is passed over.
        const Json* id = Member(entry, "id");
        const Json* value = Member(entry, "val");
        if (id == nullptr || value == nullptr) {
            continue;
        }
        // Negative ids and ids above 32 bits stop the whole list; entries before it have already
        // been applied.
        if (!id->IsUint()) {
            throw std::runtime_error("A property id is not an unsigned 32-bit integer.");
        }
        aApply(entry, id->GetUint(), *value);
    }
}

void ParseProperties(KestroDevice::KsSensor& aSensor, const rapidjson::Document& aLine, int aTarget)
{
    const Json* list = nullptr;
    KestroCore::KsPropertiesContainer* properties = nullptr;
    switch (aTarget) {
    case TARGET_SENSOR:
        list = Member(aLine, "prop");
        if (list == nullptr || !list->IsArray()) {
            throw std::runtime_error("Record line is not a properties line.");
        }
        properties = aSensor.GetProperties();
        break;
    case TARGET_STATES: {
        const Json* frame = Member(aLine, "frame");
        list = frame != nullptr ? Member(*frame, "states") : nullptr;
        if (list == nullptr || !list->IsArray()) {
            throw std::runtime_error("Could not read states properties.");
        }
        properties = &aSensor.GetResultStates()->GetProperties();
        break;
    }
    default:
        throw std::invalid_argument("Invalid property container");
    }
    ForEachEntry(*list, [&](const Json& aEntry, uint32_t aId, const Json& aValue) {
        // Ids that the container does not know are skipped without error.
        KsProperty* property = properties->FindProperty(aId);
        if (property != nullptr) {
            ApplyEntry(*property, aEntry, aId, aValue);
        }
    });
}

void ParseEchoProperties(KestroDevice::KsSensor& aSensor, const rapidjson::Document& aLine)
{
    const Json* frame = Member(aLine, "frame");
    const Json* list = frame != nullptr ? Member(*frame, "echoes_prop") : nullptr;
    if (list == nullptr || !list->IsArray()) {
        throw std::runtime_error("Could not read echoes properties.");
    }
    KestroConnection::KsResultEchoes* echoes = aSensor.GetResultEchoes();
    // Echo properties are written to buffer side 0 only.
    KestroCore::KsPropertiesContainer* properties = echoes->GetBuffer()->GetProperties(0);
    ForEachEntry(*list, [&](const Json& aEntry, uint32_t aId, const Json& aValue) {
        KsProperty* property = properties->FindProperty(aId);
        if (property == nullptr) {
            return;
        }
        const std::vector<const Json*> values = Values(aValue);
        const uint32_t type = property->GetType();
        const bool isSigned = type == KsProperty::TYPE_INTEGER && property->SignedLocked();
        if (type == KsProperty::TYPE_INTEGER) {
            CheckSigned(aEntry, aId, isSigned);
        }
        // Types beyond TYPE_BUFFER are refused before SetPropertyCount changes anything.
        if (type > KsProperty::TYPE_BUFFER) {
            throw std::logic_error("Unsupported property type");
        }
        // The count follows the number of recorded values, so a shorter list shrinks the property.
        echoes->SetPropertyCount(aId, static_cast<uint32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) {
            const Json& value = *values[i];
            boost::any any;
            switch (type) {
            case KsProperty::TYPE_BITFIELD:
                any = BitsValue(value, aId);
                break;
            case KsProperty::TYPE_ENUM:
                any = UnsignedValue(value, aId);
                break;
            case KsProperty::TYPE_BOOL:
                any = value.IsTrue();
                break;
            case KsProperty::TYPE_FLOAT:
                any = FloatValue(value, aId);
                break;
            case KsProperty::TYPE_INTEGER:
                if (isSigned) {
                    any = SignedValue(value, aId);
                } else {
                    any = UnsignedValue(value, aId);
                }
                break;
            default:
                // Text and buffer values both arrive here as strings.
                any = TextValue(value, aId);
                break;
            }
            echoes->SetPropertyValue(aId, i, any);
        }
    });
}

// A raw integer from a scaled echo value; the value must lie in the
// integer's range (a double outside it has no integer conversion).
int64_t Truncated(double aValue, double aLow, double aHigh, const char* aWhat)
{
    // Open bounds: for the distance, -2147483648.9 truncates toward zero to -2147483648 and
    // 2147483647.9 to 2147483647, so exactly the values whose truncation fits an int32 pass, and
    // NaN fails.
    if (!(aValue > aLow && aValue < aHigh)) {
        throw std::runtime_error(std::string("Echo ") + aWhat + " outside the range of its raw value.");
    }
    return static_cast<int64_t>(aValue);
}

void ParseEchoes(KestroDevice::KsSensor& aSensor, const Json& aEchoes, uint32_t aTimestamp)
{
    if (!aEchoes.IsArray()) {
        throw std::runtime_error("The frame's \"echoes\" is not an array.");
    }
    KestroConnection::KsResultEchoes* echoes = aSensor.GetResultEchoes();
    KestroConnection::EchoBuffer& side = echoes->GetEchoes(0);
    const size_t count = aEchoes.Size();
    // Checked before the timestamp or the count change.
    if (count > side.Capacity()) {
        throw std::runtime_error("The frame holds " + std::to_string(count) + " echoes, more than the " +
                                 std::to_string(side.Capacity()) + " echo records.");
    }
    // A ts of 0 or a missing ts keeps the echoes' previous timestamp.
    if (aTimestamp != 0) {
        echoes->SetTimestamp(aTimestamp);
    }
    // Scales are read once for the whole frame; a recorded distance d is stored as d ×
    // distanceScale truncated.
    const double distanceScale = echoes->GetDistanceScale();
    const double amplitudeScale = echoes->GetAmplitudeScale();
    echoes->SetEchoCount(static_cast<uint32_t>(count));
    std::span<KestroConnection::KsEcho> records = side.Records();
    for (size_t i = 0; i < count; ++i) {
        const Json& echo = aEchoes[static_cast<rapidjson::SizeType>(i)];
        // The elements are channel, distance, amplitude, flags, x, y, z and timestamp; any beyond
        // the eighth are ignored.
        if (!echo.IsArray() || echo.Size() < 8) {
            throw std::runtime_error("Echo " + std::to_string(i) + " is not an array of eight values.");
        }
        if (!IsInteger(echo[0]) || !echo[1].IsNumber() || !echo[2].IsNumber() || !IsInteger(echo[3]) ||
            !echo[4].IsNumber() || !echo[5].IsNumber() || !echo[6].IsNumber() || !IsInteger(echo[7])) {
            throw std::runtime_error("Echo " + std::to_string(i) + " holds a value of the wrong type.");
        }
        KestroConnection::KsEcho& record = records[i];
        // The record is reset, so fields not set below take their defaults instead of the previous
        // frame's values.
        record = KestroConnection::KsEcho{};
        // Channel and flags keep only the low 16 bits of their integers.
        record.mChannelIndex = static_cast<uint16_t>(IntegerBits(echo[0]));
        record.mDistance = static_cast<int32_t>(
            Truncated(echo[1].GetDouble() * distanceScale, -2147483649.0, 2147483648.0, "distance"));
        // The amplitude is checked against the int64 range and then kept in 32 bits.
        record.mAmplitude = static_cast<uint32_t>(
            Truncated(echo[2].GetDouble() * amplitudeScale, -9223372036854775808.0 - 1.0, 9223372036854775808.0,
                      "amplitude"));
        record.mFlags = static_cast<uint16_t>(IntegerBits(echo[3]));
        for (int axis = 0; axis < 3; ++axis) {
            const double value = echo[4 + axis].GetDouble();
            if (std::fabs(value) > FLT_MAX) {
                throw std::runtime_error("Echo " + std::to_string(i) + " coordinate outside the range of a float.");
            }
            (axis == 0 ? record.mX : axis == 1 ? record.mY : record.mZ) = static_cast<float>(value);
        }
        record.mTimestamp = IntegerBits(echo[7]);
    }
    // Cartesian values are computed from the complete records before Swap publishes the side.
    aSensor.ComputeCartesianEchoes();
    echoes->Swap();
}

void ParseFrame(KestroDevice::KsSensor& aSensor, const std::string& aLine)
{
    rapidjson::Document line;
    Parse(line, aLine, "Error parsing frame");
    const Json* frame = Member(line, "frame");
    if (frame == nullptr || !frame->IsObject()) {
        throw std::runtime_error("Record line is not a frame.");
    }
    uint32_t timestamp = 0;
    // "ts" keeps its low 32 bits, so a timestamp of 0 in those bits counts as absent.
    if (const Json* ts = Member(*frame, "ts")) {
        if (!IsInteger(*ts)) {
            throw std::runtime_error("The frame's \"ts\" is not an integer.");
        }
        timestamp = static_cast<uint32_t>(IntegerBits(*ts));
    }
    // States, echo properties and echoes are each optional and are applied in this order.
    if (Member(*frame, "states") != nullptr) {
        if (timestamp != 0) {
            aSensor.GetResultStates()->SetTimestamp(timestamp);
        }
        ParseProperties(aSensor, line, TARGET_STATES);
    }
    if (Member(*frame, "echoes_prop") != nullptr) {
        ParseEchoProperties(aSensor, line);
    }
    if (const Json* echoes = Member(*frame, "echoes")) {
        ParseEchoes(aSensor, *echoes, timestamp);
    }
}

bool IsFrameLine(const std::string& aLine)
{
    // Matches when characters 2 to 6 spell "frame", as a compact {"frame" opening gives; callers
    // check the length first, because compare throws for a start past the end.
    return aLine.compare(2, 5, "frame") == 0;
}

} // namespace

KsKjrRecordReader::KsKjrRecordReader(const std::string& aPath)
{
    // The file stays open for the reader's lifetime; every later step seeks within it.
    mFile.open(aPath, std::ios::in | std::ios::binary);
    if (!mFile.is_open()) {
        throw std::logic_error("Could not open file - Error code: " + std::to_string(errno));
    }
    std::string line;
    uint64_t offset = 0;
    // Entry i is the byte offset of line i, and the last entry lies one past the final line; each
    // line counts its newline.
    mLineOffsets.push_back(0);
    while (std::getline(mFile, line)) {
        // The index of the current line is mLineOffsets.size() - 1, so only lines from index 2 on
        // can count as frames, and the header and start line never do.
        if (mLineOffsets.size() > 2 && line.size() >= 7 && IsFrameLine(line)) {
            mFrameLines.push_back(static_cast<uint32_t>(mLineOffsets.size() - 1));
        }
        offset += line.size() + 1;
        mLineOffsets.push_back(offset);
    }
    const size_t lines = mLineOffsets.size() - 1;
    if (lines < 2) {
        throw std::logic_error("Record is too short.");
    }
    // Lines other than the header and start line, capped at the int32 maximum; 12 lines give 10.
    mRecordSize = static_cast<int32_t>(std::min<size_t>(lines - 2, std::numeric_limits<int32_t>::max()));
    // The indexing loop ended at end of file, and SeekLine clears that state before rewinding to
    // the header.
    SeekLine(0);
    std::getline(mFile, line);
    mLineCount = 1;
    const Header header = ParseHeader(line);
    mDeviceType = header.mDeviceType;
    mProtocolKind = header.mProtocolKind;
    mRecordTimestamp = header.mTimestamp;
}

KsKjrRecordReader::~KsKjrRecordReader() = default;

KsKjrRecordReader::Header KsKjrRecordReader::ParseHeader(const std::string& aLine)
{
    rapidjson::Document line;
    Parse(line, aLine, "Error parsing header");
    const Json* header = Member(line, "header");
    if (header == nullptr) {
        throw std::runtime_error("First line of the file is not the header");
    }
    const Json* version = Member(*header, "prot_version");
    // Only the integer 1 is accepted; 1.0 or "1" is refused.
    if (version == nullptr || !version->IsInt64() || version->GetInt64() != 1) {
        throw std::runtime_error("Invalid kjr protocol version");
    }
    // A missing member reads as 0; one that is present must be a non-negative integer.
    const auto unsignedMember = [&](const char* aName) -> uint64_t {
        const Json* member = Member(*header, aName);
        if (member == nullptr) {
            return 0;
        }
        if (!member->IsUint64()) {
            throw std::runtime_error(std::string("Header member \"") + aName + "\" is not an unsigned integer.");
        }
        return member->GetUint64();
    };
    Header result;
    // Device type and protocol keep their low 32 bits.
    result.mDeviceType = static_cast<uint32_t>(unsignedMember("devicetype"));
    result.mProtocolKind = static_cast<uint32_t>(unsignedMember("protocol"));
    result.mTimestamp = unsignedMember("timestamp");
    return result;
}

uint32_t KsKjrRecordReader::GetSensorTypeId(const std::string& aPath)
{
    // Reads only the first line, without building the line index.
    std::ifstream file(aPath, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        throw std::logic_error("Could not open file - Error code: " + std::to_string(errno));
    }
    std::string line;
    if (!std::getline(file, line)) {
        throw std::runtime_error("Cannot read first line of the file");
    }
    return ParseHeader(line).mDeviceType;
}

KestroDevice::KsSensor* KsKjrRecordReader::NewSensor()
{
    return KestroDevice::KsDeviceFactory::CreateDevice(mDeviceType, mProtocolKind);
}

KestroDevice::KsSensor* KsKjrRecordReader::CreateSensor()
{
    // The order matters: the start properties need the sensor, and the first frame needs the start
    // properties.
    BuildSensor();
    ReadStartProperties();
    ReadNext();
    return mSensor.get();
}

void KsKjrRecordReader::ReadStartProperties()
{
    RunStep([this] {
        SeekLine(1);
        // The header and the start line count as read, which makes the position 0.
        mLineCount = 2;
        std::string text;
        if (!std::getline(mFile, text)) {
            throw std::runtime_error("Record line is not a properties line.");
        }
        rapidjson::Document line;
        Parse(line, text, "Error parsing properties");
        // The start line is applied twice, with UpdateConstants in between; ApplyEnum skips pairs
        // it already holds, so the second pass does not duplicate them.
        ParseProperties(*mSensor, line, TARGET_SENSOR);
        mSensor->UpdateConstants();
        ParseProperties(*mSensor, line, TARGET_SENSOR);
        SizeResults();
    });
}

void KsKjrRecordReader::SeekLine(uint32_t aLineIndex)
{
    // clear resets the end-of-file and fail bits so that seekg and later reads work again.
    mFile.clear();
    mFile.seekg(static_cast<std::streamoff>(mLineOffsets[aLineIndex]));
}

void KsKjrRecordReader::ReadNext()
{
    RunStep([this] { ReadStep(); });
}

void KsKjrRecordReader::ReadStep()
{
    // Property-change lines are applied until a frame line has been read.
    for (;;) {
        std::string text;
        if (!std::getline(mFile, text)) {
            // End of file ends the record without changing mLineCount.
            throw EndOfRecord();
        }
        // An empty line, or one of a single character such as a lone '\r', counts as the end.
        if (text.size() < 2) {
            // An empty line ends the record; the reader stays before it.
            SeekLine(mLineCount);
            throw EndOfRecord();
        }
        // Counted before the line is parsed, so a line that fails to parse still advances the
        // position.
        ++mLineCount;
        if (text.size() >= 7 && IsFrameLine(text)) {
            ParseFrame(*mSensor, text);
            return;
        }
        rapidjson::Document line;
        Parse(line, text, "Error parsing properties");
        ParseProperties(*mSensor, line, TARGET_SENSOR);
    }
}

void KsKjrRecordReader::MoveTo(uint32_t aPosition)
{
    // aPosition may equal mRecordSize: with 12 lines, position 10 seeks index 11, the last line.
    if (int64_t{aPosition} > int64_t{mRecordSize}) {
        throw std::out_of_range("Requested frame larger than record size");
    }
    // Line p + 2 (index p + 1) is read next; position 0 re-applies the start
    // properties on the way to the first frame.
    SeekLine(aPosition + 1);
    // One frame line read after this gives mLineCount aPosition + 2, so GetCurrentPosition answers
    // aPosition whenever the frame line comes next.
    mLineCount = aPosition + 1;
    ReadNext();
}

void KsKjrRecordReader::ReadPrevious()
{
    const int32_t position = GetCurrentPosition();
    if (position <= 0) {
        // position - 1 wraps to a value above mRecordSize, so MoveTo throws std::out_of_range.
        MoveTo(static_cast<uint32_t>(position - 1));
        return;
    }
    // The frame line before the line read last (index mLineCount - 1).
    const auto next = std::lower_bound(mFrameLines.begin(), mFrameLines.end(), mLineCount - 1);
    // No frame line comes before the last one read, so the reader just steps back one position.
    if (next == mFrameLines.begin()) {
        MoveTo(static_cast<uint32_t>(position - 1));
        return;
    }
    // Frame line index k is position k - 1.
    MoveTo(*(next - 1) - 1);
}

int32_t KsKjrRecordReader::GetCurrentPosition()
{
    // After the header, the start line and one frame line, mLineCount is 3 and the position is 1.
    return static_cast<int32_t>(mLineCount) - 2;
}

} // namespace KestroRecord
