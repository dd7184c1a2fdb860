/*
 * Reads typed binary documents through an ifstream base. The constructor checks the file and reads
 * the signature and version. NextElement then loads one main section at a time into a reusable
 * buffer and walks it depth-first, keeping a stack of enclosing sections. Every offset is checked
 * against its section before a header is decoded, and every stream read first asks CheckAvailable
 * whether the file holds enough bytes. SeekTopLevel resets the walk for callers that index main
 * sections themselves.
 */
#include "core/TxPrvTxlFileReader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ios>
#include <stdexcept>
#include <system_error>

namespace KestroPrivate::TxTxlFileFormat {

// Values are copied as stored; documents are little-endian.
static_assert(std::endian::native == std::endian::little, "documents are little-endian");

namespace {

[[noreturn]] void ThrowOpenError(int aError)
{
    throw std::logic_error("Could not open file - Error code: " + std::to_string(aError));
}

// Values into a field of an array of records.
template <size_t N>
void ScatterValues(uint8_t* aDestination, const uint8_t* aSource, uint32_t aCount, size_t aStride)
{
    for (uint32_t i = 0; i < aCount; ++i) {
        // Source values are packed; value i goes to offset i * aStride. Example: N 4, stride 12, i
        // 2 copies source bytes 8 to 11 to destination offset 24.
        std::memcpy(aDestination + i * aStride, aSource + size_t{i} * N, N);
    }
}

} // namespace

TxPrvTxlFileReader::TxPrvTxlFileReader(const std::string& aPath, uint32_t aExpectedSignature)
    : mPath(aPath)
{
    // Cleared so that a failed open which leaves errno untouched is not blamed on an earlier
    // error; the next line then falls back to ENOENT.
    errno = 0;
    open(aPath, std::ios::in | std::ios::binary);
    if (!is_open()) {
        ThrowOpenError(errno != 0 ? errno : ENOENT);
    }
    // Only a regular file has a size that section sizes can be checked against.
    std::error_code error;
    const auto status = std::filesystem::status(aPath, error);
    if (error) {
        ThrowOpenError(error.value());
    }
    if (!std::filesystem::is_regular_file(status)) {
        ThrowOpenError(std::filesystem::is_directory(status) ? EISDIR : EINVAL);
    }
    mFileSize = std::filesystem::file_size(aPath, error);
    if (error) {
        ThrowOpenError(error.value());
    }
    // Set only after the open checks, so from here on every failed read throws
    // std::ios_base::failure.
    exceptions(std::ios::failbit | std::ios::badbit);

    const uint32_t signature = ReadU32();
    // An expected signature of 0 accepts any signature. A file shorter than 8 bytes has already
    // thrown in ReadU32 through CheckAvailable.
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

TxPrvTxlFileReader::~TxPrvTxlFileReader() = default;

const uint8_t* TxPrvTxlFileReader::GetElementData() const
{
    return mHasCurrent ? mBuffer.data() + mPosition + Header::SIZE : nullptr;
}

bool TxPrvTxlFileReader::NextElement()
{
    // The first call, and the first after SeekTopLevel or a load that threw, loads a main section
    // and yields its header.
    if (!mLoaded) {
        ReadMainSection();
        return true;
    }
    if (mPosition < mSection.mEnd) {
        // Step past the current element; into it when it is a section.
        uint64_t next = uint64_t{mPosition} + Header::SIZE;
        if (!mCurrent.IsSection()) {
            next += uint64_t{mCurrent.mUnitSize} * mCurrent.mCount;
        }
        if (next > mValid) {
            mPosition = mValid;
            return EndOfSection();
        }
        mPosition = static_cast<size_t>(next);
    } else if (mEnclosing.empty()) {
        // The main section is used up.
        if (mMainFinal) {
            return EndOfSection();
        }
        ReadMainSection();
        return true;
    } else {
        // Leaving a nested section: the walk continues in the enclosing one, just past the nested
        // content.
        mSection = mEnclosing.back();
        mEnclosing.pop_back();
    }
    // Taken at each section end, so every section reports false once before the walk moves on.
    if (mPosition >= mSection.mEnd) {
        return EndOfSection();
    }
    return YieldAt(mPosition);
}

bool TxPrvTxlFileReader::EndOfSection()
{
    mCurrent = Header{};
    mHasCurrent = false;
    mCurrentLength = 0;
    return false;
}

// Decodes the header at aOffset after checking that it and its extent fit in the current section.
// Both tests are written as subtractions so no sum can overflow; callers keep aOffset below
// mSection.mEnd.
bool TxPrvTxlFileReader::YieldAt(size_t aOffset)
{
    // Every header and its extent must lie inside the section that holds it.
    if (mSection.mEnd - aOffset < Header::SIZE) {
        FailMalformed();
    }
    const Header header = Header::Decode(mBuffer.data() + aOffset);
    const uint64_t contentStart = uint64_t{aOffset} + Header::SIZE;
    // A section's unit size is its content length, whatever its count. A value element spans unit
    // size times count, computed in 64 bits.
    const uint64_t contentLength =
        header.IsSection() ? uint64_t{header.mUnitSize} : uint64_t{header.mUnitSize} * header.mCount;
    if (contentLength > mSection.mEnd - contentStart) {
        FailMalformed();
    }
    if (header.IsSection()) {
        mEnclosing.push_back(mSection);
        mSection = Section{aOffset, static_cast<size_t>(contentStart + contentLength)};
    }
    mCurrent = header;
    mHasCurrent = true;
    mCurrentLength = contentLength;
    return true;
}

void TxPrvTxlFileReader::ReadMainSection()
{
    const Header header = ReadMainSectionHeader();
    // Nothing is allocated for more than the file still holds.
    CheckAvailable(header.mUnitSize);
    const size_t total = Header::SIZE + size_t{header.mUnitSize};
    // The buffer only grows; mValid marks how much of it the current main section uses.
    if (mBuffer.size() < total) {
        mBuffer.resize(total);
    }
    // Written back in front of the content so the main header sits at offset 0 and GetElementData
    // works for it like for any nested header.
    header.Encode(mBuffer.data());
    // Cleared before the read, so a read that throws does not leave the half-filled buffer marked
    // as loaded, and the next NextElement loads again.
    mLoaded = false;
    read(reinterpret_cast<char*>(mBuffer.data() + Header::SIZE), static_cast<std::streamsize>(header.mUnitSize));
    mStreamPosition += header.mUnitSize;

    mValid = total;
    mLoaded = true;
    mMainFinal = header.IsFinal();
    mEnclosing.clear();
    mSection = Section{0, total};
    mPosition = 0;
    mCurrent = header;
    mHasCurrent = true;
    mCurrentLength = header.mUnitSize;
}

void TxPrvTxlFileReader::ReadElementValues(void* aDestination, uint32_t aUnitSize, uint32_t aCount,
                                           size_t aStride) const
{
    // These checks come before the test for a current element. With none, the all-zero header
    // passes only a request with unit size 0 and count 0, which copies nothing.
    if (aUnitSize != mCurrent.mUnitSize || aCount != mCurrent.mCount) {
        throw std::logic_error("Trying to read the wrong number of elements, or with a wrong size.");
    }
    CheckCurrentHolds(uint64_t{aUnitSize} * aCount);
    if (!mHasCurrent || aCount == 0 || aUnitSize == 0) {
        return;
    }
    const uint8_t* source = GetElementData();
    auto* destination = static_cast<uint8_t*>(aDestination);
    if (aStride == aUnitSize) {
        std::memcpy(destination, source, size_t{aUnitSize} * aCount);
        return;
    }
    switch (aUnitSize) {
    case 1:
        ScatterValues<1>(destination, source, aCount, aStride);
        break;
    case 2:
        ScatterValues<2>(destination, source, aCount, aStride);
        break;
    case 4:
        ScatterValues<4>(destination, source, aCount, aStride);
        break;
    case 8:
        ScatterValues<8>(destination, source, aCount, aStride);
        break;
    default:
        for (uint32_t i = 0; i < aCount; ++i) {
            std::memcpy(destination + i * aStride, source + size_t{i} * aUnitSize, aUnitSize);
        }
        break;
    }
}

const uint8_t* TxPrvTxlFileReader::GetElementValues(uint32_t aUnitSize, uint32_t aCount) const
{
    if (aUnitSize != mCurrent.mUnitSize || aCount != mCurrent.mCount) {
        throw std::logic_error("Trying to read the wrong number of elements, or with a wrong size.");
    }
    CheckCurrentHolds(uint64_t{aUnitSize} * aCount);
    if (!mHasCurrent || aCount == 0 || aUnitSize == 0) {
        return nullptr;
    }
    return GetElementData();
}

std::string TxPrvTxlFileReader::ReadElementText() const
{
    if (mCurrent.mUnitSize != 1) {
        throw std::logic_error("Wrong unit size of a text element.");
    }
    CheckCurrentHolds(mCurrent.mCount);
    if (!mHasCurrent) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(GetElementData()), mCurrent.mCount);
}

size_t TxPrvTxlFileReader::ReadBytes(void* aDestination, size_t aLength)
{
    // Checked first, so a short file throws "Unexpected end of file." instead of doing a partial
    // read.
    CheckAvailable(aLength);
    read(static_cast<char*>(aDestination), static_cast<std::streamsize>(aLength));
    mStreamPosition += aLength;
    return aLength;
}

std::vector<uint8_t> TxPrvTxlFileReader::ReadBytes(uint64_t aLength)
{
    // Checked before the vector is sized, so a huge length taken from the file never causes a huge
    // allocation.
    CheckAvailable(aLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(aLength));
    ReadBytes(bytes.data(), bytes.size());
    return bytes;
}

uint16_t TxPrvTxlFileReader::ReadU16()
{
    uint8_t bytes[2];
    ReadBytes(bytes, sizeof(bytes));
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

TxPrvTxlFileReader::Header TxPrvTxlFileReader::ReadSectionHeader()
{
    uint8_t bytes[Header::SIZE];
    ReadBytes(bytes, sizeof(bytes));
    return Header::Decode(bytes);
}

TxPrvTxlFileReader::Header TxPrvTxlFileReader::ReadMainSectionHeader()
{
    const Header header = ReadSectionHeader();
    if (!header.IsSection() || header.mCount != 1) {
        FailMalformed();
    }
    return header;
}

void TxPrvTxlFileReader::SeekTopLevel(std::streampos aPosition)
{
    // Clears a failbit left by an earlier failure or end of file, so the seek can succeed.
    clear();
    seekg(aPosition);
    mStreamPosition = static_cast<uint64_t>(std::max<std::streamoff>(0, aPosition));
    mLoaded = false;
    mEnclosing.clear();
    mSection = Section{0, 0};
    mPosition = 0;
    mValid = 0;
    mCurrent = Header{};
    mHasCurrent = false;
    mCurrentLength = 0;
}

uint32_t TxPrvTxlFileReader::ReadU32()
{
    uint8_t bytes[4];
    ReadBytes(bytes, sizeof(bytes));
    return Header::LoadU32(bytes);
}

void TxPrvTxlFileReader::CheckAvailable(uint64_t aLength)
{
    // The position the reader's own reads and seeks have reached answers
    // without a system call; whatever it says, nothing is allocated beyond
    // the file's size, and a refusal is confirmed with the stream's own
    // position first.
    if (mStreamPosition <= mFileSize && aLength <= mFileSize - mStreamPosition) {
        return;
    }
    // Reached when the cached position says too few bytes remain. Example: size 1000, position
    // 990, length 16; since 16 > 10, the stream position is queried and the size refreshed before
    // giving up.
    const std::streamoff position = tellg();
    if (position < 0) {
        FailTruncated();
    }
    const auto at = static_cast<uint64_t>(position);
    mStreamPosition = at;
    if (at <= mFileSize && aLength <= mFileSize - at) {
        return;
    }
    // The file may have grown since it was opened (a recording in progress).
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(mPath, error);
    if (!error) {
        mFileSize = size;
    }
    if (at > mFileSize || aLength > mFileSize - at) {
        FailTruncated();
    }
}

void TxPrvTxlFileReader::CheckCurrentHolds(uint64_t aLength) const
{
    // A section header whose count is not 1 does not describe its content.
    if (aLength > mCurrentLength) {
        throw std::logic_error("Trying to read the wrong number of elements, or with a wrong size.");
    }
}

void TxPrvTxlFileReader::FailTruncated()
{
    // The stream stays failed, as after a read past its end.
    try {
        // With failbit in the exception mask, setstate throws by itself. That exception is
        // swallowed so the caller sees the message below.
        setstate(std::ios::failbit);
    } catch (const std::ios_base::failure&) {
    }
    throw std::ios_base::failure("Unexpected end of file.");
}

void TxPrvTxlFileReader::FailMalformed()
{
    throw std::logic_error("Error reading main section from file");
}

} // namespace KestroPrivate::TxTxlFileFormat
