// The private Belunex from the private factory over its two real stacks:
// SPI through the stand-in FTDI adapter libraries, and the Modbus tunnel and
// carrier board on the simulated slave's pseudo-terminal.
#include "private/KsPrvDeviceFactory.h"

#include "ExceptionText.h"
#include "MpsseFakes.h"
#include "ScopedInstantWaits.h"
#include "SimBelunPersonality.h"
#include "SimFtdiAdapter.h"
#include "SimModbusCarrierPersonality.h"
#include "SimModbusSlave.h"
#include "SimRegisterDevice.h"
#include "connection/KsChecksums.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsSpiFTDI.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsSensorBelun.h"
#include "private/KsPrvCarrierEnhancedModbus.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorBelunex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using KestroCore::KsPropertiesContainer;
using KestroDevice::KsPrvCarrierEnhancedModbus;
using KestroDevice::KsPrvSensorBelunex;
using KestroDevice::KsSensorBelun;
using KestroSim::SimBelunPersonality;
using KestroSim::SimModbusCarrierPersonality;
using KestroSim::SimRegisterDevice;
using KestroTest::MessageOf;
using Bytes = std::vector<uint8_t>;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

// Traces, calibration written and restored, constants: the same on both
// stacks.
void RunServiceFunctions(KsPrvSensorBelunex& aSensor, SimRegisterDevice& aDevice,
                         const std::function<void()>& aBeforeConstants = {})
{
    // Reads constants, configuration and calibration from the device into the sensor's properties
    // before any data or edits.
    aSensor.GetConstants();
    aSensor.GetConfig();
    aSensor.GetCalib();
    KsPropertiesContainer& p = *aSensor.GetProperties();

    // The raw set has three traces (mask 0b111) and the filtered set has two (mask 0b110), each
    // 100 samples long. The second number is the same seed later given to TraceSample for the
    // expected values.
    SimBelunPersonality::PutTraceSet(aDevice, false, 31, 3, 100, 0b111);
    SimBelunPersonality::PutTraceSet(aDevice, true, 32, 2, 100, 0b110);
    aSensor.SetDataMask(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES |
                        KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    ASSERT_TRUE(aSensor.GetData());
    // After GetData, the traces are read from side 1, the published side.
    auto& raw = *aSensor.GetResultTraces(0)->GetBuffer(1);
    auto& filtered = *aSensor.GetResultTraces(1)->GetBuffer(1);
    EXPECT_EQ(raw.mTraces[2].mSamples[99], SimBelunPersonality::TraceSample(31, 2, 99));
    // Mask 0b110 sends no trace 0, so its flag stays clear.
    EXPECT_FALSE(filtered.mTraces[0].mReceived);
    // List index 2 holds the second trace sent, because the mask skips index 0.
    EXPECT_EQ(filtered.mTraces[2].mSamples[10], SimBelunPersonality::TraceSample(32, 1, 10));

    // Calibration: a restore point, an edit written, then restored.
    aSensor.WriteCalib();
    KestroCore::KsFloatProperty* delays = p.GetFloatProperty(KsSensorBelun::ID_TIME_BASE_DELAYS);
    // Entry 3 of the delays goes to the calibration memory at 3 × 4 = 12 bytes past the base, 4
    // bytes per entry.
    delays->SetRawValueLocked(3, 77777);
    aSensor.SetCalib();
    EXPECT_EQ(aDevice.GetMemory(0x100D40 + 12, 4), Bytes({0xD1, 0x2F, 0x01, 0x00}));
    // Writes stay enabled after SetCalib; WriteConstants turns them off, as checked below.
    EXPECT_TRUE(aDevice.IsWriteEnabled());
    aSensor.RestoreCalib();
    EXPECT_EQ(aDevice.GetMemory(0x100D40 + 12, 4), Bytes({0xEB, 0x03, 0x00, 0x00}));

    // Constants.
    p.GetTextProperty(KsSensorBelun::ID_BUILD_DATE)->ForceStringValueLocked(0, "2026-12-14");
    // The hook runs after the constant edits and just before WriteConstants, so its edits go out
    // in the same write.
    if (aBeforeConstants) {
        aBeforeConstants();
    }
    aSensor.WriteConstants();
    EXPECT_FALSE(aDevice.IsWriteEnabled());
    Bytes date = aDevice.GetMemory(0x400000 + 160, 10);
    EXPECT_EQ(std::string(date.begin(), date.end()), "2026-12-14");
}

} // namespace

TEST(KsPrvSensorBelunexEndToEndTest, OverSpi)
{
    // ScopedInstantWaits is held for the whole test.
    KestroTest::ScopedInstantWaits waits;
    // UseComplete gives null when another adapter library pair is already bound, and the test
    // skips.
    KestroSim::SimFtdiAdapter* adapter = KestroTest::MpsseFakes::UseComplete();
    if (adapter == nullptr) {
        GTEST_SKIP() << "another adapter library pair is bound in this process";
    }
    // InstallPersonality gives "" on success.
    ASSERT_EQ(KestroTest::MpsseFakes::InstallPersonality(0, "belun"), "");
    // The not-ready counters are reset before and after, so counts left by other tests neither
    // reach this one nor leak out of it.
    KsSensorBelun::ResetNotReadyCounters();
    auto* info = new KestroConnection::KsConnectionInfoSpi(KestroConnection::CONNECTION_SPI, "spi", 0, 2500);
    auto* spi = new KestroConnection::KsSpiFTDI(info, nullptr);
    auto* protocol = new KestroConnection::KsConnectionUniversalSpi(info, spi);
    protocol->Connect();
    std::unique_ptr<KestroDevice::KsSensor> sensor(Factory::CreateSensorFromConnection(protocol));
    auto* belunex = dynamic_cast<KsPrvSensorBelunex*>(sensor.get());
    ASSERT_NE(belunex, nullptr);
    // Over SPI the factory attaches no carrier.
    EXPECT_EQ(belunex->GetCarrier(), nullptr);
    RunServiceFunctions(*belunex, adapter->GetDevice(0));
    KsSensorBelun::ResetNotReadyCounters();
}

