/*
 * Simulates a carrier board that answers Modbus function 0x45 itself and passes every other
 * request to the tunnel personality. Answer routes 0x45 requests to Carrier. Carrier logs each
 * request and applies the exception fault, then reads or replaces mDescription according to the
 * sub-function. Read answers come from the static builders and are then trimmed by the shortening
 * fault, while writes return their short confirmation directly. The Append and Parse record codecs
 * mirror each other byte for byte, little-endian, and all description and fault state sits under
 * mCarrierMutex.
 */
#include "SimModbusCarrierPersonality.h"

#include "connection/KsChecksums.h"

#include <algorithm>

namespace KestroSim {

namespace {

// Serial record: 1 + 4 + six single bytes + 2 = 13 bytes. CAN record: 1 + 4 + 1 + 4 + 4 + 1 + 2 +
// 2 + 2 = 21 bytes.
constexpr size_t SERIAL_RECORD = 13;
constexpr size_t CAN_RECORD = 21;
constexpr size_t TEXT_FIELD = 32;

void Put16(std::vector<uint8_t>& aOut, uint32_t aValue)
{
    aOut.push_back(static_cast<uint8_t>(aValue));
    aOut.push_back(static_cast<uint8_t>(aValue >> 8));
}

void Put32(std::vector<uint8_t>& aOut, uint32_t aValue)
{
    Put16(aOut, aValue & 0xFFFF);
    Put16(aOut, aValue >> 16);
}

// Little-endian reads, the inverse of Put16 and Put32; Get32 takes the low word first.
uint16_t Get16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t Get32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(Get16(aBytes)) | (static_cast<uint32_t>(Get16(aBytes + 2)) << 16);
}

void PutText(std::vector<uint8_t>& aOut, const std::string& aText)
{
    for (size_t i = 0; i < TEXT_FIELD; ++i) {
        aOut.push_back(i < aText.size() ? static_cast<uint8_t>(aText[i]) : 0);
    }
}

} // namespace

SimModbusCarrierPersonality::SimModbusCarrierPersonality()
    : SimModbusCarrierPersonality(Description{})
{
}

SimModbusCarrierPersonality::SimModbusCarrierPersonality(Description aDescription,
                                                         std::shared_ptr<SimRegisterDevice> aDevice)
    : SimModbusTunnelPersonality(std::move(aDevice))
    , mDescription(std::move(aDescription))
{
}

SimModbusCarrierPersonality::~SimModbusCarrierPersonality() = default;

SimModbusCarrierPersonality::Description SimModbusCarrierPersonality::GetDescription() const
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    return mDescription;
}

void SimModbusCarrierPersonality::SetDescription(const Description& aDescription)
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    mDescription = aDescription;
}

void SimModbusCarrierPersonality::SetExtraPortCount(uint8_t aExtra)
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    mExtraPorts = aExtra;
}

void SimModbusCarrierPersonality::SetShortenAnswers(size_t aBytes)
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    mShorten = aBytes;
}

void SimModbusCarrierPersonality::SetExceptionCode(uint8_t aCode)
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    mExceptionCode = aCode;
}

void SimModbusCarrierPersonality::SetWrongWriteConfirmation(bool aWrong)
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    mWrongConfirmation = aWrong;
}

std::vector<std::vector<uint8_t>> SimModbusCarrierPersonality::GetCarrierRequests() const
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    return mCarrierRequests;
}

std::optional<std::vector<uint8_t>> SimModbusCarrierPersonality::Answer(const std::vector<uint8_t>& aRequest)
{
    if (aRequest.size() >= 2 && aRequest[1] == FC_CARRIER) {
        return Carrier(aRequest);
    }
    return SimModbusTunnelPersonality::Answer(aRequest);
}

