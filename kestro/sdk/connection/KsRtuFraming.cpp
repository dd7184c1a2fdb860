/*
 * Sizes and checks Modbus RTU frames read from a descriptor, and writes raw frames to it. Each
 * receive goes through WaitReadable, which polls against a fixed deadline, and ReadSome, which
 * takes whatever is available. The first wait uses the response time-out, and NextLimit supplies
 * the byte time-out for every later one. ReceiveWithRule learns a frame's length in steps, asking
 * MetaLength after the function code and DataLength after the meta part, while ReceiveUntilSilence
 * reads until a wait runs out. Both end in CompleteFrame, which accepts the bytes only when
 * CheckCrc holds; an instance keeps only the descriptor and the two time-outs.
 */
#include "connection/KsRtuFraming.h"

#include "connection/KsChecksums.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace KestroConnection {

namespace {

// Bit 7 of the function code marks an exception answer, which carries only an exception code
// before its CRC.
constexpr uint8_t EXCEPTION_BIT = 0x80;

// The function codes the sizing rules tell apart; the reads 0x01-0x04 are handled by range
// comparisons instead.
constexpr uint8_t FC_WRITE_SINGLE_COIL = 0x05;
constexpr uint8_t FC_WRITE_SINGLE_REGISTER = 0x06;
constexpr uint8_t FC_WRITE_MULTIPLE_COILS = 0x0F;
constexpr uint8_t FC_WRITE_MULTIPLE_REGISTERS = 0x10;
constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
constexpr uint8_t FC_WRITE_AND_READ_REGISTERS = 0x17;
constexpr uint8_t FC_DETECTIONS = 0x41;
constexpr uint8_t FC_DETECTIONS_EXTENDED = 0x6A;

// Zero seconds and zero microseconds is the "none" value, which makes NextLimit keep the previous
// limit.
bool IsNone(const KsRtuFraming::Timeout& aTimeout)
{
    return aTimeout.mSeconds == 0 && aTimeout.mMicroseconds == 0;
}

// Example: 1 s and 500000 µs become 1500000 µs.
std::chrono::microseconds ToDuration(const KsRtuFraming::Timeout& aTimeout)
{
    return std::chrono::seconds(aTimeout.mSeconds) + std::chrono::microseconds(aTimeout.mMicroseconds);
}

} // namespace

KsRtuFraming::KsRtuFraming(int aDescriptor, Timeout aResponseTimeout, Timeout aByteTimeout)
    : mDescriptor(aDescriptor)
    , mResponseTimeout(aResponseTimeout)
    , mByteTimeout(aByteTimeout)
{
}

int KsRtuFraming::MetaLength(int aRule, uint8_t aFunction)
{
    if ((aFunction & EXCEPTION_BIT) != 0)
        return 1; // the exception code
    // Requests: functions up to 0x06 carry two 16-bit fields (4 bytes); 0x0F and 0x10 add a byte
    // count (5); 0x17 has two address/quantity pairs plus a byte count (9); any other request has
    // no meta part.
    if (aRule == RULE_INDICATION) {
        if (aFunction <= FC_WRITE_SINGLE_REGISTER)
            return 4;
        if (aFunction == FC_WRITE_MULTIPLE_COILS || aFunction == FC_WRITE_MULTIPLE_REGISTERS)
            return 5;
        if (aFunction == FC_WRITE_AND_READ_REGISTERS)
            return 9;
        return 0;
    }
    // Answers: a write echoes 4 bytes; every other function has one meta byte, read by DataLength
    // as a byte count or a record count.
    switch (aFunction) {
    case FC_WRITE_SINGLE_COIL:
    case FC_WRITE_SINGLE_REGISTER:
    case FC_WRITE_MULTIPLE_COILS:
    case FC_WRITE_MULTIPLE_REGISTERS:
        return 4;
    default:
        return 1;
    }
}

