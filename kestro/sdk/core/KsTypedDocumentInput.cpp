/*
 * Reads a typed binary document in order from a POSIX file descriptor, tracking the file size from
 * fstat and the number of bytes consumed. Callers read the prologue first, then section and
 * element headers and their payloads, all little-endian. Every read goes through the pointer form
 * of ReadBytes, which checks the remaining length before touching the file. A truncated file
 * therefore throws std::ios_base::failure instead of returning partial data.
 */
#include "core/KsTypedDocumentInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ios>
#include <stdexcept>

namespace KestroCore {

namespace {

uint32_t LittleEndian32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8)
           | (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

[[noreturn]] void ThrowOpenError(int aError)
{
    throw std::logic_error("Could not open file - Error code: " + std::to_string(aError));
}

} // namespace

KsTypedDocumentInput::KsTypedDocumentInput(const std::string& aPath)
{
    mFile = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFile < 0) {
        ThrowOpenError(errno);
    }
    struct stat status {};
    const bool statusRead = ::fstat(mFile, &status) == 0;
    if (!statusRead || !S_ISREG(status.st_mode)) {
        // Only regular files have a size to check reads against.
        const int error = !statusRead ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(mFile);
        // The descriptor is closed and cleared here because a throwing constructor never runs the
        // destructor.
        mFile = -1;
        ThrowOpenError(error);
    }
    mSize = static_cast<uint64_t>(status.st_size);
}

KsTypedDocumentInput::~KsTypedDocumentInput()
{
    if (mFile >= 0) {
        ::close(mFile);
    }
}

void KsTypedDocumentInput::ReadPrologue(uint32_t aExpectedSignature)
{
    // The signature is stored even if the version check then fails, so GetSignature reports what
    // was read.
    const uint32_t signature = ReadU32();
    if (aExpectedSignature != 0 && signature != aExpectedSignature) {
        throw std::logic_error("Wrong signature file.");
    }
    mSignature = signature;
    const uint32_t version = ReadU32();
    if (version < MIN_VERSION || version > MAX_VERSION) {
        throw std::logic_error("Wrong document version.");
    }
    mVersion = version;
}

KsTypedDocumentHeader KsTypedDocumentInput::ReadHeader()
{
    uint8_t bytes[KsTypedDocumentHeader::SIZE];
    ReadBytes(bytes, sizeof(bytes));
    KsTypedDocumentHeader header;
    header.mId = LittleEndian32(bytes);
    header.mUnitSize = LittleEndian32(bytes + 4);
    header.mCount = LittleEndian32(bytes + 8);
    header.mFlags = LittleEndian32(bytes + 12);
    return header;
}

KsTypedDocumentHeader KsTypedDocumentInput::ReadMainSectionHeader()
{
    const KsTypedDocumentHeader header = ReadHeader();
    if (!header.IsSection() || header.mCount != 1) {
        throw std::logic_error("Error reading main section from file");
    }
    return header;
}

uint16_t KsTypedDocumentInput::ReadU16()
{
    uint8_t bytes[2];
    ReadBytes(bytes, sizeof(bytes));
    // For example, bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t KsTypedDocumentInput::ReadU32()
{
    uint8_t bytes[4];
    ReadBytes(bytes, sizeof(bytes));
    return LittleEndian32(bytes);
}

void KsTypedDocumentInput::CheckAvailable(uint64_t aLength) const
{
    // With 10 bytes left, a request for 11 throws before any read.
    if (aLength > GetRemaining()) {
        throw std::ios_base::failure("Unexpected end of file.");
    }
}

void KsTypedDocumentInput::ReadBytes(void* aDestination, size_t aLength)
{
    CheckAvailable(aLength);
    auto* out = static_cast<uint8_t*>(aDestination);
    size_t done = 0;
    while (done < aLength) {
        const ssize_t got = ::read(mFile, out + done, aLength - done);
        // A read interrupted by a signal is retried; a short positive read just loops for the
        // rest.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The file shrank or failed under us.
            throw std::ios_base::failure("Unexpected end of file.");
        }
        done += static_cast<size_t>(got);
        // The position advances with each chunk, which keeps GetRemaining in step with the
        // descriptor's offset.
        mPosition += static_cast<uint64_t>(got);
    }
}

std::vector<uint8_t> KsTypedDocumentInput::ReadBytes(uint64_t aLength)
{
    // The length is checked before the vector is sized, so a huge length from a corrupt header
    // throws without allocating.
    CheckAvailable(aLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(aLength));
    ReadBytes(bytes.data(), bytes.size());
    return bytes;
}

} // namespace KestroCore
