#include "core/KsConfigurationFile.h"

#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "core/TxPrvTxlFileReader.h"
#include "core/TxPrvTxlFileWriter.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;

namespace KestroCore {

namespace {

std::string IdText(uint32_t aId)
{
    std::ostringstream text;
    text << "0x" << std::hex << aId;
    return text.str();
}

bool PathExists(const std::string& aPath)
{
    struct stat status {};
    return ::lstat(aPath.c_str(), &status) == 0;
}

// A name beside the target that no other save of this process uses.
std::string TemporaryPath(const std::string& aPath)
{
    static std::atomic<unsigned> sCounter{0};
    return aPath + ".saving-" + std::to_string(::getpid()) + "-" + std::to_string(sCounter.fetch_add(1));
}

// Moves the finished file onto the target unless the target appeared in the
// meantime.
void MoveInPlace(const std::string& aFrom, const std::string& aTo)
{
    if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link refuses an
        // existing target as well.
        if (::link(aFrom.c_str(), aTo.c_str()) == 0) {
            ::unlink(aFrom.c_str());
            return;
        }
        error = errno;
    }
    if (error == EEXIST) {
        throw std::invalid_argument("File already exist");
    }
    throw std::logic_error("Could not create file - Error code: " + SystemErrorText(error));
}

// What a property held before the load changed it.
struct Saved
{
    KsProperty* mProperty;
    std::vector<uint8_t> mStorage;
    size_t mCount;
};

void Restore(std::vector<Saved>& aSaved)
{
    for (auto it = aSaved.rbegin(); it != aSaved.rend(); ++it) {
        const auto lock = it->mProperty->Lock();
        if (it->mCount == 0) {
            it->mProperty->SetCountLocked(0);
        } else {
            it->mProperty->ForceRawStorageLocked(it->mStorage.data(), it->mCount,
                                                 static_cast<uint32_t>(it->mProperty->Stride()));
        }
    }
}

// Whether every element of the property lies within its limits (the caller
// holds its lock).
bool WithinLimits(const KsProperty& aProperty)
{
    const size_t count = aProperty.Count();
    if (const auto* integer = dynamic_cast<const KsIntegerProperty*>(&aProperty)) {
        for (size_t i = 0; i < count; ++i) {
            if (integer->Signed()) {
                const int64_t value = integer->ValueT<int64_t>(i);
                if (value < integer->MinValueT<int64_t>() || value > integer->MaxValueT<int64_t>()) {
                    return false;
                }
            } else {
                const uint64_t value = integer->ValueT<uint64_t>(i);
                if (value < integer->MinValueT<uint64_t>() || value > integer->MaxValueT<uint64_t>()) {
                    return false;
                }
            }
        }
    } else if (const auto* real = dynamic_cast<const KsFloatProperty*>(&aProperty)) {
        for (size_t i = 0; i < count; ++i) {
            const float value = real->Value(i);
            if (!(value >= real->MinValue() && value <= real->MaxValue())) {
                return false;
            }
        }
    } else if (const auto* enumeration = dynamic_cast<const KsEnumProperty*>(&aProperty)) {
        for (size_t i = 0; i < count; ++i) {
            try {
                (void)enumeration->ValueIndex(i);
            } catch (const std::out_of_range&) {
                return false;
            }
        }
    }
    return true;
}

// The value at aValue, aUnitSize (1, 2, 4 or 8) little-endian bytes as the
// document stores them, as an unsigned or a signed number.
uint64_t LoadUnsigned(const uint8_t* aValue, uint32_t aUnitSize)
{
    uint64_t value = 0;
    for (uint32_t i = aUnitSize; i > 0; --i) {
        value = (value << 8) | aValue[i - 1];
    }
    return value;
}

int64_t LoadSigned(const uint8_t* aValue, uint32_t aUnitSize)
{
    const unsigned unused = 64 - 8 * aUnitSize;
    return static_cast<int64_t>(LoadUnsigned(aValue, aUnitSize) << unused) >> unused;
}

bool IsIntegerWidth(uint32_t aSize)
{
    return aSize == 1 || aSize == 2 || aSize == 4 || aSize == 8;
}

// Refuses, before anything changes, an element whose values the property
// would not hold as they are (the caller holds its lock); the property's
// own raw storage stores every other element. Values wider than the
// property's unit size are truncated by that storage, so each must fit the
// unit size: read as a signed number for a signed integer and for a float
// (raw device values of a float are signed), unsigned for the other kinds.
// A float without a scale holds float values, which the integers of a
// narrower element are not. An element of values without bytes would give a
// text or a buffer as many empty values as its count says, which no saved
// file holds. Throws std::runtime_error starting with aName.
void CheckElement(const KsProperty& aProperty, const uint8_t* aValues, uint32_t aUnitSize, uint32_t aCount,
                  const std::string& aName)
{
    const uint32_t unitSize = aProperty.UnitSizeUnlocked();
    bool signedValues = false;
    switch (aProperty.GetTypeUnlocked()) {
    case KsProperty::TYPE_TEXT:
    case KsProperty::TYPE_BUFFER:
        if (aUnitSize == 0) {
            throw std::runtime_error(aName + " has values of 0 bytes.");
        }
        return;
    case KsProperty::TYPE_FLOAT:
        if (aUnitSize < unitSize && static_cast<const KsFloatProperty&>(aProperty).GetScaleUnlocked() == 0) {
            throw std::runtime_error(aName + " has a unit size of " + std::to_string(aUnitSize) +
                                     " bytes, which the property's floats cannot take.");
        }
        signedValues = true;
        break;
    case KsProperty::TYPE_INTEGER:
        signedValues = aProperty.Signed();
        break;
    default:
        break;
    }
    // Sizes the storage refuses, it refuses with its own message.
    if (aUnitSize <= unitSize || !IsIntegerWidth(aUnitSize) || !IsIntegerWidth(unitSize)) {
        return;
    }
    // At most 4 bytes here: the element is wider.
    const unsigned bits = 8 * unitSize;
    for (uint32_t i = 0; i < aCount; ++i) {
        const uint8_t* value = aValues + size_t{i} * aUnitSize;
        bool fits = false;
        if (signedValues) {
            const int64_t high = LoadSigned(value, aUnitSize) >> (bits - 1);
            fits = high == 0 || high == -1;
        } else {
            fits = LoadUnsigned(value, aUnitSize) >> bits == 0;
        }
        if (!fits) {
            throw std::runtime_error(aName + " holds a value that does not fit the property's " +
                                     std::to_string(unitSize) + " bytes.");
        }
    }
}

} // namespace

