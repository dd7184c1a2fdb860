/*
 * Plays back binary records made of nested sections and plain elements. The constructor takes the
 * device type and protocol kind from the signature and, with a second reader over the same file,
 * indexes the offset of every non-empty frame section. CreateSensor builds the sensor, applies the
 * record header's properties, sizes the trace providers and reads the first frame. ReadNext,
 * MoveTo and ReadPrevious then read one top-level section per step. Each frame is walked
 * depth-first, filling echoes, states and traces and swapping their buffers at the end; mStepOpen,
 * the frame counters and the first-timestamp base carry over between steps.
 */
#include "record/KsPrvTxlRecordReader.h"

#include "core/EchoBuffer.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "core/TxPrvRecordSignatures.h"
#include "core/TxPrvTxlFileReader.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "record/KsRecordedWrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace KestroRecord {

namespace {

using KestroConnection::KsPrvResultTraces;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using Document = KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader;
using Header = Document::Header;

constexpr uint32_t ID_RECORD_HEADER = 0x1100;
constexpr uint32_t ID_PROPERTIES = 0x1101;
constexpr uint32_t ID_FRAME = 0x15A0;
constexpr uint32_t ID_TRACE = 0x1700;
constexpr uint32_t ID_TRACE_CHANNEL = 0x1701;
constexpr uint32_t ID_TRACE_SAMPLES = 0x1705;
constexpr uint32_t ID_TRACE_LENGTH = 0x1706;
constexpr uint32_t ID_ECHOES = 0x1800;
constexpr uint32_t ID_ECHO_DISTANCE = 0x1801;
constexpr uint32_t ID_ECHO_AMPLITUDE = 0x1802;
constexpr uint32_t ID_ECHO_BASE = 0x1803;
constexpr uint32_t ID_ECHO_HORIZONTAL = 0x1805;
constexpr uint32_t ID_ECHO_FLAGS = 0x1806;
constexpr uint32_t ID_ECHO_TIMESTAMP = 0x1807;
constexpr uint32_t ID_ECHO_VERTICAL = 0x1809;
constexpr uint32_t ID_STATES = 0x1A00;
constexpr uint32_t ID_TIMESTAMP = 0x1A11;
constexpr uint32_t ID_OLD_DEVICE_TYPE = 0x200002;
constexpr uint32_t ID_TRACE_LENGTH_PROPERTY = 0x100E;
constexpr uint32_t ID_WIDE_TRACE_LENGTH_PROPERTY = 0x1001;
constexpr uint32_t SIGNATURE_TYPE_2 = 0x16162727;
constexpr uint32_t SIGNATURE_TYPE_5 = 0x16271627;
constexpr uint32_t DEFAULT_TRACE_LENGTH = 1024;
// The frame index grows by this many slots at a time, so its capacity rises in fixed steps rather
// than by the vector's own growth.
constexpr size_t INDEX_STEP = 10000;
// Microseconds from 1970-01-01 00:00 UTC to 2000-01-01 05:00 UTC, in ms.
constexpr uint64_t PERSISTENCE_EPOCH_MS = 946702800000ULL;

constexpr const char* sNoRecordHeader = "Could not find record header when starting to read the record.";
constexpr const char* sNoPropertiesHeader = "Could not find properties header when starting to read the record.";

// Formats an id as lower-case hex with a 0x prefix for error texts, e.g. 0x15a0.
std::string Hex(uint32_t aValue)
{
    std::ostringstream text;
    text << "0x" << std::hex << aValue;
    return text.str();
}

// The walk stands on a section header: moves just past the section's end.
void SkipSection(Document& aDocument)
{
    // Depth counts open sections. A nested section header raises it, and each false from
    // NextElement closes one section, so the loop ends once the starting section has closed; a
    // section holding one nested section needs two false results.
    int depth = 1;
    while (depth > 0) {
        if (aDocument.NextElement()) {
            if (aDocument.GetCurrentElement().IsSection()) {
                ++depth;
            }
        } else {
            --depth;
        }
    }
}

uint64_t ContentLength(const Header& aHeader)
{
    // A section header's unit size is its whole content length, while a plain element holds mCount
    // values of mUnitSize bytes, e.g. 12 values of 4 bytes span 48.
    return aHeader.IsSection() ? uint64_t{aHeader.mUnitSize} : uint64_t{aHeader.mUnitSize} * aHeader.mCount;
}

int TraceTypeOf(uint32_t aSectionId)
{
    // -1 marks any section that is not one of the four trace kinds; ReadStep then handles it as
    // echoes, states or a skipped section.
    switch (aSectionId) {
    case 0x1780:
        return 0;
    case 0x1790:
        return 1;
    case 0x1781:
        return 2;
    case 0x178F:
        return 3;
    default:
        return -1;
    }
}

KsPrvResultTraces* TraceProvider(KestroDevice::KsSensor* aSensor, unsigned aTraceType)
{
    auto* prv = dynamic_cast<KestroDevice::KsPrvSensor*>(aSensor);
    // Null for a sensor without the private interface or for a trace type the sensor lacks;
    // callers treat null as no provider.
    return prv != nullptr ? prv->GetResultTraces(static_cast<int>(aTraceType)) : nullptr;
}

// Value aIndex of an element of aSize-byte values (little-endian, at most 8
// bytes) widened to 64 bits: sign-extended when aSigned, zero-extended
// otherwise. Values of 0 bytes read 0.
uint64_t WidenedValue(const uint8_t* aValues, uint32_t aIndex, uint32_t aSize, bool aSigned)
{
    if (aSize == 0) {
        return 0;
    }
    // The size_t product keeps a large index times size from wrapping in 32 bits.
    const uint8_t* value = aValues + size_t{aIndex} * aSize;
    uint64_t bits = 0;
    for (uint32_t b = 0; b < aSize; ++b) {
        bits |= uint64_t{value[b]} << (8 * b);
    }
    // Example: the two bytes FE FF read signed give 0xFFFE; bit 15 is set, so the upper 48 bits
    // are filled and the result reads as -2. The aSize < 8 test keeps the shift below 64.
    if (aSigned && aSize < 8 && ((bits >> (8 * aSize - 1)) & 1) != 0) {
        bits |= ~uint64_t{0} << (8 * aSize);
    }
    return bits;
}

// Element values into one field of consecutive echo records. Values of the
// field's width are copied; narrower ones (a writer that stored fewer bytes
// per value) are widened, sign-extended for a signed field and
// zero-extended otherwise.
template <typename T>
void CopyField(std::span<KestroConnection::KsEcho> aRecords, const uint8_t* aValues, uint32_t aCount,
               uint32_t aUnitSize, T KestroConnection::KsEcho::*aField)
{
    // Bytes go through memcpy because the element values need not be aligned for T.
    if (aUnitSize == sizeof(T)) {
        for (uint32_t i = 0; i < aCount; ++i) {
            T value;
            std::memcpy(&value, aValues + size_t{i} * sizeof(T), sizeof(T));
            aRecords[i].*aField = value;
        }
        return;
    }
    for (uint32_t i = 0; i < aCount; ++i) {
        // Example: an int32 field given the 2-byte value FF FF becomes -1, while a uint32 field
        // gets 65535.
        aRecords[i].*aField = static_cast<T>(WidenedValue(aValues, i, aUnitSize, std::is_signed_v<T>));
    }
}

// Values of T into 32-bit slots.
template <typename T>
void LoadIndexes(std::vector<uint32_t>& aSlots, const uint8_t* aValues, uint32_t aCount)
{
    // memcpy copies each value because the element bytes need not be aligned for T; every value
    // widens into its 32-bit slot.
    for (uint32_t i = 0; i < aCount; ++i) {
        T value;
        std::memcpy(&value, aValues + size_t{i} * sizeof(T), sizeof(T));
        aSlots[i] = value;
    }
}

} // namespace

