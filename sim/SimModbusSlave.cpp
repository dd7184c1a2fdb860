/*
 * Runs a simulated Modbus RTU line on a pseudo-terminal pair with one background thread. Run polls
 * the master side and a stop eventfd, collects bytes in mPending, and cuts requests either by size
 * (TakeSizedRequests) or by 3 ms of silence. Handle checks the CRC, records the request, takes the
 * next scripted fault, asks the addressed personality for an answer and writes it, possibly
 * altered. mMutex guards the personalities, faults, records and counters shared with the test
 * thread, while only the worker thread touches mPending. Once written, the stop eventfd stays
 * readable, so every later poll, write wait and pause in the thread returns at once.
 */
#include "SimModbusSlave.h"

#include <sys/ioctl.h>

#include "SimModbusPersonality.h"

#include "connection/KsChecksums.h"
#include "connection/KsRtuFraming.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace KestroSim {

using KestroConnection::KsRtuFraming;

namespace {

// Silence that ends a request whose size its function does not tell.
constexpr int SILENCE_MILLISECONDS = 3;
// Chatter goes out in pieces of this many bytes, each followed by this pause, so 40 chatter bytes
// leave as 16, 16 and 8 bytes about 1 ms apart.
constexpr size_t CHATTER_PIECE = 16;
constexpr uint32_t CHATTER_PAUSE_MICROSECONDS = 1000;
// How long WaitIdle gives the terminal to deliver the last answer.
constexpr int SETTLE_MILLISECONDS = 2;

// Joins the caller's step with the text for the current errno, so errno must still hold the
// failing call's error when this runs.
[[noreturn]] void ThrowSystemError(const std::string& aWhat)
{
    throw std::runtime_error("SimModbusSlave: " + aWhat + " failed: " + KestroCore::SystemErrorText(errno));
}

} // namespace

// A default Fault already has Kind::NoAnswer, so no field needs setting.
SimModbusSlave::Fault SimModbusSlave::Fault::NoAnswer()
{
    return Fault{};
}

SimModbusSlave::Fault SimModbusSlave::Fault::BadCrc()
{
    Fault fault;
    fault.mKind = Kind::BadCrc;
    return fault;
}

SimModbusSlave::Fault SimModbusSlave::Fault::Exception(uint8_t aCode)
{
    Fault fault;
    fault.mKind = Kind::Exception;
    fault.mExceptionCode = aCode;
    return fault;
}

// Handle clamps an aFirstPart larger than the answer, so the whole answer goes first and only the
// pause follows.
SimModbusSlave::Fault SimModbusSlave::Fault::Split(size_t aFirstPart, uint32_t aPauseMicroseconds)
{
    Fault fault;
    fault.mKind = Kind::Split;
    fault.mSplitAt = aFirstPart;
    fault.mPauseMicroseconds = aPauseMicroseconds;
    return fault;
}

SimModbusSlave::Fault SimModbusSlave::Fault::Delay(uint32_t aMicroseconds)
{
    Fault fault;
    fault.mKind = Kind::Delay;
    fault.mPauseMicroseconds = aMicroseconds;
    return fault;
}

SimModbusSlave::Fault SimModbusSlave::Fault::Trailing(std::vector<uint8_t> aBytes)
{
    Fault fault;
    fault.mKind = Kind::Trailing;
    fault.mBytes = std::move(aBytes);
    return fault;
}

SimModbusSlave::Fault SimModbusSlave::Fault::Chatter(size_t aBytes)
{
    Fault fault;
    fault.mKind = Kind::Chatter;
    fault.mChatterBytes = aBytes;
    return fault;
}

// Handle sends Replace bytes even at an address without personality, and adds no CRC to them.
SimModbusSlave::Fault SimModbusSlave::Fault::Replace(std::vector<uint8_t> aBytes)
{
    Fault fault;
    fault.mKind = Kind::Replace;
    fault.mBytes = std::move(aBytes);
    return fault;
}

