/*
 * Writes a recording as JSON Lines: a header object, a "prop" line with every sensor property,
 * then for each frame an optional "prop" line with changed configuration and a "frame" line with
 * states, echo properties and echoes. Each line goes to the file whole through WriteLine, which
 * remembers where the last whole line ended and cuts the file back there when a write fails. The
 * file is a plain descriptor, opened exclusively by OpenFile and closed by CloseFile or the
 * destructor.
 */
#include "TxmKjrRecorder.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsCutBackFailure.h"
#include "core/KsEnumProperty.h"
#include "core/KsFileWriteHooks.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsProperty.h"
#include "core/KsTextProperty.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Value = std::variant<int64_t, uint64_t, double, bool, std::string>;

// The values of a property in the JSON types of the format; false when the
// property holds nothing that can be written.
bool Values(const KestroCore::KsProperty& aProperty, std::vector<Value>& aValues, bool& aSigned, bool& aInteger)
{
    using namespace KestroCore;
    // The property's lock is held while its count and every value are read, so they belong
    // together.
    auto lock = aProperty.Lock();
    const size_t count = aProperty.Count();
    if (count == 0)
        return false;
    aSigned = false;
    aInteger = false;
    try {
        for (size_t i = 0; i < count; ++i) {
            // The property's type decides the JSON type: integers keep their sign, reported
            // through aSigned and aInteger; floats become doubles, and enums and bit fields
            // unsigned numbers.
            if (const auto* integer = dynamic_cast<const KsIntegerProperty*>(&aProperty)) {
                aInteger = true;
                aSigned = integer->Signed();
                if (aSigned)
                    aValues.emplace_back(integer->ValueT<int64_t>(i));
                else
                    aValues.emplace_back(integer->ValueT<uint64_t>(i));
            } else if (const auto* real = dynamic_cast<const KsFloatProperty*>(&aProperty)) {
                aValues.emplace_back(static_cast<double>(real->Value(i)));
            } else if (const auto* flag = dynamic_cast<const KsBoolProperty*>(&aProperty)) {
                aValues.emplace_back(flag->Value(i));
            } else if (const auto* enumeration = dynamic_cast<const KsEnumProperty*>(&aProperty)) {
                aValues.emplace_back(enumeration->ValueT<uint64_t>(i));
            } else if (const auto* bits = dynamic_cast<const KsBitFieldProperty*>(&aProperty)) {
                aValues.emplace_back(bits->ValueT<uint64_t>(i));
            } else {
                // Texts and buffers: their text form.
                aValues.emplace_back(aProperty.GetStringValue(i));
            }
        }
    } catch (const std::exception&) {
        // A property without a value yet is left out.
        return false;
    }
    return true;
}

void WriteValue(Writer& aWriter, const Value& aValue)
{
    std::visit(
        [&aWriter](const auto& aItem) {
            using T = std::decay_t<decltype(aItem)>;
            if constexpr (std::is_same_v<T, int64_t>)
                aWriter.Int64(aItem);
            else if constexpr (std::is_same_v<T, uint64_t>)
                aWriter.Uint64(aItem);
            else if constexpr (std::is_same_v<T, double>)
                aWriter.Double(std::isfinite(aItem) ? aItem : 0.0);
            else if constexpr (std::is_same_v<T, bool>)
                aWriter.Bool(aItem);
            else
                aWriter.String(aItem.c_str(), static_cast<rapidjson::SizeType>(aItem.size()));
        },
        aValue);
}

// The states' "Timestamp": a reader sets the state results' time from the
// frame's "ts" and then applies the states list.
constexpr uint32_t kStateTimestampId = 0x1A01;
// No property is left out.
constexpr uint32_t kNoId = 0;

void WritePropertyList(Writer& aWriter, const std::vector<TxmFrameRecorder::PropertyCopy>& aProperties,
                       uint32_t aLeftOut = kNoId)
{
    aWriter.StartArray();
    std::vector<Value> values;
    for (const auto& property : aProperties) {
        // This lets the frame line drop the states' Timestamp; kNoId drops nothing.
        if (aLeftOut != kNoId && property->GetId() == aLeftOut)
            continue;
        values.clear();
        bool isSigned = false;
        bool isInteger = false;
        if (!Values(*property, values, isSigned, isInteger))
            continue;
        aWriter.StartObject();
        aWriter.Key("id");
        aWriter.Uint(property->GetId());
        aWriter.Key("val");
        // One value is written bare and several as an array: a property of count 3 gives
        // "val":[a,b,c].
        if (values.size() == 1) {
            WriteValue(aWriter, values.front());
        } else {
            aWriter.StartArray();
            for (const auto& value : values)
                WriteValue(aWriter, value);
            aWriter.EndArray();
        }
        // Only integer properties carry "signed", so a reader knows how to read the number.
        if (isInteger) {
            aWriter.Key("signed");
            aWriter.Bool(isSigned);
        }
        aWriter.EndObject();
    }
    aWriter.EndArray();
}

std::string Finish(rapidjson::StringBuffer& aBuffer)
{
    std::string line(aBuffer.GetString(), aBuffer.GetSize());
    // Each line ends in a newline, one JSON object per line.
    line.push_back('\n');
    return line;
}

} // namespace

TxmKjrRecorder::TxmKjrRecorder(KestroDevice::KsSensor& aSensor, std::string aSensorName)
    : TxmFrameRecorder(aSensor, std::move(aSensorName), ".kjr")
{
}

TxmKjrRecorder::~TxmKjrRecorder()
{
    // StopRecording is called here, not left to the base destructor, because Run's final CloseFile
    // is a virtual call that this class must still be alive to answer.
    StopRecording();
    // The descriptor is closed here only if CloseFile has not already done so.
    if (mFile >= 0)
        ::close(mFile);
}

