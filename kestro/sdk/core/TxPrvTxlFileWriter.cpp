/*
 * Writes a typed binary document by assembling each main section in mBuffer from offset 0 and
 * handing it to WriteOut in one piece when EndSection closes it. AppendSpace adds every appended
 * length to the content-length field, at offset 4 of a header, of the innermost open section; a
 * nested section reaches its parent's length only when it is closed. WriteOut counts in mCommitted
 * the bytes the file took whole, and EndSection records where the last written main section
 * starts, so a refused write can cut the file back to a document ending there. Open must come
 * first.
 */
#include "core/TxPrvTxlFileWriter.h"

#include "core/KsCutBackFailure.h"
#include "core/KsFileWriteHooks.h"
#include "core/KsProperty.h"
#include "core/KsTextProperty.h"
#include "core/KsTypedDocumentHeader.h"
#include "core/KsUtils.h"
#include "core/TxPrvRecordSignatures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ios>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace KestroPrivate::TxTxlFileFormat {

// Values are stored as the low unit-size bytes of their in-memory form.
static_assert(std::endian::native == std::endian::little, "documents are little-endian");

namespace {

using Header = KestroCore::KsTypedDocumentHeader;

// A main section's content length is a 32-bit field.
constexpr uint64_t sMaxMainSectionBytes = Header::SIZE + uint64_t{std::numeric_limits<uint32_t>::max()};

// A fixed N makes each memcpy a constant-size copy. Example: N 4, stride 12, count 3: source bytes
// 0–3, 12–15 and 24–27 become destination bytes 0–11.
template <size_t N>
void GatherValues(uint8_t* aDestination, const uint8_t* aSource, uint32_t aCount, size_t aStride)
{
    for (uint32_t i = 0; i < aCount; ++i) {
        std::memcpy(aDestination + size_t{i} * N, aSource + i * aStride, N);
    }
}

// Only "stdout" in any letter case matches: "Stdout" does, "stdout.txl" does not. The unsigned
// char keeps std::tolower defined for bytes above 127.
bool IsStandardOutputPath(const std::string& aPath)
{
    std::string lower = aPath;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "stdout";
}

} // namespace

TxPrvTxlFileWriter::TxPrvTxlFileWriter(const std::string& aPath, uint32_t aSignature)
{
    Open(aPath, aSignature);
}

TxPrvTxlFileWriter::TxPrvTxlFileWriter(const std::string& aPath, uint16_t aDeviceType, uint16_t aProtocolKind)
{
    Open(aPath, SignatureFromDeviceType(aDeviceType, aProtocolKind));
}

// Only a file is finished; standard output, or a writer with no output, is left as it is.
TxPrvTxlFileWriter::~TxPrvTxlFileWriter()
{
    if (mOutput != Output::File) {
        return;
    }
    try {
        if (mUsed == 0) {
            // Nothing pending: the document still needs its last main section.
            StartSection(ID_CLOSING_SECTION);
        }
        // Nested sections ignore the final flag; ending the main one writes it and closes the
        // file, which sets mOutput to None and ends the loop.
        while (mOutput == Output::File && mUsed != 0) {
            EndSection(true);
        }
    } catch (...) {
        // A destructor cannot report; what could be written has been.
    }
    CloseOutput();
}

void TxPrvTxlFileWriter::Open(const std::string& aPath, uint32_t aSignature)
{
    if (mOutput != Output::None) {
        throw std::logic_error("A document is already open.");
    }
    if (aSignature == 0) {
        throw std::invalid_argument("Signature cannot be 0");
    }
    mBuffer.assign(BUFFER_STEP, 0);
    mUsed = 0;
    mNested.clear();

    if (IsStandardOutputPath(aPath)) {
        mOutput = Output::StandardOutput;
    } else {
        // Created exclusively: an existing file is never truncated, and a
        // link planted at the path is not followed.
        const int file = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file < 0) {
            const int error = errno;
            if (error == EEXIST) {
                throw std::invalid_argument("File already exist");
            }
            throw std::logic_error("Could not create file - Error code: " + KestroCore::SystemErrorText(error));
        }
        mFile = file;
        mOutput = Output::File;
    }

    // Reset before the prologue because a failing WriteOut cuts the file back to mCommitted and
    // flags mLastMainSection; values left from an earlier document would point past this file.
    mCommitted = 0;
    mLastMainSection.reset();
    // Signature then DOCUMENT_VERSION, 8 bytes that mCommitted counts, so recorded section starts
    // are file offsets.
    uint8_t prologue[8];
    Header::StoreU32(prologue, aSignature);
    Header::StoreU32(prologue + 4, DOCUMENT_VERSION);
    try {
        // A failed file write has already closed the output inside WriteOut, leaving mOutput None,
        // so the file is removed; a failed standard output keeps mOutput and nothing is unlinked.
        WriteOut(prologue, sizeof(prologue));
    } catch (const std::ios_base::failure&) {
        // The file was created here and holds nothing of a document.
        if (mOutput == Output::None && !IsStandardOutputPath(aPath)) {
            ::unlink(aPath.c_str());
        }
        throw;
    }
}