SimModbusSlave::SimModbusSlave()
{
    char name[256] = {};
    // openpty fills name with the path of the slave side, which the client opens as its port.
    if (::openpty(&mMaster, &mSlave, name, nullptr, nullptr) != 0)
        ThrowSystemError("openpty");
    mPortName = name;

    // Raw mode on the slave side stops the line discipline from echoing or translating bytes, so
    // binary frames pass unchanged. The master is then made non-blocking, so Run's read and
    // WriteAll's write return EAGAIN instead of waiting.
    termios settings{};
    if (::tcgetattr(mSlave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(mSlave, TCSANOW, &settings);
    }
    ::fcntl(mMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(mSlave, F_SETFD, FD_CLOEXEC);
    ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);

    // The eventfd starts at zero, and nothing ever reads it, so once Stop adds one it stays
    // readable.
    mStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mStopEvent < 0) {
        // A throwing constructor runs no destructor, so the terminal descriptors are closed here.
        // errno is saved because close may change it before ThrowSystemError reads it.
        const int error = errno;
        ::close(mMaster);
        ::close(mSlave);
        errno = error;
        ThrowSystemError("eventfd");
    }
    // The thread starts last, once every descriptor it polls is open.
    mThread = std::thread([this] { Run(); });
}

SimModbusSlave::~SimModbusSlave()
{
    // Stop joins the thread first, so no descriptor is closed while the thread may still poll or
    // write it.
    Stop();
    ::close(mStopEvent);
    ::close(mMaster);
    ::close(mSlave);
}

void SimModbusSlave::Stop()
{
    // A second Stop, such as the destructor's after an explicit one, finds the thread already
    // joined and does nothing.
    if (!mThread.joinable())
        return;
    const uint64_t one = 1;
    // Writes the 8-byte counter that eventfd expects; the thread sees the descriptor readable in
    // Run, WriteAll or Pause and returns.
    [[maybe_unused]] const ssize_t written = ::write(mStopEvent, &one, sizeof(one));
    mThread.join();
    // Wakes WaitIdle and WaitForRequests so they check again right away instead of sleeping on.
    const std::lock_guard<std::mutex> lock(mMutex);
    mIdle.notify_all();
}

void SimModbusSlave::SetPersonality(uint8_t aAddress, std::shared_ptr<SimModbusPersonality> aPersonality)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // A null personality removes the address, so requests to it are recorded but get no answer
    // unless a Replace fault supplies one.
    if (aPersonality)
        mPersonalities[aAddress] = std::move(aPersonality);
    else
        mPersonalities.erase(aAddress);
}

void SimModbusSlave::PushFault(const Fault& aFault)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // Handle takes faults in push order, one per request with a good CRC, so a request dropped for
    // its CRC does not use one up.
    mFaults.push_back(aFault);
}

bool SimModbusSlave::WaitIdle(std::chrono::milliseconds aLimit)
{
    {
        // Idle: every framed request answered, nothing pending and nothing the
        // client wrote still waiting on the line (bytes arriving do not notify,
        // so look again every millisecond).
        const auto deadline = std::chrono::steady_clock::now() + aLimit;
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            int unread = 0;
            // FIONREAD gives the bytes the client wrote that Run has not read yet; if the ioctl
            // fails, the line counts as empty. Idle needs all three conditions at once.
            if (mHandled == mFramed && !mPendingBytes && (::ioctl(mMaster, FIONREAD, &unread) != 0 || unread == 0))
                break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            // Wakes on Handle's notify or after at most 1 ms, and never past the deadline.
            mIdle.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(1)));
        }
    }
    // The terminal hands written bytes to the reading side a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MILLISECONDS));
    return true;
}

std::vector<std::vector<uint8_t>> SimModbusSlave::GetRequests() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

bool SimModbusSlave::WaitForRequests(size_t aCount, std::chrono::milliseconds aLimit)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Only requests with a good CRC count. Handle notifies after each one, and Stop wakes waiters
    // so they check again.
    return mIdle.wait_for(lock, aLimit, [&] { return mRequests.size() >= aCount; });
}

size_t SimModbusSlave::GetRequestCount() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRequests.size();
}

size_t SimModbusSlave::GetBadRequestCount() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mBadRequests;
}

std::vector<uint8_t> SimModbusSlave::WithCrc(std::vector<uint8_t> aBytes)
{
    // The low byte goes first: a CRC of 0x1234 appends 0x34 and then 0x12.
    const uint16_t crc = KestroConnection::TxComputeCRC16(aBytes.data(), aBytes.size());
    aBytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    aBytes.push_back(static_cast<uint8_t>(crc >> 8));
    return aBytes;
}

