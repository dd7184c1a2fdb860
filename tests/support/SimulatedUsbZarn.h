#pragma once

#include "BytePipe.h"
#include "FakeUsbBus.h"
#include "SimulatedTavrixPeer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroTest {

// A Zarn sensor on a FakeUsbBus:
// - the identification record (device type, versions, checksum, serial
//   number, part numbers) answers the vendor control request;
// - endpoint 1 is served by a SimulatedTavrixPeer with the values of the
//   definition sim/definitions/zarn.json (device id = property id):
//   0x7000 / 0x7002 / 0x7006 answer the constant / calibration /
//   configuration values, request 1 the firmware element list (0x80),
//   0x1003 one entry of the LED power table (0x10AF), 0x1005 the maximum
//   range (0x10AE) of a base point count, 0x1006 the computed values;
//   0x0005 and 0x7011 answer, then the device leaves the bus and comes back
//   at the next device address;
// - endpoint 2 carries what the test pushes (PushEchoes, PushStates).
class SimulatedUsbZarn
{
public:
    static constexpr uint16_t VENDOR_ID = 0x2C47;
    static constexpr uint16_t PRODUCT_ID = 0x0301;

    struct Echo
    {
        int32_t mDistance = 0;
        uint32_t mAmplitude = 0;
        uint32_t mBase = 0;
        uint16_t mChannel = 0;
        uint32_t mFlags = 0;
    };

    SimulatedUsbZarn(FakeUsbBus& aBus, uint8_t aBusNumber = 1, uint8_t aDeviceAddress = 5,
                     const std::string& aSerialNumber = "ZRN-0001", uint16_t aDeviceType = 9);
    ~SimulatedUsbZarn();

    SimulatedUsbZarn(const SimulatedUsbZarn&) = delete;
    SimulatedUsbZarn& operator=(const SimulatedUsbZarn&) = delete;

    int GetDeviceIndex() const;
    FakeUsbBus& GetBus() const;
    SimulatedTavrixPeer& GetPeer();
    std::vector<SimulatedTavrixPeer::Request> GetRequests() const;
    std::vector<uint16_t> GetRequestCodes() const;

    void SetIdentification(const std::vector<uint8_t>& aRecord);
    // Replaces the firmware element list of request 1 (device ids).
    void SetFirmwareElements(const std::vector<uint16_t>& aDeviceIds);

    // Pushed messages on endpoint 2.
    void PushEchoes(const std::vector<Echo>& aEchoes);
    void PushStates(uint32_t aTimestamp, float aTemperature = 21.5f);
    void PushRaw(const std::vector<uint8_t>& aMessage);
    static std::vector<uint8_t> EchoesMessage(const std::vector<Echo>& aEchoes);
    static std::vector<uint8_t> StatesMessage(uint32_t aTimestamp, float aTemperature);

    // The record layout of a Zarn.
    static std::vector<uint8_t> MakeIdentification(uint16_t aDeviceType, const std::string& aSerialNumber,
                                                   const std::string& aSoftwarePart,
                                                   const std::string& aHardwarePart);

private:
    void OnOut(uint8_t aEndpoint, const std::vector<uint8_t>& aBytes);

    FakeUsbBus& mBus;
    int mDevice;
    BytePipe mPipe;
    std::unique_ptr<SimulatedTavrixPeer> mPeer;
    bool mRestartPending = false;
};

} // namespace KestroTest
