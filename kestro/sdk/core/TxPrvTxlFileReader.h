#pragma once

#include "core/KsTypedDocumentHeader.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace KestroPrivate::TxTxlFileFormat {

// Walks a typed binary document (record .txl, configuration .txo, firmware
// .txb) element by element: the signature and document version (3 to 5),
// then main sections of value elements and nested sections.
//
// One main section is held in memory at a time, loaded on demand. Every size
// in the file is checked before it is used: a main section must fit in the
// bytes the file still holds (nothing is allocated for more), and every
// element and nested section must lie inside its section, extents computed
// in 64 bits; a document that breaks this is refused with std::logic_error
// "Error reading main section from file". A file that ends early throws
// std::ios_base::failure, like every failed read of the stream (failbit is
// in its exception mask).
//
// The walk is depth-first in file order and yields section headers as
// elements too. NextElement returns false once at the end of every section
// (nested or main); the next call continues in the enclosing section or
// loads the next main section; after the last main section (flag FINAL)
// every call returns false.
//
// One thread at a time; the reader takes no lock.
class TxPrvTxlFileReader : public std::ifstream
{
public:
    using Header = KestroCore::KsTypedDocumentHeader;

    static constexpr uint32_t MIN_VERSION = 3;
    static constexpr uint32_t MAX_VERSION = 5;

    // Opens the file and reads signature and version. std::logic_error
    // "Could not open file - Error code: " and the error number; "Wrong
    // signature file." when aExpectedSignature is not 0 and differs; "Wrong
    // document version." outside 3 to 5.
    TxPrvTxlFileReader(const std::string& aPath, uint32_t aExpectedSignature);
    ~TxPrvTxlFileReader() override;
    TxPrvTxlFileReader(const TxPrvTxlFileReader&) = delete;
    TxPrvTxlFileReader& operator=(const TxPrvTxlFileReader&) = delete;

    uint32_t GetSignature() const { return mSignature; }
    uint32_t GetVersion() const { return mVersion; }

    // One step of the walk (see the class comment).
    bool NextElement();

    // The element the last successful NextElement stopped at; all zero
    // before the first and after a false return.
    const Header& GetCurrentElement() const { return mCurrent; }
    uint32_t GetElementId() const { return mCurrent.mId; }
    uint32_t GetUnitSize() const { return mCurrent.mUnitSize; }
    uint32_t GetCount() const { return mCurrent.mCount; }
    uint32_t GetFlags() const { return mCurrent.mFlags; }
    // Its first data byte (a section's first content byte); null when there
    // is no current element. Valid until the walk loads the next main
    // section (or SeekTopLevel).
    const uint8_t* GetElementData() const;
    // Whether the walk stands inside a section nested in the main section.
    bool IsInNestedSection() const { return !mEnclosing.empty(); }

    // Copies the current element's values: std::logic_error "Trying to read
    // the wrong number of elements, or with a wrong size." unless aUnitSize
    // and aCount are exactly the element's; then one block when aStride
    // equals aUnitSize, otherwise value i at aDestination + i x aStride.
    void ReadElementValues(void* aDestination, uint32_t aUnitSize, uint32_t aCount, size_t aStride) const;

    // The current element's values in place, after the checks of
    // ReadElementValues (aUnitSize and aCount exactly the element's, else
    // std::logic_error); null when they are empty. For callers that combine
    // several elements of one main section in one pass, e.g. the fields of an
    // array of records: the bytes stay valid until the walk loads the next
    // main section (or SeekTopLevel).
    const uint8_t* GetElementValues(uint32_t aUnitSize, uint32_t aCount) const;

    // One value: the element must have unit size sizeof(T) and count 1.
    template <typename T>
        requires(std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8))
    T ReadElementValue() const
    {
        T value{};
        ReadElementValues(&value, sizeof(T), 1, 0);
        return value;
    }

    // aCount values of sizeof(T) bytes into consecutive T.
    template <typename T>
        requires(std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8))
    void ReadElementValues(T* aDestination, uint32_t aCount) const
    {
        ReadElementValues(aDestination, sizeof(T), aCount, sizeof(T));
    }

    // The current element as text: unit size 1 (else std::logic_error "Wrong
    // unit size of a text element."), count bytes.
    std::string ReadElementText() const;

    // ---- Raw access outside the walk (record frame index, firmware packages)

    // Reads aLength bytes at the stream position; returns aLength.
    // std::ios_base::failure when the file holds fewer.
    size_t ReadBytes(void* aDestination, size_t aLength);
    // aLength bytes at the stream position; the length is checked against
    // the bytes the file still holds before anything is allocated
    // (std::ios_base::failure when it holds fewer).
    std::vector<uint8_t> ReadBytes(uint64_t aLength);
    // A little-endian 16-bit value at the stream position.
    uint16_t ReadU16();
    // The 16 bytes at the stream position as a header.
    Header ReadSectionHeader();
    // A header that must open a main section (section flag, count 1), else
    // std::logic_error "Error reading main section from file".
    Header ReadMainSectionHeader();
    // Seeks to a main section's header (a position from tellg) and restarts
    // the walk there: the next NextElement loads that main section.
    void SeekTopLevel(std::streampos aPosition);

private:
    struct Section
    {
        size_t mOffset; // of its header in the buffer
        size_t mEnd;    // just past its content
    };

    uint32_t ReadU32();
    void ReadMainSection();
    bool YieldAt(size_t aOffset);
    bool EndOfSection();
    void CheckAvailable(uint64_t aLength);
    void CheckCurrentHolds(uint64_t aLength) const;
    [[noreturn]] void FailTruncated();
    [[noreturn]] static void FailMalformed();

    std::string mPath;
    uint64_t mFileSize = 0;
    // The stream position after the reader's own reads and seeks (tellg
    // costs a system call per main section otherwise).
    uint64_t mStreamPosition = 0;
    uint32_t mSignature = 0;
    uint32_t mVersion = 0;

    // The current main section: header and content; mValid bytes are in use.
    std::vector<uint8_t> mBuffer;
    size_t mValid = 0;
    bool mLoaded = false;
    bool mMainFinal = false;
    // Offset of the current element, or the walk's position after the end
    // of a section.
    size_t mPosition = 0;
    Section mSection{0, 0};
    std::vector<Section> mEnclosing;
    Header mCurrent;
    bool mHasCurrent = false;
    // Bytes after the current header that belong to it: its values, or a
    // section's content (whatever the section's count says).
    uint64_t mCurrentLength = 0;
};

} // namespace KestroPrivate::TxTxlFileFormat