void TxPrvTxlFileWriter::StartSection(uint32_t aId)
{
    if (mOutput == Output::None) {
        throw std::logic_error("No document is open.");
    }
    // With a main section open, the new header goes at the current end, which is pushed as a
    // nested offset; with mUsed 0 it lands at offset 0 as the main section.
    if (mUsed != 0) {
        mNested.push_back(mUsed);
    }
    try {
        AppendHeader(aId, 0, 1, Header::FLAG_SECTION);
    } catch (...) {
        // AppendSpace throws before advancing mUsed, so mUsed still tells whether an offset was
        // pushed.
        if (mUsed != 0) {
            mNested.pop_back();
        }
        throw;
    }
}

void TxPrvTxlFileWriter::EndSection(bool aFinal)
{
    if (mUsed == 0) {
        throw std::logic_error("No section is open.");
    }
    // Closing a nested section writes nothing: its header plus content is added to its parent, the
    // next offset in mNested or the main section at 0. Example: main header at 0, nested at SIZE,
    // one 4-byte element: nested length SIZE + 4, and closing adds 2·SIZE + 4 to the main length,
    // which then equals mUsed − SIZE.
    if (!mNested.empty()) {
        const size_t offset = mNested.back();
        const uint32_t contentLength = Header::LoadU32(mBuffer.data() + offset + 4);
        mNested.pop_back();
        const size_t parent = mNested.empty() ? 0 : mNested.back();
        AddToSectionSize(parent, uint64_t{contentLength} + Header::SIZE);
        return;
    }

    if (aFinal) {
        Header::StoreU32(mBuffer.data() + 12,
                         Header::LoadU32(mBuffer.data() + 12) | Header::FLAG_FINAL);
    }
    // Cleared before the write so a refused section is dropped, not left open; standard output
    // stays open after a failure and the next StartSection begins a fresh main section.
    const size_t length = mUsed;
    mUsed = 0;
    // Taken before WriteOut advances mCommitted; mLastMainSection changes only after a successful
    // write, so a cut-back after a failure flags the previous whole section.
    const uint64_t start = mCommitted;
    const uint32_t flags = Header::LoadU32(mBuffer.data() + 12);
    WriteOut(mBuffer.data(), length);
    mLastMainSection = start;
    mLastMainFlags = flags;
    if (aFinal && mOutput == Output::File) {
        CloseOutput();
    }
}

void TxPrvTxlFileWriter::WriteElement(uint32_t aId, uint32_t aCount, uint32_t aUnitSize, size_t aSourceStride,
                                      const void* aSource)
{
    if (mUsed == 0) {
        throw std::logic_error("No section is open.");
    }
    const uint64_t dataLength = uint64_t{aCount} * aUnitSize;
    // Checked before the header is appended, so a refused element leaves no header behind.
    if (mUsed + Header::SIZE + dataLength > sMaxMainSectionBytes) {
        throw std::length_error("Section is too large for the document format.");
    }
    AppendHeader(aId, aUnitSize, aCount, 0);
    const auto* source = static_cast<const uint8_t*>(aSource);
    if (aSourceStride == aUnitSize || aCount <= 1) {
        AppendBytes(source, static_cast<size_t>(dataLength));
        return;
    }
    // Gathered straight into the buffer: the values of a field of an array
    // of records.
    uint8_t* destination = AppendSpace(static_cast<size_t>(dataLength));
    switch (aUnitSize) {
    case 1:
        GatherValues<1>(destination, source, aCount, aSourceStride);
        break;
    case 2:
        GatherValues<2>(destination, source, aCount, aSourceStride);
        break;
    case 4:
        GatherValues<4>(destination, source, aCount, aSourceStride);
        break;
    case 8:
        GatherValues<8>(destination, source, aCount, aSourceStride);
        break;
    default:
        for (uint32_t i = 0; i < aCount; ++i) {
            std::memcpy(destination + size_t{i} * aUnitSize, source + i * aSourceStride, aUnitSize);
        }
        break;
    }
}

