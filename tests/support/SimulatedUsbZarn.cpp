/*
 * Simulates a Zarn sensor on a FakeUsbBus: OUT transfers on endpoint 1 go through a
 * SimulatedTavrixPeer, and its answers are queued as IN transfers. OnOut sends most requests into
 * the peer's pipe. Request code 0x0007 goes to OnTransfer instead, which parses it itself to run
 * the loader: a start clears the image, data blocks append to it, and an end checks size and
 * CRC-16, then re-enumerates the device. The constructor loads the definition's values and
 * installs request hooks that add elements to the peer's answers; device type 8 adds the Cirra
 * hooks. Three mutexes split the state into loader, Cirra and service (memory map and traces)
 * groups, each taken by the hooks and by the setters and getters of its group.
 */
#include "SimulatedUsbZarn.h"

#include "TavrixMessage.h"

#include "connection/KsChecksums.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KestroTest {

using KestroCore::KsProperty;

namespace {

// IN endpoint for answers to requests. OnOut, OnTransfer and ReenumerateAfterAnswer all queue on
// it.
constexpr uint8_t COMMAND_IN = 0x81;
// IN endpoint for unsolicited messages; PushRaw and everything built on it queue here.
constexpr uint8_t DATA_IN = 0x82;

// Copies at most aField bytes of aText at aOffset. Shorter text leaves the rest of the field as it
// was (zero in a fresh record). Text of exactly aField bytes or longer fills the field with no
// terminating zero.
void PutText(std::vector<uint8_t>& aRecord, size_t aOffset, size_t aField, const std::string& aText)
{
    std::memcpy(aRecord.data() + aOffset, aText.data(), std::min(aText.size(), aField));
}

// The peer's values from the definition: each property's elements at their
// unit size, keyed by device id; request codes by category.
void LoadDefinition(SimulatedTavrixPeer& aPeer)
{
    // The second argument's meaning is set by KsPropertiesContainer, not here; the definition is
    // the only source of the peer's initial values.
    KestroCore::KsPropertiesContainer definition;
    definition.LoadPropertiesFromJson(KESTRO_ZARN_DEFINITION, true);
    std::map<uint16_t, std::vector<uint16_t>> categories;
    for (const auto& [id, property] : definition) {
        const uint16_t deviceId = static_cast<uint16_t>(property->GetDeviceId());
        const uint32_t unit = property->UnitSize();
        const size_t stride = property->Stride();
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t count = property->Count();
        // Packs each element down to its unit size. Example: unit 2, stride 4, count 3 gives 6
        // bytes, taken from storage offsets 0, 4 and 8.
        std::vector<uint8_t> values(count * unit);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(values.data() + i * unit, storage.data() + i * stride, unit);
        }
        aPeer.SetValue(deviceId, static_cast<uint32_t>(count), unit, values.data());
        // Properties of any other category still get their value stored, but no request code lists
        // them.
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
    // Ids are gathered per code during the loop and registered afterwards, so each code gets its
    // full list in a single SetCategory call.
    for (const auto& [code, ids] : categories) {
        aPeer.SetCategory(code, ids);
    }
    // Request 1 answers element 0x80 only; SetFirmwareElements replaces that value later.
    aPeer.SetCategory(0x0001, {0x80});
}

// Looks up a value the peer holds. The returned pointer points into the map, so it is only usable
// while the peer's lock is held, which is the case inside hooks.
const SimulatedTavrixPeer::Element* Find(const std::map<uint16_t, SimulatedTavrixPeer::Element>& aValues,
                                         uint16_t aId)
{
    const auto found = aValues.find(aId);
    return found == aValues.end() ? nullptr : &found->second;
}

// Returns the first element with that id; later duplicates in the same request are ignored by
// every caller.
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
    // Both pipes are connected before the peer is built on mPipe, and before any transfer can
    // reach the loader parser.
    mPipe.Connect();
    mLoaderParser.Connect();
    // Protocol version 2 is below 3, so the peer's elements carry V1 headers.
    mPeer = std::make_unique<SimulatedTavrixPeer>(mPipe, 2);
    LoadDefinition(*mPeer);
    mIdentification = MakeIdentification(aDeviceType, aSerialNumber, "SW-ZRN-17", "HW-ZRN-04");
    // The record is kept in mIdentification as well as on the bus, because an accepted firmware
    // image rewrites its version bytes.
    mBus.SetIdentification(mDevice, mIdentification);