void SimModbusSlave::Run()
{
    for (;;) {
        pollfd entries[2] = {{mMaster, POLLIN, 0}, {mStopEvent, POLLIN, 0}};
        // With nothing pending the poll waits without limit; with bytes pending it times out after
        // 3 ms of silence, which is the only way ready can be 0 here.
        const int ready = ::poll(entries, 2, mPending.empty() ? -1 : SILENCE_MILLISECONDS);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Any poll error other than EINTR ends the thread.
            return;
        }
        // Stop takes priority over input, and any bytes still collected are dropped.
        if ((entries[1].revents & POLLIN) != 0)
            return;
        if (ready == 0) {
            // Silence: whatever is pending is one request.
            std::vector<uint8_t> frame;
            // The swap empties mPending before Handle runs, so Handle's update of mPendingBytes
            // clears the flag.
            frame.swap(mPending);
            Handle(frame);
            continue;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            uint8_t bytes[512];
            ssize_t count = 0;
            {
                // Read and mark under the lock, so WaitIdle never sees the bytes
                // neither on the line nor pending.
                const std::lock_guard<std::mutex> lock(mMutex);
                count = ::read(mMaster, bytes, sizeof(bytes));
                if (count > 0)
                    mPendingBytes = true;
            }
            // New bytes join the collected ones, and every complete request at the front is
            // handled at once. A leftover waits for more bytes or for the silence timeout.
            if (count > 0) {
                mPending.insert(mPending.end(), bytes, bytes + count);
                TakeSizedRequests();
            } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
                // A read error other than EAGAIN or EINTR ends the thread.
                return;
            }
        } else if ((entries[0].revents & (POLLHUP | POLLERR)) != 0) {
            // No client side open at all; wait for one without spinning.
            if (!Pause(1000))
                return;
        }
    }
}

void SimModbusSlave::TakeSizedRequests()
{
    // Nothing can be sized before the address and function bytes arrive. The loop lets several
    // requests that arrive in one read each be handled.
    while (mPending.size() >= 2) {
        // A maker-specific request whose size the addressed slave knows.
        std::optional<size_t> known;
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            // A personality claims a function's data length through RequestDataLength. The lock
            // covers the map shared with SetPersonality.
            const auto it = mPersonalities.find(mPending[0]);
            if (it != mPersonalities.end())
                known = it->second->RequestDataLength(mPending[1]);
        }
        if (known) {
            // The frame holds the address, the function, the data and two CRC bytes, so a known
            // data length of 5 gives a 9-byte frame. The CRC is not checked here, so Handle counts
            // a bad one.
            const size_t length = 2 + *known + 2;
            if (mPending.size() < length)
                return;
            const std::vector<uint8_t> frame(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(length));
            mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(length));
            Handle(frame);
            continue;
        }
        // Otherwise KsRtuFraming sizes the request in two steps: the MetaLength bytes past the
        // address and function must be present before DataLength is asked for the rest.
        const int meta = KsRtuFraming::MetaLength(KsRtuFraming::RULE_INDICATION, mPending[1]);
        if (mPending.size() < static_cast<size_t>(2 + meta))
            return;
        const int data = KsRtuFraming::DataLength(KsRtuFraming::RULE_INDICATION, mPending.data(), meta, 0);
        const size_t length = static_cast<size_t>(2 + meta + data);
        // A candidate whose CRC fails may be part of a longer request, so it is left for the
        // silence path rather than cut here.
        if (mPending.size() < length || !KsRtuFraming::CheckCrc(mPending.data(), static_cast<int>(length)))
            return; // more to come, or a request its function does not size: silence ends it
        const std::vector<uint8_t> frame(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(length));
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(length));
        Handle(frame);
    }
}

