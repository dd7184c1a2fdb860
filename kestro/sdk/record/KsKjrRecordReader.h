#pragma once

#include "record/KsRecordReader.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroRecord {

// Reads a JSON-line record file (.kjr): one JSON object per line, a header
// line ("header": "prot_version" 1, "devicetype", "protocol", "timestamp"),
// the start properties ("prop"), then frame lines ("frame": "ts", "states",
// "echoes_prop", "echoes") with property-change lines ("prop") in between.
//
// Positions are line numbers: position p is line p + 2 (line 2, the start
// properties, is position 0) and the record size is the position of the last
// line. ReadNext applies property-change lines until it has read a frame
// line; an empty line ends the record like the end of the file. MoveTo(0)
// re-applies the start properties and reads the first frame; ReadPrevious
// moves to the frame line before the current one (the property changes in
// between are not re-applied, as for every move).
//
// The constructor notes where every line starts and which lines are frames,
// so a move is one seek. Every JSON member is checked for its type before it
// is read: a member of the wrong type, an echo of fewer than eight values, a
// distance or amplitude that no raw integer holds, or more echoes than the
// echo records refuse the line with std::runtime_error. A missing header
// member reads as 0.
//
// Recorded property values are forced: stored under the property's mutex
// without limit checks and with the property's signals off, after the
// limits and enumeration pairs that their entry carries (a recording may
// hold values outside the replayed model's limits; a pair the enumeration
// holds already is not added again). Once that mutex is released, each
// property whose limits or pairs changed emits one LIMITS_CHANGED, and then
// each property whose stored value changed one VALUE_CHANGED, so that what
// is bound to it shows the replayed range, choices and value
// (KsRecordedWrite). A value that does not fit the property's storage is
// still refused. A list entry that is not an object, or lacks "id" or
// "val", is passed over.
//
// This reader builds the sensor through the public device factory and reads
// the first frame in CreateSensor; KsPrvKjrRecordReader builds the private
// twin and does not.
class KsKjrRecordReader : public KsRecordReader
{
public:
    // Opens the file, notes its lines and reads the header.
    // std::logic_error "Could not open file - Error code: N", "Record is too
    // short." (fewer than two lines); the header's errors (GetSensorTypeId).
    explicit KsKjrRecordReader(const std::string& aPath);
    ~KsKjrRecordReader() override;

    void ReadNext() override;
    void ReadPrevious() override;
    // std::out_of_range "Requested frame larger than record size" above the
    // record size.
    void MoveTo(uint32_t aPosition) override;
    KestroDevice::KsSensor* CreateSensor() override;
    int32_t GetCurrentPosition() override;

    // The "devicetype" of the header line. std::logic_error "Could not open
    // file - Error code: N"; std::runtime_error "Cannot read first line of the
    // file", "Error parsing header<parser message>", "First line of the file
    // is not the header", "Invalid kjr protocol version".
    static uint32_t GetSensorTypeId(const std::string& aPath);

protected:
    // KsDeviceFactory::CreateDevice of the recorded type and kind.
    KestroDevice::KsSensor* NewSensor() override;
    // Line 2: applied, UpdateConstants, applied again; then the echo and
    // state results are sized.
    void ReadStartProperties();

private:
    struct Header
    {
        uint32_t mDeviceType = 0;
        uint32_t mProtocolKind = 0;
        uint64_t mTimestamp = 0;
    };
    static Header ParseHeader(const std::string& aLine);

    void ReadStep();
    void SeekLine(uint32_t aLineIndex);

    std::ifstream mFile;
    // Lines consumed since the last rewind (the header counts).
    uint32_t mLineCount = 0;
    // Byte offset of every line's start, one more entry for the end.
    std::vector<uint64_t> mLineOffsets;
    // Indexes (from 0) of the frame lines, ascending.
    std::vector<uint32_t> mFrameLines;
};

} // namespace KestroRecord
