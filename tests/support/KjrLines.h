#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestroTest {

// Builds a JSON-line record (.kjr) line by line, from the format alone:
// header, property and frame lines from JSON fragments, and any raw line.
class KjrLines
{
public:
    // {"header":{"prot_version":V,"devicetype":T,"protocol":K,"timestamp":S}}
    KjrLines& Header(uint32_t aDeviceType, uint32_t aProtocolKind, uint64_t aTimestamp, int aVersion = 1);
    // {"prop":[entries]} with the entries joined by commas.
    KjrLines& Properties(const std::vector<std::string>& aEntries);
    // {"frame":{members}}.
    KjrLines& Frame(const std::string& aMembers);
    KjrLines& Line(const std::string& aLine);

    // {"id":I,"val":V} plus any further members ("\"signed\":true").
    static std::string Entry(uint32_t aId, const std::string& aValue, const std::string& aMore = "");
    // [channel,distance,amplitude,flags,x,y,z,timestamp]
    static std::string Echo(uint32_t aChannel, double aDistance, double aAmplitude, uint32_t aFlags = 0,
                            double aX = 0, double aY = 0, double aZ = 0, uint64_t aTimestamp = 0);
    // "echoes":[...] of the given echoes.
    static std::string Echoes(const std::vector<std::string>& aEchoes);

    // The lines, each ending in a line feed.
    std::string Text() const;
    void WriteTo(const std::string& aPath) const;
    const std::vector<std::string>& Lines() const { return mLines; }

private:
    std::vector<std::string> mLines;
};

} // namespace KestroTest
