#pragma once

#include "ui/core/KsSerialPortListener.h"

#include "connection/KsLibModbusSerial.h"

#include <stdexcept>

// A serial listener for the serial-port viewer's tests. It reads nine holding
// registers from address 0: the record count (at most 2), then per record the
// segment, the distance in millimetres, the amplitude in tenths and the
// flags. A read waits for the answer as long as a loaded machine may need
// (sResponseMicroseconds); a test that makes the line fall silent shortens
// the wait first.
class KsTestSerialListener : public KsSerialPortListener
{
public:
    enum class Mode
    {
        Records,       // the records the registers hold
        NoRecords,     // reads, then reports none
        Throws,        // throws std::runtime_error instead of reading
        TouchesLine,   // as Records, and asks its line at destruction
    };

    static constexpr uint32_t ANSWERED_RESPONSE_MICROSECONDS = 5000000;
    static constexpr uint32_t SILENT_RESPONSE_MICROSECONDS = 50000;

    KsTestSerialListener(KestroConnection::KsLibModbusSerial* aSerial, Mode aMode)
        : KsSerialPortListener(aSerial)
        , mMode(aMode)
    {
    }

    ~KsTestSerialListener() override
    {
        if (mMode == Mode::TouchesLine) {
            sLineConnectedAtDestruction = mSerial->IsConnected();
        }
    }

    void ReadDetections() override
    {
        if (mMode == Mode::Throws) {
            throw std::runtime_error("Listener failure");
        }
        mSerial->SetResponseTimeout(sResponseMicroseconds / 1000000, sResponseMicroseconds % 1000000);
        uint16_t values[9] = {};
        mSerial->ReadRegisters(0, 9, values);
        mEchoes.clear();
        const unsigned count = mMode == Mode::NoRecords ? 0U : std::min<unsigned>(values[0], 2U);
        for (unsigned i = 0; i < count; ++i) {
            const uint16_t* record = values + 1 + 4 * i;
            mEchoes.push_back({record[0], record[1] / 1000.0f, record[2] / 10.0f, record[3]});
        }
        ++sReads;
        emit NewData();
    }

    static inline Mode sNextMode = Mode::Records;
    static inline int sReads = 0;
    static inline uint32_t sResponseMicroseconds = ANSWERED_RESPONSE_MICROSECONDS;
    static inline bool sLineConnectedAtDestruction = false;

private:
    Mode mMode;
};
