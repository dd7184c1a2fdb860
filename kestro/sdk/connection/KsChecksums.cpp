#include "connection/KsChecksums.h"

#include <array>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace KestroConnection {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16ReflectedTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> MakeCrc16CcittTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

// Slicing tables: row k advances a byte that is followed by k more bytes,
// so eight bytes are taken with eight independent look-ups.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeCrc16SlicingTables()
{
    std::array<std::array<uint16_t, 256>, 8> tables{};
    tables[0] = MakeCrc16ReflectedTable();
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr auto sCrc16Slices = MakeCrc16SlicingTables();
constexpr const std::array<uint16_t, 256>& sCrc16Table = sCrc16Slices[0];

using Crc16Matrix = std::array<uint16_t, 16>;

constexpr uint16_t ApplyMatrix(const Crc16Matrix& aMatrix, uint16_t aVector)
{
    uint16_t result = 0;
    for (size_t bit = 0; bit < 16; ++bit) {
        result = static_cast<uint16_t>(result ^ (aMatrix[bit] & (0u - ((aVector >> bit) & 1u))));
    }
    return result;
}

// Entry k: the register advanced through 2^k zero bytes.
constexpr std::array<Crc16Matrix, 64> MakeCrc16ZeroPowers()
{
    std::array<Crc16Matrix, 64> powers{};
    for (size_t bit = 0; bit < 16; ++bit) {
        const auto unit = static_cast<uint16_t>(1u << bit);
        powers[0][bit] = static_cast<uint16_t>((unit >> 8) ^ sCrc16Slices[0][unit & 0xFF]);
    }
    for (size_t k = 1; k < powers.size(); ++k) {
        for (size_t bit = 0; bit < 16; ++bit) {
            powers[k][bit] = ApplyMatrix(powers[k - 1], powers[k - 1][bit]);
        }
    }
    return powers;
}

constexpr auto sCrc16ZeroPowers = MakeCrc16ZeroPowers();

// The table CRC, eight bytes per step.
uint16_t Crc16Slices(uint16_t aInit, const uint8_t* aData, size_t aLength)
{
    uint32_t crc = aInit;
    size_t i = 0;
    const auto& t = sCrc16Slices;
    for (; i + 8 <= aLength; i += 8) {
        const uint8_t* d = aData + i;
        const uint32_t low = crc ^ (static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8));
        crc = static_cast<uint32_t>(t[7][low & 0xFF] ^ t[6][low >> 8] ^ t[5][d[2]] ^ t[4][d[3]] ^ t[3][d[4]] ^
                                    t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < aLength; ++i) {
        crc = (crc >> 8) ^ sCrc16Table[(crc ^ aData[i]) & 0xFF];
    }
    return static_cast<uint16_t>(crc);
}

#if defined(__x86_64__)

// Carry-less multiplication: 16-byte blocks are folded into accumulators
// that stay congruent to the message modulo the polynomial, and the table
// CRC finishes over the last accumulator and the tail.
//
// Bytes are loaded little-endian, so bit j of a 128-bit block is the
// coefficient of x^(127 - j) (the CRC is reflected). In that order the
// carry-less product of two 64-bit halves is x times the product of their
// polynomials; a block X = H x^64 + L moved D bits further is
// H (x^(D + 63) mod P) x + L (x^(D - 1) mod P) x.
constexpr uint16_t XPowerModP(uint32_t aExponent)
{
    uint32_t r = 1;
    for (uint32_t i = 0; i < aExponent; ++i) {
        r <<= 1;
        if ((r & 0x10000) != 0) {
            r ^= 0x18005; // x^16 + x^15 + x^2 + 1
        }
    }
    return static_cast<uint16_t>(r);
}

constexpr uint64_t FoldConstant(uint32_t aExponent)
{
    const uint16_t r = XPowerModP(aExponent);
    uint64_t reflected = 0;
    for (uint32_t degree = 0; degree < 16; ++degree) {
        if (((r >> degree) & 1) != 0) {
            reflected |= uint64_t{1} << (63 - degree);
        }
    }
    return reflected;
}

constexpr size_t sClmulMinimum = 128;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i aBlock, __m128i aConstants)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(aBlock, aConstants, 0x00),
                         _mm_clmulepi64_si128(aBlock, aConstants, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint16_t Crc16Clmul(uint16_t aInit, const uint8_t* aData, size_t aLength)
{
    // Eight accumulators, each moved 1024 bits per step, keep the
    // multipliers busy; then they fold into one, 128 bits at a time.
    constexpr size_t lanes = 8;
    const __m128i k1024 = _mm_set_epi64x(static_cast<long long>(FoldConstant(1024 - 1)),
                                         static_cast<long long>(FoldConstant(1024 + 63)));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128 - 1)),
                                        static_cast<long long>(FoldConstant(128 + 63)));
    __m128i x[lanes];
    for (size_t i = 0; i < lanes; ++i) {
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + 16 * i));
    }
    // The initial register goes into the first two message bytes.
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(aInit));
    size_t at = 16 * lanes;
    for (; at + 16 * lanes <= aLength; at += 16 * lanes) {
        for (size_t i = 0; i < lanes; ++i) {
            x[i] = _mm_xor_si128(Fold(x[i], k1024),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + at + 16 * i)));
        }
    }
    __m128i folded = x[0];
    for (size_t i = 1; i < lanes; ++i) {
        folded = _mm_xor_si128(Fold(folded, k128), x[i]);
    }
    for (; at + 16 <= aLength; at += 16) {
        folded = _mm_xor_si128(Fold(folded, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + at)));
    }
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), folded);
    return Crc16Slices(Crc16Slices(0, rest, sizeof rest), aData + at, aLength - at);
}

