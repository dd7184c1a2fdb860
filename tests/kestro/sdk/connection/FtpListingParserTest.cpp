/*
 * Tests FtpListingParser, which turns listing lines of semicolon-separated key=value facts, a
 * blank and a name into entries of name, modification time and size. Parse reads a whole listing
 * and ParseLine reads one line. The first test checks what Parse keeps and in what order; the
 * second checks that both refuse the same malformed lines. The fixture sets TZ to UTC around every
 * test, so each modify fact converts to the fixed kJan2 instant on any host.
 */
#include "connection/FtpListingParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using KestroConnection::FtpListingEntry;
using KestroConnection::FtpListingParser;

namespace {

// The listing times are local time; the tests read them in UTC.
class FtpListingParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied at once, because the string getenv returns may be overwritten by the
        // setenv below.
        const char* previous = std::getenv("TZ");
        // nullopt records that TZ was unset, so TearDown can tell that apart from a set value.
        mPreviousTz = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library read TZ again; without it, local-time conversions could keep
        // the host zone.
        tzset();
    }
    void TearDown() override
    {
        if (mPreviousTz) {
            setenv("TZ", mPreviousTz->c_str(), 1);
        } else {
            // TZ is removed rather than left as UTC, so later tests in the process see the
            // environment as it was.
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> mPreviousTz;
};

// 2024-01-02 03:04:05 UTC.
constexpr int64_t kJan2 = 1704164645;

} // namespace

// Facts may come in any order or case and extra facts are ignored. Fractional seconds are dropped,
// so 20240102030405.123 still gives kJan2. Entries of type cdir, pdir and dir are left out. The
// name is everything after the blank that ends the facts, without trailing blanks, so it may hold
// blanks and semicolons.
TEST_F(FtpListingParserTest, ReadsFileEntriesWhateverTheFactOrder)
{
    struct Case
    {
        const char* mName;
        std::string mListing;
        std::vector<FtpListingEntry> mExpected;
    };
    // 5000000000 needs more than 32 bits, so sizes must be 64-bit. A last line without a line end
    // still counts, and an empty listing gives no entries.
    const Case cases[] = {
        {"sensor order", "type=file;size=2048;modify=20240102030405; log_1.txt\r\n", {{"log_1.txt", kJan2, 2048}}},
        {"pyftpdlib order",
         "modify=20240102030405;perm=radfwMT;size=2048;type=file;unique=803g1a;unix.mode=0644; log_1.txt\r\n",
         {{"log_1.txt", kJan2, 2048}}},
        {"upper-case facts", "Type=FILE;Size=7;Modify=20240102030405.123; a.log\n", {{"a.log", kJan2, 7}}},
        {"folders skipped",
         "type=cdir;modify=20240102030405; .\r\ntype=pdir;modify=20240102030405; ..\r\n"
         "type=dir;size=0;modify=20240102030405; old\r\ntype=file;size=1;modify=20240102030405; b.log\r\n",
         {{"b.log", kJan2, 1}}},
        {"name with blanks and a semicolon", "type=file;size=3;modify=20240102030405; my log;1.txt  \r\n",
         {{"my log;1.txt", kJan2, 3}}},
        {"large size", "type=file;size=5000000000;modify=20240102030405; big.bin\n", {{"big.bin", kJan2, 5000000000}}},
        {"order kept",
         "type=file;size=1;modify=20240102030405; z\ntype=file;size=2;modify=20240102030405; a\n",
         {{"z", kJan2, 1}, {"a", kJan2, 2}}},
        {"no final line end", "type=file;size=1;modify=20240102030405; last", {{"last", kJan2, 1}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        const auto entries = FtpListingParser::Parse(c.mListing);
        // ASSERT ends the test on a count mismatch, so the index loop below never reads past
        // mExpected.
        ASSERT_EQ(entries.size(), c.mExpected.size()) << c.mName;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].mName, c.mExpected[i].mName) << c.mName;
            EXPECT_EQ(entries[i].mSize, c.mExpected[i].mSize) << c.mName;
            EXPECT_EQ(entries[i].mModificationTime, c.mExpected[i].mModificationTime) << c.mName;
        }
    }
}

// Every line here must be refused. The names are paths, dots, empty or hold control characters.
// The sizes are negative, not numbers or beyond 64 bits. The timestamps are too short or give
// month 13. Other lines lack the type, size or modify fact, or have no blank before the name.
TEST_F(FtpListingParserTest, SkipsEntriesThatAreNoPlainFileOfTheFolder)
{
    const char* lines[] = {
        "type=file;size=1;modify=20240102030405; ../../etc/passwd",
        "type=file;size=1;modify=20240102030405; sub/file.txt",
        "type=file;size=1;modify=20240102030405; ..\\evil.txt",
        "type=file;size=1;modify=20240102030405; .",
        "type=file;size=1;modify=20240102030405; ..",
        "type=file;size=1;modify=20240102030405; ",
        "type=file;size=1;modify=20240102030405; bell\atext",
        "type=file;size=1;modify=20240102030405; del\x7f",
        "type=file;size=-1;modify=20240102030405; negative",
        "type=file;size=abc;modify=20240102030405; garbage",
        "type=file;size=99999999999999999999;modify=20240102030405; huge",
        "type=file;size=1;modify=2024010203; short-time",
        "type=file;size=1;modify=20241302030405; month13",
        "type=file;size=1; no-time",
        "type=file;modify=20240102030405; no-size",
        "size=1;modify=20240102030405; no-type",
        "type=file;size=1;modify=20240102030405;no-blank",
    };
    for (const char* line : lines) {
        FtpListingEntry entry;
        // Each line goes through ParseLine alone and through Parse with a CRLF added, so both
        // paths must reject it.
        EXPECT_FALSE(FtpListingParser::ParseLine(line, entry)) << line;
        EXPECT_TRUE(FtpListingParser::Parse(std::string(line) + "\r\n").empty()) << line;
    }
}
