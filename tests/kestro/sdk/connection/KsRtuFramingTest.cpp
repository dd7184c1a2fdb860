/*
 * Tests the RTU framing layer, which reads and writes frames on a file descriptor. Each receive
 * method finds a frame's end by its own rule: custom rules 2 and 3 use function code and record
 * count, ReceiveSized uses a caller's expected length, the confirmation and indication rules use
 * standard function codes, and ReceiveUntilSilence waits for the line to go quiet. The RtuLine
 * fixture hands the framing one end of a Unix stream socket pair and writes to the other end.
 * After a receive, the test drains the rest to prove that exactly one frame was consumed. Failures
 * return -1 and set errno: EMSGSIZE past the 256-byte frame buffer, EBADMSG on a bad CRC,
 * ETIMEDOUT on silence and ECONNRESET on hang-up. Time-outs are given as seconds and microseconds.
 */
#include "connection/KsChecksums.h"
#include "connection/KsRtuFraming.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using KestroConnection::KsRtuFraming;
using Timeout = KsRtuFraming::Timeout;

// The CRC is appended low byte first, the order CheckCrc expects.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> aBytes)
{
    const uint16_t crc = KestroConnection::TxComputeCRC16(aBytes.data(), aBytes.size());
    aBytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    aBytes.push_back(static_cast<uint8_t>(crc >> 8));
    return aBytes;
}

// address, function, count n, n records of aRecord bytes, aTrailing bytes, CRC
std::vector<uint8_t> Records(uint8_t aFunction, uint8_t aCount, size_t aRecord, size_t aTrailing)
{
    // The filler is 0x5A throughout. For example, Records(0x41, 3, 5, 6) is 3 + 15 + 6 bytes plus
    // a 2-byte CRC, 26 in all, which is 11 + 5 × 3.
    std::vector<uint8_t> frame{1, aFunction, aCount};
    frame.resize(3 + aCount * aRecord + aTrailing, 0x5A);
    return WithCrc(frame);
}