// The same folds on 512-bit registers, four 128-bit blocks per product:
// four accumulators move 2048 bits per step.
constexpr size_t sWideClmulMinimum = 512;

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i WideFold(__m512i aBlocks, __m512i aConstants)
{
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(aBlocks, aConstants, 0x00),
                            _mm512_clmulepi64_epi128(aBlocks, aConstants, 0x11));
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) uint16_t Crc16WideClmul(uint16_t aInit,
                                                                                    const uint8_t* aData,
                                                                                    size_t aLength)
{
    constexpr size_t lanes = 4;
    // The zero-masking forms with every lane selected are the same
    // instructions as the plain ones; GCC 12's plain forms pass an undefined
    // vector that it then reports as used uninitialized.
    constexpr __mmask16 allDwords = 0xFFFF;
    constexpr __mmask8 allDwordsOf128 = 0xF;
    const __m512i k2048 = _mm512_maskz_broadcast_i32x4(
        allDwords, _mm_set_epi64x(static_cast<long long>(FoldConstant(2048 - 1)),
                                  static_cast<long long>(FoldConstant(2048 + 63))));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128 - 1)),
                                        static_cast<long long>(FoldConstant(128 + 63)));
    __m512i x[lanes];
    for (size_t i = 0; i < lanes; ++i) {
        x[i] = _mm512_loadu_si512(aData + 64 * i);
    }
    // The initial register goes into the first two message bytes.
    x[0] = _mm512_xor_si512(x[0], _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(aInit), 0));
    size_t at = 64 * lanes;
    __m512i x0 = x[0];
    __m512i x1 = x[1];
    __m512i x2 = x[2];
    __m512i x3 = x[3];
    for (; at + 64 * lanes <= aLength; at += 64 * lanes) {
        x0 = _mm512_xor_si512(WideFold(x0, k2048), _mm512_loadu_si512(aData + at));
        x1 = _mm512_xor_si512(WideFold(x1, k2048), _mm512_loadu_si512(aData + at + 64));
        x2 = _mm512_xor_si512(WideFold(x2, k2048), _mm512_loadu_si512(aData + at + 128));
        x3 = _mm512_xor_si512(WideFold(x3, k2048), _mm512_loadu_si512(aData + at + 192));
    }
    x[0] = x0;
    x[1] = x1;
    x[2] = x2;
    x[3] = x3;
    // The sixteen blocks in message order, folded into one.
    __m128i blocks[4 * lanes];
    for (size_t i = 0; i < lanes; ++i) {
        blocks[4 * i] = _mm512_maskz_extracti32x4_epi32(allDwordsOf128, x[i], 0);
        blocks[4 * i + 1] = _mm512_maskz_extracti32x4_epi32(allDwordsOf128, x[i], 1);
        blocks[4 * i + 2] = _mm512_maskz_extracti32x4_epi32(allDwordsOf128, x[i], 2);
        blocks[4 * i + 3] = _mm512_maskz_extracti32x4_epi32(allDwordsOf128, x[i], 3);
    }
    __m128i folded = blocks[0];
    for (size_t i = 1; i < 4 * lanes; ++i) {
        folded = _mm_xor_si128(Fold(folded, k128), blocks[i]);
    }
    for (; at + 16 <= aLength; at += 16) {
        folded = _mm_xor_si128(Fold(folded, k128),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData + at)));
    }
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), folded);
    return Crc16Slices(Crc16Slices(0, rest, sizeof rest), aData + at, aLength - at);
}

