/*
 * Writes .txl records through TxPrvTxlFileWriter, driven by TxmFrameRecorder. OpenFile creates the
 * writer, then WriteHeader runs once, followed by WriteFrame per frame and WriteProperties on
 * configuration changes. CloseFile destroys the writer. Each StartSection needs its own
 * EndSection, so nesting depends on the order of the calls here.
 */
#include "TxmTxlRecorder.h"

#include "core/KsProperty.h"
#include "core/TxPrvTxlFileWriter.h"
#include "device/KsSensor.h"

#include <cstddef>

namespace {

constexpr uint32_t kRecordHeader = 0x1100;
constexpr uint32_t kProperties = 0x1101;
constexpr uint32_t kFrame = 0x15A0;
constexpr uint32_t kEchoes = 0x1800;
constexpr uint32_t kDistance = 0x1801;
constexpr uint32_t kAmplitude = 0x1802;
constexpr uint32_t kBase = 0x1803;
constexpr uint32_t kHorizontalIndex = 0x1805;
constexpr uint32_t kFlags = 0x1806;
constexpr uint32_t kEchoTimestamp = 0x1807;
constexpr uint32_t kVerticalIndex = 0x1809;
constexpr uint32_t kStates = 0x1A00;
constexpr uint32_t kTimestamp = 0x1A11;
// The device type, which tells a reader the sensor type of the record.
constexpr uint32_t kDeviceTypeId = 0x610018;
constexpr uint16_t kDeviceType = 21;

} // namespace

TxmTxlRecorder::TxmTxlRecorder(KestroDevice::KsSensor& aSensor, std::string aSensorName)
    : TxmFrameRecorder(aSensor, std::move(aSensorName), ".txl")
{
    SetColumnCopy(true);
}

TxmTxlRecorder::~TxmTxlRecorder()
{
    // Stopping here, while this object is still whole, lets the stop reach this class's CloseFile;
    // from the base destructor the virtual calls would no longer reach it.
    StopRecording();
}

void TxmTxlRecorder::OpenFile(const std::string& aPath)
{
    mWriter = std::make_unique<KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter>(aPath, sSignature);
}

void TxmTxlRecorder::WritePropertySection(const std::vector<PropertyCopy>& aProperties)
{
    mWriter->StartSection(kProperties);
    for (const auto& property : aProperties)
        mWriter->WriteProperty(property.get());
}

void TxmTxlRecorder::WriteTimestamp(uint64_t aElapsedUs)
{
    // Persistence time is the start value plus the frame's elapsed microseconds: start 1000000 and
    // 250 elapsed give 1000250.
    mWriter->WriteElement(kTimestamp, static_cast<uint64_t>(StartPersistence() + aElapsedUs));
}

void TxmTxlRecorder::WriteHeader(const std::vector<PropertyCopy>& aProperties)
{
    mWriter->StartSection(kRecordHeader);
    // Opens the properties section inside the header and leaves it open, so the device type lands
    // in it; the two ends below close properties, then header.
    WritePropertySection(aProperties);
    bool hasDeviceType = false;
    for (const auto& property : aProperties)
        hasDeviceType = hasDeviceType || property->GetId() == kDeviceTypeId;
    // Written only when the properties lack it, so a reader never sees the device type twice.
    if (!hasDeviceType)
        mWriter->WriteElement(kDeviceTypeId, kDeviceType);
    mWriter->EndSection(false);
    mWriter->EndSection(false);
}

void TxmTxlRecorder::WriteProperties(const std::vector<PropertyCopy>& aChanged)
{
    WritePropertySection(aChanged);
    // Closes the properties section that WritePropertySection opened.
    mWriter->EndSection(false);
}

void TxmTxlRecorder::WriteFrame(const Frame& aFrame)
{
    const EchoColumns& columns = aFrame.mColumns;
    const uint32_t count = columns.Count();

    mWriter->StartSection(kFrame);

    mWriter->StartSection(kEchoes);
    // Every column takes the same count, one value per echo.
    mWriter->WriteElement(kDistance, count, 4, 4, columns.Distance());
    mWriter->WriteElement(kAmplitude, count, 4, 4, columns.Amplitude());
    mWriter->WriteElement(kBase, count, 4, 4, columns.Base());
    mWriter->WriteElement(kHorizontalIndex, count, 2, 2, columns.Horizontal());
    mWriter->WriteElement(kVerticalIndex, count, 2, 2, columns.Vertical());
    mWriter->WriteElement(kFlags, count, 4, 4, columns.Flags());
    mWriter->WriteElement(kEchoTimestamp, count, 8, 8, columns.Timestamp());
    WriteTimestamp(aFrame.mElapsedUs);
    // These echo properties nest inside the echo section, closed by the first end below; the
    // second closes the echoes.
    WritePropertySection(aFrame.mEchoProperties);
    mWriter->EndSection(false);
    mWriter->EndSection(false);

    mWriter->StartSection(kStates);
    WritePropertySection(aFrame.mStateProperties);
    mWriter->EndSection(false);
    // The time stamp appears twice, once in the echoes and once in the frame after the states.
    WriteTimestamp(aFrame.mElapsedUs);
    mWriter->EndSection(false);

    mWriter->EndSection(false);
}

void TxmTxlRecorder::CloseFile()
{
    // The writer flags the last section when it finishes the file.
    mWriter.reset();
}
