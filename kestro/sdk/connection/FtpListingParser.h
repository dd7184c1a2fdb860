#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

// One file of a machine-readable folder listing.
struct FtpListingEntry
{
    std::string mName;
    // Seconds since 1970-01-01; the listed date and time are taken as local
    // time.
    int64_t mModificationTime = 0;
    int64_t mSize = 0;
};

// Reads an MLSD listing (RFC 3659) as the server sent it.
//
// Each line (LF or CRLF) is "fact=value;fact=value;... name": the facts end
// at the first blank, the name follows after the blanks there, without
// trailing white space. Facts are found by name in any case and in any order.
// A line describes a file when its "type" fact is "file" (any case); it needs
// a "size" fact (a non-negative decimal number) and a "modify" fact (fourteen
// digits YYYYMMDDHHMMSS, optionally followed by a fraction). Other lines, and
// lines whose facts do not read, are skipped.
//
// The names come from the server and callers build local paths from them:
// an entry whose name is empty, "." or "..", or holds '/', '\' or a control
// character is skipped, since no file of the listed folder has such a name.
class FtpListingParser
{
public:
    // The file entries in listing order.
    static std::vector<FtpListingEntry> Parse(const char* aData, size_t aLength);
    static std::vector<FtpListingEntry> Parse(const std::string& aText) { return Parse(aText.data(), aText.size()); }

    // One line without its line end; false when it is not a usable file
    // entry.
    static bool ParseLine(const std::string& aLine, FtpListingEntry& aEntry);

    // "YYYYMMDDHHMMSS" (and an optional fraction) as local time; false for
    // anything else.
    static bool ParseModifyTime(const std::string& aText, int64_t& aTime);

    // False for the names described above.
    static bool IsPlainFileName(const std::string& aName);
};

} // namespace KestroConnection
