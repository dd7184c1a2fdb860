/*
 * Works as the private service side of a Belun sensor over a universal register connection. It
 * sizes the raw and filtered trace providers from the device configuration and reads trace sets
 * from the trace zones in transfer-sized chunks, publishing each with a swap. Memory accesses map
 * onto register reads and writes. It also writes and restores the calibration arrays and the
 * constants block and drives the advanced command registers. Every device access goes through
 * UniversalConnection, which throws when no connection is attached. Commands and answers share the
 * connection's internal buffers, which are fetched again after each Read. RestoreCalib needs a
 * snapshot taken earlier by WriteCalib.
 */
#include "private/KsPrvSensorBelun.h"

#include "connection/KsConnectionUniversal.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvCarrierEnhancedModbus.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestroDevice {

using KestroConnection::KsConnectionUniversal;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;

namespace {

// The first element, read under the property's lock; a property without elements counts as 0.
uint64_t UnsignedOf(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KestroCore::KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->Count() == 0 ? 0 : static_cast<uint64_t>(property->Value(0));
}

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t Load32(const uint8_t* aData)
{
    return static_cast<uint32_t>(aData[0]) | (static_cast<uint32_t>(aData[1]) << 8) |
           (static_cast<uint32_t>(aData[2]) << 16) | (static_cast<uint32_t>(aData[3]) << 24);
}

// The inverse of Load32, lowest byte first.
void Store32(uint8_t* aData, uint32_t aValue)
{
    for (int i = 0; i < 4; ++i) {
        aData[i] = static_cast<uint8_t>(aValue >> (8 * i));
    }
}

// Register addresses are a zone's base address plus an offset within that zone.
uint32_t ZoneAddress(size_t aZone, uint32_t aOffset)
{
    return KsConnectionUniversal::GetZoneBaseAddress(aZone) + aOffset;
}

} // namespace

// KsSensor receives the connection only when aConstructVirtualBases is set, while KsSensorBelun is
// always built with false.
KsPrvSensorBelun::KsPrvSensorBelun(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases)
    : KsSensor(aConstructVirtualBases ? aConnection : nullptr, nullptr)
    , KsSensorBelun(aConnection, false)
    , KsPrvSensor()
{
}

KsPrvSensorBelun::~KsPrvSensorBelun() = default;

KsConnectionUniversal& KsPrvSensorBelun::UniversalConnection() const
{
    // Every device access below goes through this check, so a sensor without a connection fails
    // with runtime_error before any register is touched.
    if (mConnection == nullptr) {
        throw std::runtime_error("No connection associated to the device.");
    }
    return *mConnection;
}

// ---- Traces ------------------------------------------------------------------

void KsPrvSensorBelun::SizeTraceResults()
{
    KsPropertiesContainer& c = *GetProperties();
    // The channel count is the product of the segment counts, cut to 16 bits: 8 by 4 segments give
    // 32 channels.
    const auto channels = static_cast<uint16_t>(UnsignedOf(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS) *
                                                UnsignedOf(c, KsPropertyIds::ID_VERTICAL_SEGMENTS));
    const uint32_t count = std::min(channels, MAX_TRACE_CHANNELS);
    // A trace set longer than the maximum is never read (GetTraces drops
    // it): no storage beyond it, whatever the device's maximum.
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(UnsignedOf(c, ID_NUMBER_SAMPLE_MAX), mMaxTraceLength));
    // If Init throws for the filtered provider, the raw one is not sized either.
    GetResultTraces(TRACE_FILTERED)->Init(count, length);
    GetResultTraces(TRACE_RAW)->Init(count, length);
}

void KsPrvSensorBelun::GetConfig()
{
    // SizeTraceResults runs after the base GetConfig and reads the segment counts and sample
    // maximum from the properties.
    KsSensorBelun::GetConfig();
    SizeTraceResults();
}

