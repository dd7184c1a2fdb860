/*
 * Reads values out of server reply text with shared scanners. ReadNumber skips blanks, reads
 * decimal digits and moves the caller's position, failing once the value passes a limit. Each
 * public function writes its outputs only after every check has passed.
 */
#include "connection/FtpReplyParser.h"

#include <cctype>
#include <limits>

namespace KestroConnection {

namespace {

bool IsBlank(char aChar)
{
    return aChar == ' ' || aChar == '\t';
}

bool IsSpace(char aChar)
{
    return std::isspace(static_cast<unsigned char>(aChar)) != 0;
}

bool IsDigit(char aChar)
{
    return aChar >= '0' && aChar <= '9';
}

// Reads an unsigned decimal number at aPos (after optional blanks) of at
// most aMaximum; aPos moves past it.
bool ReadNumber(const std::string& aText, size_t& aPos, uint64_t aMaximum, uint64_t& aValue)
{
    while (aPos < aText.size() && IsBlank(aText[aPos])) {
        ++aPos;
    }
    if (aPos >= aText.size() || !IsDigit(aText[aPos])) {
        return false;
    }
    uint64_t value = 0;
    while (aPos < aText.size() && IsDigit(aText[aPos])) {
        value = value * 10 + static_cast<uint64_t>(aText[aPos] - '0');
        // Checked after each digit, so with limit 255 the text "256" fails at its third digit.
        if (value > aMaximum) {
            return false;
        }
        ++aPos;
    }
    aValue = value;
    return true;
}

} // namespace

// Text after the sixth number, including the closing ')', is not checked; blanks may come before a
// number but not before a comma.
bool FtpReplyParser::ParsePassive(const std::string& aReply, std::array<uint8_t, 4>& aHost, uint16_t& aPort)
{
    const size_t open = aReply.find('(');
    if (open == std::string::npos) {
        return false;
    }
    size_t pos = open + 1;
    uint64_t numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= aReply.size() || aReply[pos] != ',') {
                return false;
            }
            ++pos;
        }
        if (!ReadNumber(aReply, pos, 255, numbers[i])) {
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        aHost[i] = static_cast<uint8_t>(numbers[i]);
    }
    // For p1 = 19 and p2 = 137 the port is 19 * 256 + 137 = 5001; the largest pair, 255,255, gives
    // 65535.
    aPort = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
    return true;
}

bool FtpReplyParser::ParseSize(const std::string& aReply, int64_t& aSize)
{
    size_t pos = 0;
    uint64_t code = 0;
    uint64_t size = 0;
    if (!ReadNumber(aReply, pos, 999, code)) {
        return false;
    }
    // The code must be followed by a blank, so a multi-line "213-" reply fails.
    if (pos >= aReply.size() || !IsBlank(aReply[pos])) {
        return false;
    }
    if (!ReadNumber(aReply, pos, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), size)) {
        return false;
    }
    // Only white space, such as the CR or LF, may follow the size.
    for (; pos < aReply.size(); ++pos) {
        if (!IsSpace(aReply[pos])) {
            return false;
        }
    }
    aSize = static_cast<int64_t>(size);
    return true;
}

bool FtpReplyParser::ParseQuoted(const std::string& aReply, std::string& aText)
{
    const size_t open = aReply.find('"');
    if (open == std::string::npos) {
        return false;
    }
    const size_t close = aReply.find('"', open + 1);
    if (close == std::string::npos) {
        return false;
    }
    // Empty quotes give an empty text and true.
    aText = aReply.substr(open + 1, close - open - 1);
    return true;
}

bool FtpReplyParser::ParseFirstWord(const std::string& aReply, std::string& aWord)
{
    // The first four characters are taken to be the code and its separator without checking; "215
    // UNIX Type: L8" yields "UNIX".
    if (aReply.size() < 4) {
        return false;
    }
    size_t begin = 4;
    while (begin < aReply.size() && IsBlank(aReply[begin])) {
        ++begin;
    }
    size_t end = begin;
    while (end < aReply.size() && !IsSpace(aReply[end])) {
        ++end;
    }
    if (end == begin) {
        return false;
    }
    aWord = aReply.substr(begin, end - begin);
    return true;
}

bool FtpReplyParser::ParseAfterCode(const std::string& aReply, std::string& aText)
{
    if (aReply.size() < 4) {
        return false;
    }
    size_t end = aReply.size();
    while (end > 4 && IsSpace(aReply[end - 1])) {
        --end;
    }
    // A reply of exactly four characters yields an empty text and true.
    aText = aReply.substr(4, end - 4);
    return true;
}

} // namespace KestroConnection
