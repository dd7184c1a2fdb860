#pragma once

#include "device/KsSensorHadrel.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorKestroAuto.h"

#include <cstdint>

namespace KestroDevice {

// The Hadrel model with the family's service functions (device type 18). It
// adds two further trace kinds (types 2 and 3: private data-mask bits 0x20
// and 0x40, device bits 0x80 and 0x100, requests and answers 0x0080 and
// 0x0100), the signal-processing properties with the limits, scales and
// exponent choices derived from the constants, and a calibration write that
// sends the timebase delays (0x12A) in the sensor's channel order while the
// property keeps the public order. All four trace results hold signed
// samples.
class KsPrvSensorHadrel : public KsSensorHadrel, public KsPrvSensorKestroAuto
{
public:
    enum : uint32_t {
        PRV_DATA_TRACES_TYPE2 = 0x20,
        PRV_DATA_TRACES_TYPE3 = 0x40
    };
    static constexpr int TRACE_TYPE2 = 2;
    static constexpr int TRACE_TYPE3 = 3;
    static constexpr uint16_t sRequestTracesType2 = 0x0080;
    static constexpr uint16_t sRequestTracesType3 = 0x0100;

    // aConstructVirtualBase: true when this class is the most derived one.
    KsPrvSensorHadrel(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);
    ~KsPrvSensorHadrel() override;

    // 2 and 3: the further trace results; others as the private interface.
    KestroConnection::KsPrvResultTraces* GetResultTraces(int aTraceType) override;
    // The private interface's conversion, plus 0x80 for 0x20 and 0x100 for
    // 0x40.
    uint32_t ToDeviceDataMask(uint32_t aMask) override;
    // Writes the calibration (request 0x7003) with 0x12A in the sensor's
    // channel order. Every target index is computed and checked first
    // (RemapChannelIndex's refusal, or std::out_of_range naming 0x12A for one
    // not below the element count), before anything changes or is sent. The
    // sensor-order copy takes 0x12A's place for the write only: afterwards
    // 0x12A holds the public order again, clean after a successful write and
    // as modified as before after a failed one.
    void SetCalib() override;

    // The family's constants (which end with UpdateConstants), the four trace
    // results sized, the limits of 0x61000F, 0x61000E, 0xA2, 0x610007,
    // 0x1163 and 0x1165, then UpdateConstants again. A limits source that
    // must hold two values and holds fewer fails with the property's index
    // error, and the later steps are not done.
    void GetConstants() override;
    // The exponent choices of 0xA0 and 0xA1 (when 0x1011 / 0x1012 hold two
    // values; limits spanning more values than an exponent list takes are
    // refused with std::out_of_range before the choices change), the
    // scales, then the Hadrel's.
    void UpdateConstants() override;
    // The family's kinds first, then 0x0080 (0x20) and 0x0100 (0x40).
    bool RequestNextData(uint32_t& aPending) override;
    bool ProcessDataAnswer(uint16_t aRequestCode) override;
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                        KestroCore::KsBoolProperty* aCancel) override;

private:
    void CreateProperties();

    KestroConnection::KsPrvResultTraces mTracesType2;
    KestroConnection::KsPrvResultTraces mTracesType3;
};

} // namespace KestroDevice