bool KsPrvSensorBelun::GetData()
{
    // Base data is fetched first, and each trace type is fetched only when its bit is in the data
    // mask.
    bool result = KsSensor::GetData();
    const uint32_t mask = GetDataMask();
    if ((mask & PRV_DATA_RAW_TRACES) != 0) {
        // GetTraces is called before the or, so raw traces are fetched even when the base already
        // reported new data.
        result = (GetTraces(TRACE_RAW) != 0) || result;
    }
    if ((mask & PRV_DATA_FILTERED_TRACES) != 0 && GetTraces(TRACE_FILTERED) != 0) {
        result = true;
    }
    return result;
}

uint16_t KsPrvSensorBelun::GetTraces(int aTraceType)
{
    KsPrvResultTraces* provider = GetResultTraces(aTraceType);
    if (provider == nullptr) {
        throw std::invalid_argument("Invalid trace type: " + std::to_string(aTraceType));
    }
    // The connection is checked first, so a missing connection throws even for a provider that was
    // never sized.
    KsConnectionUniversal& connection = UniversalConnection();
    // Providers that were never sized have no frame to take a set into.
    if (!provider->IsInitialised()) {
        return 0;
    }
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    // The transfer size bounds every chunk read below; 0 would make the chunk loop run forever.
    const uint32_t transfer = connection.GetInternalBuffers(command, answer);
    if (transfer == 0) {
        throw std::logic_error("Register connection without transfer size");
    }

    const bool raw = aTraceType == TRACE_RAW;
    // A one-byte ready flag; only the value 1 lets a set be read.
    connection.Read(KsConnectionUniversal::OP_READ,
                    ZoneAddress(ZONE_ADVANCED_COMMANDS, raw ? OFFSET_RAW_TRACES_READY : OFFSET_FILTERED_TRACES_READY),
                    1, REGISTER_RETRIES, 0);
    connection.GetInternalBuffers(command, answer);
    if (answer[0] != 1) {
        return 0;
    }
    const uint32_t base = ZoneAddress(raw ? ZONE_RAW_TRACES : ZONE_FILTERED_TRACES, 0);
    connection.Read(KsConnectionUniversal::OP_READ, base, TRACE_HEADER_SIZE, REGISTER_RETRIES, 0);
    connection.GetInternalBuffers(command, answer);
    std::array<uint8_t, TRACE_HEADER_SIZE> header{};
    std::memcpy(header.data(), answer, header.size());
    // Header layout, little-endian: timestamp in bytes 0 to 3, trace count in 4 and 5, trace
    // length in 6 and 7, channel mask in 14 to 17.
    const uint32_t timestamp = Load32(header.data());
    const uint16_t traceCount = static_cast<uint16_t>(header[4] | (header[5] << 8));
    const uint16_t traceLength = static_cast<uint16_t>(header[6] | (header[7] << 8));
    const uint32_t channelMask = Load32(header.data() + 14);

    const uint16_t capacity = GetTraceChannelCapacity();
    // A set whose timestamp matches the published side was already taken, so it is not published
    // again.
    if (traceCount > capacity || traceLength > mMaxTraceLength || timestamp == provider->GetTimestamp(1)) {
        return 0;
    }
    // The mask addresses only channels that exist, and no more of them than
    // the data hold.
    if ((capacity < 32 && (channelMask >> capacity) != 0) || std::popcount(channelMask) > traceCount) {
        return 0;
    }

    // The set is written into side 0, the writer's side, while readers keep side 1.
    provider->ClearReceivedFlags(0);
    provider->SetTimestamp(timestamp);
    // The count is forced to every channel slot regardless of the header count, so any channel of
    // the mask has an entry.
    provider->SetTraceCount(std::min(capacity, MAX_TRACE_CHANNELS), true);
    provider->SetTraceLength(traceLength, true);
    TraceList& list = *provider->GetBuffer(0);
    // Indices are reset so that trace i always stands for channel i.
    for (uint32_t i = 0; i < list.mTraceCount; ++i) {
        list.mTraces[i].mChannelIndex = static_cast<uint16_t>(i);
    }

    // The channels that receive data, in channel order.
    std::vector<uint16_t> channels;
    // In ascending order: the k-th trace of the data goes to the k-th set bit of the mask.
    for (uint32_t channel = 0; channel < capacity && channel < MAX_TRACE_CHANNELS; ++channel) {
        if ((channelMask >> channel) & 1U) {
            channels.push_back(static_cast<uint16_t>(channel));
        }
    }
    // Two bytes per sample are assumed here.
    const uint64_t traceBytes = uint64_t{traceLength} * 2;
    const uint64_t total = uint64_t{traceCount} * traceBytes;
    // Traces past the mask's channels are still read but never copied: 4 traces of 100 samples
    // give 800 bytes, while mask 0b101 leaves 400 destined bytes.
    const uint64_t destined = channels.size() * traceBytes;
    uint64_t offset = 0;
    while (offset < total) {
        // Each read is capped at the transfer size.
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(transfer, total - offset));
        connection.Read(KsConnectionUniversal::OP_READ, base + TRACE_HEADER_SIZE + static_cast<uint32_t>(offset),
                        chunk, REGISTER_RETRIES, 0);
        connection.GetInternalBuffers(command, answer);
        // Spread the chunk over the traces it covers; bytes past the traces
        // of the mask have no channel.
        uint64_t done = 0;
        // A chunk may cross trace boundaries. With transfer 256 and 200 bytes per trace, the first
        // chunk fills channel 0 and starts channel 2; the second completes channel 2 with 144
        // bytes and stops at the destined limit.
        while (done < chunk && offset + done < destined) {
            const uint64_t position = offset + done;
            const size_t index = static_cast<size_t>(position / traceBytes);
            const uint64_t within = position % traceBytes;
            const uint64_t count = std::min<uint64_t>(chunk - done, traceBytes - within);
            auto& trace = list.mTraces[channels[index]];
            std::memcpy(reinterpret_cast<uint8_t*>(trace.mSamples.data()) + within, answer + done,
                        static_cast<size_t>(count));
            // A trace is marked received only when its last byte has arrived.
            if (within + count == traceBytes) {
                trace.mReceived = true;
            }
            done += count;
        }
        offset += chunk;
    }
    // The swap publishes side 0 and triggers the provider's NEW_DATA.
    provider->GetResultBuffer()->Swap();
    return traceCount;
}