// A socket pair: the framing reads and writes one end, the test the other.
class RtuLine : public testing::Test
{
protected:
    // A stream socket keeps no message boundaries, so the framing must find each frame's end
    // itself.
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, mEnds), 0); }
    // mEnds[1] is -1 once ClosePeer has already closed it.
    void TearDown() override
    {
        ::close(mEnds[0]);
        if (mEnds[1] >= 0)
            ::close(mEnds[1]);
    }

    void Send(const std::vector<uint8_t>& aBytes)
    {
        ASSERT_EQ(::write(mEnds[1], aBytes.data(), aBytes.size()), static_cast<ssize_t>(aBytes.size()));
    }
    void ClosePeer()
    {
        ::close(mEnds[1]);
        mEnds[1] = -1;
    }
    std::vector<uint8_t> Unread()
    {
        std::vector<uint8_t> rest;
        uint8_t bytes[1024];
        ssize_t count = 0;
        // MSG_DONTWAIT drains what is queued without blocking. The loop ends when recv returns 0
        // or -1 on an empty socket.
        while ((count = ::recv(mEnds[0], bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) {
            rest.insert(rest.end(), bytes, bytes + count);
        }
        return rest;
    }
    // The defaults are a 50 ms response time-out and a 20 ms gap allowed between bytes.
    KsRtuFraming Framing(Timeout aResponse = {0, 50000}, Timeout aByte = {0, 20000})
    {
        return KsRtuFraming(mEnds[0], aResponse, aByte);
    }

    int mEnds[2] = {-1, -1};
    // Exactly one frame's room, so that ASan sees any write past it.
    std::vector<uint8_t> mBuffer = std::vector<uint8_t>(KsRtuFraming::MAX_FRAME_LENGTH);
};

enum class Receive { Rule2, Rule3, Sized, Confirmation, Indication, Silence };

// aExpected is used only by ReceiveSized. The final -2 is reached only for a value outside the
// enum.
int RunReceive(KsRtuFraming& aFraming, Receive aReceive, uint8_t* aBuffer, int aExpected)
{
    switch (aReceive) {
    case Receive::Rule2:
        return aFraming.ReceiveCustomRule2(aBuffer);
    case Receive::Rule3:
        return aFraming.ReceiveCustomRule3(aBuffer);
    case Receive::Sized:
        return aFraming.ReceiveSized(aBuffer, aExpected);
    case Receive::Confirmation:
        return aFraming.ReceiveWithRule(aBuffer, KsRtuFraming::RULE_CONFIRMATION, 0);
    case Receive::Indication:
        return aFraming.ReceiveWithRule(aBuffer, KsRtuFraming::RULE_INDICATION, 0);
    case Receive::Silence:
        return aFraming.ReceiveUntilSilence(aBuffer);
    }
    return -2;
}

TEST_F(RtuLine, EachReceiveStopsAtTheEndOfItsFrame)
{
    struct Case
    {
        const char* name;
        Receive receive;
        std::vector<uint8_t> frame;
        int expectedArgument;
    };
    // Worked sizes: rule 2 with 0x41 has a 12-byte base (3 + 7 + CRC) plus 6 per record. Rule 3
    // with 0x6A and 40 records is 3 + 240 + 6 + 2 = 251. An exception answer with the high bit set
    // (0xC1, 0x81, 0xC5) is always 5 bytes. A standard 0x03 answer takes its size from its byte
    // count (7 bytes) even when 20 is expected. The 0x10 indication is 7 + 4 + 2 = 13 bytes.
    const std::vector<Case> cases = {
        {"rule 3, 0x41, no record: 11 bytes", Receive::Rule3, Records(0x41, 0, 5, 6), 0},
        {"rule 3, 0x41, 3 records: 11 + 5n", Receive::Rule3, Records(0x41, 3, 5, 6), 0},
        {"rule 3, 0x6A, no record: 11 bytes", Receive::Rule3, Records(0x6A, 0, 6, 6), 0},
        {"rule 3, 0x6A, 40 records: 251 bytes", Receive::Rule3, Records(0x6A, 40, 6, 6), 0},
        {"rule 2, 0x41, no record: 12 bytes", Receive::Rule2, Records(0x41, 0, 6, 7), 0},
        {"rule 2, 0x41, 2 records: 12 + 6n", Receive::Rule2, Records(0x41, 2, 6, 7), 0},
        {"rule 2, 0x6A: 5 bytes", Receive::Rule2, WithCrc({1, 0x6A, 9}), 0},
        {"rule 3, exception answer 0xC1: 5 bytes", Receive::Rule3, WithCrc({1, 0xC1, 4}), 0},
        {"rule 2, exception answer 0x81: 5 bytes", Receive::Rule2, WithCrc({1, 0x81, 2}), 0},
        {"sized, non-standard function", Receive::Sized, WithCrc({1, 0x45, 4, 0xA, 0xB, 0xC, 0xD}), 9},
        {"sized, 5-byte exception answer", Receive::Sized, WithCrc({1, 0xC5, 1}), 20},
        {"sized, standard answer keeps its size", Receive::Sized, WithCrc({1, 3, 2, 0x12, 0x34}), 20},
        {"confirmation, 0x03 with 4 data bytes", Receive::Confirmation, WithCrc({1, 3, 4, 1, 2, 3, 4}), 0},
        {"confirmation, 0x06 echo: 8 bytes", Receive::Confirmation, WithCrc({1, 6, 0, 10, 0x12, 0x34}), 0},
        {"confirmation, Report Slave ID", Receive::Confirmation, WithCrc({1, 0x11, 3, 1, 0xFF, 7}), 0},
        {"indication, 0x03 request", Receive::Indication, WithCrc({1, 3, 0, 10, 0, 125}), 0},
        {"indication, 0x10 request with 4 data bytes", Receive::Indication,
         WithCrc({1, 0x10, 0, 10, 0, 2, 4, 1, 2, 3, 4}), 0},
        {"indication, 0x11 request", Receive::Indication, WithCrc({1, 0x11}), 0},
    };
    // These bytes follow every frame on the line. Finding them still unread proves that the
    // receive stopped at the frame's end and did not read on until silence.
    const std::vector<uint8_t> after{0xEE, 0xEF, 0xF0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> line = c.frame;
        line.insert(line.end(), after.begin(), after.end());
        Send(line);
        // A fresh framing per case on the same socket, so no state carries over except unread
        // bytes, which Unread has already drained.
        KsRtuFraming framing = Framing();
        ASSERT_EQ(RunReceive(framing, c.receive, mBuffer.data(), c.expectedArgument), static_cast<int>(c.frame.size()));
        EXPECT_EQ(std::vector<uint8_t>(mBuffer.begin(), mBuffer.begin() + static_cast<long>(c.frame.size())),
                  c.frame);
        EXPECT_EQ(Unread(), after);
    }
}

TEST_F(RtuLine, FailuresSetErrnoAndNeverWritePastTheFrameBuffer)
{
    struct Case
    {
        const char* name;
        Receive receive;
        std::vector<uint8_t> line;
        int expectedArgument;
        int error;
    };
    // Flipping one bit of the CRC's high byte keeps the length valid but fails the check.
    std::vector<uint8_t> badCrc = Records(0x41, 2, 5, 6);
    badCrc.back() ^= 0x01;
    // 600 bytes with no pause exceeds the 256-byte frame buffer before any silence can end the
    // frame.
    std::vector<uint8_t> chatter(600, 0x33);
    // Worked overflows: 0x6A with 41 records needs 3 + 246 + 6 + 2 = 257 bytes. A byte count of
    // 255 implies 3 + 255 + 2 = 260 bytes, detected from the 3-byte header alone. A sized receive
    // of 300 is refused outright.
    const std::vector<Case> cases = {
        {"rule 3, 0x6A with 41 records passes 256 bytes", Receive::Rule3, Records(0x6A, 41, 6, 6), 0, EMSGSIZE},
        {"rule 3, 0x41 with 255 records", Receive::Rule3, Records(0x41, 255, 5, 6), 0, EMSGSIZE},
        {"byte count 255 of a standard answer", Receive::Confirmation, {1, 3, 255}, 0, EMSGSIZE},
        {"sized receive of more than 256 bytes", Receive::Sized, {1, 0x45, 0}, 300, EMSGSIZE},
        {"bad CRC", Receive::Rule3, badCrc, 0, EBADMSG},
        {"bad CRC of a frame ended by silence", Receive::Silence, badCrc, 0, EBADMSG},
        {"part of a frame, then silence", Receive::Rule3, {1, 0x41, 2, 0, 0}, 0, ETIMEDOUT},
        {"nothing at all", Receive::Rule3, {}, 0, ETIMEDOUT},
        {"one byte, then silence", Receive::Silence, {1}, 0, ETIMEDOUT},
        {"a line that keeps sending", Receive::Silence, chatter, 0, EMSGSIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.line);
        KsRtuFraming framing = Framing();
        // Cleared so that a value left by an earlier call cannot make the errno check pass.
        errno = 0;
        EXPECT_EQ(RunReceive(framing, c.receive, mBuffer.data(), c.expectedArgument), -1);
        EXPECT_EQ(errno, c.error);
        // Drains leftover bytes so the next case starts on an empty line.
        Unread();
    }
}

TEST_F(RtuLine, SilenceEndsAFrameOfAnyLengthUpToTheLargest)
{
    // 256 is the largest frame silence can end, matching the EMSGSIZE cases above. The 2-byte case
    // is sent as is, without WithCrc, while a single byte followed by silence is a time-out.
    for (size_t length : {size_t{2}, size_t{5}, size_t{158}, size_t{256}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> frame =
            length == 2 ? std::vector<uint8_t>{0xFF, 0xFF} : WithCrc(std::vector<uint8_t>(length - 2, 0x42));
        Send(frame);
        // A 5 ms byte gap ends each frame soon after its last byte.
        KsRtuFraming framing = Framing({0, 50000}, {0, 5000});
        EXPECT_EQ(framing.ReceiveUntilSilence(mBuffer.data()), static_cast<int>(length));
    }
}

TEST_F(RtuLine, AHangUpIsAConnectionReset)
{
    Send({1, 0x41});
    // The peer closes after a partial frame. End of stream is reported as ECONNRESET, not as a
    // time-out.
    ClosePeer();
    KsRtuFraming framing = Framing();
    errno = 0;
    EXPECT_EQ(framing.ReceiveCustomRule3(mBuffer.data()), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(RtuLine, WithoutByteTimeoutThePreviousLimitStays)
{
    // Byte time-out "none" (0 s 0 µs): a pause longer than any byte time-out
    // but within the response time-out still gives one frame.
    const std::vector<uint8_t> frame = Records(0x41, 1, 5, 6);
    // The writer pauses 30 ms after 4 bytes. The receive below runs at the same time and must wait
    // across that pause.
    std::thread writer([&] {
        Send(std::vector<uint8_t>(frame.begin(), frame.begin() + 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send(std::vector<uint8_t>(frame.begin() + 4, frame.end()));
    });
    KsRtuFraming framing = Framing({2, 0}, {0, 0});
    EXPECT_EQ(framing.ReceiveCustomRule3(mBuffer.data()), static_cast<int>(frame.size()));
    // Joined after the receive so that the second send has happened before the next part reuses
    // the socket.
    writer.join();

    // With a byte time-out, the same pause ends the frame early.
    std::thread late([&] {
        Send(std::vector<uint8_t>(frame.begin(), frame.begin() + 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        Send(std::vector<uint8_t>(frame.begin() + 4, frame.end()));
    });
    // A 10 ms byte time-out is shorter than the 60 ms pause, so the receive fails after the first
    // 4 bytes.
    KsRtuFraming strict = Framing({2, 0}, {0, 10000});
    errno = 0;
    EXPECT_EQ(strict.ReceiveCustomRule3(mBuffer.data()), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    late.join();
}

TEST_F(RtuLine, RawBytesAreReadAndWrittenAsTheyAre)
{
    KsRtuFraming framing = Framing({0, 20000}, {0, 5000});
    // With nothing on the line, the raw read returns 0 rather than failing.
    EXPECT_EQ(framing.ReceiveRawBytes(mBuffer.data()), 0); // nothing came

    Send(std::vector<uint8_t>(300, 0x77));
    // Of the 300 bytes, 45 remain, so one raw read takes 300 − 45 = 255 bytes.
    EXPECT_EQ(framing.ReceiveRawBytes(mBuffer.data()), KsRtuFraming::MAX_RAW_BYTES);
    EXPECT_EQ(Unread().size(), 45u);

    const std::vector<uint8_t> request{1, 3, 0, 10, 0, 2};
    // With the CRC flag, the 6 request bytes go out as 8, byte for byte what WithCrc builds.
    EXPECT_EQ(framing.SendRawBytes(request.data(), 6, true), 8);
    std::vector<uint8_t> seen(16);
    ASSERT_EQ(::read(mEnds[1], seen.data(), seen.size()), 8);
    seen.resize(8);
    EXPECT_EQ(seen, WithCrc(request));

    EXPECT_EQ(framing.SendRawBytes(request.data(), 6, false), 6);
    seen.assign(16, 0);
    ASSERT_EQ(::read(mEnds[1], seen.data(), seen.size()), 6);

    std::vector<uint8_t> large(256, 1);
    errno = 0;
    // 255 bytes plus a 2-byte CRC make 257, over the 256-byte limit. Without the CRC, 256 bytes go
    // out whole.
    EXPECT_EQ(framing.SendRawBytes(large.data(), 255, true), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(framing.SendRawBytes(large.data(), 256, false), 256);
}

TEST(KsRtuFraming, CrcIsLowByteFirst)
{
    // Report Slave ID request for slave 1: CRC 0xC02C on the line as 2C C0.
    const uint8_t request[] = {0x01, 0x11, 0xC0, 0x2C};
    EXPECT_TRUE(KsRtuFraming::CheckCrc(request, 4));
    const uint8_t swapped[] = {0x01, 0x11, 0x2C, 0xC0};
    EXPECT_FALSE(KsRtuFraming::CheckCrc(swapped, 4));
    // A single byte is too short to hold a CRC, so the check fails.
    EXPECT_FALSE(KsRtuFraming::CheckCrc(request, 1));
}

} // namespace