void TxPrvTxlFileWriter::WriteTextElement(uint32_t aId, const std::string& aText)
{
    if (aText.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Section is too large for the document format.");
    }
    WriteElement(aId, static_cast<uint32_t>(aText.size()), 1, 1, aText.data());
}

void TxPrvTxlFileWriter::WriteProperty(const KestroCore::KsProperty* aProperty)
{
    if (aProperty == nullptr) {
        throw std::invalid_argument("Null property.");
    }
    // Held until return, so count, id, unit size, type and storage come from one state of the
    // property.
    const auto lock = aProperty->Lock();
    const size_t count = aProperty->Count();
    if (count == 0) {
        return;
    }
    const uint32_t id = aProperty->GetIdUnlocked();
    const uint32_t unitSize = aProperty->UnitSizeUnlocked();
    const std::vector<uint8_t> storage = aProperty->GetStorage();

    if (aProperty->GetTypeUnlocked() == KestroCore::KsProperty::TYPE_TEXT) {
        const auto* text = dynamic_cast<const KestroCore::KsTextProperty*>(aProperty);
        const bool wide = text != nullptr && text->GetEncoding() == KestroCore::KsTextProperty::ENCODING_UTF16;
        // Both branches copy at most the stored bytes and pad with zeros. Example: unit size 8
        // with 5 stored bytes writes those 5 bytes and 3 zero bytes as 8 one-byte values.
        const size_t length = std::min<size_t>(unitSize, storage.size());
        if (!wide) {
            // The first element's bytes as stored.
            std::vector<uint8_t> bytes(unitSize, 0);
            std::copy_n(storage.begin(), length, bytes.begin());
            WriteElement(id, unitSize, 1, 1, bytes.data());
            return;
        }
        // One byte per UTF-16 unit (its low byte) up to the first zero unit.
        std::vector<uint8_t> bytes(unitSize / 2, 0);
        // The test 2 * i + 1 < length keeps both bytes of unit i inside the storage. Example: unit
        // size 10 with units 'H', 'i', 0 writes "Hi" and three zero bytes; the cast keeps the low
        // byte.
        for (size_t i = 0; i < bytes.size() && 2 * i + 1 < length; ++i) {
            uint16_t unit = 0;
            // memcpy needs no alignment in storage; the static_assert makes the first byte the low
            // one.
            std::memcpy(&unit, storage.data() + 2 * i, sizeof(unit));
            if (unit == 0) {
                break;
            }
            bytes[i] = static_cast<uint8_t>(unit);
        }
        WriteElement(id, static_cast<uint32_t>(bytes.size()), 1, 1, bytes.data());
        return;
    }

    const size_t stride = aProperty->Stride();
    if (count > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Section is too large for the document format.");
    }
    WriteElement(id, static_cast<uint32_t>(count), unitSize, stride, storage.data());
}

void TxPrvTxlFileWriter::AppendHeader(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags)
{
    uint8_t bytes[Header::SIZE];
    Header{aId, aUnitSize, aCount, aFlags}.Encode(bytes);
    AppendBytes(bytes, sizeof(bytes));
}

void TxPrvTxlFileWriter::AddToSectionSize(size_t aOffset, uint64_t aLength)
{
    uint8_t* field = mBuffer.data() + aOffset + 4;
    const uint64_t size = Header::LoadU32(field) + aLength;
    // Checked in 64 bits before storing, so after a throw the field keeps its old value.
    if (size > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Section is too large for the document format.");
    }
    Header::StoreU32(field, static_cast<uint32_t>(size));
}

void TxPrvTxlFileWriter::AppendBytes(const void* aSource, size_t aLength)
{
    uint8_t* destination = AppendSpace(aLength);
    if (aLength != 0) {
        std::memcpy(destination, aSource, aLength);
    }
}

