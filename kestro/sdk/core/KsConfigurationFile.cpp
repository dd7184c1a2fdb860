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

#include <algorithm>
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

// How the values of an element of aUnitSize-byte values are stored into
// the property (the caller holds its lock): as they are when the sizes
// match (a text: bytes, at most the property's size, as the writer stores
// texts), else widened to the property's unit size into aWidened without
// loss: sign-extended for signed integers and scaled floats (raw device
// values of a float are signed), zero-extended for unsigned integers, bit
// fields and enumerations. Returns the unit size of what is to be
// stored; a narrowing or lossy size throws std::runtime_error starting with
// aName.
uint32_t StoredUnitSize(const KsProperty& aProperty, const uint8_t* aValues, uint32_t aUnitSize, uint32_t aCount,
                        std::vector<uint8_t>& aWidened, const std::string& aName)
{
    const uint32_t unitSize = aProperty.UnitSizeUnlocked();
    const uint32_t type = aProperty.GetTypeUnlocked();
    const std::string sizes = " has a unit size of " + std::to_string(aUnitSize) + " bytes";
    if (type == KsProperty::TYPE_TEXT) {
        if (aUnitSize != 1 || aCount > unitSize) {
            throw std::runtime_error(aName + sizes + ", which the property's text does not take.");
        }
        return aUnitSize;
    }
    if (aUnitSize == unitSize) {
        return aUnitSize;
    }
    if (aUnitSize > unitSize) {
        throw std::runtime_error(aName + sizes + ", more than the property's " + std::to_string(unitSize) + ".");
    }
    bool signExtend = false;
    switch (type) {
    case KsProperty::TYPE_INTEGER:
        signExtend = aProperty.Signed();
        break;
    case KsProperty::TYPE_FLOAT:
        // Without a scale the values are floats, which no narrower value
        // is.
        if (static_cast<const KsFloatProperty&>(aProperty).GetScaleUnlocked() == 0) {
            throw std::runtime_error(aName + sizes + ", which the property's floats cannot take.");
        }
        signExtend = true;
        break;
    case KsProperty::TYPE_BITFIELD:
    case KsProperty::TYPE_ENUM:
        break;
    default:
        throw std::runtime_error(aName + sizes + ", which the property cannot take without loss.");
    }
    if (aUnitSize == 0 || unitSize > 8) {
        throw std::runtime_error(aName + sizes + ", which the property cannot take without loss.");
    }
    // Little-endian values, as the document stores them and as the
    // properties hold them.
    aWidened.assign(size_t{aCount} * unitSize, 0);
    for (size_t i = 0; i < aCount; ++i) {
        const uint8_t* value = aValues + i * aUnitSize;
        uint8_t* target = aWidened.data() + i * unitSize;
        std::copy(value, value + aUnitSize, target);
        const bool negative = signExtend && (value[aUnitSize - 1] & 0x80) != 0;
        std::fill(target + aUnitSize, target + unitSize, negative ? 0xFF : 0x00);
    }
    return unitSize;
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
    std::vector<uint8_t> widened;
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
            const uint32_t storedSize = StoredUnitSize(*property, values, unitSize, count, widened, name);
            saved.push_back({property, property->GetStorage(), property->Count()});
            property->ForceRawStorageLocked(storedSize == unitSize ? values : widened.data(), count, storedSize);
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