void SimModbusSlave::Handle(const std::vector<uint8_t>& aFrame)
{
    std::optional<Fault> fault;
    std::shared_ptr<SimModbusPersonality> personality;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // This runs before the CRC check, so even a dropped request updates the flag. Bytes left
        // in mPending after this frame keep WaitIdle from reporting idle.
        mPendingBytes = !mPending.empty();
        // A bad-CRC frame counts in mBadRequests but in neither mFramed nor mHandled, which keeps
        // those two equal for WaitIdle.
        if (!KsRtuFraming::CheckCrc(aFrame.data(), static_cast<int>(aFrame.size())) || aFrame.size() < 4) {
            ++mBadRequests;
            mIdle.notify_all();
            return;
        }
        ++mFramed;
        // The request is recorded without its two CRC bytes before any answer is written, so
        // GetRequests shows it during a Delay or Split pause.
        mRequests.emplace_back(aFrame.begin(), aFrame.end() - 2);
        if (!mFaults.empty()) {
            fault = mFaults.front();
            mFaults.pop_front();
        }
        const auto it = mPersonalities.find(aFrame[0]);
        if (it != mPersonalities.end())
            personality = it->second;
    }

    const std::vector<uint8_t> request(aFrame.begin(), aFrame.end() - 2);
    using Kind = Fault::Kind;
    std::optional<std::vector<uint8_t>> answer;
    // The order of checks decides the result. Replace bypasses the personality and the CRC and
    // answers even an address with no personality. Exception takes the place of the personality's
    // answer. NoAnswer then drops whatever was built.
    if (fault && fault->mKind == Kind::Replace) {
        answer = fault->mBytes;
    } else if (personality) {
        if (fault && fault->mKind == Kind::Exception)
            answer = SimModbusPersonality::ExceptionAnswer(request, fault->mExceptionCode);
        else
            answer = personality->Answer(request);
        if (answer)
            answer = WithCrc(std::move(*answer));
    }
    if (fault && fault->mKind == Kind::NoAnswer)
        answer.reset();

    bool running = true;
    if (answer) {
        std::vector<uint8_t>& bytes = *answer;
        // This inverts the last byte, which is the CRC's high byte for a personality answer and
        // whatever byte the test put last for a Replace answer.
        if (fault && fault->mKind == Kind::BadCrc && !bytes.empty())
            bytes.back() = static_cast<uint8_t>(~bytes.back());
        if (fault && fault->mKind == Kind::Trailing)
            bytes.insert(bytes.end(), fault->mBytes.begin(), fault->mBytes.end());
        // If the slave stops during the pause, the write is skipped.
        if (fault && fault->mKind == Kind::Delay)
            running = Pause(fault->mPauseMicroseconds);
        if (running && fault && fault->mKind == Kind::Split) {
            // The first part is clamped to the answer's size: splitting a 7-byte answer at 3
            // writes 3 bytes, pauses, then writes 4.
            const size_t first = std::min(fault->mSplitAt, bytes.size());
            running = WriteAll(bytes.data(), first) && Pause(fault->mPauseMicroseconds) &&
                      WriteAll(bytes.data() + first, bytes.size() - first);
        } else if (running) {
            running = WriteAll(bytes.data(), bytes.size());
        }
    }
    // Chatter is sent even when there was no answer.
    if (running && fault && fault->mKind == Kind::Chatter) {
        std::vector<uint8_t> piece(CHATTER_PIECE);
        for (size_t sent = 0; running && sent < fault->mChatterBytes; sent += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i) {
                // Each byte is its offset in the chatter, truncated to 8 bits, so the pattern
                // counts 0, 1, 2 and so on and wraps after 255.
                piece[i] = static_cast<uint8_t>(sent + i);
            }
            // The last piece is shortened to what is left, and every piece, the last one included,
            // is followed by 1 ms.
            running = WriteAll(piece.data(), std::min(piece.size(), fault->mChatterBytes - sent)) &&
                      Pause(CHATTER_PAUSE_MICROSECONDS);
        }
    }

    const std::lock_guard<std::mutex> lock(mMutex);
    // mHandled counts the request even when a stop cut its answer short, so it still catches up
    // with mFramed.
    ++mHandled;
    mIdle.notify_all();
}

bool SimModbusSlave::WriteAll(const uint8_t* aData, size_t aLength)
{
    size_t written = 0;
    while (written < aLength) {
        // The master is non-blocking, so a full buffer returns EAGAIN instead of blocking.
        const ssize_t count = ::write(mMaster, aData + written, aLength - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return true; // the line is gone; nothing more to send
        // Waits until the master can take more bytes or the stop eventfd is readable. A readable
        // stop event returns false even if the master is also writable.
        pollfd entries[2] = {{mMaster, POLLOUT, 0}, {mStopEvent, POLLIN, 0}};
        if (::poll(entries, 2, -1) > 0 && (entries[1].revents & POLLIN) != 0)
            return false;
    }
    return true;
}

bool SimModbusSlave::Pause(uint32_t aMicroseconds)
{
    pollfd entry{mStopEvent, POLLIN, 0};
    // Splits the microseconds into a timespec: 1,500,000 µs becomes 1 s and 500,000,000 ns.
    const timespec wait{static_cast<time_t>(aMicroseconds / 1000000), static_cast<long>(aMicroseconds % 1000000) * 1000};
    for (;;) {
        const int ready = ::ppoll(&entry, 1, &wait, nullptr);
        // A signal restarts the full wait, not just the remainder.
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout means the pause ran out undisturbed. A readable stop event or any other error
        // returns false.
        return ready == 0;
    }
}

} // namespace KestroSim