// ---- Memory ------------------------------------------------------------------

void KsPrvSensorBelun::WriteMemory(uint8_t /*aMemoryType*/, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                                   uint16_t /*aSegment*/, uint8_t /*aEndFlag*/)
{
    // Memory type, segment and end flag play no part; the address must fit 32 bits and the size 16
    // bits, otherwise out_of_range.
    if (aAddress > std::numeric_limits<uint32_t>::max() || aSize > std::numeric_limits<uint16_t>::max()) {
        throw std::out_of_range("Register access out of range: " + std::to_string(aSize) + " bytes at " +
                                std::to_string(aAddress));
    }
    UniversalConnection().WriteRegisterWithRetries(static_cast<uint32_t>(aAddress), aData,
                                                   static_cast<uint16_t>(aSize));
}

void KsPrvSensorBelun::ReadMemory(uint8_t /*aMemoryType*/, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer,
                                  uint16_t /*aSegment*/, uint8_t /*aEndFlag*/)
{
    if (aAddress > std::numeric_limits<uint32_t>::max() || aSize > std::numeric_limits<uint16_t>::max()) {
        throw std::out_of_range("Register access out of range: " + std::to_string(aSize) + " bytes at " +
                                std::to_string(aAddress));
    }
    UniversalConnection().ReadRegister(static_cast<uint32_t>(aAddress), aBuffer, static_cast<uint16_t>(aSize),
                                       REGISTER_RETRIES);
}

// ---- Calibration ---------------------------------------------------------------

