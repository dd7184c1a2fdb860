#include "private/KsPrvSensor.h"

#include "connection/KsIntelHex.h"
#include "connection/TxCrcException.h"
#include "connection/TxException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace KestroDevice {

using KestroConnection::KsPrvResultTraces;
using KestroConnection::TxIntelHexRecord;
using KestroConnection::TxParseIntelHexRecord;
using KestroCore::IntToString;
using KestroCore::KsIntegerProperty;
using KestroException::TxCrcException;
using KestroException::TxException;

namespace {

enum eRecordType : uint8_t {
    RECORD_DATA = 0,
    RECORD_END_OF_FILE = 1,
    RECORD_EXTENDED_SEGMENT = 2,
    RECORD_EXTENDED_LINEAR = 4
};

constexpr int sFullProgress = 100;

// One line as a text-mode read gives it: a trailing carriage return of a
// CR LF line end is not part of the line. False when nothing could be read.
bool ReadLine(std::istream& aStream, std::string& aLine)
{
    if (!std::getline(aStream, aLine)) {
        aLine.clear();
        return false;
    }
    if (!aLine.empty() && aLine.back() == '\r') {
        aLine.pop_back();
    }
    return true;
}

// The 16-bit value of an extended address record. The first data byte is
// taken as the low byte, which is how the devices' tools write these records;
// missing bytes count as 0.
uint16_t AddressRecordValue(const TxIntelHexRecord& aRecord)
{
    const uint8_t low = aRecord.mByteCount > 0 ? aRecord.mData[0] : 0;
    const uint8_t high = aRecord.mByteCount > 1 ? aRecord.mData[1] : 0;
    return static_cast<uint16_t>(low | (high << 8));
}

} // namespace

KsPrvSensor::KsPrvSensor() = default;

KsPrvSensor::~KsPrvSensor() = default;

bool KsPrvSensor::DumpIntelHex(const std::string& aPath, KsIntegerProperty* aProgress, bool aVerify,
                               bool aMarkLastBlocks)
{
    errno = 0;
    std::ifstream file(aPath, std::ios::in);
    if (!file.is_open()) {
        throw TxException("Fail to open " + aPath + " hex file: " + KestroCore::SystemErrorText(errno));
    }
    // A folder opens like a file here but reads as an empty image.
    std::error_code ignored;
    if (std::filesystem::is_directory(aPath, ignored)) {
        throw TxException("Fail to open " + aPath + " hex file: " + KestroCore::SystemErrorText(EISDIR));
    }
    try {
        const bool result = DumpIntelHexStream(file, aProgress, aVerify, aMarkLastBlocks);
        file.close();
        return result;
    } catch (...) {
        if (aProgress != nullptr) {
            aProgress->SetValueLocked(0, sFullProgress);
        }
        throw;
    }
}

