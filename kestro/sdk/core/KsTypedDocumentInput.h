#pragma once

#include "core/KsTypedDocumentHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KestroCore {

// Sequential, bounds-checked reading of a typed binary document file: the
// signature and version, section and element headers, and raw bytes. Every
// read is checked against the bytes the file still holds before anything is
// allocated; a read past the end throws std::ios_base::failure.
class KsTypedDocumentInput
{
public:
    static constexpr uint32_t MIN_VERSION = 3;
    static constexpr uint32_t MAX_VERSION = 5;

    // Opens a regular file for binary reading; on failure std::logic_error
    // "Could not open file - Error code: " and the error number.
    explicit KsTypedDocumentInput(const std::string& aPath);
    ~KsTypedDocumentInput();
    KsTypedDocumentInput(const KsTypedDocumentInput&) = delete;
    KsTypedDocumentInput& operator=(const KsTypedDocumentInput&) = delete;

    // Reads the signature and the version. An expected signature of 0 accepts
    // any; otherwise a different one throws std::logic_error "Wrong signature
    // file.". A version outside 3 to 5 throws "Wrong document version.".
    void ReadPrologue(uint32_t aExpectedSignature);
    uint32_t GetSignature() const { return mSignature; }
    uint32_t GetVersion() const { return mVersion; }

    KsTypedDocumentHeader ReadHeader();
    // A header that must open a section with count 1, else std::logic_error
    // "Error reading main section from file".
    KsTypedDocumentHeader ReadMainSectionHeader();

    uint16_t ReadU16();
    uint32_t ReadU32();
    void ReadBytes(void* aDestination, size_t aLength);
    std::vector<uint8_t> ReadBytes(uint64_t aLength);

    // Bytes between the current position and the end of the file.
    uint64_t GetRemaining() const { return mSize - mPosition; }

private:
    void CheckAvailable(uint64_t aLength) const;

    int mFile = -1;
    uint64_t mSize = 0;
    uint64_t mPosition = 0;
    uint32_t mSignature = 0;
    uint32_t mVersion = 0;
};

} // namespace KestroCore