std::vector<uint8_t> SimModbusCarrierPersonality::Carrier(const std::vector<uint8_t>& aRequest)
{
    std::lock_guard<std::mutex> lock(mCarrierMutex);
    // The request is logged before any check, so faulted and malformed requests also appear in
    // GetCarrierRequests.
    mCarrierRequests.push_back(aRequest);
    // The exception fault takes precedence over every sub-function, writes included.
    if (mExceptionCode != 0) {
        return ExceptionAnswer(aRequest, mExceptionCode);
    }
    if (aRequest.size() < 3) {
        return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
    }
    const uint8_t address = aRequest[0];
    const uint8_t sub = aRequest[2];
    // The payload after the sub-function byte; the write sub-functions count records in it.
    const size_t data = aRequest.size() - 3;
    std::vector<uint8_t> answer;
    switch (sub) {
    case 0:
        answer = SerialPortsAnswer(address, mDescription);
        // The announced count grows by mExtraPorts (mod 256) while the records stay the same.
        // Example: 1 port with 2 extra announces 3 but carries only 13 bytes of records.
        answer[3] = static_cast<uint8_t>(answer[3] + mExtraPorts);
        break;
    case 2:
        answer = SoftwareAnswer(address, mDescription);
        break;
    case 3:
        answer = IdentityAnswer(address, mDescription);
        break;
    case 4:
        answer = CanPortsAnswer(address, mDescription);
        answer[3] = static_cast<uint8_t>(answer[3] + mExtraPorts);
        break;
    case 1:
    case 5: {
        const size_t size = sub == 1 ? SERIAL_RECORD : CAN_RECORD;
        // The payload must hold whole records; an empty payload passes and leaves no ports at all.
        if (data % size != 0) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        if (sub == 1) {
            // The whole list is replaced, not merged by logical port.
            mDescription.mSerialPorts.clear();
            for (size_t i = 0; i < data / size; ++i) {
                mDescription.mSerialPorts.push_back(ParseSerialPort(aRequest.data() + 3 + i * size));
            }
        } else {
            mDescription.mCanPorts.clear();
            for (size_t i = 0; i < data / size; ++i) {
                mDescription.mCanPorts.push_back(ParseCanPort(aRequest.data() + 3 + i * size));
            }
        }
        // The confirmation echoes the requested sub-function, unlike read answers, whose third
        // byte is 0. The early return keeps the shortening fault off write confirmations.
        answer = {address, FC_CARRIER, sub};
        if (mWrongConfirmation) {
            answer.push_back(0);
        }
        return answer;
    }
    case SUB_WRITE_IDENTITY: {
        // Taken only behind the CRC of the identity bytes held now.
        const std::vector<uint8_t> current = IdentityAnswer(address, mDescription);
        const uint16_t crc = KestroConnection::TxComputeCRC16Table(0xFFFF, current.data() + 3, current.size() - 3);
        // 70 = 2 CRC + 32 part number + 32 serial number + 4 options. This size check also keeps
        // the reads of offsets 3 to 72 below inside the request.
        if (data != IDENTITY_WRITE_DATA || aRequest[3] != static_cast<uint8_t>(crc) ||
            aRequest[4] != static_cast<uint8_t>(crc >> 8)) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        // Takes up to 32 bytes and stops at the first zero, undoing the padding that PutText adds.
        const auto text = [&aRequest](size_t aAt) {
            const auto begin = aRequest.begin() + static_cast<std::ptrdiff_t>(aAt);
            return std::string(begin, std::find(begin, begin + 32, uint8_t{0}));
        };
        mDescription.mPartNumber = text(5);
        mDescription.mSerialNumber = text(37);
        // Options are read little-endian, as Put32 writes them; the software part number and
        // version are left untouched.
        mDescription.mOptions = uint32_t{aRequest[69]} | (uint32_t{aRequest[70]} << 8) |
                                (uint32_t{aRequest[71]} << 16) | (uint32_t{aRequest[72]} << 24);
        return std::vector<uint8_t>{address, FC_CARRIER, sub};
    }
    default:
        return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
    }
    // At least address and function always remain. Example: the 71-byte identity answer shortened
    // by 10 gives 61 bytes, and shortened by 100 keeps only 2.
    answer.resize(answer.size() - std::min(mShorten, answer.size() - 2));
    return answer;
}

void SimModbusCarrierPersonality::AppendSerialPort(std::vector<uint8_t>& aOut, const SerialPort& aPort)
{
    aOut.push_back(aPort.mLogicalPort);
    Put32(aOut, aPort.mBaudRate);
    aOut.push_back(aPort.mDataBits);
    aOut.push_back(aPort.mParity);
    aOut.push_back(aPort.mStopBits);
    aOut.push_back(aPort.mFlowControl);
    aOut.push_back(aPort.mAddress);
    aOut.push_back(aPort.mMaximumEchoes);
    Put16(aOut, aPort.mResolution);
}