uint32_t KsPrvSensorBelun::CalibrationChannels() const
{
    // The const_cast lets this const helper use the non-const property accessor; the product is
    // cut to 16 bits.
    KsPropertiesContainer& c = *const_cast<KsPrvSensorBelun*>(this)->GetProperties();
    return static_cast<uint16_t>(UnsignedOf(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS) *
                                 UnsignedOf(c, KsPropertyIds::ID_VERTICAL_SEGMENTS));
}

uint32_t KsPrvSensorBelun::CompensationCount() const
{
    KsPropertiesContainer& c = *const_cast<KsPrvSensorBelun*>(this)->GetProperties();
    // The count is cut to 8 bits.
    return static_cast<uint8_t>(UnsignedOf(c, ID_LED_POWER_COUNT));
}

void KsPrvSensorBelun::CheckCalibrationFits(uint32_t aChannels, uint32_t aCompensations) const
{
    const uint64_t room = UniversalConnection().GetDataAreaSize();
    // Each value takes 4 bytes, so a data area of 256 bytes holds at most 64 values per block.
    const auto check = [room](uint32_t aId, const char* aName, uint64_t aCount) {
        if (aCount * 4 > room) {
            throw std::length_error("Calibration property 0x" + [aId] {
                char text[16];
                std::snprintf(text, sizeof(text), "%X", aId);
                return std::string(text);
            }() + " (" + aName + "): " + std::to_string(aCount) + " values do not fit the command buffer of " +
                                    std::to_string(room) + " bytes");
        }
    };
    check(ID_TIME_BASE_DELAYS, "time base delays", aChannels);
    check(ID_COMPENSATIONS, "compensations", aCompensations);
}

void KsPrvSensorBelun::WriteCalibrationBlock(uint32_t aPropertyId, uint32_t aAddress, uint32_t aCount)
{
    KsConnectionUniversal& connection = UniversalConnection();
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    // The block is built directly in the connection's command buffer, which Write then sends.
    connection.GetInternalBuffers(command, answer);
    KestroCore::KsFloatProperty* property = GetProperties()->GetFloatProperty(aPropertyId);
    {
        auto lock = property->Lock();
        for (uint32_t i = 0; i < aCount; ++i) {
            // Raw values go out as 32-bit little-endian words; the property lock is held only
            // while copying, not during the write.
            Store32(command + 4 * i, static_cast<uint32_t>(property->RawValue(i)));
        }
    }
    connection.Write(KsConnectionUniversal::OP_WRITE, aAddress, aCount * 4, REGISTER_RETRIES, WRITE_POST_TIMEOUT_MS, 0,
                     0);
}

void KsPrvSensorBelun::SetCalib()
{
    KsConnectionUniversal& connection = UniversalConnection();
    const uint32_t channels = CalibrationChannels();
    const uint32_t compensations = CompensationCount();
    // Checked before writing is enabled, so an oversize array never leaves writing enabled.
    CheckCalibrationFits(channels, compensations);
    try {
        connection.SetWriteEnable(true, REGISTER_RETRIES);
        WriteCalibrationBlock(ID_TIME_BASE_DELAYS, ZoneAddress(ZONE_CALIBRATION, OFFSET_TIME_BASE_DELAYS), channels);
        WriteCalibrationBlock(ID_COMPENSATIONS, ZoneAddress(ZONE_CALIBRATION, OFFSET_COMPENSATIONS), compensations);
        // Calibration properties are marked clean only after both blocks were written.
        for (KsProperty* property : GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CALIBRATION)) {
            auto lock = property->Lock();
            property->SetClean();
        }
    } catch (const std::exception&) {
        // Any failure turns writing off again before the exception goes on unchanged.
        connection.SetWriteEnable(false, REGISTER_RETRIES);
        throw;
    }
    // Writing stays enabled after a successful write.
}

