#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KestroSim {

class SimModbusPersonality;

// A simulated Modbus RTU line with its slaves, on a pseudo-terminal pair: the
// client opens the terminal (GetPortName, /dev/pts/N) as its serial port;
// one thread reads the master side, frames each request (by its function's
// request size when the CRC then holds, else by 3 ms of silence), drops
// requests whose CRC does not hold, hands the request to the personality of
// the addressed slave (several slave addresses may share the line; an
// address without personality stays silent) and writes the answer with its
// CRC in one write.
//
// The slave keeps its own descriptor of the terminal open for its life, in
// raw mode, so the master side never reports a hang-up between client
// connections. A pseudo-terminal has no baud rate, parity, stop bits or
// inter-character timing: every setting the client makes is accepted, and
// bytes arrive as fast as the threads run.
//
// Faults are scripted per coming request, in order (PushFault). Stop (or the
// destructor) ends the thread at once, also in the middle of a pause.
class SimModbusSlave
{
public:
    struct Fault
    {
        enum class Kind {
            // No answer at all.
            NoAnswer,
            // The answer with its CRC's last byte inverted.
            BadCrc,
            // An exception answer with mExceptionCode instead of the
            // personality's answer.
            Exception,
            // The answer in two writes: mSplitAt bytes, a pause of
            // mPauseMicroseconds, the rest.
            Split,
            // A pause of mPauseMicroseconds before the answer.
            Delay,
            // mBytes right after the answer, in the same write.
            Trailing,
            // After the answer, mChatterBytes more bytes in pieces of 16
            // bytes, 1 ms apart (a line that keeps sending).
            Chatter,
            // mBytes as they are (no CRC added) instead of the answer.
            Replace
        };
        Kind mKind = Kind::NoAnswer;
        uint8_t mExceptionCode = 0x04;
        size_t mSplitAt = 0;
        uint32_t mPauseMicroseconds = 0;
        size_t mChatterBytes = 0;
        std::vector<uint8_t> mBytes;

        static Fault NoAnswer();
        static Fault BadCrc();
        static Fault Exception(uint8_t aCode);
        static Fault Split(size_t aFirstPart, uint32_t aPauseMicroseconds);
        static Fault Delay(uint32_t aMicroseconds);
        static Fault Trailing(std::vector<uint8_t> aBytes);
        static Fault Chatter(size_t aBytes);
        static Fault Replace(std::vector<uint8_t> aBytes);
    };

    // Opens the pseudo-terminal pair and starts the thread; a failure is a
    // std::runtime_error with the system's error text.
    SimModbusSlave();
    ~SimModbusSlave();

    SimModbusSlave(const SimModbusSlave&) = delete;
    SimModbusSlave& operator=(const SimModbusSlave&) = delete;

    // The terminal's path, the client's port name.
    const std::string& GetPortName() const { return mPortName; }

    // The slave at aAddress answers through aPersonality (null: silent).
    void SetPersonality(uint8_t aAddress, std::shared_ptr<SimModbusPersonality> aPersonality);
    // The fault for the next request that has none yet.
    void PushFault(const Fault& aFault);
    // Ends the thread; the terminal stays open until destruction.
    void Stop();

    // Waits until every request framed so far has been answered completely
    // (pauses and chatter included), no request byte is waiting and the
    // terminal has had 2 ms to deliver the last bytes; false when aLimit
    // passes first.
    bool WaitIdle(std::chrono::milliseconds aLimit = std::chrono::milliseconds(5000));
    // Requests with a good CRC, as received without CRC, oldest first.
    std::vector<std::vector<uint8_t>> GetRequests() const;
    size_t GetRequestCount() const;
    // Waits until the slave has taken at least aCount requests off the line.
    bool WaitForRequests(size_t aCount, std::chrono::milliseconds aLimit = std::chrono::milliseconds(5000));
    // Requests dropped for a bad CRC.
    size_t GetBadRequestCount() const;

    // aBytes followed by their CRC-16/MODBUS, low byte first.
    static std::vector<uint8_t> WithCrc(std::vector<uint8_t> aBytes);

private:
    void Run();
    // Takes every complete request from the front of mPending.
    void TakeSizedRequests();
    void Handle(const std::vector<uint8_t>& aFrame);
    // False when the slave stops during the write.
    bool WriteAll(const uint8_t* aData, size_t aLength);
    // False when the slave stops during the pause.
    bool Pause(uint32_t aMicroseconds);

    int mMaster = -1;
    int mSlave = -1;
    int mStopEvent = -1;
    std::string mPortName;
    std::vector<uint8_t> mPending;

    mutable std::mutex mMutex;
    std::condition_variable mIdle;
    std::map<uint8_t, std::shared_ptr<SimModbusPersonality>> mPersonalities;
    std::deque<Fault> mFaults;
    std::vector<std::vector<uint8_t>> mRequests;
    size_t mFramed = 0;
    size_t mHandled = 0;
    size_t mBadRequests = 0;
    bool mPendingBytes = false;
    std::thread mThread;
};

} // namespace KestroSim
