/*
 * Opens a record by its file extension with a private-layer reader, and once the base player's
 * Init has run, stores the sensor's four trace providers. GetTraceProvider can then hand them out
 * by type without casting again. The static sensor-type query checks the same extensions but only
 * reads the file's header.
 */
#include "record/KsPrvRecordPlayer.h"

#include "device/KsSensor.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "record/KsKjrRecordReader.h"
#include "record/KsPrvKjrRecordReader.h"
#include "record/KsPrvTxlRecordReader.h"

#include <stdexcept>

namespace KestroRecord {

namespace {

constexpr const char* sBadExtensionText = "Could not create record player from that file extension.";

// Picks the reader class from the extension text; the constructor passes the result straight to
// the base class, so an unknown extension throws before any base setup runs.
std::unique_ptr<KsRecordReader> CreatePrvReader(const std::string& aPath)
{
    const std::string extension = KsRecordPlayer::Extension(aPath);
    if (extension == "txl") {
        return std::make_unique<KsPrvTxlRecordReader>(aPath);
    }
    if (extension == "kjr") {
        return std::make_unique<KsPrvKjrRecordReader>(aPath);
    }
    throw std::logic_error(sBadExtensionText);
}

} // namespace

KsPrvRecordPlayer::KsPrvRecordPlayer(const std::string& aPath)
    : KsRecordPlayer(CreatePrvReader(aPath))
{
    // InitTraces runs after Init in both constructors, so it queries whatever sensor GetSensor
    // returns at that point.
    Init();
    InitTraces();
}

KsPrvRecordPlayer::KsPrvRecordPlayer(std::unique_ptr<KsRecordReader> aReader)
    : KsRecordPlayer(std::move(aReader))
{
    Init();
    InitTraces();
}

KsPrvRecordPlayer::~KsPrvRecordPlayer() = default;

void KsPrvRecordPlayer::InitTraces()
{
    auto* prv = dynamic_cast<KestroDevice::KsPrvSensor*>(GetSensor());
    // A sensor without the private interface leaves every slot null, as the member's braces
    // value-initialise it.
    if (prv == nullptr) {
        return;
    }
    for (unsigned type = 0; type < mTraces.size(); ++type) {
        mTraces[type] = prv->GetResultTraces(static_cast<int>(type));
    }
}

KestroConnection::KsPrvResultTraces* KsPrvRecordPlayer::GetTraceProvider(unsigned aTraceType) const
{
    if (aTraceType >= mTraces.size()) {
        throw std::logic_error("Trace type not handled");
    }
    return mTraces[aTraceType];
}

uint32_t KsPrvRecordPlayer::GetRecordSensorTypeId(const std::string& aPath)
{
    const std::string extension = Extension(aPath);
    if (extension == "txl") {
        return KsPrvTxlRecordReader::GetSensorTypeId(aPath);
    }
    if (extension == "kjr") {
        return KsKjrRecordReader::GetSensorTypeId(aPath);
    }
    // No file is opened for other extensions.
    return 0;
}

} // namespace KestroRecord