double TxmKjrRecorder::Scaled(int64_t aRaw, uint32_t aScale)
{
    // Scales of 0 and 1 leave the raw value as it is: raw −5 gives −5.0.
    if (aScale <= 1)
        return static_cast<double>(aRaw);
    const double scale = aScale;
    double value = static_cast<double>(aRaw) / scale;
    const double away = aRaw < 0 ? -INFINITY : INFINITY;
    // The quotient is moved away from zero by at most four steps of one unit in the last place
    // until value × scale truncates back to aRaw, so a reader that multiplies by the scale and
    // truncates recovers the raw integer. Example: raw 25 with scale 10 gives 2.5 exactly, and the
    // loop does not run.
    for (int step = 0; step < 4 && static_cast<int64_t>(std::trunc(value * scale)) != aRaw; ++step)
        value = std::nextafter(value, away);
    return value;
}

std::string TxmKjrRecorder::PropertiesLine(const std::vector<PropertyCopy>& aProperties)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("prop");
    WritePropertyList(writer, aProperties);
    writer.EndObject();
    return Finish(buffer);
}

std::string TxmKjrRecorder::FrameLine(const Frame& aFrame)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("frame");
    writer.StartObject();
    writer.Key("ts");
    writer.Uint(aFrame.mTimestamp);
    writer.Key("states");
    // The live states are refreshed far less often than frames come (the
    // engine's keep-alive, once a second): their copied "Timestamp" would
    // put a stale time over the frame's own "ts" when the record is played.
    WritePropertyList(writer, aFrame.mStateProperties, aFrame.mTimestamp != 0 ? kStateTimestampId : kNoId);
    writer.Key("echoes_prop");
    WritePropertyList(writer, aFrame.mEchoProperties);
    writer.Key("echoes");
    writer.StartArray();
    // Each echo is an array: channel, distance and amplitude divided by their scales, flags, x, y,
    // z (non-finite as 0) and the echo's timestamp.
    for (const auto& echo : aFrame.mEchoes) {
        writer.StartArray();
        writer.Uint(echo.mChannelIndex);
        writer.Double(Scaled(echo.mDistance, aFrame.mDistanceScale));
        writer.Double(Scaled(echo.mAmplitude, aFrame.mAmplitudeScale));
        writer.Uint(echo.mFlags);
        writer.Double(std::isfinite(echo.mX) ? echo.mX : 0.0);
        writer.Double(std::isfinite(echo.mY) ? echo.mY : 0.0);
        writer.Double(std::isfinite(echo.mZ) ? echo.mZ : 0.0);
        writer.Uint64(echo.mTimestamp);
        writer.EndArray();
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
    return Finish(buffer);
}

void TxmKjrRecorder::OpenFile(const std::string& aPath)
{
    // O_EXCL fails if the path already exists, so no earlier file is overwritten; O_NOFOLLOW
    // refuses a symbolic link as the last component, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    mFile = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (mFile < 0)
        throw std::system_error(errno, std::system_category(), "Could not create file " + aPath);
    // mWhole is the file offset after the last whole line; a new file starts at 0.
    mWhole = 0;
}

void TxmKjrRecorder::WriteLine(const std::string& aLine)
{
    const char* data = aLine.data();
    size_t left = aLine.size();
    while (left > 0) {
        const ssize_t written = KestroCore::KsFileWriteHooks::Write(mFile, data, left);
        // A write interrupted by a signal is retried.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
            const std::error_code error(written < 0 ? errno : EIO, std::system_category());
            // The file keeps its whole lines only: a reader stops cleanly at
            // the last one. Cutting a file back fits in a full file system,
            // not always on a failing device.
            if (KestroCore::KsFileWriteHooks::Truncate(mFile, static_cast<off_t>(mWhole)) != 0) {
                const std::error_code cutBack(errno, std::system_category());
                // Both reasons travel in the KsCutBackFailure: the write's as its code, the
                // truncation's as the second one.
                throw KestroCore::KsCutBackFailure(
                    "Could not write the record, nor cut it back to its last whole line (" + cutBack.message() + ")",
                    error, cutBack);
            }
            throw std::system_error(error, "Could not write the record");
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // mWhole moves only after the whole line is in, so a line that fails halfway lies beyond it
    // and is cut away.
    mWhole += aLine.size();
}

void TxmKjrRecorder::WriteHeader(const std::vector<PropertyCopy>& aProperties)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("header");
    writer.StartObject();
    writer.Key("prot_version");
    // The header carries format version 1, the device type, the protocol kind and the start time
    // in seconds since 1970.
    writer.Int(1);
    writer.Key("devicetype");
    writer.Uint(sDeviceType);
    writer.Key("protocol");
    writer.Uint(sProtocolKind);
    writer.Key("timestamp");
    writer.Int64(StartEpochSeconds());
    writer.EndObject();
    writer.EndObject();
    WriteLine(Finish(buffer));
    // The full property list follows the header as its own line; WriteProperties later adds only
    // changed configuration.
    WriteLine(PropertiesLine(aProperties));
}

void TxmKjrRecorder::WriteProperties(const std::vector<PropertyCopy>& aChanged)
{
    WriteLine(PropertiesLine(aChanged));
}

void TxmKjrRecorder::WriteFrame(const Frame& aFrame)
{
    WriteLine(FrameLine(aFrame));
}

void TxmKjrRecorder::CloseFile()
{
    // A second call does nothing: mFile is −1 after the first close.
    if (mFile >= 0) {
        ::close(mFile);
        mFile = -1;
    }
}
