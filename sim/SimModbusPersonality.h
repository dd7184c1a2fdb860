#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace KestroSim {

// What one simulated Modbus slave answers. SimModbusSlave hands it every
// request addressed to its slave address and sends what it returns; the
// answer is called on the slave's thread, so a personality that tests change
// while it runs locks its own state.
class SimModbusPersonality
{
public:
    // Modbus exception codes.
    static constexpr uint8_t ILLEGAL_FUNCTION = 0x01;
    static constexpr uint8_t ILLEGAL_DATA_ADDRESS = 0x02;
    static constexpr uint8_t ILLEGAL_DATA_VALUE = 0x03;

    virtual ~SimModbusPersonality();

    // aRequest: address, function code and data, without the CRC. Returns
    // the answer in the same form (the slave adds the CRC), or nothing for
    // no answer.
    virtual std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) = 0;

    // The data bytes (between the function code and the CRC) of a request
    // with a maker-specific function whose size the slave knows, so that
    // the line frames it by size rather than by a CRC that may hold early;
    // nothing (the default) for functions framed by the standard rules or by
    // silence.
    virtual std::optional<size_t> RequestDataLength(uint8_t aFunction) const;

    // Address, function code with bit 7 set, exception code.
    static std::vector<uint8_t> ExceptionAnswer(const std::vector<uint8_t>& aRequest, uint8_t aCode);
};

} // namespace KestroSim