KsPrvTxlRecordReader::KsPrvTxlRecordReader(const std::string& aPath)
    : mDocument(std::make_unique<Document>(aPath, 0))
{
    // Device type and protocol kind come from the file signature alone, before any element is
    // read.
    const auto [deviceType, protocolKind] =
        KestroPrivate::TxTxlFileFormat::DeviceTypeFromSignature(mDocument->GetSignature());
    mDeviceType = deviceType;
    mProtocolKind = protocolKind;
    // Indexing uses its own reader, so mDocument still stands at the file start for CreateSensor.
    BuildFrameIndex(aPath);
}

KsPrvTxlRecordReader::~KsPrvTxlRecordReader()
{
    // The sensor goes before the document it was read from.
    mSensor.reset();
}

uint64_t KsPrvTxlRecordReader::ToEpochSeconds(uint64_t aPersistenceTime)
{
    // Example: 5,000,000 gives 5000 + 946702800000 = 946702805000, then 946702805 after the last
    // division; each division drops the remainder.
    return (aPersistenceTime / 1000 + PERSISTENCE_EPOCH_MS) / 1000;
}

void KsPrvTxlRecordReader::BuildFrameIndex(const std::string& aPath)
{
    // A second reader for the same file seeks from header to header, leaving mDocument's position
    // untouched.
    Document document(aPath, 0);
    Header header;
    try {
        header = document.ReadSectionHeader();
    } catch (const std::ios_base::failure&) {
        // A failed read or a first section other than the record header means the file is not a
        // record.
        throw std::logic_error(sNoRecordHeader);
    }
    if (header.mId != ID_RECORD_HEADER) {
        throw std::logic_error(sNoRecordHeader);
    }
    // The walk starts just after the first section header, counted as the header size plus the 8
    // bytes ahead of it; each later offset is where the previous section's content ends.
    uint64_t position = KestroCore::KsTypedDocumentHeader::SIZE + 8;
    mFrameIndex.reserve(INDEX_STEP);
    while (!header.IsFinal()) {
        const uint64_t next = position + ContentLength(header);
        // Stops at offsets beyond half the streamoff range, so neither the seek nor the next
        // addition can overflow.
        if (next > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max() / 2)) {
            break;
        }
        document.SeekTopLevel(static_cast<std::streamoff>(next));
        try {
            header = document.ReadSectionHeader();
        } catch (const std::ios_base::failure&) {
            // A truncated tail ends the index at the last complete header instead of failing
            // construction.
            break;
        }
        // Empty frames are not indexed, matching ReadStep, which does not advance the frame
        // counter for them.
        if (header.mId == ID_FRAME && header.mUnitSize != 0 && header.mCount != 0) {
            if (mFrameIndex.size() == mFrameIndex.capacity()) {
                mFrameIndex.reserve(mFrameIndex.capacity() + INDEX_STEP);
            }
            mFrameIndex.push_back(static_cast<std::streamoff>(next));
        }
        // Example: content of 100 bytes starting at P puts the next header at P+100, and that
        // section's content at P+100+SIZE.
        position = next + KestroCore::KsTypedDocumentHeader::SIZE;
    }
    const size_t frames = std::min<size_t>(mFrameIndex.size(), std::numeric_limits<int32_t>::max());
    // Clamped to the int32 range; with no frames mRecordSize is -1, so MoveTo rejects every
    // position above 0.
    mRecordSize = static_cast<int32_t>(frames) - 1;
}

