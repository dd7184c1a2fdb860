/*
 * Holds free helpers used across the SDK: strict string-to-number parsing, splitting, hex and IPv4
 * conversion, UTF-8/UTF-16 transcoding, serial port discovery, filesystem checks, waits and
 * spherical coordinates. The helpers share no state. The unnamed-namespace functions serve only
 * the public ones: AppendUtf16 and AppendUtf8 build the output of the two transcoders, and
 * PortSortKey and IsSerialDeviceName drive GetComPortList. Parsing failures surface as standard
 * exceptions and IP failures as KestroException::TxInfoException.
 */
#include "core/KsUtils.h"

#include "connection/TxInfoException.h"
#include "core/KsWaitHooks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace KestroCore {

namespace {

const char* const sInvalidInput = "Invalid input string, no conversion could be performed.";
const char* const sOverMaximum = "Number over maximum possible value.";
// U+FFFD, which the transcoders write for every malformed or unpaired sequence.
constexpr char16_t sReplacement = 0xFFFD;

void AppendUtf16(std::u16string& aOut, uint32_t aCodePoint)
{
    if (aCodePoint < 0x10000) {
        aOut.push_back(static_cast<char16_t>(aCodePoint));
    } else {
        // U+1F600 becomes 0xF600 here, giving the pair 0xD83D, 0xDE00.
        aCodePoint -= 0x10000;
        aOut.push_back(static_cast<char16_t>(0xD800 + (aCodePoint >> 10)));
        aOut.push_back(static_cast<char16_t>(0xDC00 + (aCodePoint & 0x3FF)));
    }
}

void AppendUtf8(std::string& aOut, uint32_t aCodePoint)
{
    // U+00E9 gives 0xC3 0xA9, and U+20AC gives 0xE2 0x82 0xAC.
    if (aCodePoint < 0x80) {
        aOut.push_back(static_cast<char>(aCodePoint));
    } else if (aCodePoint < 0x800) {
        aOut.push_back(static_cast<char>(0xC0 | (aCodePoint >> 6)));
        aOut.push_back(static_cast<char>(0x80 | (aCodePoint & 0x3F)));
    } else if (aCodePoint < 0x10000) {
        aOut.push_back(static_cast<char>(0xE0 | (aCodePoint >> 12)));
        aOut.push_back(static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F)));
        aOut.push_back(static_cast<char>(0x80 | (aCodePoint & 0x3F)));
    } else {
        aOut.push_back(static_cast<char>(0xF0 | (aCodePoint >> 18)));
        aOut.push_back(static_cast<char>(0x80 | ((aCodePoint >> 12) & 0x3F)));
        aOut.push_back(static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F)));
        aOut.push_back(static_cast<char>(0x80 | (aCodePoint & 0x3F)));
    }
}

// Splits "ttyUSB12" into the prefix and port number for sorting.
std::pair<std::string, unsigned long> PortSortKey(const std::string& aName)
{
    const size_t digits = aName.find_first_of("0123456789");
    if (digits == std::string::npos) {
        return {aName, 0};
    }
    // Comparing the pairs sorts port numbers by value: ttyUSB2 (2) comes before ttyUSB10 (10), an
    // order a plain string sort would reverse.
    return {aName.substr(0, digits), std::strtoul(aName.c_str() + digits, nullptr, 10)};
}