KsConfigurationFile::FormatError::FormatError(Kind aKind)
    : std::logic_error(Text(aKind))
    , mKind(aKind)
{
}

const char* KsConfigurationFile::FormatError::Text(Kind aKind)
{
    switch (aKind) {
    case Kind::NoSection:
        return "Cannot find a section in the configuration file";
    case Kind::NoHeader:
        return "Configuration file has no header";
    case Kind::NoMainSection:
        break;
    }
    return "Cannot find a main section in the configuration file";
}

void KsConfigurationFile::Save(const std::string& aPath, uint32_t aSignature, uint64_t aSaveTime,
                               const std::string& aSensorName, const std::string& aComment,
                               const std::string& aSerialNumber, const KsPropertiesContainer& aProperties)
{
    if (aSignature == 0) {
        throw std::invalid_argument("Signature cannot be 0");
    }
    if (PathExists(aPath)) {
        throw std::invalid_argument("File already exist");
    }
    const std::string temporary = TemporaryPath(aPath);
    try {
        {
            TxPrvTxlFileWriter writer(temporary, aSignature);
            writer.StartSection(SECTION_HEADER);
            writer.WriteElement<uint64_t>(ELEMENT_SAVE_TIME, aSaveTime);
            writer.WriteTextElement(ELEMENT_SENSOR_NAME, aSensorName);
            writer.WriteTextElement(ELEMENT_COMMENT, aComment);
            writer.WriteTextElement(ELEMENT_SERIAL_NUMBER, aSerialNumber);
            writer.EndSection(false);
            writer.StartSection(SECTION_CONFIGURATION);
            for (KsProperty* property : aProperties.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
                writer.WriteProperty(property);
            }
            writer.EndSection(true);
        }
        MoveInPlace(temporary, aPath);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::unique_ptr<TxPrvTxlFileReader> KsConfigurationFile::OpenAndReadHeader(const std::string& aPath,
                                                                           uint32_t aSignature,
                                                                           std::vector<HeaderEntry>& aHeader)
{
    // An expected signature of 0 accepts a file of any signature.
    auto reader = std::make_unique<TxPrvTxlFileReader>(aPath, aSignature);
    if (!reader->NextElement()) {
        throw FormatError(FormatError::Kind::NoSection);
    }
    if (reader->GetElementId() != SECTION_HEADER) {
        throw FormatError(FormatError::Kind::NoHeader);
    }
    aHeader.clear();
    while (reader->NextElement()) {
        HeaderEntry entry;
        entry.mId = reader->GetElementId();
        switch (entry.mId) {
        case ELEMENT_SAVE_TIME:
            entry.mTime = reader->ReadElementValue<uint64_t>();
            break;
        case ELEMENT_SENSOR_NAME:
        case ELEMENT_COMMENT:
        case ELEMENT_SERIAL_NUMBER:
            entry.mText = reader->ReadElementText();
            break;
        default:
            continue;
        }
        aHeader.push_back(std::move(entry));
    }
    return reader;
}

std::vector<KsProperty*> KsConfigurationFile::ReadConfiguration(TxPrvTxlFileReader& aReader,
                                                                KsPropertiesContainer& aProperties)
{
    std::vector<Saved> saved;
    std::vector<KsProperty*> written;
    try {
        if (!aReader.NextElement()) {
            throw FormatError(FormatError::Kind::NoMainSection);
        }
        if (aReader.GetElementId() != SECTION_CONFIGURATION) {
            throw FormatError(FormatError::Kind::NoHeader);
        }
        while (aReader.NextElement()) {
            KsProperty* property = aProperties.FindProperty(aReader.GetElementId());
            const uint32_t count = aReader.GetCount();
            const uint32_t unitSize = aReader.GetUnitSize();
            if (property == nullptr || count == 0) {
                continue;
            }
            const auto lock = property->Lock();
            // A property that is no configuration property of this sensor
            // (its category changed between versions) is passed over like
            // an id the sensor lacks, and so is one it does not let edit.
            if ((property->GetCategory() & KsProperty::CAT_CONFIGURATION) == 0 ||
                (property->GetFeaturesUnlocked() & KsProperty::F_EDITABLE) == 0) {
                continue;
            }
            const std::string name = "Configuration element " + IdText(aReader.GetElementId());
            // The values in place: the reader checks that they lie inside the
            // section before anything is allocated for them.
            const uint8_t* values = aReader.GetElementValues(unitSize, count);
            CheckElement(*property, values, unitSize, count, name);
            saved.push_back({property, property->GetStorage(), property->Count()});
            property->ForceRawStorageLocked(values, count, unitSize);
            if (!WithinLimits(*property)) {
                throw std::runtime_error(name + " holds a value outside the property's limits.");
            }
            written.push_back(property);
        }
    } catch (...) {
        Restore(saved);
        throw;
    }
    return written;
}

} // namespace KestroCore