KestroDevice::KsSensor* KsPrvTxlRecordReader::NewSensor()
{
    return KestroDevice::KsPrvDeviceFactory::CreateSensor(mDeviceType, mProtocolKind);
}

KestroDevice::KsSensor* KsPrvTxlRecordReader::CreateSensor()
{
    BuildSensor();
    // The order matters: properties are applied and constants updated before SizeResults and trace
    // sizing read them, and the traces are initialised before ReadStep reads the first frame,
    // since ReadStep skips uninitialised providers.
    RunStep([this] {
        StepToRecordHeader();
        ApplyRecordHeader();
        mSensor->UpdateConstants();
        const uint64_t channels = SizeResults();

        KsPropertiesContainer& properties = *mSensor->GetProperties();
        uint32_t traceLength = DEFAULT_TRACE_LENGTH;
        // A missing trace length or one below 1 keeps the default of 1024 samples.
        if (const auto length = IntegerValue(properties, ID_TRACE_LENGTH_PROPERTY, 2); length && *length >= 1) {
            traceLength = static_cast<uint32_t>(*length);
        }
        if (auto* prv = dynamic_cast<KestroDevice::KsPrvSensor*>(mSensor.get()); prv != nullptr) {
            const uint32_t signature = mDocument->GetSignature();
            // Files with these two signatures store filtered traces (type 1) with 4-byte samples
            // and take the length from the wide property, overriding the value chosen above.
            if (signature == SIGNATURE_TYPE_2 || signature == SIGNATURE_TYPE_5) {
                if (KsPrvResultTraces* filtered = prv->GetResultTraces(1); filtered != nullptr) {
                    filtered->SetSampleSize(4);
                }
                traceLength = properties.GetIntegerProperty(ID_WIDE_TRACE_LENGTH_PROPERTY)->ValueTLocked<uint16_t>(0);
            }
            // Every present provider gets one trace per channel and the same length; absent types
            // stay uninitialised, and their sections are skipped later.
            for (int type = 0; type < 4; ++type) {
                if (KsPrvResultTraces* traces = prv->GetResultTraces(type); traces != nullptr) {
                    traces->Init(static_cast<uint32_t>(channels), traceLength);
                }
            }
        }
        // Version 3 files get a horizontal FOV scale of 0, set under the property's own mutex.
        if (mDocument->GetVersion() == 3) {
            if (auto* fov = dynamic_cast<KestroCore::KsFloatProperty*>(
                    properties.FindProperty(KestroCore::KsPropertyIds::ID_HORIZONTAL_FOV));
                fov != nullptr) {
                std::lock_guard<std::recursive_mutex> lock(fov->GetMutex());
                fov->SetScale(0);
            }
        }
        // The first frame is read here, so after CreateSensor the current position is 0.
        ReadStep();
    });
    return mSensor.get();
}

