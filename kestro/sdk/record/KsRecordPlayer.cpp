/*
 * Implements the player by choosing a reader from the file's extension, building the sensor
 * through it, caching the sensor's results and properties, and forwarding every navigation call to
 * the reader. The public constructor runs Init itself. The protected one only takes the reader, so
 * a derived player must call Init before any getter or GetSensor is used.
 */
#include "record/KsRecordPlayer.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensor.h"
#include "record/KsKjrRecordReader.h"
#include "record/KsRecordReader.h"

#include <cctype>
#include <stdexcept>

namespace KestroRecord {

namespace {

std::unique_ptr<KsRecordReader> CreateReader(const std::string& aPath, const char* aBadExtension)
{
    // Extension lower-cases its result, so "run.KJR" also matches; a path without a full stop
    // yields an empty text and reaches the throw.
    if (KsRecordPlayer::Extension(aPath) == "kjr") {
        return std::make_unique<KsKjrRecordReader>(aPath);
    }
    throw std::logic_error(aBadExtension);
}

} // namespace

// mReader is already constructed when Init runs, so a throw from Init destroys the reader, and the
// sensor it owns, as the constructor unwinds.
KsRecordPlayer::KsRecordPlayer(const std::string& aPath)
    : mReader(CreateReader(aPath, sBadExtension))
{
    Init();
}

KsRecordPlayer::KsRecordPlayer(std::unique_ptr<KsRecordReader> aReader)
    : mReader(std::move(aReader))
{
    if (!mReader) {
        throw std::invalid_argument("Record reader not valid.");
    }
}

KsRecordPlayer::~KsRecordPlayer() = default;

std::string KsRecordPlayer::Extension(const std::string& aPath)
{
    // The last full stop counts, so "a.b.kjr" gives "kjr".
    const size_t dot = aPath.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    std::string extension = aPath.substr(dot + 1);
    for (char& character : extension) {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return extension;
}

void KsRecordPlayer::Init()
{
    mSensor = mReader->CreateSensor();
    mEchoes = mSensor->GetResultEchoes();
    mStates = mSensor->GetResultStates();
    mProperties = mSensor->GetProperties();
    KestroCore::KsIntegerProperty* deviceType =
        mProperties->GetIntegerProperty(KestroCore::KsPropertyIds::ID_DEVICE_TYPE);
    // A device type that the record itself set is kept; only an empty property receives the
    // reader's value.
    if (deviceType->Count() > 0) {
        return;
    }
    deviceType->ForceValueUnsignedLocked(0, mReader->GetDeviceType());
    deviceType->SetCleanLocked();
}

void KsRecordPlayer::ReadNext()
{
    mReader->ReadNext();
}

void KsRecordPlayer::ReadPrevious()
{
    mReader->ReadPrevious();
}

void KsRecordPlayer::MoveTo(uint32_t aPosition)
{
    mReader->MoveTo(aPosition);
}

int32_t KsRecordPlayer::GetCurrentPosition()
{
    return mReader->GetCurrentPosition();
}

uint32_t KsRecordPlayer::GetRecordSize() const
{
    const int32_t size = mReader->GetRecordSize();
    // A record without frames reports -1, which becomes 0 here.
    return size > 0 ? static_cast<uint32_t>(size) : 0;
}

uint32_t KsRecordPlayer::GetRecordTimestamp() const
{
    // The 64-bit timestamp is truncated to its low 32 bits.
    return static_cast<uint32_t>(mReader->GetRecordTimestamp());
}

} // namespace KestroRecord