    // The first byte of request element 0x1080 is a byte offset into table 0x10AF. Example: index
    // 3 with an 8-byte table answers one 1-byte element holding table[3]. A missing index, an
    // empty index, a missing table or an out-of-range offset adds nothing.
    mPeer->SetRequestHook(0x1003, [](const SimulatedTavrixPeer::Request& aRequest, const auto& aValues,
                                     TavrixMessage& aAnswer) {
        const auto* index = FindIn(aRequest, 0x1080);
        const auto* table = Find(aValues, 0x10AF);
        if (index != nullptr && !index->mData.empty() && table != nullptr && index->mData[0] < table->mData.size()) {
            aAnswer.Element(0x10AF, 1, 1, &table->mData[index->mData[0]]);
        }
    });
    // Multiplies the first 32-bit word of request element 0x1A0 by the stored 0x1005 value.
    // Example: 200 points times 50 gives 10000 in element 0x10AE. The product is only written to
    // the answer, never stored.
    mPeer->SetRequestHook(0x1005, [](const SimulatedTavrixPeer::Request& aRequest, const auto& aValues,
                                     TavrixMessage& aAnswer) {
        const auto* count = FindIn(aRequest, 0x1A0);
        const auto* perPoint = Find(aValues, 0x1005);
        if (count != nullptr && count->mData.size() >= 4 && perPoint != nullptr && perPoint->mData.size() >= 4) {
            const uint32_t range = TavrixMessage::Get32(count->mData.data()) * TavrixMessage::Get32(perPoint->mData.data());
            aAnswer.Values<uint32_t>(0x10AE, {range});
        }
    });
    // Answers the stored 0x10AE value, so a result computed by 0x1005 does not show up here unless
    // it was also stored.
    mPeer->SetRequestHook(0x1006, [](const SimulatedTavrixPeer::Request&, const auto& aValues, TavrixMessage& aAnswer) {
        if (const auto* range = Find(aValues, 0x10AE)) {
            aAnswer.Element(range->mId, range->mCount, range->mSize, range->mData.data());
        }
    });
    // Hooks run while the peer holds its lock, so this one only sets a flag; OnOut acts on it
    // after the answer has been queued.
    const auto restart = [this](const SimulatedTavrixPeer::Request&, const auto&, TavrixMessage&) {
        mRestartPending = true;
    };
    mPeer->SetRequestHook(0x0005, restart);
    mPeer->SetRequestHook(0x7011, restart);

    // Service hooks are installed for every device type, the Cirra hooks only for type 8.
    InstallService();
    if (aDeviceType == 8) {
        InstallCirra();
    }
    // Registered last, so no OUT transfer can reach OnOut before the peer and every hook are in
    // place.
    mBus.SetOutHandler(mDevice, [this](uint8_t aEndpoint, const std::vector<uint8_t>& aBytes) { OnOut(aEndpoint, aBytes); });
}

SimulatedUsbZarn::~SimulatedUsbZarn()
{
    // Removes the handler first, so the bus stops calling OnOut while members are being destroyed.
    mBus.SetOutHandler(mDevice, nullptr);
}

void SimulatedUsbZarn::OnOut(uint8_t aEndpoint, const std::vector<uint8_t>& aBytes)
{
    // Only endpoint 1 carries requests; OUT transfers to any other endpoint are dropped.
    if (aEndpoint != 0x01) {
        return;
    }
    // Bytes 2-3 hold the request code. Loader requests never reach the peer, so they are missing
    // from GetRequests.
    if (aBytes.size() >= 4 && TavrixMessage::Get16(aBytes.data() + 2) == 0x0007) {
        OnTransfer(aBytes);
        return;
    }
    // The peer answers synchronously inside Send, so every answer, and any restart flag set by a
    // hook, is ready once Send returns.
    mPipe.Send(aBytes.data(), aBytes.size());
    // Each received packet is copied into its own IN transfer; the 1 MiB buffer bounds the size of
    // a single answer packet.
    std::vector<uint8_t> answer(1u << 20);
    while (mPipe.PendingBytes() > 0) {
        const uint32_t size = mPipe.ReceivePacket(answer.data(), static_cast<uint32_t>(answer.size()));
        mBus.QueueIn(mDevice, COMMAND_IN, std::vector<uint8_t>(answer.begin(), answer.begin() + size));
    }
    // Re-enumeration is queued after the answers, so the client reads the answer before the device
    // moves to the next address.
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
    // Includes every request the peer has parsed, in arrival order, duplicates included.
    for (const auto& request : mPeer->GetRequests()) {
        codes.push_back(request.mCode);
    }
    return codes;
}

