/*
 * Converts the debug dock's command lists to and from JSON text with rapidjson and to and from an
 * array in QSettings. FromJson parses the bytes, requires "Commands" and turns each element into a
 * DebugCommand through CommandFromJson, throwing std::runtime_error through Refuse when a required
 * key is missing or an address is unusable. Lists::Append sorts each loaded command into the read
 * or write list, and both writers emit the read list first, so a save and a load keep each list's
 * order. Load and Save use the same keys.
 */
#include "ui/views/DebugCommandFile.h"

#include "core/KsJsonParseFlags.h"

#include <QSettings>
#include <QVariant>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using JsonValue = rapidjson::Value;

// The largest integer a JSON number written as a double still holds exactly.
constexpr double kLargestExactDouble = 9007199254740992.0;

// The key closes the message, so the caller can tell which field refused the file.
[[noreturn]] void Refuse(const char* aKey)
{
    throw std::runtime_error(std::string("Invalid json when fetching ") + aKey);
}

const JsonValue* Member(const JsonValue& aObject, const char* aKey)
{
    // Non-objects are treated like objects without the key, so Required refuses them by the key's
    // name.
    if (!aObject.IsObject())
        return nullptr;
    const auto found = aObject.FindMember(aKey);
    return found == aObject.MemberEnd() ? nullptr : &found->value;
}

const JsonValue& Required(const JsonValue& aObject, const char* aKey)
{
    const JsonValue* value = Member(aObject, aKey);
    if (value == nullptr)
        Refuse(aKey);
    return *value;
}

// A 32-bit integer, signed or unsigned; 0 for anything else (another type,
// a fraction, a number outside 32 bits).
uint32_t Integer32(const JsonValue& aValue)
{
    // Negative integers wrap: -1 becomes 0xFFFFFFFF, which the uint8_t casts in CommandFromJson
    // turn into 255, the value of sUnset.
    if (aValue.IsInt())
        return static_cast<uint32_t>(aValue.GetInt());
    if (aValue.IsUint())
        return aValue.GetUint();
    if (aValue.IsDouble()) {
        const double number = aValue.GetDouble();
        // A whole double in range, such as 3.0, gives 3; 3.5 gives 0, and -1.0 goes through
        // int64_t to 0xFFFFFFFF like the integer -1.
        if (std::floor(number) == number && number >= -2147483648.0 && number <= 4294967295.0)
            return static_cast<uint32_t>(static_cast<int64_t>(number));
    }
    return 0;
}

QString Text(const JsonValue& aValue)
{
    if (!aValue.IsString())
        return QString();
    return QString::fromUtf8(aValue.GetString(), static_cast<qsizetype>(aValue.GetStringLength()));
}

// An address is a whole unsigned 64-bit number: a negative, fractional or
// larger number, or another type, refuses the file rather than targeting
// another address.
uint64_t Address(const JsonValue& aValue)
{
    // rapidjson stores a negative integer as neither Uint64 nor double, so -5 is refused, while
    // 1e3, parsed as a double, gives 1000.
    if (aValue.IsUint64())
        return aValue.GetUint64();
    if (aValue.IsDouble()) {
        const double number = aValue.GetDouble();
        // Up to 2^53 every whole double is exact, so no rounded value is turned into a
        // neighbouring address.
        if (std::floor(number) == number && number >= 0.0 && number <= kLargestExactDouble)
            return static_cast<uint64_t>(number);
    }
    Refuse("Address");
}

DebugCommand CommandFromJson(const JsonValue& aObject)
{
    DebugCommand command;
    command.mName = Text(Required(aObject, "Name"));
    const JsonValue* read = Member(aObject, "Read");
    // "Read" alone is optional: a command without it loads as a write.
    command.mRead = static_cast<uint8_t>(read == nullptr ? 0 : Integer32(*read));
    // Only the low 8 bits are kept: a memory type of 257 becomes 1.
    command.mMemoryType = static_cast<uint8_t>(Integer32(Required(aObject, "MemoryType")));
    command.mAddress = Address(Required(aObject, "Address"));
    command.mLength = Integer32(Required(aObject, "Length"));
    command.mValues = Text(Required(aObject, "Values"));
    command.mOptions = static_cast<uint8_t>(Integer32(Required(aObject, "Options")));
    return command;
}

template <typename Writer>
void WriteCommand(Writer& aWriter, const DebugCommand& aCommand)
{
    const QByteArray name = aCommand.mName.toUtf8();
    const QByteArray values = aCommand.mValues.toUtf8();
    aWriter.StartObject();
    aWriter.Key("Address");
    aWriter.Uint64(aCommand.mAddress);
    aWriter.Key("Length");
    aWriter.Uint(aCommand.mLength);
    aWriter.Key("MemoryType");
    aWriter.Uint(aCommand.mMemoryType);
    aWriter.Key("Name");
    aWriter.String(name.constData(), static_cast<rapidjson::SizeType>(name.size()));
    aWriter.Key("Options");
    aWriter.Uint(aCommand.mOptions);
    aWriter.Key("Read");
    // mRead is written as stored, so sUnset goes out as 255 and comes back in the write list.
    aWriter.Uint(aCommand.mRead);
    aWriter.Key("Values");
    aWriter.String(values.constData(), static_cast<rapidjson::SizeType>(values.size()));
    aWriter.EndObject();
}

} // namespace

