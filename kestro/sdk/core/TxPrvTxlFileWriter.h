#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace KestroCore {
class KsProperty;
}

namespace KestroPrivate::TxTxlFileFormat {

// Builds a typed binary document (record .txl, configuration .txo, firmware
// .txb): the signature and document version 5, then main sections of typed
// value elements and nested sections.
//
// Each main section is assembled in memory, its nested section sizes patched
// there, and written with one write when it ends, so the writer never seeks
// and can write to standard output (path "stdout", any case) one main section
// at a time.
//
// A document is built as StartSection (main), elements and nested sections
// (each closed by EndSection), then EndSection(false) for the main section,
// or EndSection(true) for the last one, which also closes the file. The
// destructor finishes a file that is still open: it ends every open section,
// the main one as the last, or writes an empty last main section 0x15A0 when
// none is open.
//
// One thread at a time; the writer takes no lock of its own.
class TxPrvTxlFileWriter
{
public:
    static constexpr uint32_t DOCUMENT_VERSION = 5;
    // Id of the empty last main section the destructor writes.
    static constexpr uint32_t ID_CLOSING_SECTION = 0x15A0;
    // The memory buffer of a main section starts at this size and grows in
    // steps of it.
    static constexpr size_t BUFFER_STEP = 100000;

    // Open(aPath, aSignature).
    TxPrvTxlFileWriter(const std::string& aPath, uint32_t aSignature);
    // Open with the record signature of the device type and protocol kind
    // (SignatureFromDeviceType).
    TxPrvTxlFileWriter(const std::string& aPath, uint16_t aDeviceType, uint16_t aProtocolKind);
    ~TxPrvTxlFileWriter();
    TxPrvTxlFileWriter(const TxPrvTxlFileWriter&) = delete;
    TxPrvTxlFileWriter& operator=(const TxPrvTxlFileWriter&) = delete;

    // Starts a document: std::invalid_argument "Signature cannot be 0";
    // "stdout" in any case writes to standard output; any other path must not
    // exist yet (the file is created exclusively, never overwritten and no
    // link followed): std::invalid_argument "File already exist", or
    // std::logic_error "Could not create file - Error code: " and the system's
    // error text. Then writes the signature and the version; when the file
    // refuses them it is removed (std::ios_base::failure). While a document
    // is still open: std::logic_error.
    void Open(const std::string& aPath, uint32_t aSignature);

    // Opens a section: the main section when none is open, else a section
    // nested in the innermost open one. std::logic_error when no document is
    // open.
    void StartSection(uint32_t aId);
    // Closes the innermost open section. Closing the main section writes it;
    // with aFinal it is marked as the last one and a file is closed.
    // std::logic_error when no section is open; std::ios_base::failure when
    // the output refuses the bytes, with the system's error as its code. A
    // file is then closed as a document that ends with the last main section
    // written whole: the refused section's bytes are cut off and that
    // section is flagged as the last one. When the file refuses that cut
    // too, the failure is a KestroCore::KsCutBackFailure (an
    // std::ios_base::failure) that says so. Every write goes through
    // KestroCore::KsFileWriteHooks.
    void EndSection(bool aFinal);

    // A value element of aCount values of aUnitSize bytes, taken every
    // aSourceStride bytes from aSource (one block when the stride equals the
    // unit size). std::logic_error when no section is open;
    // std::length_error when the main section would outgrow the format's
    // 32-bit sizes.
    void WriteElement(uint32_t aId, uint32_t aCount, uint32_t aUnitSize, size_t aSourceStride,
                      const void* aSource);

    // One value of 1, 2, 4 or 8 bytes.
    template <typename T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>
                 && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8))
    void WriteElement(uint32_t aId, T aValue)
    {
        WriteElement(aId, 1, sizeof(T), sizeof(T), &aValue);
    }

    // The bytes of the text, unit size 1, without a terminating zero.
    void WriteTextElement(uint32_t aId, const std::string& aText);

    // One element holding the property's values under its id:
    // - no element for a property without values;
    // - a UTF-16 text: its text reduced to one byte per character, padded
    //   with zero bytes to unit size / 2 bytes;
    // - any other text: the unit-size bytes of its first element;
    // - every other kind: all its elements, unit-size bytes each.
    // std::invalid_argument "Null property." for a null pointer. The property's
    // mutex is held while it is read.
    void WriteProperty(const KestroCore::KsProperty* aProperty);

private:
    enum class Output { None, File, StandardOutput };

    void AppendBytes(const void* aSource, size_t aLength);
    // Counts aLength bytes into the open sections and returns where they go.
    uint8_t* AppendSpace(size_t aLength);
    void AppendHeader(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags);
    void AddToSectionSize(size_t aOffset, uint64_t aLength);
    void WriteOut(const uint8_t* aBytes, size_t aLength);
    // After a refused write: cuts the file back to its whole main sections
    // and flags the last of them final. The system's error when the file
    // refuses that.
    std::error_code EndAtLastMainSection();
    void CloseOutput();

    Output mOutput = Output::None;
    int mFile = -1;
    std::vector<uint8_t> mBuffer;
    size_t mUsed = 0;
    // Buffer offsets of the open nested sections, innermost last.
    std::vector<size_t> mNested;
    // Bytes the file took whole, and where the last main section it took
    // whole starts.
    uint64_t mCommitted = 0;
    std::optional<uint64_t> mLastMainSection;
    uint32_t mLastMainFlags = 0;
};

} // namespace KestroPrivate::TxTxlFileFormat