void KsPrvSensorBelun::WriteCalib()
{
    KsPropertiesContainer& c = *GetProperties();
    // Nothing is sent to the device: the current raw values are kept as the restore point, at most
    // as many as the property holds.
    const auto copy = [&c](uint32_t aId, uint32_t aCount, std::vector<uint32_t>& aTarget) {
        KestroCore::KsFloatProperty* property = c.GetFloatProperty(aId);
        auto lock = property->Lock();
        const size_t count = std::min<size_t>(aCount, property->Count());
        aTarget.assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            aTarget[i] = static_cast<uint32_t>(property->RawValue(i));
        }
    };
    copy(ID_TIME_BASE_DELAYS, CalibrationChannels(), mTimeBaseDelayRestore);
    copy(ID_COMPENSATIONS, CompensationCount(), mCompensationRestore);
}

void KsPrvSensorBelun::RestoreCalib()
{
    const uint32_t channels = CalibrationChannels();
    const uint32_t compensations = CompensationCount();
    // Without an earlier WriteCalib the vectors are empty, so this throws unless both counts are
    // 0.
    if (mTimeBaseDelayRestore.size() < channels || mCompensationRestore.size() < compensations) {
        throw std::logic_error("No calibration restore point");
    }
    // Called only for its throw, so a missing connection is found before any property changes.
    UniversalConnection();
    // The fit is checked before the properties change, so an oversize set leaves them as they
    // were.
    CheckCalibrationFits(channels, compensations);
    KsPropertiesContainer& c = *GetProperties();
    const auto restore = [&c](uint32_t aId, uint32_t aCount, const std::vector<uint32_t>& aSource) {
        KestroCore::KsFloatProperty* property = c.GetFloatProperty(aId);
        auto lock = property->Lock();
        // The property grows when shorter but is never shrunk.
        if (property->Count() < aCount) {
            property->SetCount(aCount);
        }
        for (uint32_t i = 0; i < aCount; ++i) {
            property->SetRawValue(i, static_cast<int32_t>(aSource[i]));
        }
        property->SetClean();
    };
    restore(ID_TIME_BASE_DELAYS, channels, mTimeBaseDelayRestore);
    restore(ID_COMPENSATIONS, compensations, mCompensationRestore);
    // SetCalib sends the restored values to the device and marks the calibration clean again.
    SetCalib();
}

// ---- Constants -------------------------------------------------------------------

