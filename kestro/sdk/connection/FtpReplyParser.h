#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace KestroConnection {

// Readers of the FTP replies whose text carries values. The texts come from
// the server and are checked as outside input: every function returns false
// and leaves its outputs alone when the text does not hold what it should.
class FtpReplyParser
{
public:
    // A PASV reply: six decimal numbers separated by commas after the first
    // '(' (blanks before a number are allowed), h1,h2,h3,h4,p1,p2, each at
    // most 255. aPort is p1 * 256 + p2.
    static bool ParsePassive(const std::string& aReply, std::array<uint8_t, 4>& aHost, uint16_t& aPort);

    // A SIZE reply: the code, blanks, then the size as a non-negative decimal
    // number that fits 64 bits, followed by nothing but white space.
    static bool ParseSize(const std::string& aReply, int64_t& aSize);

    // A PWD reply: the text between the first pair of double quotes.
    static bool ParseQuoted(const std::string& aReply, std::string& aText);

    // A SYST reply: the first word after the code.
    static bool ParseFirstWord(const std::string& aReply, std::string& aWord);

    // An MDTM reply: the text after the reply's first four characters,
    // without trailing white space.
    static bool ParseAfterCode(const std::string& aReply, std::string& aText);
};

} // namespace KestroConnection