bool IsSerialDeviceName(const std::string& aName)
{
    static const char* const prefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (const char* prefix : prefixes) {
        const std::string p(prefix);
        // The prefix must be followed by one or more digits and nothing else: ttyS0 and ttyACM12
        // match, while ttyS and ttyUSB0a do not.
        if (aName.size() > p.size() && aName.compare(0, p.size(), p) == 0
            && std::all_of(aName.begin() + static_cast<std::ptrdiff_t>(p.size()), aName.end(),
                           [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

} // namespace

int64_t StringToInt(const std::string& aText, int aBase)
{
    const char* begin = aText.c_str();
    char* end = nullptr;
    // errno is cleared first because strtoll only sets it on failure.
    errno = 0;
    const long long value = std::strtoll(begin, &end, aBase);
    const int error = errno;
    // strtoll clamps an out-of-range value to the limit and sets ERANGE, so the clamped value
    // tells overflow from underflow.
    if (error == ERANGE && value == std::numeric_limits<long long>::max()) {
        throw std::overflow_error(sOverMaximum);
    }
    if (error == ERANGE && value == std::numeric_limits<long long>::min()) {
        throw std::underflow_error("Number under minimum possible value.");
    }
    // Trailing text fails the end check: 12x in base 10 throws std::invalid_argument.
    if (error != 0 || end != begin + aText.size()) {
        throw std::invalid_argument(sInvalidInput);
    }
    return value;
}

uint64_t StringToUInt(const std::string& aText, int aBase)
{
    const char* begin = aText.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, aBase);
    const int error = errno;
    // strtoull reports ERANGE only for values that are too large, so every range error here is an
    // overflow.
    if (error == ERANGE) {
        throw std::overflow_error(sOverMaximum);
    }
    if (error != 0 || end != begin + aText.size()) {
        throw std::invalid_argument(sInvalidInput);
    }
    return value;
}

float StringToFloat(const std::string& aText)
{
    const char* begin = aText.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    // Only text with no leading number is rejected; trailing characters are ignored, so 2.5x gives
    // 2.5.
    if (end == begin) {
        throw std::invalid_argument("Invalid argument for function: " + aText);
    }
    return value;
}

std::vector<std::string> Split(const std::string& aText, char aDelimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        // Every delimiter yields a piece, empty ones included: a,,b gives a, an empty piece and b,
        // and an empty text gives one empty piece.
        const size_t found = aText.find(aDelimiter, start);
        if (found == std::string::npos) {
            pieces.push_back(aText.substr(start));
            return pieces;
        }
        pieces.push_back(aText.substr(start, found - start));
        start = found + 1;
    }
}

std::string ByteArrayToHexString(const uint8_t* aBytes, int aCount)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    if (aCount < 1 || aBytes == nullptr) {
        return text;
    }
    text.reserve(2 * static_cast<size_t>(aCount));
    // Bytes are written last to first, so {0x01, 0xAB} gives ab01, with the most significant byte
    // stored last.
    for (int i = aCount - 1; i >= 0; --i) {
        text.push_back(digits[aBytes[i] >> 4]);
        text.push_back(digits[aBytes[i] & 0x0F]);
    }
    return text;
}

size_t HexStringToByteArray(const std::string& aText, uint8_t* aDestination)
{
    const size_t length = aText.size();
    if (length % 2 != 0) {
        throw std::invalid_argument("Hexadecimal text must have an even number of digits.");
    }
    // Converted completely before anything is written, so a bad pair leaves
    // the destination untouched.
    const size_t count = length / 2;
    std::vector<uint8_t> bytes(count);
    for (size_t k = 0; k < count; ++k) {
        // Digit pair k fills byte count-1-k, mirroring ByteArrayToHexString: ab01 gives {0x01,
        // 0xAB}.
        bytes[count - 1 - k] = static_cast<uint8_t>(StringToUInt(aText.substr(2 * k, 2), 16));
    }
    std::copy(bytes.begin(), bytes.end(), aDestination);
    // The result is the number of digits read, which is twice the number of bytes written.
    return length;
}

std::u16string NarrowToWide(const std::string& aText)
{
    std::u16string out;
    out.reserve(aText.size());
    const size_t size = aText.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = static_cast<uint8_t>(aText[i]);
        if (lead < 0x80) {
            // ASCII bytes map straight to one unit each.
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t needed = 0;
        uint32_t codePoint = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        // Leads 0xC2 to 0xDF start two-byte sequences, 0xE0 to 0xEF three-byte and 0xF0 to 0xF4
        // four-byte. Any other byte, including a stray continuation byte, becomes one replacement.
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            codePoint = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            codePoint = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        } else {
            out.push_back(sReplacement);
            ++i;
            continue;
        }
        ++i;
        bool valid = true;
        // The loop resets the bounds to 0x80..0xBF after the first continuation byte, the only one
        // the lead narrows. E2 82 AC builds 0x02, then 0x82, then U+20AC.
        for (size_t k = 0; k < needed; ++k, low = 0x80, high = 0xBF) {
            if (i >= size) {
                valid = false;
                break;
            }
            const uint8_t next = static_cast<uint8_t>(aText[i]);
            // The offending byte is not consumed, so it starts the next sequence: E2 82 41 gives
            // U+FFFD, then A.
            if (next < low || next > high) {
                valid = false;
                break;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
            ++i;
        }
        // An invalid sequence is replaced as a whole up to the offending byte.
        if (valid) {
            AppendUtf16(out, codePoint);
        } else {
            out.push_back(sReplacement);
        }
    }
    return out;
}

std::string WideToNarrow(const std::u16string& aText)
{
    std::string out;
    out.reserve(aText.size());
    const size_t size = aText.size();
    for (size_t i = 0; i < size; ++i) {
        const char16_t unit = aText[i];
        // A high surrogate followed by a low one is combined: 0xD83D, 0xDE00 gives U+1F600 as four
        // UTF-8 bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
            const uint32_t codePoint = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10)
                                       + (static_cast<uint32_t>(aText[i + 1]) - 0xDC00);
            AppendUtf8(out, codePoint);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner becomes the three-byte encoding of U+FFFD.
            AppendUtf8(out, sReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string IpValueToString(uint32_t aValue)
{
    in_addr address{};
    // aValue is taken as already in network byte order, exactly as in_addr stores it.
    address.s_addr = aValue;
    char text[22] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) {
        throw KestroException::TxInfoException("Invalid IP value - Error = " + std::to_string(errno));
    }
    return text;
}

uint32_t IpStringToValue(const std::string& aText)
{
    in_addr address{};
    errno = 0;
    const int result = inet_pton(AF_INET, aText.c_str(), &address);
    // inet_pton returns 0 for text that is not a dotted IPv4 address, and a negative value with
    // errno set for other failures.
    if (result == 0) {
        throw KestroException::TxInfoException("Invalid IP string");
    }
    if (result < 0) {
        throw KestroException::TxInfoException("Error converting IP String - Error = " + std::to_string(errno));
    }
    return address.s_addr;
}

void ParseIpAndPort(const std::string& aText, std::string& aAddress, uint16_t& aPort)
{
    const size_t colon = aText.find(':');
    if (aText.empty() || colon == std::string::npos) {
        throw std::logic_error("Wrong format.");
    }
    const uint64_t port = StringToUInt(aText.substr(colon + 1), 10);
    if (port > 0xFFFF) {
        throw std::overflow_error("Port is too big.");
    }
    // The outputs are written only after the port has passed both checks, so a throw leaves them
    // unchanged.
    aAddress = aText.substr(0, colon);
    aPort = static_cast<uint16_t>(port);
}

std::string SystemErrorText(int aErrorCode)
{
    return std::to_string(aErrorCode) + ": " + std::system_category().message(aErrorCode);
}

std::string GetEnv(const std::string& aName)
{
    const char* value = std::getenv(aName.c_str());
    return value ? std::string(value) : std::string();
}

bool DirectoryExists(const std::string& aPath)
{
    if (aPath.empty()) {
        return false;
    }
    std::string path = aPath;
    // A trailing slash is dropped unless the path has only one slash, and a name without any slash
    // gets one: /tmp/ becomes /tmp, dir/ and / stay as they are, and tmp becomes tmp/.
    const auto separators = std::count(path.begin(), path.end(), '/');
    if (path.back() == '/') {
        if (separators >= 2) {
            path.pop_back();
        }
    } else if (separators == 0) {
        path.push_back('/');
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> GetComPortList(const std::string& aDeviceFolder)
{
    std::string folder = aDeviceFolder;
    // An empty argument falls back to KESTRO_SERIAL_DEVICE_FOLDER, and then to /dev.
    if (folder.empty())
        folder = GetEnv("KESTRO_SERIAL_DEVICE_FOLDER");
    if (folder.empty())
        folder = "/dev";

    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep iteration failures from throwing. An unreadable folder gives an
    // empty list, and a later error ends the scan with the names found so far.
    std::filesystem::directory_iterator it(folder, error);
    const std::filesystem::directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        // Entries whose type cannot be read still count, since is_directory then returns false.
        if (IsSerialDeviceName(name) && !it->is_directory(statusError)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return PortSortKey(a) < PortSortKey(b); });

    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) {
        // The returned entries are full paths, for example /dev/ttyUSB0.
        paths.push_back((std::filesystem::path(folder) / name).string());
    }
    return paths;
}

void SleepMilliseconds(uint32_t aMilliseconds)
{
    KsWaitHooks::Sleep(aMilliseconds);
}

void WaitMicroseconds(uint32_t aMicroseconds)
{
    KsWaitHooks::Wait(aMicroseconds);
}

double DegreesToRadians(double aDegrees)
{
    return aDegrees * sPi / 180.0;
}

KsPoint3D SphericalToCartesian(double aRho, double aTheta, double aDelta)
{
    // For example, rho 2, theta 0 and delta 0 give (2, 0, 0). Theta turns in the x-y plane and
    // delta tilts from that plane toward z.
    if (aRho < 0 || aTheta < -sPi || aTheta > sPi || aDelta < -sPi / 2 || aDelta > sPi / 2) {
        throw std::out_of_range(
            "Out of range arguments. Required: rho > 0, -pi < theta < pi, -pi/2 < delta < pi/2");
    }
    return KsPoint3D(aRho * std::cos(aDelta) * std::cos(aTheta), aRho * std::cos(aDelta) * std::sin(aTheta),
                     aRho * std::sin(aDelta));
}

} // namespace KestroCore
