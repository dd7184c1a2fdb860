/*
 * Keeps one fixed table of property ids, unit sizes and values, and renders it two ways: as
 * TxlBytes elements and as JSON-line "prop" entries. A binary recording and a text recording built
 * from it therefore carry the same properties.
 */
#include "EngineRecordSample.h"

#include "KjrLines.h"

namespace KestroTest {

const std::vector<EngineRecordProperty>& EngineRecordProperties()
{
    // A function-local static is built once, with thread-safe initialisation, and the returned
    // reference stays valid for the whole program.
    static const std::vector<EngineRecordProperty> properties = {
        {0x1020, 4, {32}},
        {0x1021, 4, {8}},
        {0x1024, 4, {1}},
        {0xE4, 4, {0}},
        {0x1009, 4, {32768}},
        {0x700001, 2, {2}},
        {0x700002, 4, {4, 2}},
        {0x700003, 4, {8, 4}},
        {0x700004, 4, {32, 16}},
        {0x700005, 4, {256, 64}},
        {0x700006, 4, {20, 30}},
        {0x700010, 4, {6}},
        {0x700011, 4, {0, 0, 0, 0, 1, 1}},
        {0x700012, 4, {0, 1, 2, 3, 0, 1}},
        {0x700013, 4, {1, 1, 1, 1, 1, 1}},
        {0x700014, 4, {8, 8, 8, 8, 4, 4}},
        {0x700015, 4, {8, 8, 8, 8, 8, 8}},
        {0x700017, 4, {0, 0, 0, 0, 0, 0}},
        {0x700018, 4, {0, 0, 0, 0, 0, 0}},
        {0x700040, 4, {6}},
        {0x700041, 4, {0, 0, 0, 0, 1, 1}},
        {0x700042, 4, {0, 1, 2, 3, 0, 1}},
        {0x700043, 4, {0, 0, 0, 0, 0, 0}},
        {0x700044, 4, {64, 64, 64, 64, 32, 32}},
        {0x700045, 4, {8, 8, 8, 8, 4, 4}},
        {0x700046, 4, {8, 8, 8, 8, 8, 8}},
        {0x700048, 4, {8, 8, 8, 8, 8, 8}},
        {0x700049, 4, {1, 1, 1, 1, 1, 1}},
        {0x70004A, 4, {64, 64, 64, 64, 64, 64}},
        {0x70004B, 4, {65535, 65535, 65535, 65535, 65535, 65535}},
        {0x700500, 4, {0}},
    };
    return properties;
}

void AddEngineRecordProperties(TxlBytes& aBytes)
{
    for (const EngineRecordProperty& property : EngineRecordProperties()) {
        // Unit size 2 is narrowed to uint16_t, which would truncate any value above 65535. Every
        // other unit size is written as uint32_t.
        if (property.mUnitSize == 2) {
            std::vector<uint16_t> values(property.mValues.begin(), property.mValues.end());
            aBytes.Values<uint16_t>(property.mId, values);
        } else {
            aBytes.Values<uint32_t>(property.mId, property.mValues);
        }
    }
}

std::vector<std::string> EngineRecordEntries()
{
    std::vector<std::string> entries;
    for (const EngineRecordProperty& property : EngineRecordProperties()) {
        std::string values;
        for (size_t i = 0; i < property.mValues.size(); ++i) {
            // Values are joined with commas, so {8, 4} becomes "8,4".
            values += (i == 0 ? "" : ",") + std::to_string(property.mValues[i]);
        }
        // A single value stays bare while several are bracketed: {32} gives "32" and {8, 4} gives
        // "[8,4]".
        entries.push_back(KjrLines::Entry(property.mId, property.mValues.size() == 1 ? values : "[" + values + "]"));
    }
    return entries;
}

} // namespace KestroTest