void SimModbusCarrierPersonality::AppendCanPort(std::vector<uint8_t>& aOut, const CanPort& aPort)
{
    aOut.push_back(aPort.mLogicalPort);
    Put32(aOut, aPort.mBaudRate);
    aOut.push_back(aPort.mFrameFormat);
    Put32(aOut, aPort.mBaseTxId);
    Put32(aOut, aPort.mBaseRxId);
    aOut.push_back(aPort.mMaximumEchoes);
    Put16(aOut, aPort.mResolution);
    Put16(aOut, aPort.mInterMessageDelay);
    Put16(aOut, aPort.mInterCycleDelay);
}

SimModbusCarrierPersonality::SerialPort SimModbusCarrierPersonality::ParseSerialPort(const uint8_t* aRecord)
{
    SerialPort port;
    port.mLogicalPort = aRecord[0];
    port.mBaudRate = Get32(aRecord + 1);
    port.mDataBits = aRecord[5];
    port.mParity = aRecord[6];
    port.mStopBits = aRecord[7];
    port.mFlowControl = aRecord[8];
    port.mAddress = aRecord[9];
    port.mMaximumEchoes = aRecord[10];
    port.mResolution = Get16(aRecord + 11);
    return port;
}

SimModbusCarrierPersonality::CanPort SimModbusCarrierPersonality::ParseCanPort(const uint8_t* aRecord)
{
    CanPort port;
    port.mLogicalPort = aRecord[0];
    port.mBaudRate = Get32(aRecord + 1);
    port.mFrameFormat = aRecord[5];
    port.mBaseTxId = Get32(aRecord + 6);
    port.mBaseRxId = Get32(aRecord + 10);
    port.mMaximumEchoes = aRecord[14];
    port.mResolution = Get16(aRecord + 15);
    port.mInterMessageDelay = Get16(aRecord + 17);
    port.mInterCycleDelay = Get16(aRecord + 19);
    return port;
}

// Five-byte header: address, 0x45, 0, port count, current port; the CAN answer below has no
// current-port byte.
std::vector<uint8_t> SimModbusCarrierPersonality::SerialPortsAnswer(uint8_t aAddress, const Description& aDescription)
{
    std::vector<uint8_t> answer{aAddress, FC_CARRIER, 0, static_cast<uint8_t>(aDescription.mSerialPorts.size()),
                                aDescription.mCurrentPort};
    for (const SerialPort& port : aDescription.mSerialPorts) {
        AppendSerialPort(answer, port);
    }
    return answer;
}

std::vector<uint8_t> SimModbusCarrierPersonality::CanPortsAnswer(uint8_t aAddress, const Description& aDescription)
{
    std::vector<uint8_t> answer{aAddress, FC_CARRIER, 0, static_cast<uint8_t>(aDescription.mCanPorts.size())};
    for (const CanPort& port : aDescription.mCanPorts) {
        AppendCanPort(answer, port);
    }
    return answer;
}

// 43 bytes in all: a 3-byte header, the 32-byte text and four version words.
std::vector<uint8_t> SimModbusCarrierPersonality::SoftwareAnswer(uint8_t aAddress, const Description& aDescription)
{
    std::vector<uint8_t> answer{aAddress, FC_CARRIER, 0};
    PutText(answer, aDescription.mSoftwarePartNumber);
    for (uint16_t word : aDescription.mVersion) {
        Put16(answer, word);
    }
    return answer;
}

// 71 bytes in all: part number at 3, serial number at 35 and options at 67.
std::vector<uint8_t> SimModbusCarrierPersonality::IdentityAnswer(uint8_t aAddress, const Description& aDescription)
{
    std::vector<uint8_t> answer{aAddress, FC_CARRIER, 0};
    PutText(answer, aDescription.mPartNumber);
    PutText(answer, aDescription.mSerialNumber);
    Put32(answer, aDescription.mOptions);
    return answer;
}

} // namespace KestroSim