std::vector<uint8_t> SimulatedUsbZarn::MakeIdentification(uint16_t aDeviceType, const std::string& aSerialNumber,
                                                          const std::string& aSoftwarePart,
                                                          const std::string& aHardwarePart)
{
    // A 232-byte record, zero everywhere except the fields written below; multi-byte numbers are
    // little-endian.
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
    // "Zarn USB" fills 8 of its 64 bytes; the other 56 stay zero.
    PutText(record, 40, 64, "Zarn USB");
    PutText(record, 104, 96, aSerialNumber);
    PutText(record, 200, 16, aSoftwarePart);
    PutText(record, 216, 16, aHardwarePart);
    return record;
}

void SimulatedUsbZarn::SetIdentification(const std::vector<uint8_t>& aRecord)
{
    {
        // Taken because an end request reads and rewrites mIdentification under the same mutex;
        // the bus itself is updated outside the lock.
        std::lock_guard<std::mutex> lock(mLoaderMutex);
        mIdentification = aRecord;
    }
    mBus.SetIdentification(mDevice, aRecord);
}

// ---- Loader ---------------------------------------------------------------------

void SimulatedUsbZarn::OnTransfer(const std::vector<uint8_t>& aBytes)
{
    SimulatedTavrixPeer::Request request;
    {
        // One lock covers queueing and parsing, since the loader pipe and its parser are shared
        // state.
        std::lock_guard<std::mutex> lock(mLoaderMutex);
        mLoaderPipe.Queue(aBytes);
        mLoaderParser.ReadRequest();
        request.mCode = mLoaderParser.GetRequestCode();
        // The version is the record's first 16-bit word, read straight from the raw bytes rather
        // than from the parser.
        request.mVersion = TavrixMessage::Get16(aBytes.data());
        while (mLoaderParser.ReadElement()) {
            SimulatedTavrixPeer::Element element;
            element.mId = mLoaderParser.GetElementId();
            element.mCount = mLoaderParser.GetElementCount();
            element.mSize = mLoaderParser.GetElementSize();
            const uint8_t* data = mLoaderParser.GetElementData();
            // Copies count times size bytes. Example: 4 elements of 2 bytes copy 8 bytes.
            element.mData.assign(data, data + static_cast<size_t>(element.mCount) * element.mSize);
            request.mElements.push_back(std::move(element));
        }
        // Every loader request is recorded before it is acted on, including target 2 requests and
        // ones that get no answer.
        mTransferRequests.push_back(request);
    }
    const SimulatedTavrixPeer::Element* target = FindIn(request, 0x0020);
    const SimulatedTavrixPeer::Element* start = FindIn(request, 0x01A7);
    const SimulatedTavrixPeer::Element* end = FindIn(request, 0x01A8);
    const SimulatedTavrixPeer::Element* data = FindIn(request, 0x0003);
    // A missing or empty target element counts as target 0 and follows the same path as targets 1
    // and 3.
    const uint8_t targetByte = target != nullptr && !target->mData.empty() ? target->mData[0] : 0;
    const auto answer = [this](const TavrixMessage& aMessage) { mBus.QueueIn(mDevice, COMMAND_IN, aMessage.Bytes()); };

    if (targetByte == 2) {
        // Only a target 2 request with data and neither start nor end is an FPGA transaction;
        // SimFpgaTarget builds its answer from the raw bytes.
        if (start == nullptr && end == nullptr && data != nullptr) {
            mBus.QueueIn(mDevice, COMMAND_IN, mFpga.Answer(aBytes));
        } else {
            answer(TavrixMessage::Answer(0x0007, 0, false));
        }
        return;
    }
    if (start != nullptr) {
        TavrixMessage message = TavrixMessage::Answer(0x0007, 0, false);
        {
            std::lock_guard<std::mutex> lock(mLoaderMutex);
            // Every start discards the blocks of any earlier transfer, finished or not.
            mImage.clear();
            const SimulatedTavrixPeer::Element* crc = FindIn(request, 0x0002);
            const SimulatedTavrixPeer::Element* size = FindIn(request, 0x01A9);
            // A missing or too short CRC or size element leaves the expected value at 0.
            mExpectedCrc = crc != nullptr && crc->mData.size() >= 2 ? TavrixMessage::Get16(crc->mData.data()) : 0;
            mExpectedSize = size != nullptr && size->mData.size() >= 4 ? TavrixMessage::Get32(size->mData.data()) : 0;
            // With nullopt the start answer carries no 0x01AA element; with a value, even 0, it
            // carries that value.
            if (mBlockLength) {
                message.Values<uint32_t>(0x01AA, {*mBlockLength});
            }
        }
        answer(message);
        return;
    }
    if (end != nullptr) {
        // The loader restarts into the new firmware without answering.
        std::vector<uint8_t> record;
        {
            std::lock_guard<std::mutex> lock(mLoaderMutex);
            // Counts every end request, whether or not the image is accepted.
            ++mUpdates;
            // Both the byte count and the CRC-16 over the collected bytes have to match what the
            // start announced.
            mAccepted = mImage.size() == mExpectedSize &&
                        KestroConnection::TxComputeCRC16(mImage.data(), mImage.size()) == mExpectedCrc;
            if (mAccepted && mIdentification.size() >= 24) {
                const uint16_t current = TavrixMessage::Get16(mIdentification.data() + 22);
                // Without SetVersionAfterUpdate the version goes up by one: 0x0207 becomes 0x0208.
                const uint16_t next = mVersionAfterUpdate.value_or(static_cast<uint16_t>(current + 1));
                mIdentification[22] = static_cast<uint8_t>(next);
                mIdentification[23] = static_cast<uint8_t>(next >> 8);
            }
            record = mIdentification;
        }
        mBus.SetIdentification(mDevice, record);
        // Comes back at the current address plus one; the uint8_t cast keeps the address to 8
        // bits.
        mBus.Reenumerate(mDevice, static_cast<uint8_t>(mBus.GetDeviceAddress(mDevice) + 1));
        return;
    }
    // A request with none of start, end or data still gets the plain answer.
    if (data != nullptr) {
        std::lock_guard<std::mutex> lock(mLoaderMutex);
        mImage.insert(mImage.end(), data->mData.begin(), data->mData.end());
    }
    answer(TavrixMessage::Answer(0x0007, 0, false));
}