const bool sHasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
const bool sHasWideClmul = sHasClmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");

#endif
constexpr auto sCcittTable = MakeCrc16CcittTable();
constexpr auto sCrc32Table = MakeCrc32Table();

inline uint16_t CcittByte(uint16_t aCrc, uint8_t aByte)
{
    return static_cast<uint16_t>((aCrc << 8) ^ sCcittTable[((aCrc >> 8) ^ aByte) & 0xFF]);
}

} // namespace

uint16_t TxComputeCRC16(const uint8_t* aData, size_t aLength)
{
    return TxComputeCRC16Table(0xFFFF, aData, aLength);
}

uint16_t TxComputeCRC16Table(uint16_t aInit, const uint8_t* aData, size_t aLength)
{
#if defined(__x86_64__)
    if (aLength >= sWideClmulMinimum && sHasWideClmul) {
        return Crc16WideClmul(aInit, aData, aLength);
    }
    if (aLength >= sClmulMinimum && sHasClmul) {
        return Crc16Clmul(aInit, aData, aLength);
    }
#endif
    return Crc16Slices(aInit, aData, aLength);
}

uint16_t TxShiftCRC16(uint16_t aCrc, size_t aZeroBytes)
{
    // The register advanced through 2^k zero bytes is linear in the register:
    // a 16 x 16 matrix over GF(2) (sCrc16ZeroPowers[k], one column per
    // register bit). A byte count is the sum of its powers of two.
    uint16_t crc = aCrc;
    for (size_t k = 0; aZeroBytes != 0 && crc != 0; ++k, aZeroBytes >>= 1) {
        if ((aZeroBytes & 1) != 0) {
            crc = ApplyMatrix(sCrc16ZeroPowers[k], crc);
        }
    }
    return crc;
}

uint16_t TxComputeCRC16CCITT(uint16_t aInit, const uint8_t* aData, size_t aLength, int aByteOrder)
{
    if (aLength % 2 != 0) {
        throw std::invalid_argument("CRC-16/CCITT needs an even number of bytes.");
    }
    uint16_t crc = aInit;
    for (size_t i = 0; i < aLength; i += 2) {
        if (aByteOrder == 0) {
            crc = CcittByte(crc, aData[i]);
            crc = CcittByte(crc, aData[i + 1]);
        } else {
            crc = CcittByte(crc, aData[i + 1]);
            crc = CcittByte(crc, aData[i]);
        }
    }
    return crc;
}

uint32_t TxComputeCRC32(uint32_t aPrevious, const uint8_t* aData, size_t aLength)
{
    uint32_t crc = ~aPrevious;
    for (size_t i = 0; i < aLength; ++i) {
        crc = (crc >> 8) ^ sCrc32Table[(crc ^ aData[i]) & 0xFF];
    }
    return ~crc;
}

uint16_t TxComputeSum16(const uint8_t* aData, size_t aLength)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < aLength; ++i) {
        sum = static_cast<uint16_t>(sum + aData[i]);
    }
    return sum;
}

uint16_t TxComputeChecksum16(const uint8_t* aData, size_t aLength)
{
    return static_cast<uint16_t>(0x10000u - TxComputeSum16(aData, aLength));
}

uint16_t TxComputeCRC16XModem(const uint8_t* aData, uint32_t aLength)
{
    uint32_t reg = 0;
    auto feed = [&reg](uint8_t aByte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool out = (reg & 0x8000) != 0;
            reg = ((reg << 1) | ((aByte >> bit) & 1)) & 0xFFFF;
            if (out) {
                reg ^= 0x1021;
            }
        }
    };
    for (uint32_t i = 0; i < aLength; ++i) {
        feed(aData[i]);
    }
    // The augmentation: two zero bytes push the message through the register.
    feed(0);
    feed(0);
    return static_cast<uint16_t>(reg);
}

} // namespace KestroConnection