void KsPrvTxlRecordReader::StepToRecordHeader()
{
    // The record header must be the next element and must be a section; anything else, including
    // an empty file, throws.
    if (!mDocument->NextElement() || mDocument->GetElementId() != ID_RECORD_HEADER ||
        !mDocument->GetCurrentElement().IsSection()) {
        throw std::logic_error(sNoRecordHeader);
    }
}

void KsPrvTxlRecordReader::ApplyRecordHeader()
{
    KsPropertiesContainer& properties = *mSensor->GetProperties();
    // Device types 2 and 5 may hold plain property elements instead of a
    // properties section: every one of them is applied.
    const bool plainElements = mDeviceType == 2 || mDeviceType == 5;
    // Reads the header's children up to its end; for device types other than 2 and 5, any child
    // that is not a properties section throws.
    while (mDocument->NextElement()) {
        const Header& header = mDocument->GetCurrentElement();
        if (header.mId == ID_PROPERTIES && header.IsSection()) {
            ReadProperties(properties);
            continue;
        }
        if (!plainElements) {
            throw std::logic_error(sNoPropertiesHeader);
        }
        if (header.IsSection()) {
            SkipSection(*mDocument);
        } else {
            ApplyPropertyElement(properties, true);
        }
    }
}

void KsPrvTxlRecordReader::ReadProperties(KsPropertiesContainer& aProperties)
{
    // Walks to the end of the properties section, skipping nested sections and applying plain
    // elements by id.
    while (mDocument->NextElement()) {
        if (mDocument->GetCurrentElement().IsSection()) {
            SkipSection(*mDocument);
        } else {
            ApplyPropertyElement(aProperties, true);
        }
    }
}

bool KsPrvTxlRecordReader::ApplyPropertyElement(KsPropertiesContainer& aProperties, bool aMarkClean)
{
    const Header& header = mDocument->GetCurrentElement();
    KsProperty* property = aProperties.FindProperty(header.mId);
    // Elements whose id names no property, or that hold no values, are left unread, and false is
    // returned.
    if (property == nullptr) {
        return false;
    }
    if (header.mCount == 0 || header.mUnitSize == 0) {
        return false;
    }
    const uint8_t* values = mDocument->GetElementValues(header.mUnitSize, header.mCount);
    // Forced: the recorded raw values replace count and values without
    // limit checks, under the property's mutex.
    KsRecordedWrite::Run(*property, [&] {
        property->ForceRawStorage(values, header.mCount, header.mUnitSize);
        if (aMarkClean) {
            // aMarkClean marks the property as matching its recorded value.
            property->SetClean();
        }
    });
    return true;
}

void KsPrvTxlRecordReader::ReadNext()
{
    RunStep([this] { ReadStep(); });
}

