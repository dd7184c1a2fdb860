#pragma once

#include <cstddef>
#include <cstdint>

// CRC and checksum functions used by firmware and register transfers.
namespace KestroConnection {

// CRC-16/MODBUS: init 0xFFFF, reflected polynomial 0xA001, no final xor
// (TxComputeCRC16Table with init 0xFFFF). A length of 0 gives 0xFFFF.
uint16_t TxComputeCRC16(const uint8_t* aData, size_t aLength);

// CRC-16 with the reflected polynomial 0xA001 (by table, eight bytes per
// step, or by carry-less multiplication for long inputs where the processor
// has it; the same results), no final xor: CRC-16/MODBUS with init 0xFFFF, CRC-16/ARC with init
// 0. Chaining calls with the previous result extends a CRC over several
// blocks. The one CRC-16 of this polynomial in the code base.
uint16_t TxComputeCRC16Table(uint16_t aInit, const uint8_t* aData, size_t aLength);

// aCrc advanced through aZeroBytes zero bytes, in O(log aZeroBytes): what
// TxComputeCRC16Table(aCrc, zeros, aZeroBytes) gives. As the CRC is linear,
// TxComputeCRC16Table(a, D, n) == TxComputeCRC16Table(b, D, n) ^
// TxShiftCRC16(a ^ b, n): one pass over D gives its CRC for two initial values.
uint16_t TxShiftCRC16(uint16_t aCrc, size_t aZeroBytes);

// CRC-16 with the polynomial 0x1021, not reflected, no final xor, over 16-bit
// words (CRC-16/XMODEM with init 0). Byte order 0 takes each pair's bytes as
// stored, any other value the second byte of each pair first. The length must
// be even, else std::invalid_argument.
uint16_t TxComputeCRC16CCITT(uint16_t aInit, const uint8_t* aData, size_t aLength, int aByteOrder);

// Standard CRC-32 (ISO-HDLC). Chaining calls with the previous result extends
// a CRC over several blocks; start with 0.
uint32_t TxComputeCRC32(uint32_t aPrevious, const uint8_t* aData, size_t aLength);

// 16-bit sum of the bytes, and its two's complement.
uint16_t TxComputeSum16(const uint8_t* aData, size_t aLength);
uint16_t TxComputeChecksum16(const uint8_t* aData, size_t aLength);

// CRC-16/XMODEM over the bytes as stored, any length, computed bit by bit.
uint16_t TxComputeCRC16XModem(const uint8_t* aData, uint32_t aLength);

} // namespace KestroConnection
