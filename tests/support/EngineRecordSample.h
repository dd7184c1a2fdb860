#pragma once

#include "TxlBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KestroTest {

// The start properties that a recording of the simulated engine
// (sim/definitions/engine.json) carries for its frame configuration: two
// frame configurations (8 x 32 and 4 x 16 segments) of optical and
// acquisition tiles, the current configuration 0, the segment counts of
// configuration 0 and one detection per segment. With them an engine sensor built for a record has the
// frame configuration it computes echo coordinates from.
struct EngineRecordProperty
{
    uint32_t mId;
    uint32_t mUnitSize;
    std::vector<uint32_t> mValues;
};

const std::vector<EngineRecordProperty>& EngineRecordProperties();

// The properties as elements of the current section.
void AddEngineRecordProperties(TxlBytes& aBytes);
// The properties as "prop" entries of a JSON-line record.
std::vector<std::string> EngineRecordEntries();

} // namespace KestroTest