void KsPrvTxlRecordReader::ReadStep()
{
    // mStepOpen is true only while a frame or properties section is being read. It stays true when
    // an exception leaves that walk, and the drain loop then consumes elements until NextElement
    // returns false outside any nested section.
    if (mStepOpen) {
        // The previous step failed inside its section: leave that section.
        while (mDocument->NextElement() || mDocument->IsInNestedSection()) {
        }
        mStepOpen = false;
    }
    // When no top-level section is left, the record ends with EndOfRecord.
    if (!mDocument->NextElement()) {
        throw EndOfRecord();
    }
    const Header header = mDocument->GetCurrentElement();
    mStepOpen = true;
    // A properties section between frames updates the sensor properties and counts as a step
    // without a frame.
    if (header.mId == ID_PROPERTIES && header.IsSection()) {
        ReadProperties(*mSensor->GetProperties());
        mStepOpen = false;
        return;
    }
    if (header.mId != ID_FRAME) {
        throw std::logic_error("Next section type is not handled.");
    }
    // Example: after MoveTo(4) sets mNextFrame to 4, a non-empty frame makes mCurrentFrame 4 and
    // mNextFrame 5; an empty frame changes neither.
    if (header.mUnitSize != 0 && header.mCount != 0) {
        mCurrentFrame = mNextFrame++;
    }

    KestroConnection::KsResultEchoes* echoes = mSensor->GetResultEchoes();
    KestroConnection::KsResultStates* states = mSensor->GetResultStates();
    bool echoesRead = false;
    bool echoesHadTimestamp = false;
    // Only providers whose section was read in this frame are swapped afterwards.
    std::array<KsPrvResultTraces*, 4> tracesRead{};
    uint32_t frameTimestamp = 0;
    while (mDocument->NextElement()) {
        const Header& child = mDocument->GetCurrentElement();
        if (!child.IsSection()) {
            // A plain element has no place in a frame: passed over.
            continue;
        }
        if (const int traceType = TraceTypeOf(child.mId); traceType >= 0) {
            // Traces are read only into providers that CreateSensor initialised.
            if (KsPrvResultTraces* traces = TraceProvider(mSensor.get(), traceType);
                traces != nullptr && traces->IsInitialised()) {
                ReadTraces(static_cast<unsigned>(traceType));
                tracesRead[traceType] = traces;
            } else {
                SkipSection(*mDocument);
            }
        } else if (child.mId == ID_ECHOES) {
            ReadEchoes(echoesHadTimestamp);
            echoesRead = true;
        } else if (child.mId == ID_STATES) {
            ReadStates();
            // States are emitted as soon as they are read, before the echoes and traces of the
            // same frame are swapped.
            states->EmitNewData();
            frameTimestamp = states->GetTimestamp();
        } else {
            SkipSection(*mDocument);
        }
    }
    mStepOpen = false;

    if (echoesRead) {
        // Echoes without their own timestamp take the frame's states timestamp, which is 0 when
        // the frame had no states section. Cartesian values are computed before the swap publishes
        // the buffer.
        if (!echoesHadTimestamp) {
            echoes->SetTimestamp(frameTimestamp);
        }
        mSensor->ComputeCartesianEchoes();
        echoes->Swap();
    }
    for (KsPrvResultTraces* traces : tracesRead) {
        if (traces != nullptr) {
            // mTracesHaveTimestamp stays set once any trace has held a timestamp, so from then on
            // the frame timestamp never replaces trace timestamps.
            if (!mTracesHaveTimestamp) {
                traces->SetTimestamp(frameTimestamp);
            }
            traces->GetResultBuffer()->Swap();
        }
    }
}

void KsPrvTxlRecordReader::RefuseOrSkipUnknown()
{
    // From version 5 any unknown id is an error; older files skip unknown sections, and the next
    // NextElement passes over unknown plain elements.
    if (mDocument->GetVersion() >= 5) {
        throw std::runtime_error("Invalid element ID: " + Hex(mDocument->GetElementId()));
    }
    if (mDocument->GetCurrentElement().IsSection()) {
        SkipSection(*mDocument);
    }
}

void KsPrvTxlRecordReader::CheckEchoElement(uint32_t aFieldSize) const
{
    const Header& header = mDocument->GetCurrentElement();
    // The capacity of the first echo buffer bounds every echo field element.
    const size_t capacity = mSensor->GetResultEchoes()->GetEchoes(0).Capacity();
    if (header.mCount > capacity) {
        throw std::runtime_error("Echo element " + Hex(header.mId) + " holds " + std::to_string(header.mCount) +
                                 " values, more than the " + std::to_string(capacity) + " echo records.");
    }
    // Narrower values are widened; only wider ones would lose bytes.
    if (header.mUnitSize > aFieldSize) {
        throw std::runtime_error("Echo element " + Hex(header.mId) + " has a unit size of " +
                                 std::to_string(header.mUnitSize) + " bytes, which its echo field does not take.");
    }
}