void SimulatedUsbZarn::SetLoaderBlockLength(std::optional<uint32_t> aLength)
{
    std::lock_guard<std::mutex> lock(mLoaderMutex);
    // Only starts that arrive after this call see the new length.
    mBlockLength = aLength;
}

void SimulatedUsbZarn::SetVersionAfterUpdate(uint16_t aVersion)
{
    std::lock_guard<std::mutex> lock(mLoaderMutex);
    // Once set, this version is used for every later accepted image.
    mVersionAfterUpdate = aVersion;
}

std::vector<SimulatedTavrixPeer::Request> SimulatedUsbZarn::GetTransferRequests() const
{
    std::lock_guard<std::mutex> lock(mLoaderMutex);
    return mTransferRequests;
}

std::vector<uint8_t> SimulatedUsbZarn::GetLoadedImage() const
{
    std::lock_guard<std::mutex> lock(mLoaderMutex);
    // Returns a copy. The image is cleared at a start but not at an end, so after an end this is
    // the image that was checked.
    return mImage;
}

bool SimulatedUsbZarn::WasImageAccepted() const
{
    std::lock_guard<std::mutex> lock(mLoaderMutex);
    // Stays false until the first end request, then reflects the most recent one.
    return mAccepted;
}

int SimulatedUsbZarn::GetUpdateCount() const
{
    std::lock_guard<std::mutex> lock(mLoaderMutex);
    return mUpdates;
}

