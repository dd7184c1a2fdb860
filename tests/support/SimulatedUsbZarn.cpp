#include "SimulatedUsbZarn.h"

#include "TavrixMessage.h"

#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <cstring>
#include <stdexcept>

namespace KestroTest {

using KestroCore::KsProperty;

namespace {

constexpr uint8_t COMMAND_IN = 0x81;
constexpr uint8_t DATA_IN = 0x82;

void PutText(std::vector<uint8_t>& aRecord, size_t aOffset, size_t aField, const std::string& aText)
{
    std::memcpy(aRecord.data() + aOffset, aText.data(), std::min(aText.size(), aField));
}

// The peer's values from the definition: each property's elements at their
// unit size, keyed by device id; request codes by category.
void LoadDefinition(SimulatedTavrixPeer& aPeer)
{
    KestroCore::KsPropertiesContainer definition;
    definition.LoadPropertiesFromJson(KESTRO_ZARN_DEFINITION, true);
    std::map<uint16_t, std::vector<uint16_t>> categories;
    for (const auto& [id, property] : definition) {
        const uint16_t deviceId = static_cast<uint16_t>(property->GetDeviceId());
        const uint32_t unit = property->UnitSize();
        const size_t stride = property->Stride();
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t count = property->Count();
        std::vector<uint8_t> values(count * unit);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(values.data() + i * unit, storage.data() + i * stride, unit);
        }
        aPeer.SetValue(deviceId, static_cast<uint32_t>(count), unit, values.data());
        switch (property->GetCategory()) {
        case KsProperty::CAT_CONSTANT:
            categories[0x7000].push_back(deviceId);
            break;
        case KsProperty::CAT_CALIBRATION:
            categories[0x7002].push_back(deviceId);
            break;
        case KsProperty::CAT_CONFIGURATION:
            categories[0x7006].push_back(deviceId);
            break;
        default:
            break;
        }
    }
    for (const auto& [code, ids] : categories) {
        aPeer.SetCategory(code, ids);
    }
    aPeer.SetCategory(0x0001, {0x80});
}

const SimulatedTavrixPeer::Element* Find(const std::map<uint16_t, SimulatedTavrixPeer::Element>& aValues,
                                         uint16_t aId)
{
    const auto found = aValues.find(aId);
    return found == aValues.end() ? nullptr : &found->second;
}

const SimulatedTavrixPeer::Element* FindIn(const SimulatedTavrixPeer::Request& aRequest, uint16_t aId)
{
    for (const auto& element : aRequest.mElements) {
        if (element.mId == aId) {
            return &element;
        }
    }
    return nullptr;
}

} // namespace

SimulatedUsbZarn::SimulatedUsbZarn(FakeUsbBus& aBus, uint8_t aBusNumber, uint8_t aDeviceAddress,
                                   const std::string& aSerialNumber, uint16_t aDeviceType)
    : mBus(aBus)
    , mDevice(aBus.AddDevice(VENDOR_ID, PRODUCT_ID, aBusNumber, aDeviceAddress))
{
    mPipe.Connect();
    mPeer = std::make_unique<SimulatedTavrixPeer>(mPipe, 2);
    LoadDefinition(*mPeer);
    mBus.SetIdentification(mDevice, MakeIdentification(aDeviceType, aSerialNumber, "SW-ZRN-17", "HW-ZRN-04"));

    mPeer->SetRequestHook(0x1003, [](const SimulatedTavrixPeer::Request& aRequest, const auto& aValues,
                                     TavrixMessage& aAnswer) {
        const auto* index = FindIn(aRequest, 0x1080);
        const auto* table = Find(aValues, 0x10AF);
        if (index != nullptr && !index->mData.empty() && table != nullptr && index->mData[0] < table->mData.size()) {
            aAnswer.Element(0x10AF, 1, 1, &table->mData[index->mData[0]]);
        }
    });
    mPeer->SetRequestHook(0x1005, [](const SimulatedTavrixPeer::Request& aRequest, const auto& aValues,
                                     TavrixMessage& aAnswer) {
        const auto* count = FindIn(aRequest, 0x1A0);
        const auto* perPoint = Find(aValues, 0x1005);
        if (count != nullptr && count->mData.size() >= 4 && perPoint != nullptr && perPoint->mData.size() >= 4) {
            const uint32_t range = TavrixMessage::Get32(count->mData.data()) * TavrixMessage::Get32(perPoint->mData.data());
            aAnswer.Values<uint32_t>(0x10AE, {range});
        }
    });
    mPeer->SetRequestHook(0x1006, [](const SimulatedTavrixPeer::Request&, const auto& aValues, TavrixMessage& aAnswer) {
        if (const auto* range = Find(aValues, 0x10AE)) {
            aAnswer.Element(range->mId, range->mCount, range->mSize, range->mData.data());
        }
    });
    const auto restart = [this](const SimulatedTavrixPeer::Request&, const auto&, TavrixMessage&) {
        mRestartPending = true;
    };
    mPeer->SetRequestHook(0x0005, restart);
    mPeer->SetRequestHook(0x7011, restart);

    mBus.SetOutHandler(mDevice, [this](uint8_t aEndpoint, const std::vector<uint8_t>& aBytes) { OnOut(aEndpoint, aBytes); });
}