void KsPrvTxlRecordReader::ReadEchoes(bool& aHadTimestamp)
{
    KestroConnection::KsResultEchoes* echoes = mSensor->GetResultEchoes();
    KestroConnection::EchoBuffer& side = echoes->GetEchoes(0);
    KsPropertiesContainer* echoProperties = echoes->GetBuffer()->GetProperties(0);
    // Records whether a horizontal or vertical index element has already been read in this echoes
    // section.
    bool indexMet = false;
    while (mDocument->NextElement()) {
        const Header header = mDocument->GetCurrentElement();
        if (header.IsSection()) {
            if (header.mId != ID_PROPERTIES) {
                RefuseOrSkipUnknown();
                continue;
            }
            // Echo buffer properties take raw values only for ids the buffer knows and for
            // elements that hold values.
            while (mDocument->NextElement()) {
                const Header& element = mDocument->GetCurrentElement();
                if (element.IsSection()) {
                    SkipSection(*mDocument);
                } else if (element.mCount != 0 && element.mUnitSize != 0 &&
                           echoProperties->FindProperty(element.mId) != nullptr) {
                    echoes->GetBuffer()->SetPropertyRawStorage(
                        element.mId, mDocument->GetElementValues(element.mUnitSize, element.mCount), element.mCount,
                        element.mUnitSize);
                }
            }
            continue;
        }
        switch (header.mId) {
        case ID_ECHO_DISTANCE:
        case ID_ECHO_AMPLITUDE:
        case ID_ECHO_BASE:
        case ID_ECHO_FLAGS:
        case ID_ECHO_TIMESTAMP: {
            // Timestamps take values of up to 8 bytes, the other fields values of up to 4.
            CheckEchoElement(header.mId == ID_ECHO_TIMESTAMP ? 8 : 4);
            const uint32_t unitSize = header.mUnitSize;
            const uint8_t* values = mDocument->GetElementValues(unitSize, header.mCount);
            // Each field element resets the echo count to its own count, so the last field read
            // sets it.
            echoes->SetEchoCount(header.mCount);
            std::span<KestroConnection::KsEcho> records = side.Records();
            switch (header.mId) {
            case ID_ECHO_DISTANCE:
                CopyField(records, values, header.mCount, unitSize, &KestroConnection::KsEcho::mDistance);
                break;
            case ID_ECHO_AMPLITUDE:
                CopyField(records, values, header.mCount, unitSize, &KestroConnection::KsEcho::mAmplitude);
                break;
            case ID_ECHO_BASE:
                CopyField(records, values, header.mCount, unitSize, &KestroConnection::KsEcho::mBase);
                break;
            case ID_ECHO_FLAGS:
                CopyField(records, values, header.mCount, unitSize, &KestroConnection::KsEcho::mFlags);
                break;
            default:
                CopyField(records, values, header.mCount, unitSize, &KestroConnection::KsEcho::mTimestamp);
                break;
            }
            break;
        }
        case ID_ECHO_HORIZONTAL:
        case ID_ECHO_VERTICAL:
            // The two index elements combine through indexMet in whichever order they appear.
            ReadEchoIndexes(header.mId == ID_ECHO_VERTICAL, indexMet);
            break;
        case ID_TIMESTAMP:
            echoes->SetTimestamp(TakeTimestamp());
            aHadTimestamp = true;
            break;
        default:
            RefuseOrSkipUnknown();
            break;
        }
    }
}

void KsPrvTxlRecordReader::ReadEchoIndexes(bool aVertical, bool& aFirstIndexMet)
{
    CheckEchoElement(4);
    const Header& header = mDocument->GetCurrentElement();
    const uint32_t count = header.mCount;
    const uint32_t unitSize = header.mUnitSize;
    // mScratch is reused across calls and resized to this element's count.
    mScratch.resize(count);
    const uint8_t* values = mDocument->GetElementValues(unitSize, count);
    switch (unitSize) {
    case 1:
        LoadIndexes<uint8_t>(mScratch, values, count);
        break;
    case 2:
        LoadIndexes<uint16_t>(mScratch, values, count);
        break;
    case 4:
        LoadIndexes<uint32_t>(mScratch, values, count);
        break;
    // Reached for 3-byte values, zero-extended, or 0-byte values, which read 0.
    default:
        for (uint32_t i = 0; i < count; ++i) {
            mScratch[i] = static_cast<uint32_t>(WidenedValue(values, i, unitSize, false));
        }
        break;
    }
    std::span<KestroConnection::KsEcho> records = mSensor->GetResultEchoes()->GetEchoes(0).Records();
    // The first index element stores raw channel numbers.
    if (!aFirstIndexMet) {
        for (uint32_t i = 0; i < count; ++i) {
            records[i].mChannelIndex = static_cast<uint16_t>(mScratch[i]);
        }
        aFirstIndexMet = true;
        return;
    }
    // The second element combines with the first using the horizontal segment count. With 8
    // segments, a first value of 3 and a vertical 2 give 3 + 2*8 = 19; a first value of 2 and a
    // horizontal 5 give 2*8 + 5 = 21. Results are cut to 16 bits.
    const uint32_t horizontal = mSensor->GetProperties()
                                    ->GetIntegerProperty(KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS)
                                    ->ValueTLocked<uint16_t>(0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = mScratch[i] & 0xFFFF;
        const uint32_t channel = records[i].mChannelIndex;
        records[i].mChannelIndex =
            static_cast<uint16_t>(aVertical ? channel + value * horizontal : channel * horizontal + value);
    }
}

