#pragma once

#include "device/KsSensorKestroAuto.h"
#include "private/KsPrvSensor.h"

#include <cstdint>
#include <istream>
#include <string>

namespace KestroDevice {

// The service functions of the KestroAuto family: raw (type 0) and filtered
// (type 1) waveform traces read over the data-server connection, memory
// reads and writes and the calibration commands on the configuration
// connection.
//
// Traces: with the private data-mask bits 8 (raw) and 16 (filtered), GetData
// asks for them over TCP (requests 0x0004 and 0x0010, after echoes and
// states) or takes what the sensor pushes over UDP. A trace set is assembled
// over one or more answers on the set side of its trace result and published
// by the swap when its last answer (0x0004 not 0) arrives. The trace counter
// (traces received in the set being assembled) is shared by every trace type
// of a sensor and lives as long as the object. Every write is bounded by the
// trace storage: an answer element is refused whole, before any of it is
// written, when its range lies beyond the trace slots (std::out_of_range),
// when it holds fewer sample bytes than its range needs or a value it needs
// is missing (std::runtime_error), or when the trace count or length would
// exceed the sizes of the result (std::length_error of the result). The
// decoder writes its warnings to the standard error stream.
//
// The memory operations clear the ready flag for their exchange and put it
// back as it was on every way out, also around the Intel HEX operations.
// Each memory request runs under the exchange lock, as every other request
// of the configuration connection.
//
// Only a concrete model (the most derived class) constructs the family base.
class KsPrvSensorKestroAuto : public KsPrvSensor, public virtual KsSensorKestroAuto
{
public:
    static constexpr uint16_t sRequestRawTraces = 0x0004;
    static constexpr uint16_t sRequestFilteredTraces = 0x0010;

    ~KsPrvSensorKestroAuto() override;

    // ---- Private interface --------------------------------------------------

    // 0: traces arrive through GetData.
    uint16_t GetTraces(int aTraceType) override;
    // Request 0x700F: element 0x1035 (the memory access header) and 0x0003
    // (the data). A non-zero answer code: TxComException, error code 2.
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                     uint16_t aSegment, uint8_t aEndFlag) override;
    // Request 0x700E with element 0x1035. A non-zero answer code:
    // TxComException, error code 1. An answer without a data element
    // (0x0003), or with one shorter than aSize, is refused the same way
    // (KsMemoryReadCheck) before anything is copied; otherwise aSize bytes of
    // each data element are copied into aBuffer.
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;
    bool DumpIntelHex(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                      bool aMarkLastBlocks) override;
    bool DumpIntelHexStream(std::istream& aStream, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                            bool aMarkLastBlocks) override;
    // The modified calibration properties with request 0x7003.
    void SetCalib() override;
    // Command 0x7004 (up to five re-reads of its answer).
    void WriteCalib() override;
    // Command 0x7005.
    void RestoreCalib() override;
    // The private data mask to the device's bits; serves the sensor's
    // SetDataMask as well.
    uint32_t ToDeviceDataMask(uint32_t aMask) override;

    // ---- Sensor ---------------------------------------------------------------

    // Sizes the trace results only (see SizeTraceResults); reads nothing.
    void GetConstants() override;
    // Echoes and states first (the family's), then 0x0004 raw and 0x0010
    // filtered traces.
    bool ProcessDataAnswer(uint16_t aRequestCode) override;
    bool RequestNextData(uint32_t& aPending) override;

    // ---- Further service operations ---------------------------------------------

    // Reads memory type 3 into aBuffer (aBufferSize bytes asked at aAddress)
    // and reports the count and unit size of what arrived. A null buffer:
    // std::invalid_argument before anything is sent; a data element larger
    // than the buffer: std::invalid_argument, nothing of it copied.
    void ReadMemory(uint16_t aSegment, uint8_t* aBuffer, uint32_t aBufferSize, uint32_t aAddress,
                    uint32_t* aUnitSize, uint32_t* aCount);
    // The modified constants with request 0x7001.
    void SetConstants();
    // Command 0x7010.
    void SendCommand7010();
    // Gives 0x9B the pair (first, count), marks it clean and writes it at
    // once (element 0x2501).
    void SetDataRange(uint32_t aFirst, uint32_t aCount);

    // Decodes the trace answer just read from the data-server connection into
    // the trace result of aTraceType. True when the answer was taken (also
    // when its set is not complete yet); false for an answer without data
    // (code 14 or no element) and for one skipped after a lost packet.
    bool ProcessTraces(int aTraceType);

    // Traces received so far in the set being assembled.
    uint32_t GetTraceCounter() const;

protected:
    // aConstructVirtualBase: true when this class hands the connection to
    // the family base (see KsSensorVerot).
    KsPrvSensorKestroAuto(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);

    // Raw then filtered: V x H traces (0x1021, 0x1020) of at most the value
    // of 0x100E samples, then trace count and trace length 0.
    void SizeTraceResults();
    // Sizes one result the same way.
    void SizeTraceResult(KestroConnection::KsPrvResultTraces& aTraces);

private:
    class ReadyRestore;

    void CreateProperties();
    // Sends a memory request on the configuration connection and reads its
    // answer; the caller holds the exchange lock (LockExchanges) until it
    // has examined the answer.
    void SendMemoryRequest(uint16_t aRequestCode, uint64_t aAddress, uint32_t aSize, uint8_t aMemoryType,
                           uint8_t aEndFlag, uint16_t aSegment, const uint8_t* aData);

    uint32_t mTraceCounter = 0;
};

} // namespace KestroDevice
