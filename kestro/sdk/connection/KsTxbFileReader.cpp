#include "connection/KsTxbFileReader.h"

#include "core/TxPrvTxlFileReader.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace KestroConnection {

namespace {

const char* const sNoFirmware = "File does not contain firmware data.";

// The device-type element: header and its 2-byte value.
constexpr int64_t sDeviceTypeElementSize = KestroCore::KsTypedDocumentHeader::SIZE + 2;

std::string LowerExtension(const std::string& aPath)
{
    const size_t dot = aPath.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : aPath.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

KsTxbFileReader::KsTxbFileReader(const std::string& aPath)
{
    if (LowerExtension(aPath) != "txb") {
        throw std::logic_error("Firmware upgrade file must be a Tavrix Binary file (txb)");
    }

    // Signature and version are checked on opening.
    KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader input(aPath, SIGNATURE);

    const KestroCore::KsTypedDocumentHeader main = input.ReadMainSectionHeader();
    if (main.mId != ID_MAIN_SECTION) {
        throw std::logic_error(sNoFirmware);
    }
    const KestroCore::KsTypedDocumentHeader deviceType = input.ReadSectionHeader();
    if (deviceType.mId != ID_DEVICE_TYPE || deviceType.mUnitSize != 2) {
        throw std::logic_error(sNoFirmware);
    }
    mDeviceType = input.ReadU16();

    // Sizes are checked against what the main section still holds before
    // anything is read or allocated, in 64 bits so that nothing wraps.
    int64_t remaining = static_cast<int64_t>(main.mUnitSize) - sDeviceTypeElementSize;
    if (remaining < 0) {
        throw std::logic_error(sNoFirmware);
    }
    while (remaining > 0) {
        if (remaining < static_cast<int64_t>(KestroCore::KsTypedDocumentHeader::SIZE)) {
            throw std::logic_error(sNoFirmware);
        }
        const KestroCore::KsTypedDocumentHeader header = input.ReadSectionHeader();
        remaining -= static_cast<int64_t>(KestroCore::KsTypedDocumentHeader::SIZE);
        // The count of a firmware section is its length in bytes.
        const int64_t length = header.mCount;
        if (length > remaining) {
            throw std::logic_error(sNoFirmware);
        }
        mSections.push_back(Section{header.mId, input.ReadBytes(static_cast<uint64_t>(length))});
        remaining -= length;
    }
}

KsTxbFileReader::~KsTxbFileReader() = default;

} // namespace KestroConnection