void KsPrvTxlRecordReader::ReadStates()
{
    KestroConnection::KsResultStates* states = mSensor->GetResultStates();
    KsPropertiesContainer& stateProperties = states->GetProperties();
    KestroConnection::KsResultEchoes* echoes = mSensor->GetResultEchoes();
    while (mDocument->NextElement()) {
        const Header header = mDocument->GetCurrentElement();
        // A properties section inside states fills the state properties; other sections go to
        // RefuseOrSkipUnknown.
        if (header.IsSection()) {
            if (header.mId != ID_PROPERTIES) {
                RefuseOrSkipUnknown();
                continue;
            }
            while (mDocument->NextElement()) {
                if (mDocument->GetCurrentElement().IsSection()) {
                    SkipSection(*mDocument);
                } else {
                    ApplyPropertyElement(stateProperties);
                }
            }
            continue;
        }
        if (header.mId == ID_TIMESTAMP) {
            states->SetTimestamp(TakeTimestamp());
            continue;
        }
        // From version 5 only properties sections and timestamps belong in states.
        if (mDocument->GetVersion() >= 5) {
            RefuseOrSkipUnknown();
            continue;
        }
        // Older documents also hold plain property elements here.
        if (stateProperties.FindProperty(header.mId) != nullptr) {
            // The id is tried against the state properties, then the sensor properties, then the
            // echo buffer's; an id known to none of them is passed over.
            ApplyPropertyElement(stateProperties);
        } else if (mSensor->GetProperties()->FindProperty(header.mId) != nullptr) {
            ApplyPropertyElement(*mSensor->GetProperties());
        } else if (header.mCount != 0 && header.mUnitSize != 0 &&
                   echoes->GetBuffer()->GetProperties(0)->FindProperty(header.mId) != nullptr) {
            echoes->GetBuffer()->SetPropertyRawStorage(
                header.mId, mDocument->GetElementValues(header.mUnitSize, header.mCount), header.mCount,
                header.mUnitSize);
        }
    }
}

void KsPrvTxlRecordReader::ReadTraces(unsigned aTraceType)
{
    KsPrvResultTraces* traces = TraceProvider(mSensor.get(), aTraceType);
    // Received flags of buffer 0 are cleared, so only channels present in this frame count as
    // received.
    traces->ClearReceivedFlags(0);
    // Stays 0xFFFFFFFF as the first channel index when the section holds no channel element.
    mLowestChannel = 0xFFFFFFFF;
    mTraceCount = 0;
    while (mDocument->NextElement()) {
        const Header header = mDocument->GetCurrentElement();
        if (!header.IsSection()) {
            continue;
        }
        if (header.mId == ID_TRACE) {
            ReadTrace(aTraceType);
        } else if (header.mId == ID_PROPERTIES) {
            KsPropertiesContainer* properties = traces->GetResultBuffer()->GetProperties(0);
            while (mDocument->NextElement()) {
                const Header& element = mDocument->GetCurrentElement();
                if (element.IsSection()) {
                    SkipSection(*mDocument);
                } else if (element.mCount != 0 && element.mUnitSize != 0 &&
                           properties->FindProperty(element.mId) != nullptr) {
                    traces->GetResultBuffer()->SetPropertyRawStorage(
                        element.mId, mDocument->GetElementValues(element.mUnitSize, element.mCount), element.mCount,
                        element.mUnitSize);
                }
            }
        } else {
            SkipSection(*mDocument);
        }
    }
    traces->SetFirstChannelIndex(mLowestChannel, 0);
    // mTraceCount counts channel elements across all traces of the section.
    traces->SetTraceCount(mTraceCount);
}

void KsPrvTxlRecordReader::ReadTrace(unsigned aTraceType)
{
    KsPrvResultTraces* traces = TraceProvider(mSensor.get(), aTraceType);
    KestroConnection::TraceList* list = traces->GetBuffer(0);
    // Channel and length stay 0 until their elements appear: samples met before any channel
    // element go to channel 0, and samples met before any length element copy nothing.
    uint32_t channel = 0;
    uint32_t length = 0;
    const auto checkChannel = [&] {
        // The 32-bit channel is checked against the list size before every use as an index.
        if (channel >= list->mTraces.size()) {
            throw std::runtime_error("Trace channel index " + std::to_string(channel) +
                                     " is not below the trace capacity of " + std::to_string(list->mTraces.size()) +
                                     ".");
        }
    };
    while (mDocument->NextElement()) {
        const Header header = mDocument->GetCurrentElement();
        if (header.IsSection()) {
            RefuseOrSkipUnknown();
            continue;
        }
        switch (header.mId) {
        case ID_TRACE_CHANNEL:
            channel = mDocument->ReadElementValue<uint32_t>();
            checkChannel();
            list->mTraces[channel].mChannelIndex = static_cast<uint16_t>(channel);
            list->mTraces[channel].mReceived = true;
            ++mTraceCount;
            mLowestChannel = std::min(mLowestChannel, channel);
            break;
        case ID_TRACE_LENGTH:
            length = mDocument->ReadElementValue<uint32_t>();
            // The length applies to the provider as a whole and also bounds this trace's sample
            // copy.
            traces->SetTraceLength(length);
            break;
        case ID_TRACE_SAMPLES: {
            checkChannel();
            const uint32_t sampleSize = traces->GetSampleSize();
            std::vector<uint16_t>& samples = list->mTraces[channel].mSamples;
            // A byte check: length samples of the provider's sample size must fit in the uint16
            // storage; e.g. 1024 samples of 4 bytes need 4096 bytes, a vector of 2048 slots.
            if (uint64_t{length} * sampleSize > uint64_t{samples.size()} * sizeof(uint16_t)) {
                throw std::runtime_error("Trace samples of channel " + std::to_string(channel) +
                                         " do not fit the trace.");
            }
            // Values are read with the provider's sample size and the trace length, not with the
            // element's own header fields.
            const uint8_t* values = mDocument->GetElementValues(sampleSize, length);
            if (length != 0) {
                std::memcpy(samples.data(), values, size_t{length} * sampleSize);
            }
            break;
        }
        case ID_TIMESTAMP:
            mTracesHaveTimestamp = true;
            traces->SetTimestamp(TakeTimestamp());
            break;
        default:
            RefuseOrSkipUnknown();
            break;
        }
    }
}

