/*
 * Turns the raw bytes of an MLSD listing into file entries. Parse cuts the buffer at each LF,
 * drops one trailing CR and hands each line to ParseLine. ParseLine reads the facts before the
 * first blank, then trims the name and checks it with IsPlainFileName. No state is kept between
 * calls; only ParseModifyTime depends on the local time zone, through mktime.
 */
#include "connection/FtpListingParser.h"

#include <cctype>
#include <ctime>
#include <limits>

namespace KestroConnection {

namespace {

// True only when both strings end at the same point, so "Type" matches "type" but "types" does
// not.
bool EqualNoCase(const std::string& aLeft, const char* aRight)
{
    size_t i = 0;
    for (; i < aLeft.size() && aRight[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(aLeft[i])) != std::tolower(static_cast<unsigned char>(aRight[i]))) {
            return false;
        }
    }
    return i == aLeft.size() && aRight[i] == '\0';
}

bool ParseDecimal(const std::string& aText, int64_t& aValue)
{
    // Nineteen digits stay below 2^64, so the accumulation below cannot wrap; the int64 check then
    // rejects values such as 9999999999999999999. Signs, blanks and empty text fail.
    if (aText.empty() || aText.size() > 19) {
        return false;
    }
    uint64_t value = 0;
    for (const char c : aText) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return false;
    }
    aValue = static_cast<int64_t>(value);
    return true;
}

// Does no checking; callers must have verified that aCount digits exist at aPos.
int Digits(const std::string& aText, size_t aPos, size_t aCount)
{
    int value = 0;
    for (size_t i = aPos; i < aPos + aCount; ++i) {
        value = value * 10 + (aText[i] - '0');
    }
    return value;
}

bool IsTrailingSpace(char aChar)
{
    return aChar == ' ' || aChar == '\n' || aChar == '\r' || aChar == '\t' || aChar == '\f' || aChar == '\v';
}

} // namespace

bool FtpListingParser::ParseModifyTime(const std::string& aText, int64_t& aTime)
{
    if (aText.size() < 14) {
        return false;
    }
    for (size_t i = 0; i < 14; ++i) {
        if (aText[i] < '0' || aText[i] > '9') {
            return false;
        }
    }
    if (aText.size() > 14) {
        // RFC 3659 allows a fraction of a second.
        if (aText[14] != '.' || aText.size() == 15) {
            return false;
        }
        for (size_t i = 15; i < aText.size(); ++i) {
            if (aText[i] < '0' || aText[i] > '9') {
                return false;
            }
        }
    }
    std::tm parts{};
    parts.tm_year = Digits(aText, 0, 4) - 1900;
    parts.tm_mon = Digits(aText, 4, 2) - 1;
    parts.tm_mday = Digits(aText, 6, 2);
    parts.tm_hour = Digits(aText, 8, 2);
    parts.tm_min = Digits(aText, 10, 2);
    parts.tm_sec = Digits(aText, 12, 2);
    // Second 60 allows a leap second; day 31 passes for every month, and mktime rolls it into the
    // following month.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60) {
        return false;
    }
    parts.tm_isdst = -1;
    const std::time_t time = std::mktime(&parts);
    if (time == static_cast<std::time_t>(-1)) {
        return false;
    }
    aTime = static_cast<int64_t>(time);
    return true;
}

bool FtpListingParser::IsPlainFileName(const std::string& aName)
{
    if (aName.empty() || aName == "." || aName == "..") {
        return false;
    }
    for (const char c : aName) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 names are kept.
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool FtpListingParser::ParseLine(const std::string& aLine, FtpListingEntry& aEntry)
{
    // Facts end at the first space; a line without one, including an empty line, is no entry.
    const size_t blank = aLine.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    bool isFile = false;
    bool hasSize = false;
    bool hasTime = false;
    int64_t size = 0;
    int64_t time = 0;

    size_t pos = 0;
    // Each ';' ends a fact: for "type=file;size=5; a" the facts are "type=file" and "size=5", and
    // pos then lands on the blank, which ends the loop.
    while (pos < blank) {
        size_t end = aLine.find(';', pos);
        if (end == std::string::npos || end > blank) {
            end = blank;
        }
        const std::string fact = aLine.substr(pos, end - pos);
        pos = end + 1;
        const size_t equals = fact.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = fact.substr(0, equals);
        const std::string value = fact.substr(equals + 1);
        // A repeated fact overwrites the earlier one, so a later type=dir or an unreadable size
        // voids an earlier valid value.
        if (EqualNoCase(name, "type")) {
            isFile = EqualNoCase(value, "file");
        } else if (EqualNoCase(name, "size")) {
            hasSize = ParseDecimal(value, size);
        } else if (EqualNoCase(name, "modify")) {
            hasTime = ParseModifyTime(value, time);
        }
    }
    if (!isFile || !hasSize || !hasTime) {
        return false;
    }

    size_t begin = blank;
    // Every leading space is dropped, but a leading tab stays in the name and IsPlainFileName
    // rejects it.
    while (begin < aLine.size() && aLine[begin] == ' ') {
        ++begin;
    }
    size_t end = aLine.size();
    while (end > begin && IsTrailingSpace(aLine[end - 1])) {
        --end;
    }
    std::string fileName = aLine.substr(begin, end - begin);
    if (!IsPlainFileName(fileName)) {
        return false;
    }
    aEntry.mName = std::move(fileName);
    aEntry.mSize = size;
    aEntry.mModificationTime = time;
    return true;
}

std::vector<FtpListingEntry> FtpListingParser::Parse(const char* aData, size_t aLength)
{
    std::vector<FtpListingEntry> entries;
    size_t pos = 0;
    while (pos < aLength) {
        size_t end = pos;
        while (end < aLength && aData[end] != '\n') {
            ++end;
        }
        std::string line(aData + pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        FtpListingEntry entry;
        if (ParseLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
        // After a last line without LF, pos becomes aLength + 1 and the loop ends.
        pos = end + 1;
    }
    return entries;
}

} // namespace KestroConnection