SimFpgaTarget& SimulatedUsbZarn::GetFpga()
{
    return mFpga;
}

// ---- Cirra ------------------------------------------------------------------------

void SimulatedUsbZarn::InstallCirra()
{
    // The zone configuration, per zone where the sensor keeps one value per zone.
    mPeer->SetValues<uint16_t>(0x8000, {5});
    // Zone values hold four entries where the sensor keeps one value per zone, one otherwise.
    mPeer->SetValues<uint16_t>(0x8001, {10});
    mPeer->SetValues<uint8_t>(0x8002, {0x01});
    mPeer->SetValues<uint8_t>(0x8003, {0x00});
    mPeer->SetValues<int32_t>(0x8004, {500, 600, 700, 800});
    mPeer->SetValues<int32_t>(0x8005, {100, 150, 200, 250});
    mPeer->SetValues<uint16_t>(0x8006, {0xFFFF, 0x00FF, 0xFF00, 0x0F0F});
    mPeer->SetValues<uint8_t>(0x8007, {3, 5, 3, 5});
    mPeer->SetValues<uint8_t>(0x8008, {0x0F});
    mPeer->SetValues<int32_t>(0x8010, {50});
    mPeer->SetValues<uint8_t>(0x800E, {0, 1, 2, 0});
    mPeer->SetValues<uint8_t>(0x8011, {50});
    mPeer->SetValues<uint8_t>(0x8012, {80});
    mPeer->SetValues<uint8_t>(0x8013, {0});
    // The rate list answered to 0x0002 until a 0x1001 request or SetRateList replaces it.
    mRates = {10000, 2500, 1250};
    mRateFunction = [](uint32_t aAccumulation, uint32_t aOversampling, uint32_t aBasePoints) {
        // Division binds before the shift. Example: 100 base points, accumulation 1 and
        // oversampling 1 give 32000 >> 2 = 8000, so {8000, 4000, 2000}. Zero base points counts as
        // 1, and the shift is capped at 20.
        const uint32_t top = 3200000u / std::max<uint32_t>(aBasePoints, 1) >> std::min<uint32_t>(aAccumulation + aOversampling, 20);
        return std::vector<uint32_t>{top, top / 2, top / 4};
    };

    // Static, so shared by every instance; it fixes the order in which zone values are appended.
    static const std::vector<uint16_t> sZoneIds = {0x8000, 0x8001, 0x8002, 0x8003, 0x8004, 0x8005, 0x8006,
                                                   0x8007, 0x8008, 0x8010, 0x800E, 0x8011, 0x8012, 0x8013};
    // Runs after the default handling of the configuration request and appends each zone value the
    // peer holds, in list order. Ids with no value are skipped.
    mPeer->SetRequestHook(0x7006, [](const SimulatedTavrixPeer::Request&, const auto& aValues, TavrixMessage& aAnswer) {
        for (uint16_t id : sZoneIds) {
            if (const auto* value = Find(aValues, id)) {
                aAnswer.Element(value->mId, value->mCount, value->mSize, value->mData.data());
            }
        }
    });
    mPeer->SetRequestHook(0x0002, [this](const SimulatedTavrixPeer::Request& aRequest, const auto&,
                                         TavrixMessage& aAnswer) {
        const auto* list = FindIn(aRequest, 0x70);
        // Element 0x70 has to hold 16-bit ids; any other element size makes the hook add nothing.
        if (list == nullptr || list->mSize != 2) {
            return;
        }
        std::lock_guard<std::mutex> lock(mCirraMutex);
        for (uint32_t i = 0; i < list->mCount; ++i) {
            const uint16_t id = TavrixMessage::Get16(list->mData.data() + 2 * i);
            if (id == 0x10AD) {
                aAnswer.Values(0x10AD, mRates);
            } else if (id == 0x10AC) {
                aAnswer.Values<uint32_t>(0x10AC, {mTargetRate});
            } else if (id == 0x8009) {
                // One status byte per zone. A zone without a script reports 0, a scripted zone its
                // front entry; the last entry is never popped, so it repeats on every later poll.
                std::vector<uint8_t> statuses(mZoneCount, 0);
                for (size_t zone = 0; zone < mZoneCount; ++zone) {
                    auto& script = mTeachScripts[static_cast<uint8_t>(zone)];
                    if (!script.empty()) {
                        statuses[zone] = script.front();
                        if (script.size() > 1) {
                            script.pop_front();
                        }
                    }
                }
                aAnswer.Values(0x8009, statuses);
            }
        }
    });
    mPeer->SetRequestHook(0x1001, [this](const SimulatedTavrixPeer::Request& aRequest, const auto&,
                                         TavrixMessage& aAnswer) {
        const auto value = [&aRequest](uint16_t aId) -> uint32_t {
            const auto* element = FindIn(aRequest, aId);
            return element != nullptr && element->mData.size() >= 4 ? TavrixMessage::Get32(element->mData.data()) : 0;
        };
        std::lock_guard<std::mutex> lock(mCirraMutex);
        // The settings come from elements 0x1A1, 0x1A2 and 0x1A0 of the request, each read as one
        // 32-bit word, or 0 when missing or shorter than 4 bytes. The result is stored, so later
        // 0x0002 polls answer it too.
        mRates = mRateFunction(value(0x1A1), value(0x1A2), value(0x1A0));
        aAnswer.Values(0x10AD, mRates);
    });
    mPeer->SetRequestHook(0x1000, [this](const SimulatedTavrixPeer::Request& aRequest, const auto&,
                                         TavrixMessage& aAnswer) {
        const auto* rate = FindIn(aRequest, 0x10AC);
        std::lock_guard<std::mutex> lock(mCirraMutex);
        // A missing or short 0x10AC leaves the rate unchanged, but the current rate is still
        // answered.
        if (rate != nullptr && rate->mData.size() >= 4) {
            mTargetRate = TavrixMessage::Get32(rate->mData.data());
        }
        aAnswer.Values<uint32_t>(0x10AC, {mTargetRate});
    });
}

