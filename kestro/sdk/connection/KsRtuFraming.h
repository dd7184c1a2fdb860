#pragma once

#include <cstdint>

namespace KestroConnection {

// Modbus RTU framing on an open file descriptor (a serial port, or any
// stream such as a socket pair in tests): the receives whose frame length a
// generic Modbus library cannot work out (maker-specific answers, answers
// ended by silence, fixed-size raw frames) and a raw send.
//
// A frame is the slave address (the one-byte header), the function code, the
// function's data and the CRC-16/MODBUS of everything before it, low byte
// first on the line. No frame is longer than MAX_FRAME_LENGTH bytes, and no
// receive ever writes more than that into the caller's buffer, which must
// hold MAX_FRAME_LENGTH bytes.
//
// Time limits: the first wait of a receive is the response time-out; every
// later wait (between the parts of a frame and within a part) is the byte
// time-out. A byte time-out of 0 s 0 µs means "none": the previous limit
// stays for the later waits.
//
// Failures return -1 and set errno: ETIMEDOUT (a wait ran out), EBADMSG (the
// CRC does not hold), EMSGSIZE (the frame would pass MAX_FRAME_LENGTH),
// ECONNRESET (a read of 0 bytes or a hang-up), or the error of the failed
// system call. The bytes of a failed frame stay in the buffer but are no
// frame; the caller flushes the line before its next exchange.
//
// Not locked; one thread uses an instance at a time. The descriptor is not
// owned.
class KsRtuFraming
{
public:
    struct Timeout
    {
        uint32_t mSeconds = 0;
        uint32_t mMicroseconds = 0;
    };

    static constexpr int HEADER_LENGTH = 1;
    static constexpr int CHECKSUM_LENGTH = 2;
    static constexpr int MAX_FRAME_LENGTH = 256;
    // The largest read of ReceiveRawBytes.
    static constexpr int MAX_RAW_BYTES = MAX_FRAME_LENGTH - 1;

    // How the rule-based receive sizes a frame.
    enum Rule : int {
        // A request, as a slave receives it.
        RULE_INDICATION = 0,
        // An answer to a standard function.
        RULE_CONFIRMATION = 1,
        // Maker-specific answers of the register-protocol sensors (device
        // type 13): 0x41 is count n, 6n record bytes and 7 trailing bytes.
        RULE_CUSTOM_2 = 2,
        // Maker-specific answers of the Modbus detection sensors: 0x41 is
        // count n, 5n record bytes and 6 trailing bytes, 0x6A count n, 6n
        // record bytes and 6 trailing bytes.
        RULE_CUSTOM_3 = 3
    };

    KsRtuFraming(int aDescriptor, Timeout aResponseTimeout, Timeout aByteTimeout);

    // Receives one frame sized part by part: address and function code, the
    // meta part of the function, then the data part and the CRC. A function
    // code with bit 7 set (an exception answer) is complete after its
    // exception code and CRC under every rule. aDefaultDataLength sizes the
    // data part of functions the rule does not know. Returns the frame
    // length, CRC included.
    int ReceiveWithRule(uint8_t* aBuffer, int aRule, int aDefaultDataLength);
    // An answer of aExpectedLength bytes for a function outside the standard
    // set (address, function, one meta byte, data, CRC); standard answers and
    // exception answers keep their own size.
    int ReceiveSized(uint8_t* aBuffer, int aExpectedLength);
    // A maker-specific answer sized by RULE_CUSTOM_2 / RULE_CUSTOM_3.
    int ReceiveCustomRule2(uint8_t* aBuffer);
    int ReceiveCustomRule3(uint8_t* aBuffer);
    // A frame of any length that ends when the line falls silent for the
    // byte time-out. A line that keeps sending fails with EMSGSIZE once the
    // buffer is full.
    int ReceiveUntilSilence(uint8_t* aBuffer);
    // Waits up to the response time-out and reads whatever has arrived, at
    // most MAX_RAW_BYTES bytes, without looking at it. Returns 0 when
    // nothing arrived.
    int ReceiveRawBytes(uint8_t* aBuffer);
    // Writes the bytes as they are, followed by their CRC when aAppendCrc is
    // set. Returns the number of bytes written (CRC included). More than
    // MAX_FRAME_LENGTH bytes in all fail with EMSGSIZE, a negative count
    // with EINVAL; a line that takes no byte within the response time-out
    // fails with ETIMEDOUT.
    int SendRawBytes(const uint8_t* aData, int aLength, bool aAppendCrc);

    // True when the last two bytes are the CRC of the bytes before them
    // (low byte first). Frames shorter than the CRC never hold.
    static bool CheckCrc(const uint8_t* aFrame, int aLength);

    // Size of the part that follows the function code (rule, function), and
    // of the data part with its CRC once the meta part is in (aFrame holds
    // address, function and meta part).
    static int MetaLength(int aRule, uint8_t aFunction);
    static int DataLength(int aRule, const uint8_t* aFrame, int aMetaLength, int aDefaultDataLength);

private:
    // 0 when the descriptor is readable within aLimit, else -1 with errno.
    int WaitReadable(const Timeout& aLimit) const;
    // Reads at most aCount bytes; -1 with errno on failure (0 bytes:
    // ECONNRESET).
    int ReadSome(uint8_t* aBuffer, int aCount) const;
    // The limit of the next wait after one with aCurrent.
    Timeout NextLimit(const Timeout& aCurrent) const;
    int CompleteFrame(const uint8_t* aBuffer, int aLength) const;

    int mDescriptor;
    Timeout mResponseTimeout;
    Timeout mByteTimeout;
};

} // namespace KestroConnection
