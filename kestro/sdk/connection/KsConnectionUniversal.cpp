/*
 * Implements the carrier-independent part of the register protocol: a fixed zone table, status
 * texts, and register reads and writes built on the carrier's Read, Write and GetInternalBuffers.
 * A register write runs as write enable, data write, write disable, each checked through the
 * status byte. Init reads the device type before writing the transaction configuration.
 */
#include "connection/KsConnectionUniversal.h"

#include "connection/KsConnectionInfo.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KestroConnection {

namespace {

// The struct is zero-initialised and strncpy copies at most 64 characters into the 65-byte name,
// so the last byte always stays a terminator.
KsUniversalZone Zone(const char* aName, uint32_t aBase, uint32_t aId)
{
    KsUniversalZone zone {};
    std::strncpy(zone.mName, aName, sizeof(zone.mName) - 1);
    zone.mBaseAddress = aBase;
    zone.mId = aId;
    return zone;
}

} // namespace

KsConnectionUniversal::KsConnectionUniversal(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsConnection(aInfo, aLowerInterface)
{
}

KsConnectionUniversal::~KsConnectionUniversal() = default;

// A function-local static built once on first call; the last row, with id 0, ends the table.
const std::vector<KsUniversalZone>& KsConnectionUniversal::GetZones()
{
    static const std::vector<KsUniversalZone> zones = {
        Zone("Configuration Data", 0x000000, 1),
        Zone("Advanced Configuration Data", 0x100000, 2),
        Zone("Product Configuration Data", 0x200000, 3),
        Zone("Product Advanced Config Data", 0x280000, 4),
        // Rows 4 and 5 are reserved; no model addresses them.
        Zone("Reserved", 0x300000, 5),
        Zone("Reserved", 0x380000, 6),
        Zone("Device Information and Constants", 0x400000, 7),
        Zone("Advanced Device Information and Constants", 0x420000, 8),
        Zone("Product Device Information and Constants", 0x440000, 9),
        Zone("Product Advanced Device Information and Constants", 0x460000, 10),
        Zone("Commands and Status", 0x480000, 11),
        Zone("Advanced Commands and Status", 0x4A0000, 12),
        Zone("Product Commands and Status", 0x4C0000, 13),
        Zone("Product Advanced Commands and Status", 0x4E0000, 14),
        Zone("Detection List", 0x500000, 15),
        Zone("Advanced Algorithm Results", 0x600000, 16),
        Zone("Advanced Configuration Data No Init", 0x700000, 17),
        Zone("Kestro Trace", 0x800000, 18),
        Zone("Fpga", 0xA00000, 19),
        Zone("Asic patch", 0xA80000, 20),
        Zone("Backup", 0xB00000, 21),
        Zone("Transaction Configuration", 0xFFFB00, 22),
        Zone("", 0, 0),
    };
    return zones;
}

uint32_t KsConnectionUniversal::GetZoneBaseAddress(size_t aIndex)
{
    const std::vector<KsUniversalZone>& zones = GetZones();
    // The + 1 refuses the end row too: with 23 rows, index 21 returns 0xFFFB00 and index 22
    // throws.
    if (aIndex + 1 >= zones.size())
        throw std::out_of_range("No memory zone " + std::to_string(aIndex) + ".");
    return zones[aIndex].mBaseAddress;
}

std::string KsConnectionUniversal::GetStatusErrorText(uint16_t aErrorCode)
{
    // Each code is a single bit, so a combined value such as 3 falls to the default text.
    switch (aErrorCode) {
    case 0:
        return "No error";
    case 1:
        return "Access right violation";
    case 2:
        return "Invalid address";
    case 4:
        return "Command not found";
    case 8:
        return "Write disable";
    case 16:
        return "CRC failed";
    case 32:
        return "Command execution error";
    default:
        return "Invalid error code";
    }
}

std::string KsConnectionUniversal::Hex(uint32_t aValue)
{
    return KestroCore::IntToString(aValue, 16, false);
}

void KsConnectionUniversal::CheckDataSize(uint32_t aSize) const
{
    if (aSize > GetDataAreaSize())
        throw std::overflow_error(BufferTooSmallText());
}

void KsConnectionUniversal::Init()
{
    const KsConnectionInfo* info = GetConnectionInfo();
    // Type 3 is CONNECTION_ENGINE; its device type sits at a different register.
    const uint32_t address =
        info != nullptr && info->GetType() == 3 ? DEVICE_TYPE_ADDRESS_TYPE3 : DEVICE_TYPE_ADDRESS;
    uint8_t type[2] = {};
    ReadRegister(address, type, sizeof(type), 5);
    // Little-endian: bytes 0x34, 0x12 give device type 0x1234.
    SetDeviceType(static_cast<uint16_t>(type[0] | (type[1] << 8)));

    const uint8_t one = 1;
    const uint8_t three = 3;
    const uint8_t zero = 0;
    // Each is a full WriteRegister in its own write-enable bracket; the first uses no retries, the
    // next two five.
    WriteRegister(TRANSACTION_CONFIG_ADDRESS, &one, 1, 0);
    WriteRegister(TRANSACTION_CONFIG_ADDRESS + 6, &three, 1, 5);
    WriteRegister(TRANSACTION_CONFIG_ADDRESS + 1, &zero, 1, 5);
}

void KsConnectionUniversal::ReadRaw(uint8_t aOpcode, uint32_t aAddress, uint8_t* aDestination,
                                    const uint32_t& aSize, uint16_t aRetries, const uint16_t& aTimeout)
{
    CheckDataSize(aSize);
    Read(aOpcode, aAddress, aSize, aRetries, aTimeout);
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    GetInternalBuffers(command, answer);
    // aSize 0 copies nothing, so aDestination is not touched then.
    if (aSize > 0)
        std::memcpy(aDestination, answer, aSize);
}

void KsConnectionUniversal::WriteRaw(uint8_t aOpcode, uint32_t aAddress, const uint8_t* aSource,
                                     const uint32_t& aSize, uint16_t aRetries, const uint16_t& aPostTimeout,
                                     const uint16_t& aPreTimeout, const uint16_t& aDelay)
{
    CheckDataSize(aSize);
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    GetInternalBuffers(command, answer);
    if (aSize > 0)
        std::memcpy(command, aSource, aSize);
    Write(aOpcode, aAddress, aSize, aRetries, aPostTimeout, aPreTimeout, aDelay);
}

void KsConnectionUniversal::ReadRegister(uint32_t aAddress, void* aDestination, uint16_t aSize, uint16_t aRetries)
{
    const uint32_t size = aSize;
    const uint16_t noTimeout = 0;
    ReadRaw(OP_READ, aAddress, static_cast<uint8_t*>(aDestination), size, aRetries, noTimeout);
}

void KsConnectionUniversal::ReadRegisterNoRetry(uint32_t aAddress, void* aDestination, uint16_t aSize)
{
    ReadRegister(aAddress, aDestination, aSize, 0);
}

void KsConnectionUniversal::WriteRegister(uint32_t aAddress, const void* aSource, uint16_t aSize, uint16_t aRetries)
{
    const uint32_t size = aSize;
    // Checked before write enable, so an oversized write sends nothing and leaves the write state
    // unchanged.
    CheckDataSize(size);
    // SetWriteEnable throws when the status does not show the enable, so no data is sent then.
    SetWriteEnable(true, 0);
    try {
        const uint16_t postTimeout = WRITE_TIMEOUT_MS;
        const uint16_t none = 0;
        WriteRaw(OP_WRITE, aAddress, static_cast<const uint8_t*>(aSource), size, aRetries, postTimeout, none, none);
    } catch (...) {
        try {
            SetWriteEnable(false, 0);
        } catch (const std::exception&) {
            // The write's own failure is the one to report.
        }
        throw;
    }
    // A failure here throws even though the data write succeeded.
    SetWriteEnable(false, 0);
}

void KsConnectionUniversal::WriteRegisterWithRetries(uint32_t aAddress, const void* aSource, uint16_t aSize)
{
    WriteRegister(aAddress, aSource, aSize, 5);
}

void KsConnectionUniversal::SetAlwaysWaitReady(bool aAlways)
{
    mAlwaysWaitReady = aAlways;
}

void KsConnectionUniversal::SetWriteEnable(bool aEnable, uint16_t aRetries)
{
    const uint32_t size = 0;
    const uint16_t postTimeout = WRITE_TIMEOUT_MS;
    const uint16_t none = 0;
    Write(aEnable ? OP_WRITE_ENABLE : OP_WRITE_DISABLE, 0, size, aRetries, postTimeout, none, none);
    // Read back with no retries; a status of 0xFF counts as not enabled, so enabling then throws.
    if (IsWriteEnabled(0) != aEnable)
        throw std::runtime_error("Error to set write enable status.");
}

uint8_t KsConnectionUniversal::ReadStatus(uint16_t aRetries)
{
    const uint32_t size = 1;
    const uint16_t noTimeout = 0;
    Read(OP_READ_STATUS, 0, size, aRetries, noTimeout);
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    GetInternalBuffers(command, answer);
    return answer[0];
}

bool KsConnectionUniversal::WaitDeviceReady(int32_t aTimeout, uint16_t aRetries)
{
    int32_t remaining = aTimeout;
    // Time is counted by sleeps, not a clock, so slow status reads lengthen the real wait; a
    // budget of 0 or less returns false without reading.
    while (remaining > 0) {
        try {
            if ((ReadStatus(aRetries) & STATUS_BUSY) == 0)
                return true;
        } catch (const std::exception&) {
            // A failed status read counts as a busy device.
        }
        KestroCore::SleepMilliseconds(mReadyPollInterval);
        // An interval of 0 would never use the time up.
        remaining -= std::max<int32_t>(mReadyPollInterval, 1);
    }
    return false;
}

bool KsConnectionUniversal::IsWriteEnabled(uint16_t aRetries)
{
    const uint8_t status = ReadStatus(aRetries);
    // 0xFF has bit 0x02 set, so it is excluded first; 0x03 (busy and enabled) counts as enabled.
    return status != STATUS_INVALID && (status & STATUS_WRITE_ENABLED) != 0;
}

bool KsConnectionUniversal::PreReadWait(uint8_t aOpcode, uint16_t aTimeout, int32_t& aWaited)
{
    aWaited = 0;
    // Only plain reads (0x0B) wait; other opcodes, and reads with no time-out while always-wait is
    // off, return true at once with aWaited 0.
    if (aOpcode != OP_READ || (aTimeout == 0 && !mAlwaysWaitReady))
        return true;
    const int32_t minimum = mAlwaysWaitReady ? ALWAYS_WAIT_READY_MS : 0;
    // Always-wait raises the budget to at least 5000 ms: a time-out of 200 waits up to 5000, one
    // of 8000 up to 8000.
    aWaited = std::max<int32_t>(aTimeout, minimum);
    return WaitDeviceReady(aWaited, 0);
}

} // namespace KestroConnection