bool KsPrvSensor::DumpIntelHexStream(std::istream& aStream, KsIntegerProperty* aProgress, bool aVerify,
                                     bool aMarkLastBlocks)
{
    uint64_t lastAddress = 0;
    try {
        // Counting pass: the number of lines for the progress, and the last
        // non-empty line, which must be the end-of-file record. Without one
        // the last data record would never be handled (each record is
        // handled when the next line arrives), so such an image is refused
        // before anything is written.
        uint64_t lineCount = 0;
        std::string line;
        std::string lastNonEmpty;
        while (ReadLine(aStream, line)) {
            ++lineCount;
            if (!line.empty()) {
                lastNonEmpty.swap(line);
            }
        }
        if (aStream.bad()) {
            throw TxException("Intel hex stream could not be read.");
        }
        if (!lastNonEmpty.empty()) {
            TxIntelHexRecord end;
            if (TxParseIntelHexRecord(lastNonEmpty.c_str(), end) != 0 || end.mRecordType != RECORD_END_OF_FILE) {
                throw TxCrcException("Intel hex end of file record missing.", false);
            }
        }
        aStream.clear();
        aStream.seekg(0, std::ios::beg);
        if (!aStream) {
            throw TxException("Intel hex stream cannot be read twice.");
        }

        // The record of the line read last (next) and the one before it
        // (current), swapped rather than copied.
        TxIntelHexRecord records[2];
        TxIntelHexRecord* next = &records[0];
        TxIntelHexRecord* current = &records[1];
        uint64_t linesRead = 0;
        if (ReadLine(aStream, line)) {
            linesRead = 1;
            if (TxParseIntelHexRecord(line.c_str(), *next) != 0) {
                throw TxCrcException("Bad intel hex check sum.", false);
            }
        }

        bool more = true;
        uint16_t segment = 0;
        uint64_t base = 0;
        uint8_t buffer[256];
        while (more) {
            if (ReadLine(aStream, line)) {
                ++linesRead;
            } else {
                more = false;
            }
            if (!line.empty()) {
                std::swap(current, next);
                if (TxParseIntelHexRecord(line.c_str(), *next) != 0) {
                    throw TxCrcException("Bad intel hex check sum. Line: " + line, false);
                }
                switch (current->mRecordType) {
                case RECORD_END_OF_FILE:
                    more = false;
                    break;
                case RECORD_EXTENDED_SEGMENT:
                    segment = AddressRecordValue(*current);
                    break;
                case RECORD_EXTENDED_LINEAR:
                    base = static_cast<uint64_t>(AddressRecordValue(*current)) << 16;
                    break;
                case RECORD_DATA: {
                    const bool blockEnds = !more || next->mRecordType == RECORD_END_OF_FILE ||
                                           (next->mRecordType == RECORD_EXTENDED_SEGMENT &&
                                            AddressRecordValue(*next) != segment);
                    const uint8_t endFlag =
                        blockEnds ? (aMarkLastBlocks ? END_FLAG_LAST_BLOCK : END_FLAG_BLOCK_END) : END_FLAG_NONE;
                    const uint64_t address = base + current->mAddress;
                    lastAddress = address;
                    if (!aVerify) {
                        WriteMemory(sIntelHexMemoryType, address, current->mByteCount, current->mData, segment,
                                    endFlag);
                    } else {
                        ReadMemory(sIntelHexMemoryType, address, current->mByteCount, buffer, 0, 0);
                        if (std::memcmp(buffer, current->mData, current->mByteCount) != 0) {
                            TxException mismatch("Memory validation failed at address: " +
                                                 IntToString(current->mAddress, 16, false));
                            mismatch.SetContext(IntToString(address, 16, false));
                            throw mismatch;
                        }
                    }
                    break;
                }
                default:
                    // Start address records and unknown types carry nothing
                    // to program.
                    break;
                }
            }
            if (aProgress != nullptr && lineCount != 0) {
                const float percent = static_cast<float>(linesRead) * 100.0f / static_cast<float>(lineCount);
                const int64_t value = std::min<int64_t>(static_cast<int64_t>(percent), sFullProgress);
                auto lock = aProgress->Lock();
                aProgress->SetValue(0, value);
            }
        }

        if (aProgress != nullptr) {
            aProgress->SetValueLocked(0, sFullProgress);
        }
        return false;
    } catch (TxException& error) {
        error.SetContext(IntToString(lastAddress, 16, false));
        throw;
    }
}

KsPrvResultTraces* KsPrvSensor::GetResultTraces(int aTraceType)
{
    switch (aTraceType) {
    case TRACE_RAW:
        return &mRawTraces;
    case TRACE_FILTERED:
        return &mFilteredTraces;
    default:
        return nullptr;
    }
}

void KsPrvSensor::SetCalib() {}

void KsPrvSensor::WriteCalib() {}

void KsPrvSensor::RestoreCalib() {}

uint32_t KsPrvSensor::ToDeviceDataMask(uint32_t aMask)
{
    uint32_t result = 0;
    if ((aMask & PRV_DATA_STATES) != 0) {
        result |= 0x02;
    }
    if ((aMask & PRV_DATA_ECHOES) != 0) {
        result |= 0x10;
    }
    if ((aMask & PRV_DATA_RAW_TRACES) != 0) {
        result |= 0x04;
    }
    if ((aMask & PRV_DATA_FILTERED_TRACES) != 0) {
        result |= 0x08;
    }
    if ((aMask & PRV_DATA_FURTHER) != 0) {
        result |= 0x200;
    }
    return result;
}

} // namespace KestroDevice
