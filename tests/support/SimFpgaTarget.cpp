/*
 * Simulates an SPI-programmed FPGA behind the request protocol: Answer parses a request with its
 * own pipe and parser, picks out the FPGA transaction, runs it through Transact and builds the
 * answer. Transact serializes every transaction on one mutex. TransactLocked applies the command
 * to the stored memory, the read address and the busy countdown, and the hook is then called
 * outside the lock. The setters shape later answers and choose a read-back byte to corrupt; the
 * getters copy state under the same lock.
 */
#include "SimFpgaTarget.h"

#include "TavrixMessage.h"

namespace KestroTest {

SimFpgaTarget::SimFpgaTarget(uint32_t aId, int aBusyPolls)
    : mId(aId)
    , mBusyPolls(aBusyPolls)
    , mParser(nullptr, &mParsePipe, PipeProtocol::Mode::Stream)
{
    // The parser is connected once here, so Answer only has to queue bytes and read them.
    mParser.Connect();
}

SimFpgaTarget::~SimFpgaTarget() = default;

std::vector<uint8_t> SimFpgaTarget::TransactLocked(const std::vector<uint8_t>& aOut)
{
    // The clocked-in bytes are as many as the clocked-out ones, and byte 0, the command slot,
    // stays 0; an empty output gives an empty answer.
    std::vector<uint8_t> in(aOut.size(), 0);
    if (aOut.empty()) {
        return in;
    }
    switch (aOut[0]) {
    case CMD_READ_ID:
        // Bytes 1 to 4 carry the id, most significant first: with id 0x0A1B2C3D, in[1] is 0x0A and
        // in[4] is 0x3D. A shorter transaction gets only the leading bytes.
        for (size_t i = 1; i < in.size() && i <= 4; ++i) {
            in[i] = static_cast<uint8_t>(mId >> (8 * (4 - i)));
        }
        break;
    case CMD_STATUS: {
        ++mStatusPolls;
        // Each poll uses up one busy count: after an erase with 3 busy polls, the first three
        // status transactions read busy and the fourth reads 0.
        const bool busy = mBusyLeft > 0;
        if (busy) {
            --mBusyLeft;
        }
        for (size_t i = 1; i < in.size(); ++i) {
            in[i] = busy ? STATUS_BUSY : 0;
        }
        break;
    }
    case CMD_ERASE:
        mMemory.clear();
        mReadAddress = 0;
        mBusyLeft = mBusyPolls;
        break;
    // Programming appends, so data written over several transactions after an erase lies back to
    // back.
    case CMD_PROGRAM: mMemory.insert(mMemory.end(), aOut.begin() + 1, aOut.end()); break;
    case CMD_RESET_ADDRESS: mReadAddress = 0; break;
    case CMD_READ:
        // The read address advances once per byte and keeps its value across transactions until an
        // erase or a reset-address command.
        for (size_t i = 1; i < in.size(); ++i, ++mReadAddress) {
            uint8_t byte = mReadAddress < mMemory.size() ? mMemory[mReadAddress] : 0xFF;
            // Corruption matches the absolute memory address, not the position within this
            // transaction.
            if (mCorruptIndex && *mCorruptIndex == mReadAddress) {
                byte = static_cast<uint8_t>(~byte);
            }
            in[i] = byte;
        }
        break;
    default: break;
    }
    ++mCount;
    if (mLogging) {
        mLog.push_back(Transaction{aOut, in});
    }
    return in;
}

std::vector<uint8_t> SimFpgaTarget::Transact(const std::vector<uint8_t>& aOut)
{
    std::function<void(const Transaction&)> hook;
    std::vector<uint8_t> in;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        in = TransactLocked(aOut);
        hook = mHook;
    }
    if (hook) {
        hook(Transaction{aOut, in});
    }
    return in;
}

std::vector<uint8_t> SimFpgaTarget::Answer(const std::vector<uint8_t>& aRequest)
{
    uint16_t code = 0;
    bool fpga = false;
    std::vector<uint8_t> out;
    bool hasData = false;
    std::optional<size_t> answerSize;
    bool withoutData = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mParsePipe.Queue(aRequest);
        mParser.ReadRequest();
        code = mParser.GetRequestCode();
        while (mParser.ReadElement()) {
            const uint8_t* data = mParser.GetElementData();
            const size_t bytes = static_cast<size_t>(mParser.GetElementCount()) * mParser.GetElementSize();
            // Element 0x20 with first byte 2 marks the request as an FPGA transaction; element 3
            // holds the bytes to clock out, and a later one replaces an earlier one.
            if (mParser.GetElementId() == 0x20 && bytes >= 1 && data[0] == 2) {
                fpga = true;
            } else if (mParser.GetElementId() == 3) {
                out.assign(data, data + bytes);
                hasData = true;
            }
        }
        // The answer options are copied before the lock is released, because Transact takes the
        // same lock again.
        answerSize = mAnswerDataSize;
        withoutData = mAnswerWithoutData;
    }
    TavrixMessage answer = TavrixMessage::Answer(code, 0, false);
    // Only request 7 that has both marks runs a transaction; any other request gets an answer with
    // status 0 and no element.
    if (code == 7 && fpga && hasData) {
        std::vector<uint8_t> in = Transact(out);
        if (answerSize) {
            // A set answer size cuts or pads with zeros: a 5-byte transaction with size 8 gets
            // three zero bytes added.
            in.resize(*answerSize, 0x00);
        }
        if (!withoutData) {
            answer.Element(3, static_cast<uint32_t>(in.size()), 1, in.data());
        }
    }
    return answer.Bytes();
}

void SimFpgaTarget::Serve(BytePipe& aPipe)
{
    // Each send into the pipe is answered at once by queueing the answer on the same pipe; the
    // lambda holds this and the pipe by reference.
    aPipe.SetPeer([this, &aPipe](const std::vector<uint8_t>& aSent) { aPipe.Queue(Answer(aSent)); });
}

void SimFpgaTarget::SetBusyPolls(int aPolls)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mBusyPolls = aPolls;
}

void SimFpgaTarget::CorruptReadBack(size_t aIndex)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCorruptIndex = aIndex;
}

void SimFpgaTarget::SetAnswerDataSize(std::optional<size_t> aSize)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswerDataSize = aSize;
}

void SimFpgaTarget::SetAnswerWithoutData(bool aWithout)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswerWithoutData = aWithout;
}

void SimFpgaTarget::SetTransactionHook(std::function<void(const Transaction&)> aHook)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mHook = std::move(aHook);
}

void SimFpgaTarget::SetLogging(bool aLogging)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLogging = aLogging;
}

std::vector<SimFpgaTarget::Transaction> SimFpgaTarget::GetLog() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLog;
}

size_t SimFpgaTarget::GetTransactionCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
}

std::vector<uint8_t> SimFpgaTarget::GetMemory() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMemory;
}

int SimFpgaTarget::GetStatusPolls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatusPolls;
}

} // namespace KestroTest