void SimulatedUsbZarn::SetRateList(const std::vector<uint32_t>& aRaw)
{
    std::lock_guard<std::mutex> lock(mCirraMutex);
    // The hooks read mRates under the same mutex.
    mRates = aRaw;
}

void SimulatedUsbZarn::SetRateFunction(RateFunction aFunction)
{
    std::lock_guard<std::mutex> lock(mCirraMutex);
    mRateFunction = std::move(aFunction);
}

void SimulatedUsbZarn::ScriptTeachStatus(uint8_t aZone, const std::vector<uint8_t>& aStatuses)
{
    std::lock_guard<std::mutex> lock(mCirraMutex);
    // Replaces any earlier script of that zone. An empty list makes the zone report 0.
    mTeachScripts[aZone] = std::deque<uint8_t>(aStatuses.begin(), aStatuses.end());
}

void SimulatedUsbZarn::SetZoneCount(size_t aCount)
{
    std::lock_guard<std::mutex> lock(mCirraMutex);
    // Zones at or above this count are neither reported nor popped.
    mZoneCount = aCount;
}

uint32_t SimulatedUsbZarn::GetTargetRefreshRate() const
{
    std::lock_guard<std::mutex> lock(mCirraMutex);
    return mTargetRate;
}

void SimulatedUsbZarn::SetFirmwareElements(const std::vector<uint16_t>& aDeviceIds)
{
    std::vector<uint64_t> records;
    for (uint16_t id : aDeviceIds) {
        // Each id lands in bits 16-31 of an 8-byte record: 0x1234 becomes 0x12340000.
        records.push_back(static_cast<uint64_t>(id) << 16);
    }
    mPeer->SetValue(0x80, static_cast<uint32_t>(records.size()), 8, records.data());
}