uint8_t* TxPrvTxlFileWriter::AppendSpace(size_t aLength)
{
    if (mUsed + uint64_t{aLength} > sMaxMainSectionBytes) {
        throw std::length_error("Section is too large for the document format.");
    }
    if (mUsed != 0) {
        if (!mNested.empty()) {
            // A nested section's own header counts in its parent when it ends.
            if (mNested.back() != mUsed) {
                AddToSectionSize(mNested.back(), aLength);
            }
        } else {
            AddToSectionSize(0, aLength);
        }
    }
    // The >= keeps a spare byte. Example: size 100000, mUsed 99990, aLength 20: missing 11, one
    // step, new size 200000.
    if (mUsed + aLength >= mBuffer.size()) {
        const size_t missing = mUsed + aLength + 1 - mBuffer.size();
        const size_t steps = (missing + BUFFER_STEP - 1) / BUFFER_STEP;
        mBuffer.resize(mBuffer.size() + steps * BUFFER_STEP);
    }
    uint8_t* destination = mBuffer.data() + mUsed;
    mUsed += aLength;
    return destination;
}

void TxPrvTxlFileWriter::WriteOut(const uint8_t* aBytes, size_t aLength)
{
    if (mOutput == Output::StandardOutput) {
        std::cout.write(reinterpret_cast<const char*>(aBytes), static_cast<std::streamsize>(aLength));
        // Flushed after every write so a main section leaves the process when it ends; clearing
        // the state lets later writes be tried instead of being ignored by the failed stream.
        std::cout.flush();
        if (!std::cout) {
            std::cout.clear();
            throw std::ios_base::failure("Could not write to the standard output.");
        }
        return;
    }
    size_t done = 0;
    // Loops over partial writes and retries EINTR; a return of 0 counts as EIO so the loop cannot
    // spin on it.
    while (done < aLength) {
        const ssize_t written = KestroCore::KsFileWriteHooks::Write(mFile, aBytes + done, aLength - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const std::error_code error(written < 0 ? errno : EIO, std::system_category());
            // The document cannot be completed; nothing more is written, and
            // what was written stays a readable document, unless the file
            // refuses that too.
            const std::error_code cutBack = EndAtLastMainSection();
            CloseOutput();
            if (cutBack) {
                throw KestroCore::KsCutBackFailure(
                    "Could not write file, nor cut it back to its last whole section (" + cutBack.message() + ")",
                    error, cutBack);
            }
            throw std::ios_base::failure("Could not write file", error);
        }
        done += static_cast<size_t>(written);
    }
    // Advanced only after every byte went out, so after a failure it still marks the end of the
    // last whole write.
    mCommitted += aLength;
}

std::error_code TxPrvTxlFileWriter::EndAtLastMainSection()
{
    // The part of a main section the output took is cut off, and the last
    // whole main section becomes the document's last one. Both only shrink
    // or rewrite bytes already in the file, which a full file system or a
    // file size limit still allows; a failing device may refuse them too.
    if (KestroCore::KsFileWriteHooks::Truncate(mFile, static_cast<off_t>(mCommitted)) != 0) {
        return std::error_code(errno, std::system_category());
    }
    // Only the prologue was taken whole: there is no section to flag.
    if (!mLastMainSection) {
        return {};
    }
    uint8_t flags[4];
    // The flags come from mLastMainFlags with FINAL added, not read back from the file.
    Header::StoreU32(flags, mLastMainFlags | Header::FLAG_FINAL);
    const off_t offset = static_cast<off_t>(*mLastMainSection + 12);
    for (;;) {
        const ssize_t written = KestroCore::KsFileWriteHooks::PWrite(mFile, flags, sizeof(flags), offset);
        if (written == static_cast<ssize_t>(sizeof(flags))) {
            return {};
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Four bytes inside the file are written whole or not at all.
        return std::error_code(written < 0 ? errno : EIO, std::system_category());
    }
}

void TxPrvTxlFileWriter::CloseOutput()
{
    // mFile -1 makes a repeated call skip close, as when the destructor follows a failed write.
    if (mFile >= 0) {
        ::close(mFile);
        mFile = -1;
    }
    mOutput = Output::None;
    mUsed = 0;
    mNested.clear();
}

} // namespace KestroPrivate::TxTxlFileFormat