int KsRtuFraming::DataLength(int aRule, const uint8_t* aFrame, int aMetaLength, int aDefaultDataLength)
{
    // Offsets count from the address byte: the function code is at index 1 and its meta part
    // starts at index 2.
    const uint8_t function = aFrame[HEADER_LENGTH];
    int length = 0;
    if ((function & EXCEPTION_BIT) != 0) {
        length = 0;
    } else if (aRule == RULE_INDICATION) {
        // The byte count is the last meta byte: the fifth (index 6) for 0x0F/0x10, the ninth
        // (index 10) for 0x17. Other requests have nothing after their meta part but the CRC.
        if (function == FC_WRITE_MULTIPLE_COILS || function == FC_WRITE_MULTIPLE_REGISTERS)
            length = aFrame[HEADER_LENGTH + 5];
        else if (function == FC_WRITE_AND_READ_REGISTERS)
            length = aFrame[HEADER_LENGTH + 9];
    } else if (function <= 0x04 || function == FC_REPORT_SLAVE_ID || function == FC_WRITE_AND_READ_REGISTERS) {
        // Read answers, report slave ID and the write-and-read answer give their byte count in the
        // single meta byte at index 2.
        length = aFrame[HEADER_LENGTH + 1];
    } else if (aMetaLength == 4) {
        // The echo of a single or multiple write is complete with its meta
        // part.
        length = 0;
    } else {
        // For maker-specific answers the meta byte is a record count. Example: RULE_CUSTOM_3 with
        // function 0x41 and count 4 gives 5*4+6 = 26 data bytes. Unknown functions use the
        // caller's default, with a negative default clamped to 0.
        const int count = aFrame[HEADER_LENGTH + 1];
        if (aRule == RULE_CUSTOM_2 && function == FC_DETECTIONS)
            length = 6 * count + 7;
        else if (aRule == RULE_CUSTOM_3 && function == FC_DETECTIONS_EXTENDED)
            length = 6 * count + 6;
        else if (aRule == RULE_CUSTOM_3 && function == FC_DETECTIONS)
            length = 5 * count + 6;
        else
            length = std::max(aDefaultDataLength, 0);
    }
    // The CRC belongs to the data step, so that step always reads at least 2 bytes and no frame
    // completes before its CRC has arrived.
    return length + CHECKSUM_LENGTH;
}

int KsRtuFraming::ReceiveWithRule(uint8_t* aBuffer, int aRule, int aDefaultDataLength)
{
    enum class Step { Function, Meta, Data, Complete };
    Step step = Step::Function;
    int received = 0;
    // Address and function code come first: 2 bytes.
    int toRead = HEADER_LENGTH + 1;
    int metaLength = 0;
    // The first wait gets the response time-out; after each read NextLimit switches to the byte
    // time-out.
    Timeout limit = mResponseTimeout;

    while (step != Step::Complete) {
        if (WaitReadable(limit) != 0)
            return -1;
        const int count = ReadSome(aBuffer + received, toRead);
        if (count < 0)
            return -1;
        received += count;
        toRead -= count;
        limit = NextLimit(limit);

        // One read can finish more than one step: a meta length of 0 passes straight on to the
        // data step within this loop.
        while (toRead == 0 && step != Step::Complete) {
            if (step == Step::Function) {
                metaLength = MetaLength(aRule, aBuffer[HEADER_LENGTH]);
                step = Step::Meta;
                toRead = metaLength;
                continue; // a meta length of 0 goes on to the data part
            }
            if (step == Step::Meta) {
                const int dataLength = DataLength(aRule, aBuffer, metaLength, aDefaultDataLength);
                // The total is checked before any data byte is read, so the caller's
                // MAX_FRAME_LENGTH buffer is never overrun. Example: 2 + 1 + 28 = 31 fits, but a
                // record count pushing the sum past 256 fails with EMSGSIZE.
                if (received + dataLength > MAX_FRAME_LENGTH) {
                    errno = EMSGSIZE;
                    return -1;
                }
                step = Step::Data;
                toRead = dataLength;
                continue;
            }
            // The data part with its CRC is in.
            step = Step::Complete;
        }
    }
    return CompleteFrame(aBuffer, received);
}

int KsRtuFraming::ReceiveSized(uint8_t* aBuffer, int aExpectedLength)
{
    // The 5 bytes that are not data (address, function, one meta byte, two CRC bytes) come off the
    // expected length: 20 gives 15 data bytes, and anything under 6 gives 0.
    return ReceiveWithRule(aBuffer, RULE_CONFIRMATION, aExpectedLength < 6 ? 0 : aExpectedLength - 5);
}

int KsRtuFraming::ReceiveCustomRule2(uint8_t* aBuffer)
{
    return ReceiveWithRule(aBuffer, RULE_CUSTOM_2, 0);
}

int KsRtuFraming::ReceiveCustomRule3(uint8_t* aBuffer)
{
    return ReceiveWithRule(aBuffer, RULE_CUSTOM_3, 0);
}

int KsRtuFraming::ReceiveUntilSilence(uint8_t* aBuffer)
{
    int received = 0;
    Timeout limit = mResponseTimeout;
    // Address and function code are required; a time-out in this phase is a failure, not the end
    // of a frame.
    while (received < HEADER_LENGTH + 1) {
        if (WaitReadable(limit) != 0)
            return -1;
        const int count = ReadSome(aBuffer + received, HEADER_LENGTH + 1 - received);
        if (count < 0)
            return -1;
        received += count;
        limit = NextLimit(limit);
    }
    for (;;) {
        if (WaitReadable(limit) != 0) {
            if (errno == ETIMEDOUT)
                break; // silence ends the frame
            return -1;
        }
        // Tested only once more bytes are known to be waiting, so a frame of exactly
        // MAX_FRAME_LENGTH bytes followed by silence still completes.
        if (received == MAX_FRAME_LENGTH) {
            errno = EMSGSIZE;
            return -1;
        }
        const int count = ReadSome(aBuffer + received, MAX_FRAME_LENGTH - received);
        if (count < 0)
            return -1;
        received += count;
    }
    return CompleteFrame(aBuffer, received);
}

