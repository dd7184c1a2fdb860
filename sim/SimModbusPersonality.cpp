/*
 * Supplies the base personality's defaults: no known request data length, and exception answers
 * built from a request's address and function.
 */
#include "SimModbusPersonality.h"

namespace KestroSim {

SimModbusPersonality::~SimModbusPersonality() = default;

std::optional<size_t> SimModbusPersonality::RequestDataLength(uint8_t /*aFunction*/) const
{
    return std::nullopt;
}

std::vector<uint8_t> SimModbusPersonality::ExceptionAnswer(const std::vector<uint8_t>& aRequest, uint8_t aCode)
{
    // Requests of zero or one byte use 0 for the missing fields, so the answer always has three
    // bytes.
    const uint8_t address = aRequest.empty() ? 0 : aRequest[0];
    const uint8_t function = aRequest.size() < 2 ? 0 : aRequest[1];
    return {address, static_cast<uint8_t>(function | 0x80), aCode};
}

} // namespace KestroSim
