/*
 * Collects text lines through chained calls, and Text and WriteTo join them with a newline after
 * each one. Header, Properties and Frame each wrap their arguments in a one-member JSON object.
 * Entry, Echo and Echoes build the fragments that are passed into them, and their text is inserted
 * as given.
 */
#include "KjrLines.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KestroTest {

namespace {

std::string Join(const std::vector<std::string>& aParts)
{
    // Commas go only between parts, so an empty list gives an empty string and Properties({})
    // writes {"prop":[]}.
    std::string text;
    for (size_t i = 0; i < aParts.size(); ++i) {
        text += (i == 0 ? "" : ",") + aParts[i];
    }
    return text;
}

} // namespace

KjrLines& KjrLines::Header(uint32_t aDeviceType, uint32_t aProtocolKind, uint64_t aTimestamp, int aVersion)
{
    return Line("{\"header\":{\"prot_version\":" + std::to_string(aVersion) +
                ",\"devicetype\":" + std::to_string(aDeviceType) + ",\"protocol\":" + std::to_string(aProtocolKind) +
                ",\"timestamp\":" + std::to_string(aTimestamp) + "}}");
}

KjrLines& KjrLines::Properties(const std::vector<std::string>& aEntries)
{
    return Line("{\"prop\":[" + Join(aEntries) + "]}");
}

KjrLines& KjrLines::Frame(const std::string& aMembers)
{
    return Line("{\"frame\":{" + aMembers + "}}");
}

KjrLines& KjrLines::Line(const std::string& aLine)
{
    mLines.push_back(aLine);
    return *this;
}

std::string KjrLines::Entry(uint32_t aId, const std::string& aValue, const std::string& aMore)
{
    // aMore, when not empty, is appended after a comma as further members of the entry.
    return "{\"id\":" + std::to_string(aId) + ",\"val\":" + aValue + (aMore.empty() ? "" : "," + aMore) + "}";
}

std::string KjrLines::Echo(uint32_t aChannel, double aDistance, double aAmplitude, uint32_t aFlags, double aX,
                           double aY, double aZ, uint64_t aTimestamp)
{
    std::ostringstream text;
    // Seventeen significant digits are enough to write any double so that it reads back as the
    // same value.
    text.precision(17);
    text << "[" << aChannel << "," << aDistance << "," << aAmplitude << "," << aFlags << "," << aX << "," << aY
         << "," << aZ << "," << aTimestamp << "]";
    return text.str();
}

std::string KjrLines::Echoes(const std::vector<std::string>& aEchoes)
{
    return "\"echoes\":[" + Join(aEchoes) + "]";
}

std::string KjrLines::Text() const
{
    std::string text;
    for (const std::string& line : mLines) {
        text += line + "\n";
    }
    return text;
}

void KjrLines::WriteTo(const std::string& aPath) const
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    file << Text();
    // The stream state is checked after writing, so both a file that did not open and a failed
    // write throw.
    if (!file) {
        throw std::runtime_error("KjrLines: cannot write " + aPath);
    }
}

} // namespace KestroTest