void DebugCommandFile::Lists::Append(const DebugCommand& aCommand)
{
    (aCommand.mRead == 1 ? mRead : mWrite).push_back(aCommand);
}

DebugCommandFile::Lists DebugCommandFile::FromJson(const QByteArray& aBytes)
{
    rapidjson::Document document;
    // kParseValidateEncodingFlag makes invalid UTF-8 a parse error, which is refused under the key
    // "Commands".
    document.Parse<KestroCore::KsJsonParseFlags | rapidjson::kParseValidateEncodingFlag>(
        aBytes.constData(), static_cast<size_t>(aBytes.size()));
    if (document.HasParseError())
        Refuse("Commands");
    const JsonValue& commands = Required(document, "Commands");

    Lists lists;
    // A "Commands" value that is not an array gives two empty lists instead of an error.
    if (!commands.IsArray())
        return lists;
    // Non-object elements become an empty object, so Required throws for "Name": a "Commands"
    // array holding 1 fails with "Invalid json when fetching Name".
    static const JsonValue sEmptyObject(rapidjson::kObjectType);
    for (const JsonValue& element : commands.GetArray())
        lists.Append(CommandFromJson(element.IsObject() ? element : sEmptyObject));
    return lists;
}

QByteArray DebugCommandFile::ToJson(const Lists& aLists)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    writer.Key("Commands");
    writer.StartArray();
    for (const DebugCommand& command : aLists.mRead)
        WriteCommand(writer, command);
    for (const DebugCommand& command : aLists.mWrite)
        WriteCommand(writer, command);
    writer.EndArray();
    writer.EndObject();
    QByteArray bytes(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
    bytes.append('\n');
    return bytes;
}

DebugCommandFile::Lists DebugCommandFile::Load(QSettings& aSettings)
{
    Lists lists;
    aSettings.beginGroup(QLatin1String(sSettingsGroup));
    // A missing array gives count 0 and empty lists.
    const int count = aSettings.beginReadArray(QLatin1String(sSettingsArray));
    for (int i = 0; i < count; ++i) {
        aSettings.setArrayIndex(i);
        // Absent keys fall back to a default-constructed command's fields, so a missing memory
        // type reads as sUnset and a missing length as 0.
        const DebugCommand defaults;
        DebugCommand command;
        command.mName = aSettings.value(QStringLiteral("mName"), defaults.mName).toString();
        // mRead is read as a boolean and comes back as 1 or 0, matching what Save writes.
        command.mRead = aSettings.value(QStringLiteral("mRead"), false).toBool() ? 1 : 0;
        command.mMemoryType =
            static_cast<uint8_t>(aSettings.value(QStringLiteral("mMemoryType"), defaults.mMemoryType).toUInt());
        // Older entries hold the low 32 bits only; they read the same way.
        command.mAddress = aSettings.value(QStringLiteral("mAddress"), qulonglong(0)).toULongLong();
        command.mLength = aSettings.value(QStringLiteral("mLength"), defaults.mLength).toUInt();
        command.mValues = aSettings.value(QStringLiteral("mValues"), defaults.mValues).toString();
        command.mOptions = static_cast<uint8_t>(aSettings.value(QStringLiteral("mOptions"), 0).toUInt());
        lists.Append(command);
    }
    aSettings.endArray();
    aSettings.endGroup();
    return lists;
}

void DebugCommandFile::Save(QSettings& aSettings, const Lists& aLists)
{
    aSettings.beginGroup(QLatin1String(sSettingsGroup));
    // Removing the old array first drops entries beyond the new count, which beginWriteArray alone
    // would leave behind.
    aSettings.remove(QLatin1String(sSettingsArray));
    aSettings.beginWriteArray(QLatin1String(sSettingsArray),
                              static_cast<int>(aLists.mRead.size() + aLists.mWrite.size()));
    int index = 0;
    for (const std::vector<DebugCommand>* list : {&aLists.mRead, &aLists.mWrite}) {
        for (const DebugCommand& command : *list) {
            aSettings.setArrayIndex(index++);
            aSettings.setValue(QStringLiteral("mName"), command.mName);
            aSettings.setValue(QStringLiteral("mRead"), static_cast<int>(command.mRead == 1 ? 1 : 0));
            aSettings.setValue(QStringLiteral("mMemoryType"), static_cast<int>(command.mMemoryType));
            aSettings.setValue(QStringLiteral("mAddress"), qulonglong(command.mAddress));
            aSettings.setValue(QStringLiteral("mLength"), command.mLength);
            aSettings.setValue(QStringLiteral("mValues"), command.mValues);
            aSettings.setValue(QStringLiteral("mOptions"), static_cast<int>(command.mOptions));
        }
    }
    aSettings.endArray();
    aSettings.endGroup();
}