uint32_t KsPrvTxlRecordReader::TakeTimestamp()
{
    const uint64_t timestamp = mDocument->ReadElementValue<uint64_t>();
    // The first timestamp read becomes the base and sets the record's epoch seconds; a first
    // timestamp of 0 leaves the base unset, so a later one becomes it.
    if (mFirstTimestamp == 0) {
        mFirstTimestamp = timestamp;
        mRecordTimestamp = ToEpochSeconds(timestamp);
    }
    // Example: a base of 5,000,000 and a timestamp of 5,250,000 give 250.
    return static_cast<uint32_t>((timestamp - mFirstTimestamp) / 1000);
}

void KsPrvTxlRecordReader::MoveTo(uint32_t aPosition)
{
    RunStep([this, aPosition] {
        // Position 0 is always allowed; any other position must not exceed mRecordSize, the last
        // frame index.
        if (aPosition > 0 && int64_t{aPosition} > int64_t{mRecordSize}) {
            throw std::logic_error("Cannot move to a frame superior to the number of frames.");
        }
        // The seek abandons any half-read section, so no drain is needed.
        mStepOpen = false;
        if (aPosition > 0) {
            // mFrameIndex[k] is the offset of the k-th non-empty frame, counted from 0.
            mDocument->SeekTopLevel(mFrameIndex[aPosition]);
        } else {
            // Position 0 seeks just past the 8 leading bytes and re-applies the header's
            // properties, then ReadStep reads frame 0.
            mDocument->SeekTopLevel(8);
            StepToRecordHeader();
            ApplyRecordHeader();
        }
        mCurrentFrame = aPosition;
        mNextFrame = aPosition;
        ReadStep();
    });
}

void KsPrvTxlRecordReader::ReadPrevious()
{
    // At position 0 the unsigned cast gives 0xFFFFFFFF, which fails the bound check in MoveTo.
    MoveTo(static_cast<uint32_t>(GetCurrentPosition() - 1));
}

int32_t KsPrvTxlRecordReader::GetCurrentPosition()
{
    return static_cast<int32_t>(mCurrentFrame);
}

uint32_t KsPrvTxlRecordReader::GetSensorTypeId(const std::string& aPath)
{
    Document document(aPath, 0);
    // Only the record header is read. Its properties sections are searched for the device type,
    // and its other sections are skipped.
    if (!document.NextElement() || document.GetElementId() != ID_RECORD_HEADER) {
        throw std::logic_error(sNoRecordHeader);
    }
    uint32_t older = 0;
    while (document.NextElement()) {
        const Header section = document.GetCurrentElement();
        if (!section.IsSection()) {
            continue;
        }
        if (section.mId != ID_PROPERTIES) {
            SkipSection(document);
            continue;
        }
        while (document.NextElement()) {
            const Header& element = document.GetCurrentElement();
            if (element.IsSection()) {
                SkipSection(document);
            } else if (element.mId == KestroCore::KsPropertyIds::ID_DEVICE_TYPE) {
                // Unit sizes 1, 2 and 4 return at once; any other size is passed over, and the
                // search goes on.
                switch (element.mUnitSize) {
                case 1:
                    return document.ReadElementValue<uint8_t>();
                case 2:
                    return document.ReadElementValue<uint16_t>();
                case 4:
                    return document.ReadElementValue<uint32_t>();
                default:
                    break;
                }
            } else if (element.mId == ID_OLD_DEVICE_TYPE) {
                // The older id is read as 16 bits, and the last one seen is kept as the fallback.
                older = document.ReadElementValue<uint16_t>();
            }
        }
    }
    // 0 when the header holds neither device type element.
    return older;
}

} // namespace KestroRecord
