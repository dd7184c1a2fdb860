#pragma once

#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// Free functions of the sensor-access layer: number and text conversions,
// hexadecimal byte strings, IPv4 texts, UTF-8 / UTF-16, system helpers,
// waits, and the angle conversions used to place echoes in space.
namespace KestroCore {

// Pi, acos(-1).
inline constexpr double sPi = 3.14159265358979323846;

struct KsPoint3D
{
    KsPoint3D(double aX, double aY, double aZ)
        : x(aX)
        , y(aY)
        , z(aZ)
    {
    }

    double x;
    double y;
    double z;
};

namespace Detail {

// The bits of a float converted to an integer (saturating, NaN gives 0).
inline int64_t FloatToInteger(float aValue)
{
    if (std::isnan(aValue)) {
        return 0;
    }
    if (aValue >= 9.2233720368547758e18f) {
        return std::numeric_limits<int64_t>::max();
    }
    if (aValue <= -9.2233720368547758e18f) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(aValue);
}

} // namespace Detail

// Writes a value in base 2, 8, 10 or 16. Base 16 gets the prefix "0x"; base 2
// writes all 8 * sizeof(value) bits, without leading zeros unless aFill is
// set. With aFill, bases 8, 10 and 16 pad the number on the left with '0' to
// sizeof(value) characters. A float is written as a decimal floating-point
// number in bases 8, 10 and 16. Any other base throws std::invalid_argument.
template <typename T>
std::string IntToString(T aValue, int aBase, bool aFill)
{
    static_assert(std::is_integral_v<T> || std::is_same_v<T, float>, "IntToString takes integers and float");
    constexpr size_t bits = 8 * sizeof(T);

    if (aBase == 2) {
        unsigned long long pattern = 0;
        if constexpr (std::is_same_v<T, float>) {
            pattern = static_cast<unsigned long long>(Detail::FloatToInteger(aValue));
        } else {
            pattern = static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(aValue));
        }
        std::string text = std::bitset<bits>(pattern).to_string();
        if (!aFill) {
            const size_t first = text.find('1');
            text = first == std::string::npos ? std::string("0") : text.substr(first);
        }
        return text;
    }
    if (aBase != 8 && aBase != 10 && aBase != 16) {
        throw std::invalid_argument("Unsupported base to convert int to string.");
    }

    std::ostringstream out;
    if (aBase == 16) {
        out << "0x";
    }
    if (aFill) {
        out.width(static_cast<std::streamsize>(sizeof(T)));
        out.fill('0');
    }
    if constexpr (std::is_same_v<T, float>) {
        out << aValue;
    } else {
        out << (aBase == 8 ? std::oct : aBase == 16 ? std::hex : std::dec);
        if (aBase == 10) {
            // Widened so that 8-bit values are written as numbers.
            if constexpr (std::is_signed_v<T>) {
                out << static_cast<long long>(aValue);
            } else {
                out << static_cast<unsigned long long>(aValue);
            }
        } else {
            // Bases 8 and 16 show the two's-complement digits of signed values.
            out << static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(aValue));
        }
    }
    return out.str();
}

// Text to number: the whole text must be a number (leading white space is
// allowed); an empty text gives 0.
int64_t StringToInt(const std::string& aText, int aBase);
uint64_t StringToUInt(const std::string& aText, int aBase);
// Characters after the number are ignored; nothing converted throws.
float StringToFloat(const std::string& aText);

// The pieces between delimiters, empty pieces included.
std::vector<std::string> Split(const std::string& aText, char aDelimiter);

// Two lower-case hexadecimal digits per byte, from the last byte to the first.
std::string ByteArrayToHexString(const uint8_t* aBytes, int aCount);
// The inverse: the first pair of digits becomes the last byte. aDestination
// holds aText.size() / 2 bytes. A text of odd length throws
// std::invalid_argument and writes nothing. Returns the text length.
size_t HexStringToByteArray(const std::string& aText, uint8_t* aDestination);

// UTF-8 <-> UTF-16; invalid sequences become U+FFFD.
std::u16string NarrowToWide(const std::string& aText);
std::string WideToNarrow(const std::u16string& aText);

// IPv4 texts; the value holds the first number in its lowest-addressed byte.
std::string IpValueToString(uint32_t aValue);
uint32_t IpStringToValue(const std::string& aText);
// "address:port"; the address is not validated.
void ParseIpAndPort(const std::string& aText, std::string& aAddress, uint16_t& aPort);

// The code in decimal, ": ", and the system's message for it.
std::string SystemErrorText(int aErrorCode);
// The variable's value, or the empty string when it is not set.
std::string GetEnv(const std::string& aName);
bool DirectoryExists(const std::string& aPath);
// Full paths of the serial device nodes (ttyS*, ttyUSB*, ttyACM*) in the
// device folder, sorted by name and port number. Without a folder: the
// folder named by the environment variable KESTRO_SERIAL_DEVICE_FOLDER, or
// /dev when it is not set.
std::vector<std::string> GetComPortList(const std::string& aDeviceFolder = "");

// Both go through KsWaitHooks.
void SleepMilliseconds(uint32_t aMilliseconds);
void WaitMicroseconds(uint32_t aMicroseconds);

double DegreesToRadians(double aDegrees);
// theta: horizontal angle, delta: elevation, both in radians.
KsPoint3D SphericalToCartesian(double aRho, double aTheta, double aDelta);

} // namespace KestroCore
