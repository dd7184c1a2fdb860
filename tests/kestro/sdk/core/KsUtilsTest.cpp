/*
 * Tests for free helper functions. They cover integer-to-text in several bases and widths,
 * text-to-number parsing with range errors, splitting, reversed hex strings, and UTF-8/UTF-16
 * conversion with replacement characters. They also cover IPv4 and port parsing, error text,
 * environment lookup, directory and serial-port listing, wait hooks and spherical coordinates.
 * ExpectThrowText checks both the exception type and its exact message.
 */
#include "core/KsUtils.h"

#include "connection/TxInfoException.h"

#include "ScopedInstantWaits.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace KestroCore;

namespace {

// Runs a call that must throw an exception of type E with exactly this text.
template <typename E>
void ExpectThrowText(const std::function<void()>& aCall, const std::string& aText, const std::string& aLabel)
{
    try {
        aCall();
        ADD_FAILURE() << aLabel << ": no exception";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), aText) << aLabel;
    } catch (const std::exception& e) {
        ADD_FAILURE() << aLabel << ": unexpected " << typeid(e).name() << " " << e.what();
    }
}

} // namespace

TEST(KsUtilsTest, IntToStringInAllBasesAndWidths)
{
    struct Case
    {
        std::string actual;
        std::string expected;
    };
    // Base 16 adds a 0x prefix. The width flag pads to sizeof(T) digits in bases 10 and 16
    // (uint32_t 0x1A gives 0x001a) and to eight digits per byte in base 2. Negatives print as
    // two's complement in bases 2 and 16 but with a minus sign in base 10. uint8_t prints as a
    // number, not a character. Floats keep their fraction in bases 10 and 16, but base 2 prints
    // only the integer part, so 5.75 gives 101.
    const Case cases[] = {
        {IntToString<uint16_t>(0x1A01, 16, false), "0x1a01"},
        {IntToString<uint32_t>(0x1A, 16, true), "0x001a"},
        {IntToString<uint32_t>(5, 2, false), "101"},
        {IntToString<uint32_t>(0, 2, false), "0"},
        {IntToString<uint8_t>(5, 2, true), "00000101"},
        {IntToString<int32_t>(42, 10, false), "42"},
        {IntToString<int32_t>(42, 8, false), "52"},
        {IntToString<uint8_t>(65, 10, false), "65"},
        {IntToString<uint8_t>(7, 10, true), "7"},
        {IntToString<uint16_t>(7, 10, true), "07"},
        {IntToString<uint64_t>(0xAB, 16, true), "0x000000ab"},
        {IntToString<int32_t>(-1, 16, false), "0xffffffff"},
        {IntToString<int16_t>(-2, 16, false), "0xfffe"},
        {IntToString<int64_t>(-42, 10, false), "-42"},
        {IntToString<int8_t>(-1, 2, false), "11111111"},
        {IntToString<float>(2.5f, 10, false), "2.5"},
        {IntToString<float>(2.5f, 16, false), "0x2.5"},
        {IntToString<float>(5.75f, 2, false), "101"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    // Base 3 is refused with invalid_argument.
    ExpectThrowText<std::invalid_argument>([] { IntToString<int32_t>(1, 3, false); },
                                           "Unsupported base to convert int to string.", "base 3");
}

TEST(KsUtilsTest, StringToIntegerConversions)
{
    struct Case
    {
        std::string text;
        int base;
        uint64_t expected;
    };
    // Unsigned parsing accepts an optional 0x in base 16 and leading blanks, and treats empty text
    // as 0. "-1" is accepted and wraps to UINT64_MAX.
    const Case unsignedCases[] = {
        {"0x10", 16, 16}, {"10", 16, 16}, {"ff", 16, 255}, {"  42", 10, 42}, {"", 10, 0},
        {"18446744073709551615", 10, UINT64_MAX}, {"-1", 10, UINT64_MAX},
    };
    for (const auto& c : unsignedCases) {
        EXPECT_EQ(StringToUInt(c.text, c.base), c.expected) << c.text;
    }
    EXPECT_EQ(StringToInt("-9223372036854775808", 10), INT64_MIN);
    EXPECT_EQ(StringToInt("-0x10", 16), -16);
    EXPECT_EQ(StringToInt("", 10), 0);

    // Trailing characters (even a blank) and an unsupported base count as no conversion. Values
    // past the 64-bit range raise overflow_error, or underflow_error below INT64_MIN.
    const char* invalid = "Invalid input string, no conversion could be performed.";
    const char* over = "Number over maximum possible value.";
    ExpectThrowText<std::invalid_argument>([] { StringToUInt("12ab", 10); }, invalid, "12ab");
    ExpectThrowText<std::invalid_argument>([] { StringToUInt("42 ", 10); }, invalid, "trailing blank");
    ExpectThrowText<std::invalid_argument>([] { StringToUInt("5", 99); }, invalid, "bad base");
    ExpectThrowText<std::invalid_argument>([] { StringToInt("x", 10); }, invalid, "x");
    ExpectThrowText<std::overflow_error>([] { StringToUInt(std::string(20, '9'), 10); }, over, "twenty nines");
    ExpectThrowText<std::overflow_error>([] { StringToInt("9223372036854775808", 10); }, over, "int max + 1");
    ExpectThrowText<std::underflow_error>([] { StringToInt("-9223372036854775809", 10); },
                                          "Number under minimum possible value.", "int min - 1");
}

TEST(KsUtilsTest, StaleErrnoDoesNotCount)
{
    // errno is left at ERANGE before each call. A successful parse must still return its value, so
    // a stale errno is not taken as a range error.
    errno = ERANGE;
    EXPECT_EQ(StringToInt("7", 10), 7);
    errno = ERANGE;
    EXPECT_EQ(StringToUInt("7", 10), 7u);
}

TEST(KsUtilsTest, StringToFloatIgnoresTrailingText)
{
    // Unlike the integer parsers, StringToFloat stops at the first non-numeric character. Text
    // with no leading number throws with the input appended to the message.
    EXPECT_FLOAT_EQ(StringToFloat("2.5V"), 2.5f);
    EXPECT_FLOAT_EQ(StringToFloat(" -1e3"), -1000.0f);
    ExpectThrowText<std::invalid_argument>([] { StringToFloat("V"); }, "Invalid argument for function: V", "V");
    ExpectThrowText<std::invalid_argument>([] { StringToFloat(""); }, "Invalid argument for function: ", "empty");
}

TEST(KsUtilsTest, SplitKeepsEmptyPieces)
{
    using Pieces = std::vector<std::string>;
    // Each separator ends a piece, so n separators give n+1 pieces and empty input gives one empty
    // piece.
    EXPECT_EQ(Split("a,,b", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(Split("abc", ','), (Pieces{"abc"}));
    EXPECT_EQ(Split("", ','), (Pieces{""}));
    EXPECT_EQ(Split("a,", ','), (Pieces{"a", ""}));
    EXPECT_EQ(Split(",", ','), (Pieces{"", ""}));
}

TEST(KsUtilsTest, HexStringsRunFromTheLastByte)
{
    const uint8_t bytes[] = {0x01, 0xAB};
    // Bytes are printed from last to first, two lowercase digits each. A length of zero or less
    // gives empty text.
    EXPECT_EQ(ByteArrayToHexString(bytes, 2), "ab01");
    EXPECT_EQ(ByteArrayToHexString(bytes, 0), "");
    EXPECT_EQ(ByteArrayToHexString(bytes, -3), "");

    uint8_t out[2] = {};
    // Parsing stores the digits in the reverse order, so "ab01" puts 0x01 first. The return value
    // is the number of characters read (4 for two bytes).
    EXPECT_EQ(HexStringToByteArray("ab01", out), 4u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0xAB);
    EXPECT_EQ(HexStringToByteArray("", out), 0u);
}

TEST(KsUtilsTest, HexStringToByteArrayRefusesBadTextWithoutWriting)
{
    // Guard bytes around the destination show that nothing is written.
    for (const char* text : {"abc", "1", "zz01", "0x"}) {
        uint8_t buffer[4] = {0x55, 0x55, 0x55, 0x55};
        // Odd lengths, non-hex digits and a bare "0x" are all refused.
        EXPECT_THROW(HexStringToByteArray(text, buffer + 1), std::invalid_argument) << text;
        for (uint8_t b : buffer) {
            EXPECT_EQ(b, 0x55) << text;
        }
    }
}

TEST(KsUtilsTest, Utf8AndUtf16RoundTripAndReplaceInvalidSequences)
{
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a, e acute, euro, emoji
    const std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(NarrowToWide(utf8), utf16);
    EXPECT_EQ(WideToNarrow(utf16), utf8);
    EXPECT_EQ(NarrowToWide(""), u"");
    EXPECT_EQ(WideToNarrow(u""), "");

    struct Case
    {
        std::string narrow;
        std::u16string wide;
    };
    // Each byte that cannot start or continue a valid sequence becomes one U+FFFD. An overlong
    // form gives two, an encoded surrogate three and a value above U+10FFFF four. A sequence cut
    // short by the end of the input or by an ASCII byte becomes a single U+FFFD.
    const Case invalid[] = {
        {"\xFF", u"\uFFFD"},
        {"a\x80" "b", u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xE2\x82", u"\uFFFD"},              // cut short
        {"\xE2\x82" "A", u"\uFFFDA"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(NarrowToWide(c.narrow), c.wide);
    }
    // An unpaired high or low surrogate becomes the three-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(WideToNarrow(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(WideToNarrow(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(KsUtilsTest, IpTextsAndPorts)
{
    // The value matches inet_addr, which is network byte order, so the first byte in memory is the
    // first octet, 192.
    const uint32_t value = IpStringToValue("192.168.1.20");
    EXPECT_EQ(value, inet_addr("192.168.1.20"));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&value)[0], 192);
    EXPECT_EQ(IpValueToString(value), "192.168.1.20");
    EXPECT_EQ(IpValueToString(0), "0.0.0.0");
    // Too few octets, an octet above 255, a host name and an IPv6 literal all throw
    // TxInfoException.
    for (const char* text : {"", "192.168.1", "256.1.1.1", "host", "::1"}) {
        ExpectThrowText<KestroException::TxInfoException>([&] { IpStringToValue(text); }, "Invalid IP string", text);
    }

    std::string address = "unchanged";
    uint16_t port = 7;
    // The text is split at the colon. 65535 is accepted as a port, and an empty port gives 0.
    ParseIpAndPort("10.0.0.2:65535", address, port);
    EXPECT_EQ(address, "10.0.0.2");
    EXPECT_EQ(port, 65535);
    ParseIpAndPort("name:", address, port);
    EXPECT_EQ(address, "name");
    EXPECT_EQ(port, 0);

    // After each refusal below, address must still read "unchanged", so a failed parse writes no
    // output. 65536 overflows uint16_t, a missing colon or empty text is a format error, and "80x"
    // fails integer parsing.
    address = "unchanged";
    ExpectThrowText<std::overflow_error>([&] { ParseIpAndPort("10.0.0.2:65536", address, port); },
                                         "Port is too big.", "65536");
    ExpectThrowText<std::logic_error>([&] { ParseIpAndPort("10.0.0.2", address, port); }, "Wrong format.", "no colon");
    ExpectThrowText<std::logic_error>([&] { ParseIpAndPort("", address, port); }, "Wrong format.", "empty");
    ExpectThrowText<std::invalid_argument>([&] { ParseIpAndPort("a:80x", address, port); },
                                           "Invalid input string, no conversion could be performed.", "80x");
    EXPECT_EQ(address, "unchanged");
}

TEST(KsUtilsTest, SystemErrorTextAndEnvironment)
{
    // The text is the errno number, a colon, and the system category message for that number.
    EXPECT_EQ(SystemErrorText(ENOENT), std::to_string(ENOENT) + ": " + std::system_category().message(ENOENT));
    ::setenv("KESTRO_UTILS_TEST_VARIABLE", "value 1", 1);
    EXPECT_EQ(GetEnv("KESTRO_UTILS_TEST_VARIABLE"), "value 1");
    ::unsetenv("KESTRO_UTILS_TEST_VARIABLE");
    // An unset variable reads back as empty text.
    EXPECT_EQ(GetEnv("KESTRO_UTILS_TEST_VARIABLE"), "");
}

TEST(KsUtilsTest, DirectoryExistsNormalisesTrailingSeparators)
{
    KestroTest::TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    std::ofstream(dir.File("file")).close();
    const std::string base = dir.Path().string();

    // A directory matches with or without a trailing separator. A regular file, a missing path and
    // empty text are all false.
    EXPECT_TRUE(DirectoryExists(base));
    EXPECT_TRUE(DirectoryExists(base + "/sub"));
    EXPECT_TRUE(DirectoryExists(base + "/sub/"));
    EXPECT_TRUE(DirectoryExists("/"));
    EXPECT_FALSE(DirectoryExists(base + "/file"));
    EXPECT_FALSE(DirectoryExists(base + "/file/"));
    EXPECT_FALSE(DirectoryExists(base + "/missing"));
    EXPECT_FALSE(DirectoryExists(""));

    // Bare relative names get a separator appended.
    const auto previous = std::filesystem::current_path();
    // The working directory moves into the temp dir so relative names resolve there, and is put
    // back afterwards. A failing EXPECT does not return, so the restore always runs.
    std::filesystem::current_path(dir.Path());
    EXPECT_TRUE(DirectoryExists("sub"));
    EXPECT_TRUE(DirectoryExists("sub/"));
    EXPECT_FALSE(DirectoryExists("file"));
    std::filesystem::current_path(previous);
}

TEST(KsUtilsTest, ComPortListShowsSerialNodesSortedByPort)
{
    KestroTest::TempDir dir;
    // Only regular files named ttyS, ttyUSB or ttyACM followed by digits are expected. ttyAMA0,
    // tty0, a prefix with no number, a trailing letter, null and the ttyS9 directory are skipped.
    for (const char* name : {"ttyUSB10", "ttyS1", "ttyUSB2", "ttyACM0", "ttyS0", "tty0", "ttyUSB", "ttyS1x", "null",
                             "ttyAMA0"}) {
        std::ofstream(dir.File(name)).close();
    }
    std::filesystem::create_directory(dir.File("ttyS9"));
    const std::string base = dir.Path().string();
    const std::vector<std::string> expected = {base + "/ttyACM0", base + "/ttyS0", base + "/ttyS1",
                                               base + "/ttyUSB2", base + "/ttyUSB10"};
    // The order is by prefix, then by numeric port, so ttyUSB2 comes before ttyUSB10. A missing
    // directory gives an empty list.
    EXPECT_EQ(GetComPortList(base), expected);
    EXPECT_TRUE(GetComPortList(base + "/missing").empty());
}

TEST(KsUtilsTest, WaitsGoThroughTheHooks)
{
    // While the guard is alive, the waits are recorded instead of blocking: 5000 ms plus 250
    // microseconds gives 5000250 microseconds over 2 calls.
    KestroTest::ScopedInstantWaits waits;
    SleepMilliseconds(5000);
    WaitMicroseconds(250);
    EXPECT_EQ(KestroTest::ScopedInstantWaits::ElapsedMicroseconds(), 5000250u);
    EXPECT_EQ(KestroTest::ScopedInstantWaits::Calls(), 2u);
}

TEST(KsUtilsTest, AnglesAndSphericalCoordinates)
{
    // sPi must equal acos(-1) exactly, not just nearly.
    EXPECT_EQ(sPi, std::acos(-1.0));
    EXPECT_DOUBLE_EQ(DegreesToRadians(180.0), sPi);
    EXPECT_DOUBLE_EQ(DegreesToRadians(-90.0), -sPi / 2);

    const KsPoint3D p = SphericalToCartesian(2, 0, 0);
    EXPECT_DOUBLE_EQ(p.x, 2);
    EXPECT_DOUBLE_EQ(p.y, 0);
    EXPECT_DOUBLE_EQ(p.z, 0);
    // With rho 2, theta pi/2 and delta pi/6, x = 2*cos(pi/6)*cos(pi/2) = 0, y =
    // 2*cos(pi/6)*sin(pi/2) = sqrt(3) and z = 2*sin(pi/6) = 1.
    const KsPoint3D q = SphericalToCartesian(2, sPi / 2, sPi / 6);
    EXPECT_NEAR(q.x, 0, 1e-12);
    EXPECT_NEAR(q.y, std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(q.z, 1, 1e-12);

    // The bounds themselves are accepted.
    EXPECT_NO_THROW(SphericalToCartesian(0, sPi, sPi / 2));
    EXPECT_NO_THROW(SphericalToCartesian(1, -sPi, -sPi / 2));
    const std::string text = "Out of range arguments. Required: rho > 0, -pi < theta < pi, -pi/2 < delta < pi/2";
    struct Case
    {
        double rho, theta, delta;
    };
    // Each row breaks one limit: theta 4 is above pi, rho is negative, theta -3.2 is below -pi,
    // delta 1.6 is above pi/2 and delta -1.6 is below -pi/2.
    for (const Case c : {Case{1, 4, 0}, Case{-0.1, 0, 0}, Case{1, -3.2, 0}, Case{1, 0, 1.6}, Case{1, 0, -1.6}}) {
        ExpectThrowText<std::out_of_range>([&] { SphericalToCartesian(c.rho, c.theta, c.delta); }, text,
                                           std::to_string(c.rho) + "," + std::to_string(c.theta));
    }
}
