#pragma once

#include "private/KsPrvResultTraces.h"

#include <cstdint>
#include <istream>
#include <string>

namespace KestroCore {
class KsIntegerProperty;
}

namespace KestroDevice {

// The service interface that every private sensor class carries beside its
// public sensor class; callers holding a KsSensor reach it by a dynamic cast.
// It offers memory access by memory type and address, Intel HEX programming
// and verification (always memory type 3), the raw (type 0) and filtered
// (type 1) trace providers, the calibration operations and the private data
// mask.
//
// Memory accesses carry two further arguments that describe the block
// structure of an Intel HEX image: the segment (value of the last extended
// segment address record, 0 before one) and the end flag (0 while the block
// goes on; END_FLAG_BLOCK_END, or END_FLAG_LAST_BLOCK when the caller asks to
// mark last blocks, on the last record of a block). What a model does with
// them is its own.
//
// The Intel HEX operations run in the caller's thread and take the progress
// property's lock only while writing a progress value; the interface holds no
// lock of its own.
class KsPrvSensor
{
public:
    // The private data mask: the public bits (states, echoes) and the traces.
    enum ePrvDataMask : uint32_t {
        PRV_DATA_STATES = 1,
        PRV_DATA_ECHOES = 2,
        PRV_DATA_RAW_TRACES = 8,
        PRV_DATA_FILTERED_TRACES = 16,
        PRV_DATA_FURTHER = 128
    };

    enum eTraceType : int {
        TRACE_RAW = 0,
        TRACE_FILTERED = 1
    };

    static constexpr uint8_t sIntelHexMemoryType = 3;
    static constexpr uint8_t END_FLAG_NONE = 0;
    static constexpr uint8_t END_FLAG_BLOCK_END = 2;
    static constexpr uint8_t END_FLAG_LAST_BLOCK = 3;

    KsPrvSensor();
    // The filtered provider is destroyed before the raw one.
    virtual ~KsPrvSensor();
    KsPrvSensor(const KsPrvSensor&) = delete;
    KsPrvSensor& operator=(const KsPrvSensor&) = delete;

    // Fetches one set of traces of aTraceType into its provider; nonzero when
    // a new set was stored. Models whose traces arrive otherwise return 0.
    virtual uint16_t GetTraces(int aTraceType) = 0;
    virtual void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                             uint16_t aSegment, uint8_t aEndFlag) = 0;
    virtual void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer,
                            uint16_t aSegment, uint8_t aEndFlag) = 0;

    // Opens the file and runs DumpIntelHexStream. A file that cannot be
    // opened: TxException "Fail to open <path> hex file: <system error>".
    // After any failure the progress property (when given) shows 100 and the
    // exception is rethrown unchanged.
    virtual bool DumpIntelHex(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                              bool aMarkLastBlocks);
    // Programs (aVerify false: WriteMemory) or verifies (ReadMemory and
    // compare) memory type 3 from an Intel HEX stream, record by record, one
    // line behind the reading so that each data record knows the next one.
    // The image must end with an end-of-file record: otherwise
    // TxCrcException "Intel hex end of file record missing." before anything
    // is written. An empty stream writes nothing. A line that is not a valid
    // record: TxCrcException "Bad intel hex check sum." (first line) or
    // "Bad intel hex check sum. Line: <line>". A verification difference:
    // TxException "Memory validation failed at address: <16-bit record
    // address>". Every TxException leaving it carries the last data address
    // (hexadecimal, "0x0" before any) as its context. Progress: lines handled
    // in percent, at most 100, and 100 at the end. Returns false.
    virtual bool DumpIntelHexStream(std::istream& aStream, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                                    bool aMarkLastBlocks);
    // 0: raw provider; 1: filtered provider; any other type: null.
    virtual KestroConnection::KsPrvResultTraces* GetResultTraces(int aTraceType);
    // Calibration: send the modified calibration, make it permanent, put it
    // back. Nothing here; models override them.
    virtual void SetCalib();
    virtual void WriteCalib();
    virtual void RestoreCalib();
    // Private mask to device bits: states 0x02, echoes 0x10, raw traces 0x04,
    // filtered traces 0x08, further data 0x200; other bits are dropped.
    virtual uint32_t ToDeviceDataMask(uint32_t aMask);

private:
    // Declaration order gives the destruction order: filtered first.
    KestroConnection::KsPrvResultTraces mRawTraces;
    KestroConnection::KsPrvResultTraces mFilteredTraces;
};

} // namespace KestroDevice
