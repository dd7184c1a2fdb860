#pragma once

#include "record/KsRecordReader.h"

#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <vector>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroPrivate::TxTxlFileFormat {
class TxPrvTxlFileReader;
}

namespace KestroRecord {

// Reads a binary record file (.txl): a typed document whose signature names
// the recorded sensor, with a record header section (0x1100: the start
// values of the sensor's properties in a properties section 0x1101), then
// frame sections (0x15A0) and property-change sections (0x1101).
//
// Steps: every top-level section that ReadNext reads is one step (a
// property change, an empty frame). Positions count the frames that are not
// empty, in file order (the frame index built by the constructor from the
// section headers alone): GetCurrentPosition is the index of the last such
// frame read (0 before the first), MoveTo(p > 0) is one seek to frame p, and
// MoveTo(0) re-applies the record header and reads the first step after it.
// A record without frames has a record size of -1; MoveTo(0) still works.
//
// Echo elements whose unit size is narrower than their echo field (a
// writer that stored fewer bytes per value) are widened: the distance
// sign-extended, every other field zero-extended.
//
// Malformed content is refused, never written past the results: echo
// elements longer than the echo records or wider than their echo field, a
// trace channel outside the trace provider, samples that do not match the
// trace length, unknown elements in a version-5 echoes, states or trace
// section. A refused frame is not published.
//
// Recorded properties (record header, property changes, states) are forced
// from their raw storage under the property's mutex, without limit checks
// and with the property's signals off; once that mutex is released, each
// property whose stored value changed emits one VALUE_CHANGED
// (KsRecordedWrite).
class KsPrvTxlRecordReader : public KsRecordReader
{
public:
    // Opens the document (any signature) and indexes its frames. The
    // document's errors; std::logic_error "Could not find record header when
    // starting to read the record." when the first section is not 0x1100.
    explicit KsPrvTxlRecordReader(const std::string& aPath);
    ~KsPrvTxlRecordReader() override;

    void ReadNext() override;
    void ReadPrevious() override;
    void MoveTo(uint32_t aPosition) override;
    // Builds the sensor (private device factory), applies the record header,
    // sizes the echo, state and trace results and reads the first step.
    KestroDevice::KsSensor* CreateSensor() override;
    int32_t GetCurrentPosition() override;

    // The sensor type stored in the record header: "Device type" 0x610018
    // (unit size 1, 2 or 4) wherever it stands, else the last older
    // device-type element 0x200002, else 0.
    static uint32_t GetSensorTypeId(const std::string& aPath);

    // Seconds since 1970-01-01 00:00 UTC of a persistence time
    // (microseconds since 2000-01-01 05:00 UTC).
    static uint64_t ToEpochSeconds(uint64_t aPersistenceTime);

protected:
    // KsPrvDeviceFactory::CreateSensor of the recorded type and kind.
    KestroDevice::KsSensor* NewSensor() override;

private:
    using Document = KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader;

    void BuildFrameIndex(const std::string& aPath);
    // The walk stands on the record header: applies its content.
    void ApplyRecordHeader();
    void StepToRecordHeader();
    void ReadStep();
    // The walk stands on a properties section: applies its elements.
    void ReadProperties(KestroCore::KsPropertiesContainer& aProperties);
    // The element in hand into the container's property of its id (by raw
    // storage, without checks; a changed value is announced once the
    // property's lock is released); false when there is none or the element
    // is empty.
    bool ApplyPropertyElement(KestroCore::KsPropertiesContainer& aProperties, bool aMarkClean = false);
    void ReadEchoes(bool& aHadTimestamp);
    void ReadEchoIndexes(bool aVertical, bool& aFirstIndexMet);
    void ReadStates();
    void ReadTraces(unsigned aTraceType);
    void ReadTrace(unsigned aTraceType);
    // Time stamp element in hand: milliseconds since the file's first one.
    uint32_t TakeTimestamp();
    // Version 5 refuses the element in hand; older versions skip it.
    void RefuseOrSkipUnknown();
    // The echo element in hand fits the echo records and its unit size is
    // at most aFieldSize bytes.
    void CheckEchoElement(uint32_t aFieldSize) const;

    std::unique_ptr<Document> mDocument;
    std::vector<std::streampos> mFrameIndex;
    // Index of the last non-empty frame read; the index of the next one.
    uint32_t mCurrentFrame = 0;
    uint32_t mNextFrame = 0;
    // A step failed inside its section: the next step leaves it first.
    bool mStepOpen = false;
    bool mTracesHaveTimestamp = false;
    uint32_t mLowestChannel = 0;
    uint32_t mTraceCount = 0;
    uint64_t mFirstTimestamp = 0;
    std::vector<uint32_t> mScratch;
};

} // namespace KestroRecord
