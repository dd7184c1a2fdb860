#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestroPrivate::TxTxlFileFormat {
class TxPrvTxlFileReader;
}

namespace KestroCore {

class KsProperty;
class KsPropertiesContainer;

// A sensor's configuration file (.txo): a typed binary document with a
// header section (save time, sensor name, comment, serial number) and a
// configuration section holding one element per configuration property.
// Writing and reading live here, without any user interface, so the sensor
// models, the tests and the fuzzer share them.
class KsConfigurationFile
{
public:
    static constexpr uint32_t SECTION_HEADER = 1;
    static constexpr uint32_t SECTION_CONFIGURATION = 2;
    static constexpr uint32_t ELEMENT_SAVE_TIME = 21;
    static constexpr uint32_t ELEMENT_SENSOR_NAME = 22;
    static constexpr uint32_t ELEMENT_COMMENT = 23;
    static constexpr uint32_t ELEMENT_SERIAL_NUMBER = 24;

    // A malformed file: which of the structural rules it breaks. The text is
    // the untranslated message; the user interface translates by kind.
    class FormatError : public std::logic_error
    {
    public:
        enum class Kind
        {
            NoSection,     // "Cannot find a section in the configuration file"
            NoHeader,      // "Configuration file has no header"
            NoMainSection, // "Cannot find a main section in the configuration file"
        };
        explicit FormatError(Kind aKind);
        Kind GetKind() const { return mKind; }
        static const char* Text(Kind aKind);

    private:
        Kind mKind;
    };

    // One header element in file order: the save time for element 21, the
    // text for the others.
    struct HeaderEntry
    {
        uint32_t mId = 0;
        uint64_t mTime = 0;
        std::string mText;
    };

    // Writes the file: header, then every configuration property of the
    // container that has elements, in ascending id order. The document is
    // built in a temporary file beside the target and renamed onto it only
    // when complete, so a failed save leaves no file. Throws
    // std::invalid_argument "Signature cannot be 0" and "File already exist"
    // (an existing target is never touched), std::logic_error "Could not
    // create file - Error code: ..." and the writer's errors.
    static void Save(const std::string& aPath, uint32_t aSignature, uint64_t aSaveTime, const std::string& aSensorName,
                     const std::string& aComment, const std::string& aSerialNumber,
                     const KsPropertiesContainer& aProperties);

    // Opens the file, checks that its first section is the header and reads
    // the header's elements (ids other than 21-24 skipped). The returned
    // reader stands after the header section, ready for ReadConfiguration.
    // An expected signature of 0 accepts any signature. Throws the reader's
    // errors ("Wrong signature file.", "Wrong document version.", "Could not
    // open file - Error code: ...") and FormatError.
    static std::unique_ptr<KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader>
    OpenAndReadHeader(const std::string& aPath, uint32_t aSignature, std::vector<HeaderEntry>& aHeader);

    // Reads the configuration section into the container's properties:
    // elements for ids the container lacks, with count 0, for properties
    // that are not configuration properties (a category that changed
    // between versions) or that are not editable are skipped. Every other
    // element is stored by the property's raw storage with the element's
    // unit size, as device values are: narrower integers zero-extended
    // (sign-extended for a float, whose raw values are signed), wider ones
    // truncated, narrower texts and buffers as those kinds store them. An
    // element is refused when a value would not survive that storage (a
    // wider value that does not fit the property's unit size, a narrower
    // element of a float without a scale), when it has values of 0 bytes
    // for a text or a buffer, when the property refuses it, or when a value
    // lies outside the property's limits (an enumeration: without a pair).
    // A refused element restores every property the call had changed and
    // throws (std::runtime_error naming the element, or the property's
    // exception); a malformed file throws FormatError or the reader's
    // errors, also after restoring. Returns the properties that were
    // written, in file order.
    static std::vector<KsProperty*> ReadConfiguration(KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader& aReader,
                                                      KsPropertiesContainer& aProperties);
};

} // namespace KestroCore