TEST(KsPrvSensorBelunexEndToEndTest, OverTheCarrier)
{
    KsSensorBelun::ResetNotReadyCounters();
    KestroTest::ScopedInstantWaits waits;
    KestroSim::SimModbusSlave slave;
    // The device gets the same 13 that CreateConnection receives below.
    auto device = std::make_shared<SimRegisterDevice>(13);
    SimBelunPersonality().Install(*device);
    auto carrier = std::make_shared<SimModbusCarrierPersonality>(SimModbusCarrierPersonality::Description{}, device);
    // The carrier personality answers at address 4, the last argument of the connection info.
    slave.SetPersonality(4, carrier);

    auto* info = new KestroConnection::KsConnectionInfoModbus(slave.GetPortName(), "belunex", 115200, 0, 8, 1, 4);
    KestroConnection::KsConnection* top = nullptr;
    // info is deleted here only when CreateConnection throws.
    try {
        top = KestroConnection::KsConnectionFactory::CreateConnection(info, nullptr, 13);
    } catch (...) {
        delete info;
        throw;
    }
    std::unique_ptr<KestroDevice::KsSensor> sensor(Factory::CreateSensorFromConnection(top));
    auto* belunex = dynamic_cast<KsPrvSensorBelunex*>(sensor.get());
    ASSERT_NE(belunex, nullptr);
    auto* board = dynamic_cast<KsPrvCarrierEnhancedModbus*>(belunex->GetCarrier());
    ASSERT_NE(board, nullptr);

    // The carrier identity goes out with WriteConstants.
    KsPropertiesContainer& p = *sensor->GetProperties();
    // Identity answer before any edit. Its 68 bytes from offset 3 give the CRC that the write must
    // carry.
    const Bytes before = SimModbusCarrierPersonality::IdentityAnswer(4, carrier->GetDescription());
    RunServiceFunctions(*belunex, *device, [&] {
        const std::string longText(32, 'N');
        p.GetTextProperty(KsPrvCarrierEnhancedModbus::ID_PART_NUMBER)->ForceStringValueLocked(0, longText);
        p.GetTextProperty(KsPrvCarrierEnhancedModbus::ID_SERIAL_NUMBER)->ForceStringValueLocked(0, "CB-NEW-9");
        auto* options = p.GetBitFieldProperty(KsPrvCarrierEnhancedModbus::ID_OPTIONS);
        auto lock = options->Lock();
        options->ForceValue(0, 0x0A0B0C0D);
    });

    const auto requests = carrier->GetCarrierRequests();
    ASSERT_GE(requests.size(), 2u);
    const Bytes& write = requests.back();
    // The last request is the identity write; its CRC sits in bytes 3 and 4, low byte first.
    ASSERT_EQ(write.size(), 73u);
    EXPECT_EQ(write[2], 0x83);
    const uint16_t crc = KestroConnection::TxComputeCRC16Table(0xFFFF, before.data() + 3, 68);
    EXPECT_EQ(write[3], static_cast<uint8_t>(crc));
    EXPECT_EQ(write[4], static_cast<uint8_t>(crc >> 8));
    // 31 characters and a zero.
    EXPECT_EQ(std::string(write.begin() + 5, write.begin() + 36), std::string(31, 'N'));
    EXPECT_EQ(write[36], 0);
    const auto description = carrier->GetDescription();
    EXPECT_EQ(description.mPartNumber, std::string(31, 'N'));
    EXPECT_EQ(description.mSerialNumber, "CB-NEW-9");
    EXPECT_EQ(description.mOptions, 0x0A0B0C0Du);

    // A carrier whose identity changed meanwhile refuses the stale CRC.
    class StaleCarrier : public SimModbusCarrierPersonality
    {
    public:
        using SimModbusCarrierPersonality::SimModbusCarrierPersonality;
        std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override
        {
            // After answering a carrier request whose byte 2 is 3, it appends "x" to the serial
            // number. The CRC the next write carries then no longer matches the identity.
            if (aRequest.size() >= 3 && aRequest[1] == FC_CARRIER && aRequest[2] == 3) {
                auto answer = SimModbusCarrierPersonality::Answer(aRequest);
                Description d = GetDescription();
                d.mSerialNumber += "x";
                SetDescription(d);
                return answer;
            }
            return SimModbusCarrierPersonality::Answer(aRequest);
        }
    };
    auto stale = std::make_shared<StaleCarrier>(SimModbusCarrierPersonality::Description{}, device);
    slave.SetPersonality(4, stale);
    // Waits for the slave to go idle after the personality swap, before the write.
    ASSERT_TRUE(slave.WaitIdle());
    // The stale carrier rejects the write, and the board raises TxComException with this text.
    KestroTest::ExpectError<KestroException::TxComException>([&] { board->WriteCarrierInfo(); },
                                                             "Received message has an error.");
    KsSensorBelun::ResetNotReadyCounters();
}