std::vector<uint8_t> SimulatedUsbZarn::EchoesMessage(const std::vector<Echo>& aEchoes)
{
    TavrixMessage message = TavrixMessage::Request(0x20, false);
    // No echoes gives a message without elements, not empty elements.
    if (aEchoes.empty()) {
        return message.Bytes();
    }
    std::vector<int32_t> distances;
    std::vector<uint32_t> amplitudes;
    std::vector<uint32_t> bases;
    std::vector<uint16_t> channels;
    std::vector<uint32_t> flags;
    // Five parallel elements: entry i of each one belongs to echo i.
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
    // Truncated toward zero after scaling by 100: 21.5 becomes 2150.
    message.Values<int32_t>(0x1011, {static_cast<int32_t>(aTemperature * 100.0f)});
    // Element 0x1053 is always 0.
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

// ---- Service requests and traces ---------------------------------------------------

void SimulatedUsbZarn::InstallService()
{
    mPeer->SetRequestHook(0x700E, [this](const SimulatedTavrixPeer::Request& aRequest, const auto&,
                                         TavrixMessage& aAnswer) {
        // The descriptor holds a 64-bit address in host byte order in bytes 0-7, a 32-bit size in
        // bytes 8-11 and the memory type in byte 12; it needs at least 16 bytes.
        const auto* descriptor = FindIn(aRequest, 0x1035);
        if (descriptor == nullptr || descriptor->mData.size() < 16) {
            return;
        }
        uint64_t address = 0;
        std::memcpy(&address, descriptor->mData.data(), 8);
        const uint32_t size = TavrixMessage::Get32(descriptor->mData.data() + 8);
        const uint8_t type = descriptor->mData[12];
        std::lock_guard<std::mutex> lock(mServiceMutex);
        MemoryAnswer shape = MemoryAnswer::Normal;
        // A scripted shape is used up only by a request with a valid descriptor; without a script
        // the answer is Normal.
        if (!mMemoryAnswers.empty()) {
            shape = mMemoryAnswers.front();
            mMemoryAnswers.pop_front();
        }
        // Unwritten bytes read 0xFF. Example: size 4 at 0x100 with only 0x101 holding 0xAA gives
        // FF AA FF FF.
        std::vector<uint8_t> bytes(size, 0xFF);
        for (uint32_t i = 0; i < size; ++i) {
            const auto found = mMemory.find({type, address + i});
            if (found != mMemory.end()) {
                bytes[i] = found->second;
            }
        }
        switch (shape) {
        case MemoryAnswer::Missing:
            // Missing adds no element; the answer from the default handling is still sent.
            return;
        case MemoryAnswer::Short:
            if (!bytes.empty()) {
                bytes.pop_back();
            }
            break;
        case MemoryAnswer::Decoy: {
            const std::vector<uint8_t> decoy(size, 0xEE);
            aAnswer.Element(3, 1, size, decoy.data());
            break;
        }
        case MemoryAnswer::Normal:
            break;
        }
        aAnswer.Element(3, 1, static_cast<uint32_t>(bytes.size()), bytes.data());
    });
    mPeer->SetRequestHook(0x700F, [this](const SimulatedTavrixPeer::Request& aRequest, const auto&, TavrixMessage&) {
        const auto* descriptor = FindIn(aRequest, 0x1035);
        const auto* data = FindIn(aRequest, 0x0003);
        if (descriptor == nullptr || descriptor->mData.size() < 16 || data == nullptr) {
            return;
        }
        uint64_t address = 0;
        std::memcpy(&address, descriptor->mData.data(), 8);
        const uint8_t type = descriptor->mData[12];
        std::lock_guard<std::mutex> lock(mServiceMutex);
        // Writes as many bytes as the data element holds; the descriptor's size field is not read.
        for (size_t i = 0; i < data->mData.size(); ++i) {
            mMemory[{type, address + i}] = data->mData[i];
        }
        // Counts requests, not bytes; SetMemory does not change the count.
        ++mMemoryWrites;
    });
}

void SimulatedUsbZarn::ScriptMemoryAnswer(MemoryAnswer aShape)
{
    std::lock_guard<std::mutex> lock(mServiceMutex);
    mMemoryAnswers.push_back(aShape);
}

void SimulatedUsbZarn::SetMemory(uint8_t aType, uint64_t aAddress, const std::vector<uint8_t>& aBytes)
{
    std::lock_guard<std::mutex> lock(mServiceMutex);
    for (size_t i = 0; i < aBytes.size(); ++i) {
        // Writes straight into the same map the 0x700F hook uses, and uses the same key of type
        // and address.
        mMemory[{aType, aAddress + i}] = aBytes[i];
    }
}

std::vector<uint8_t> SimulatedUsbZarn::GetMemory(uint8_t aType, uint64_t aAddress, size_t aSize) const
{
    std::lock_guard<std::mutex> lock(mServiceMutex);
    std::vector<uint8_t> bytes(aSize, 0xFF);
    for (size_t i = 0; i < aSize; ++i) {
        const auto found = mMemory.find({aType, aAddress + i});
        if (found != mMemory.end()) {
            bytes[i] = found->second;
        }
    }
    return bytes;
}

size_t SimulatedUsbZarn::GetMemoryWriteCount() const
{
    std::lock_guard<std::mutex> lock(mServiceMutex);
    return mMemoryWrites;
}

void SimulatedUsbZarn::SetTraceShape(uint32_t aTraceCount, uint32_t aTraceLength)
{
    std::lock_guard<std::mutex> lock(mServiceMutex);
    // Used only when PushFrame builds its own trace message; the defaults are 16 traces of 8
    // samples.
    mTraceCount = aTraceCount;
    mTraceLength = aTraceLength;
}

void SimulatedUsbZarn::ScriptNextTraceMessage(const std::vector<uint8_t>& aMessage)
{
    std::lock_guard<std::mutex> lock(mServiceMutex);
    // One-shot: the next PushFrame that sends traces uses these bytes and clears them. A second
    // call before then overwrites the first.
    mNextTraceMessage = aMessage;
}

uint16_t SimulatedUsbZarn::TraceSample(uint32_t aSeed, uint32_t aTrace, uint32_t aSample)
{
    // Wraps at 16 bits. Example: seed 5, trace 2, sample 3 gives 2008.
    return static_cast<uint16_t>((aSeed + 1000 * aTrace + aSample) & 0xFFFF);
}

std::vector<uint8_t> SimulatedUsbZarn::TracesMessage(uint16_t aCode, uint32_t aTraceCount, uint32_t aTraceLength,
                                                     uint32_t aSeed)
{
    // Stored trace by trace. Example: 16 traces of 8 samples make 128 samples.
    std::vector<uint16_t> samples(static_cast<size_t>(aTraceCount) * aTraceLength);
    for (uint32_t i = 0; i < aTraceCount; ++i) {
        for (uint32_t j = 0; j < aTraceLength; ++j) {
            samples[static_cast<size_t>(i) * aTraceLength + j] = TraceSample(aSeed, i, j);
        }
    }
    TavrixMessage message = TavrixMessage::Request(aCode, false);
    message.Values<uint32_t>(0x1A3, {aTraceLength});
    // One entry per trace, each aTraceLength * 2 bytes: 16 traces of 8 samples give count 16 and
    // size 16.
    message.Element(3, aTraceCount, aTraceLength * 2, samples.data());
    return message.Bytes();
}

void SimulatedUsbZarn::PushFrame(const std::vector<Echo>& aEchoes, uint32_t aTimestamp)
{
    PushEchoes(aEchoes);
    uint32_t mask = 0;
    // Reads the data mask the peer holds, which 0x0003 requests can change; a missing or short
    // value counts as 0.
    if (const auto value = mPeer->GetValue(0x10CB); value && value->mData.size() >= 4) {
        mask = TavrixMessage::Get32(value->mData.data());
    }
    uint8_t traceType = 1;
    // When 0x10BA is unset, the trace type defaults to 1, which selects code 16.
    if (const auto value = mPeer->GetValue(0x10BA); value && !value->mData.empty()) {
        traceType = value->mData[0];
    }
    // Either of the two mask bits sends traces; otherwise the frame is just echoes and states.
    if ((mask & 0x0C) != 0) {
        std::vector<uint8_t> message;
        {
            std::lock_guard<std::mutex> lock(mServiceMutex);
            if (mNextTraceMessage) {
                message = *mNextTraceMessage;
                mNextTraceMessage.reset();
            } else {
                // The timestamp seeds the samples, so each frame's traces differ.
                message = TracesMessage(traceType == 0 ? 4 : 16, mTraceCount, mTraceLength, aTimestamp);
            }
        }
        // Pushed outside the service lock; only building the message needs it.
        PushRaw(message);
    }
    // States go last with the default temperature, so each frame ends with them.
    PushStates(aTimestamp);
}

} // namespace KestroTest