int KsRtuFraming::ReceiveRawBytes(uint8_t* aBuffer)
{
    if (WaitReadable(mResponseTimeout) != 0)
        return errno == ETIMEDOUT ? 0 : -1;
    return ReadSome(aBuffer, MAX_RAW_BYTES);
}

int KsRtuFraming::SendRawBytes(const uint8_t* aData, int aLength, bool aAppendCrc)
{
    if (aLength < 0) {
        errno = EINVAL;
        return -1;
    }
    const int total = aLength + (aAppendCrc ? CHECKSUM_LENGTH : 0);
    if (total > MAX_FRAME_LENGTH) {
        errno = EMSGSIZE;
        return -1;
    }
    // A local copy leaves the caller's bytes untouched and makes room for the CRC after them.
    uint8_t frame[MAX_FRAME_LENGTH];
    if (aLength > 0)
        std::memcpy(frame, aData, static_cast<size_t>(aLength));
    if (aAppendCrc) {
        const uint16_t crc = TxComputeCRC16(frame, static_cast<size_t>(aLength));
        // The CRC goes low byte first, matching CheckCrc.
        frame[aLength] = static_cast<uint8_t>(crc & 0xFF);
        frame[aLength + 1] = static_cast<uint8_t>(crc >> 8);
    }

    int written = 0;
    // write may take only part of the frame; the loop resumes from the first unwritten byte.
    while (written < total) {
        const ssize_t count = ::write(mDescriptor, frame + written, static_cast<size_t>(total - written));
        if (count > 0) {
            written += static_cast<int>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{mDescriptor, POLLOUT, 0};
            // A full non-blocking descriptor is polled for room for up to the response time-out,
            // in milliseconds, capped at 2^30 ms to fit poll's int argument; a zero time-out polls
            // without waiting.
            const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(ToDuration(mResponseTimeout));
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(limit.count(), 1 << 30)));
            if (ready == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            if (ready < 0 && errno != EINTR)
                return -1;
            continue;
        }
        // A write of 0 bytes with bytes still to send is reported as EIO.
        if (count == 0)
            errno = EIO;
        return -1;
    }
    return written;
}

bool KsRtuFraming::CheckCrc(const uint8_t* aFrame, int aLength)
{
    if (aLength < CHECKSUM_LENGTH)
        return false;
    // Example: for a 5-byte frame the CRC covers bytes 0-2 and is compared with byte 3 (low) and
    // byte 4 (high).
    const int body = aLength - CHECKSUM_LENGTH;
    const uint16_t crc = TxComputeCRC16(aFrame, static_cast<size_t>(body));
    return aFrame[body] == static_cast<uint8_t>(crc & 0xFF) && aFrame[body + 1] == static_cast<uint8_t>(crc >> 8);
}

int KsRtuFraming::WaitReadable(const Timeout& aLimit) const
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a wait interrupted by a signal resumes with only the time
    // that is left, not a full limit.
    const auto deadline = Clock::now() + ToDuration(aLimit);
    for (;;) {
        const auto remaining =
            std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(deadline - Clock::now()));
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(remaining.count() / 1000000000);
        wait.tv_nsec = static_cast<long>(remaining.count() % 1000000000);
        pollfd entry{mDescriptor, POLLIN, 0};
        const int ready = ::ppoll(&entry, 1, &wait, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Readable data wins even when a hang-up is flagged too, so bytes sent before a close are
        // still read.
        if ((entry.revents & POLLIN) != 0)
            return 0;
        if ((entry.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return -1;
        }
        errno = ECONNRESET; // hang-up or error without data
        return -1;
    }
}

int KsRtuFraming::ReadSome(uint8_t* aBuffer, int aCount) const
{
    for (;;) {
        // A read of 0 bytes on a readable descriptor means the other end closed.
        const ssize_t count = ::read(mDescriptor, aBuffer, static_cast<size_t>(aCount));
        if (count > 0)
            return static_cast<int>(count);
        if (count == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Readable but taken by someone else: wait again for one byte
            // time.
            if (WaitReadable(NextLimit(mResponseTimeout)) != 0)
                return -1;
            continue;
        }
        return -1;
    }
}

KsRtuFraming::Timeout KsRtuFraming::NextLimit(const Timeout& aCurrent) const
{
    // Example: a response time-out of 1 s with a byte time-out of 0 s 0 µs keeps 1 s for every
    // wait; a byte time-out of 0 s 3500 µs makes every later wait 3.5 ms.
    return IsNone(mByteTimeout) ? aCurrent : mByteTimeout;
}

int KsRtuFraming::CompleteFrame(const uint8_t* aBuffer, int aLength) const
{
    // A frame that fails the CRC stays in the buffer; only the -1 with EBADMSG marks it as no
    // frame.
    if (!CheckCrc(aBuffer, aLength)) {
        errno = EBADMSG;
        return -1;
    }
    return aLength;
}

} // namespace KestroConnection
