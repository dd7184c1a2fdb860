#pragma once

#include "TestPrvSensor.h"

#include <cstdint>

namespace KestroTest {

// The test sensor with what record files carry: besides the common sensor
// properties, the echo geometry and scale constants (0x1024 unit 1; 0x1003,
// 0x1004 unit 4; 0x100E unit 2), a configuration value sValueId (unit 4),
// the text sTextId, the enumeration sEnumId (unit 1), the float sFloatId,
// the signed integer sSignedId (unit 4) and the buffer sBufferId (2-byte
// elements); a state property sStateId (unit 4) and a per-frame echo
// property sEchoPropertyId (unit 4). Counts its destructions.
class RecordTestSensor : public TestPrvSensor
{
public:
    static constexpr uint32_t sValueId = 0x7E0100;
    static constexpr uint32_t sTextId = 0x7E0101;
    static constexpr uint32_t sEnumId = 0x7E0102;
    static constexpr uint32_t sFloatId = 0x7E0103;
    static constexpr uint32_t sSignedId = 0x7E0104;
    static constexpr uint32_t sBufferId = 0x7E0105;
    static constexpr uint32_t sStateId = 0x7E1000;
    static constexpr uint32_t sEchoPropertyId = 0x7E2000;

    RecordTestSensor();
    ~RecordTestSensor() override;

    static int sDestroyed;
};

} // namespace KestroTest
