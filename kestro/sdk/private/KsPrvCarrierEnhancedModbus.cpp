/*
 * Rewrites a carrier board's identity over raw Modbus. It first reads the current identity and
 * takes the CRC of its 68 identity bytes. It then sends that CRC with the new part number, serial
 * number and options taken from the sensor's properties, and finally receives the write
 * confirmation. The read must succeed in full before any write request is built.
 */
#include "private/KsPrvCarrierEnhancedModbus.h"

#include "connection/KsChecksums.h"
#include "connection/KsInterfaceModbus.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsTextProperty.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace KestroDevice {

namespace {

// Appends exactly 32 bytes for a text property. A 5-character value gives 5 characters and 27
// zeros. A 40-character value gives its first 31 characters and one zero. A property without
// values gives 32 zeros. The value is copied while the property's lock is held.
void AppendText(std::vector<uint8_t>& aOut, KestroCore::KsPropertiesContainer& aProperties, uint32_t aId)
{
    std::string value;
    {
        KestroCore::KsTextProperty* text = aProperties.GetTextProperty(aId);
        auto lock = text->Lock();
        if (text->Count() > 0) {
            value = text->Value(0);
        }
    }
    // At most 31 characters, then zeros up to the field's 32 bytes.
    const size_t length = std::min(value.size(), KsPrvCarrierEnhancedModbus::IDENTITY_TEXT_SIZE - 1);
    const size_t start = aOut.size();
    aOut.insert(aOut.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
    aOut.resize(start + KsPrvCarrierEnhancedModbus::IDENTITY_TEXT_SIZE, 0);
}

} // namespace

KsPrvCarrierEnhancedModbus::KsPrvCarrierEnhancedModbus(KestroConnection::KsConnection* aConnection)
    : KsCarrierEnhancedModbus(aConnection)
{
}

KsPrvCarrierEnhancedModbus::~KsPrvCarrierEnhancedModbus() = default;

void KsPrvCarrierEnhancedModbus::WriteCarrierInfo()
{
    KestroConnection::KsInterfaceModbus& modbus = Interface();
    const uint8_t slave = SlaveAddress();
    std::array<uint8_t, ANSWER_BUFFER_SIZE> answer{};
    const uint8_t read[] = {slave, FC_CARRIER, SUB_READ_IDENTITY};
    modbus.SendRawRequest(read, sizeof(read));
    const int received = modbus.ReceiveRawConfirmation(answer.data(), IDENTITY_ANSWER_LENGTH);
    // A short identity answer throws before anything is written, because the CRC needs all 68
    // identity bytes.
    if (received < IDENTITY_ANSWER_LENGTH) {
        throw KestroException::TxComException("Received size too small, received: " + std::to_string(received) +
                                                  " expected: " + std::to_string(IDENTITY_ANSWER_LENGTH),
                                              1, false);
    }
    // The CRC is seeded with 0xFFFF and covers the 68 bytes that follow the answer's first 3
    // bytes. It is sent low byte first.
    const uint16_t crc = KestroConnection::TxComputeCRC16Table(0xFFFF, answer.data() + 3, IDENTITY_BYTES);

    // 5 header bytes, plus 32 + 32 text bytes, plus 4 option bytes, make the 73 bytes of
    // IDENTITY_WRITE_LENGTH.
    std::vector<uint8_t> request{slave, FC_CARRIER, SUB_WRITE_IDENTITY, static_cast<uint8_t>(crc),
                                 static_cast<uint8_t>(crc >> 8)};
    KestroCore::KsPropertiesContainer& properties = *GetProperties();
    AppendText(request, properties, ID_PART_NUMBER);
    AppendText(request, properties, ID_SERIAL_NUMBER);
    uint32_t options = 0;
    // When the options property is missing or is not a bit field, the cast yields null and zero
    // options are written.
    if (auto* bits = dynamic_cast<KestroCore::KsBitFieldProperty*>(properties.GetProperty(ID_OPTIONS))) {
        auto lock = bits->Lock();
        options = bits->Count() > 0 ? bits->Value(0) : 0;
    }
    // The options are written as four bytes, least significant first.
    for (int i = 0; i < 4; ++i) {
        request.push_back(static_cast<uint8_t>(options >> (8 * i)));
    }
    modbus.SendRawRequest(request.data(), static_cast<int>(request.size()));
    std::array<uint8_t, ANSWER_BUFFER_SIZE> confirmation{};
    modbus.ReceiveRawConfirmation(confirmation.data(), WRITE_CONFIRMATION_LENGTH);
}

} // namespace KestroDevice
