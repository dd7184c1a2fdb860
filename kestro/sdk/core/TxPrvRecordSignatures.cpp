/*
 * Maps record-file signatures to a device type and protocol kind and back, using one constant
 * table searched linearly. Reading accepts every table entry, including an older shared signature.
 * Writing picks one signature per pair, with special cases for the shared-signature group and for
 * types 19 and 21.
 */
#include "core/TxPrvRecordSignatures.h"

#include <stdexcept>

namespace KestroPrivate::TxTxlFileFormat {

namespace {

// Protocol kinds.
constexpr uint16_t sModbus = 1;
constexpr uint16_t sRegisterWithCarrier = 2;
constexpr uint16_t sRegisterWithoutCarrier = 3;
constexpr uint16_t sUsb = 4;
constexpr uint16_t sCan = 5;
constexpr uint16_t sEthernet = 6;

struct Entry
{
    uint32_t mSignature;
    uint16_t mDeviceType;
    uint16_t mProtocolKind;
};

// Signatures are unique in the table, so the first match of a scan is the only one; a device type
// may appear under several protocol kinds.
constexpr Entry sEntries[] = {
    {0x00000009, 14, sUsb},
    {0x0000000A, 14, sModbus},
    {0x0000000B, 14, sCan},
    {0x0000000C, 20, sUsb},
    {0x0000000D, 20, sModbus},
    {0x0000000E, 20, sCan},
    {0x00000010, 19, sEthernet},
    {0x00000012, 21, sEthernet},
    {0x0B20280E, 11, sModbus},
    {0x16162727, 2, sEthernet},
    {0x16271627, 5, sEthernet}, // older Fenwo records; never written
    {0x23456789, 7, sUsb},
    {0x2345678A, 7, sModbus},
    {0x2345678B, 7, sCan},
    {0x49131563, 13, sRegisterWithoutCarrier},
    {0x49131564, 13, sRegisterWithCarrier},
    {0x49131565, 13, sModbus},
    {0x49131566, 13, sCan},
    {0x6789ABCD, 8, sUsb},
    {0x6789ABCE, 8, sModbus},
    {0x6789ABCF, 8, sCan},
    {0x9ABCDEF0, 9, sUsb},
    {0x9ABCDEF1, 9, sModbus},
    {0x9ABCDEF2, 9, sCan},
    {0x9C01ABCB, 15, sEthernet},
    {0x9C01ABCC, 17, sEthernet},
    {0x9C01ABCD, 18, sEthernet},
    {0xDEF01234, 10, sModbus},
};

constexpr uint32_t sFenwoSignature = 0x16162727;
constexpr uint32_t sOldFenwoSignature = 0x16271627;

} // namespace

std::pair<uint16_t, uint16_t> DeviceTypeFromSignature(uint32_t aSignature)
{
    for (const Entry& entry : sEntries) {
        if (entry.mSignature == aSignature) {
            return {entry.mDeviceType, entry.mProtocolKind};
        }
    }
    // No entry has device type 0, so {0, 0} marks an unknown signature.
    return {0, 0};
}

uint32_t SignatureFromDeviceType(uint16_t aDeviceType, uint16_t aProtocolKind)
{
    switch (aDeviceType) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 16:
        // Every Fenwo model is recorded under one signature.
        if (aProtocolKind == sEthernet) {
            return sFenwoSignature;
        }
        // Any other protocol kind for these types skips the table and throws.
        break;
    case 19:
        return 0x00000010;
    case 21:
        return 0x00000012;
    default:
        // For example, type 13 with kind 5 (CAN) yields 0x49131566. The older shared signature is
        // skipped so it is never chosen for writing.
        for (const Entry& entry : sEntries) {
            if (entry.mSignature != sOldFenwoSignature && entry.mDeviceType == aDeviceType
                && entry.mProtocolKind == aProtocolKind) {
                return entry.mSignature;
            }
        }
        break;
    }
    throw std::invalid_argument("Unknown device type / protocol for recording.");
}

} // namespace KestroPrivate::TxTxlFileFormat