void KsPrvSensorBelun::WriteConstants()
{
    KsConnectionUniversal& connection = UniversalConnection();
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    connection.GetInternalBuffers(command, answer);
    // The whole constants block must fit the data area, or nothing is enabled or written.
    if (connection.GetDataAreaSize() < CONSTANTS_BLOCK_SIZE) {
        throw std::length_error("Constants block of " + std::to_string(CONSTANTS_BLOCK_SIZE) +
                                " bytes does not fit the command buffer");
    }
    try {
        connection.SetWriteEnable(true, REGISTER_RETRIES);
        KsPropertiesContainer& c = *GetProperties();
        // The block starts zeroed, so shorter texts are zero-padded; a text that fills its slot
        // has no terminator.
        std::array<uint8_t, CONSTANTS_BLOCK_SIZE> block{};
        const uint32_t texts[] = {ID_PART_NUMBER,      ID_SOFTWARE_PART_NUMBER, ID_SERIAL_NUMBER, ID_MANUFACTURER,
                                  ID_GROUP_ID,         ID_BUILD_DATE,           ID_FIRMWARE_VERSION,
                                  ID_BOOTLOADER_VERSION, ID_ASIC_VERSION,       ID_FPGA_VERSION};
        // Text i occupies the slot at CONSTANT_TEXT_SIZE * i and is cut to that size.
        for (size_t i = 0; i < std::size(texts); ++i) {
            KestroCore::KsTextProperty* text = c.GetTextProperty(texts[i]);
            std::string value;
            {
                auto lock = text->Lock();
                if (text->Count() > 0) {
                    value = text->Value(0);
                }
            }
            std::memcpy(block.data() + CONSTANT_TEXT_SIZE * i, value.data(),
                        std::min(value.size(), CONSTANT_TEXT_SIZE));
        }
        const uint64_t deviceType = UnsignedOf(c, KsPropertyIds::ID_DEVICE_TYPE);
        // The low 16 bits of the device type go to offsets 320 and 321, little-endian.
        block[320] = static_cast<uint8_t>(deviceType);
        block[321] = static_cast<uint8_t>(deviceType >> 8);
        {
            // When the options property is not a bit field, 0 is stored.
            auto* options = dynamic_cast<KestroCore::KsBitFieldProperty*>(c.GetProperty(ID_OPTIONS));
            uint32_t value = 0;
            if (options != nullptr) {
                auto lock = options->Lock();
                value = options->Count() > 0 ? options->Value(0) : 0;
            }
            // Options take offsets 322 to 325, little-endian.
            Store32(block.data() + 322, value);
        }
        std::memcpy(command, block.data(), block.size());
        connection.Write(KsConnectionUniversal::OP_WRITE, ZoneAddress(ZONE_CONSTANTS, 0), CONSTANTS_BLOCK_SIZE,
                         REGISTER_RETRIES, WRITE_POST_TIMEOUT_MS, 0, 0);
        // Constant properties are marked clean only after the block write returned.
        for (KsProperty* property : c.FindPropertiesByCategories(KsProperty::CAT_CONSTANT)) {
            auto lock = property->Lock();
            property->SetClean();
        }
        // Writing is turned off before the carrier information is written.
        connection.SetWriteEnable(false, REGISTER_RETRIES);
        // Carrier information is written only for an enhanced Modbus carrier.
        if (auto* carrier = dynamic_cast<KsPrvCarrierEnhancedModbus*>(GetCarrier())) {
            carrier->WriteCarrierInfo();
        }
    } catch (const std::exception&) {
        connection.SetWriteEnable(false, REGISTER_RETRIES);
        throw;
    }
}

// ---- Advanced command registers ---------------------------------------------------

void KsPrvSensorBelun::RaiseAdvancedCommandFlag()
{
    const uint8_t one = 1;
    // Raising the flag means writing the single byte 1.
    UniversalConnection().WriteRegisterWithRetries(ZoneAddress(ZONE_ADVANCED_COMMANDS, OFFSET_COMMAND_FLAG), &one, 1);
}

void KsPrvSensorBelun::RunAdvancedCommand(uint8_t aCode)
{
    // The code is written first and ExecuteCommand runs only after that write.
    UniversalConnection().WriteRegister(ZoneAddress(ZONE_ADVANCED_COMMANDS, OFFSET_COMMAND_CODE), &aCode, 1,
                                        REGISTER_RETRIES);
    ExecuteCommand();
}

void KsPrvSensorBelun::WriteAdvancedCommandArgument(int aValue)
{
    // Only the low 16 bits are sent, little-endian: 0x1234 goes out as 34 12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8)};
    UniversalConnection().WriteRegisterWithRetries(ZoneAddress(ZONE_ADVANCED_COMMANDS, OFFSET_COMMAND_ARGUMENT), bytes,
                                                   2);
}

int KsPrvSensorBelun::ReadAdvancedRegister(uint32_t aOffset)
{
    uint8_t bytes[2] = {0, 0};
    UniversalConnection().ReadRegister(ZoneAddress(ZONE_ADVANCED_COMMANDS, aOffset), bytes, 2, REGISTER_RETRIES);
    // The first byte says whether the second is valid: {1, 7} gives 7, while {0, 7} gives -1.
    return bytes[0] != 0 ? bytes[1] : -1;
}

int KsPrvSensorBelun::ReadAdvancedCommandArgument()
{
    return ReadAdvancedRegister(OFFSET_COMMAND_ARGUMENT);
}

int KsPrvSensorBelun::ReadAdvancedCommandFlag()
{
    return ReadAdvancedRegister(OFFSET_COMMAND_FLAG);
}

} // namespace KestroDevice
