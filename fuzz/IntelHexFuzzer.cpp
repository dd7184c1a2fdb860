// Fuzzes the Intel HEX buffer reader, the record parser and the byte swap.
// Every image the reader accepts also goes through the Belun ASIC patch
// writer against a connection that records what it is given: the header,
// the block addresses and the bytes sent must follow from the image, and an
// image without data or wider than 16 bits must be refused before anything
// is sent.
#include "connection/KsConnectionUniversal.h"
#include "connection/KsIntelHex.h"
#include "device/KsSensorBelun.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroDevice::KsSensorBelun;

struct Sent {
    uint32_t mAddress;
    std::vector<uint8_t> mBytes;
};

// Takes every write and read of the register protocol and keeps the writes.
class RecordingConnection : public KestroConnection::KsConnectionUniversal
{
public:
    RecordingConnection()
        : KsConnectionUniversal(nullptr, nullptr)
    {
        ResizeInternalBuffers(2048);
    }
    void Connect() override {}
    void Disconnect() override {}
    void OpenTransport() override {}
    void Read(uint8_t, uint32_t, const uint32_t& aSize, uint16_t, const uint16_t&) override
    {
        CheckDataSize(aSize);
        std::memset(GetReceiveBuffer(), 0, aSize);
    }
    void Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t, const uint16_t&, const uint16_t&,
               const uint16_t&) override
    {
        CheckDataSize(aSize);
        if (aOpcode == OP_WRITE) {
            mSent.push_back({aAddress, std::vector<uint8_t>(GetSendBuffer(), GetSendBuffer() + aSize)});
        }
    }
    uint8_t ReadStatus(uint16_t) override { return 0; }
    void Reset(uint8_t, uint8_t) override {}
    uint32_t GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData) override
    {
        aCommandData = GetSendBuffer();
        aAnswerData = GetReceiveBuffer();
        return 512;
    }
    uint32_t GetDataAreaSize() const override { return GetBufferSize(); }

    std::vector<Sent> mSent;

protected:
    const char* BufferTooSmallText() const override { return "Transfer buffer is too small."; }
};

void Check(bool aHolds)
{
    if (!aHolds) {
        std::abort();
    }
}

void CheckAsicPatch(const KestroConnection::TxIntelHexImage& aImage)
{
    auto* connection = new RecordingConnection();
    KsSensorBelun sensor(connection);
    const bool empty = aImage.mLowestAddress > aImage.mHighestAddress;
    const uint32_t length = uint32_t{aImage.mHighestAddress} - aImage.mLowestAddress + 1;
    try {
        sensor.WriteAsicPatch(aImage, nullptr);
    } catch (const std::logic_error&) {
        Check(empty || length > 0xFFFF);
        Check(connection->mSent.empty());
        return;
    }
    Check(!empty && length <= 0xFFFF);
    const std::vector<Sent>& sent = connection->mSent;
    const uint32_t blocks = (length + 511) / 512;
    Check(sent.size() == 1 + blocks);
    Check(sent[0].mAddress == KsSensorBelun::ASIC_HEADER_ADDRESS && sent[0].mBytes.size() == 4);
    Check((sent[0].mBytes[0] | (sent[0].mBytes[1] << 8)) == static_cast<int>(length));
    Check((sent[0].mBytes[2] | (sent[0].mBytes[3] << 8)) == aImage.mLowestAddress);
    for (uint32_t i = 0; i < blocks; ++i) {
        const Sent& block = sent[1 + i];
        Check(block.mAddress == KsSensorBelun::ASIC_DATA_ADDRESS + 512 * i && block.mBytes.size() == 512);
        for (uint32_t j = 0; j < 512; ++j) {
            const uint32_t address = aImage.mLowestAddress + 512 * i + j;
            Check(block.mBytes[j] == (address < 65536 ? aImage.mData[address] : 0));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize > INT_MAX) {
        return 0;
    }
    try {
        auto image = KestroConnection::TxReadIntelHexBuffer(aData, static_cast<int>(aSize));
        CheckAsicPatch(*image);
        KestroConnection::TxSwapIntelHexImageBytes(*image);
    } catch (const std::exception&) {
    }
    const std::string line(reinterpret_cast<const char*>(aData), aSize);
    KestroConnection::TxIntelHexRecord record;
    KestroConnection::TxParseIntelHexRecord(line.c_str(), record);
    return 0;
}