SimulatedUsbZarn::~SimulatedUsbZarn()
{
    mBus.SetOutHandler(mDevice, nullptr);
}

void SimulatedUsbZarn::OnOut(uint8_t aEndpoint, const std::vector<uint8_t>& aBytes)
{
    if (aEndpoint != 0x01) {
        return;
    }
    mPipe.Send(aBytes.data(), aBytes.size());
    std::vector<uint8_t> answer(1u << 20);
    while (mPipe.PendingBytes() > 0) {
        const uint32_t size = mPipe.ReceivePacket(answer.data(), static_cast<uint32_t>(answer.size()));
        mBus.QueueIn(mDevice, COMMAND_IN, std::vector<uint8_t>(answer.begin(), answer.begin() + size));
    }
    if (mRestartPending) {
        mRestartPending = false;
        mBus.ReenumerateAfterAnswer(mDevice, COMMAND_IN, static_cast<uint8_t>(mBus.GetDeviceAddress(mDevice) + 1));
    }
}

int SimulatedUsbZarn::GetDeviceIndex() const
{
    return mDevice;
}

FakeUsbBus& SimulatedUsbZarn::GetBus() const
{
    return mBus;
}

SimulatedTavrixPeer& SimulatedUsbZarn::GetPeer()
{
    return *mPeer;
}

std::vector<SimulatedTavrixPeer::Request> SimulatedUsbZarn::GetRequests() const
{
    return mPeer->GetRequests();
}

std::vector<uint16_t> SimulatedUsbZarn::GetRequestCodes() const
{
    std::vector<uint16_t> codes;
    for (const auto& request : mPeer->GetRequests()) {
        codes.push_back(request.mCode);
    }
    return codes;
}

std::vector<uint8_t> SimulatedUsbZarn::MakeIdentification(uint16_t aDeviceType, const std::string& aSerialNumber,
                                                          const std::string& aSoftwarePart,
                                                          const std::string& aHardwarePart)
{
    std::vector<uint8_t> record(232, 0);
    record[16] = static_cast<uint8_t>(aDeviceType);
    record[17] = static_cast<uint8_t>(aDeviceType >> 8);
    record[18] = 0x34; // FPGA version 0x1234
    record[19] = 0x12;
    record[22] = 0x07; // firmware version 0x0207
    record[23] = 0x02;
    record[36] = 0xEF; // checksum 0xDEADBEEF
    record[37] = 0xBE;
    record[38] = 0xAD;
    record[39] = 0xDE;
    PutText(record, 40, 64, "Zarn USB");
    PutText(record, 104, 96, aSerialNumber);
    PutText(record, 200, 16, aSoftwarePart);
    PutText(record, 216, 16, aHardwarePart);
    return record;
}

void SimulatedUsbZarn::SetIdentification(const std::vector<uint8_t>& aRecord)
{
    mBus.SetIdentification(mDevice, aRecord);
}

void SimulatedUsbZarn::SetFirmwareElements(const std::vector<uint16_t>& aDeviceIds)
{
    std::vector<uint64_t> records;
    for (uint16_t id : aDeviceIds) {
        records.push_back(static_cast<uint64_t>(id) << 16);
    }
    mPeer->SetValue(0x80, static_cast<uint32_t>(records.size()), 8, records.data());
}

std::vector<uint8_t> SimulatedUsbZarn::EchoesMessage(const std::vector<Echo>& aEchoes)
{
    TavrixMessage message = TavrixMessage::Request(0x20, false);
    if (aEchoes.empty()) {
        return message.Bytes();
    }
    std::vector<int32_t> distances;
    std::vector<uint32_t> amplitudes;
    std::vector<uint32_t> bases;
    std::vector<uint16_t> channels;
    std::vector<uint32_t> flags;
    for (const Echo& echo : aEchoes) {
        distances.push_back(echo.mDistance);
        amplitudes.push_back(echo.mAmplitude);
        bases.push_back(echo.mBase);
        channels.push_back(echo.mChannel);
        flags.push_back(echo.mFlags);
    }
    message.Values(0x1084, distances).Values(0x1083, amplitudes).Values(0x1085, bases).Values(0x1087, channels)
        .Values(0x1088, flags);
    return message.Bytes();
}

std::vector<uint8_t> SimulatedUsbZarn::StatesMessage(uint32_t aTimestamp, float aTemperature)
{
    TavrixMessage message = TavrixMessage::Request(0x0002, false);
    message.Values<uint32_t>(0x1050, {aTimestamp});
    message.Values<int32_t>(0x1011, {static_cast<int32_t>(aTemperature * 100.0f)});
    message.Values<uint32_t>(0x1053, {0});
    return message.Bytes();
}

void SimulatedUsbZarn::PushEchoes(const std::vector<Echo>& aEchoes)
{
    PushRaw(EchoesMessage(aEchoes));
}

void SimulatedUsbZarn::PushStates(uint32_t aTimestamp, float aTemperature)
{
    PushRaw(StatesMessage(aTimestamp, aTemperature));
}

void SimulatedUsbZarn::PushRaw(const std::vector<uint8_t>& aMessage)
{
    mBus.QueueIn(mDevice, DATA_IN, aMessage);
}

} // namespace KestroTest
