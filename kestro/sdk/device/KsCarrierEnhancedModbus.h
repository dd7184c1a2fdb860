#pragma once

#include "core/KsPropertiesContainer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestroConnection {
class KsConnection;
class KsConnectionUniversalModbus;
class KsInterfaceModbus;
} // namespace KestroConnection

namespace KestroDevice {

// The carrier board of a Belunex sensor on a serial Modbus line: its identity
// (part and serial numbers, options, software part number, firmware version)
// and the settings of its serial and CAN ports, read and written with the
// maker-specific function 0x45 through the Modbus interface that also carries
// the register-protocol tunnel.
//
// Three containers: the main one owns all 23 properties; the serial-port and
// CAN-port containers keep pointers to their nine properties each. Once a
// sensor takes over the main container (KsSensorBelun::SetCarrier), it owns
// them and the carrier's containers own none.
//
// Answers are frames as the interface hands them over: slave address,
// function, data, CRC; multi-byte numbers little-endian.
class KsCarrierEnhancedModbus
{
public:
    static constexpr uint8_t FC_CARRIER = 0x45;
    static constexpr uint8_t SUB_READ_SERIAL_PORTS = 0;
    static constexpr uint8_t SUB_WRITE_SERIAL_PORTS = 1;
    static constexpr uint8_t SUB_READ_SOFTWARE = 2;
    static constexpr uint8_t SUB_READ_IDENTITY = 3;
    static constexpr uint8_t SUB_READ_CAN_PORTS = 4;
    static constexpr uint8_t SUB_WRITE_CAN_PORTS = 5;

    static constexpr size_t ANSWER_BUFFER_SIZE = 256;
    static constexpr int IDENTITY_ANSWER_LENGTH = 73;
    static constexpr int SOFTWARE_ANSWER_LENGTH = 45;
    static constexpr int WRITE_CONFIRMATION_LENGTH = 5;
    static constexpr size_t SERIAL_RECORD_SIZE = 13;
    static constexpr size_t CAN_RECORD_SIZE = 21;
    static constexpr size_t SERIAL_RECORDS_OFFSET = 5;
    static constexpr size_t CAN_RECORDS_OFFSET = 4;
    static constexpr uint32_t SERIAL_WRITE_PAUSE_MS = 200;
    static constexpr uint32_t CAN_WRITE_PAUSE_MS = 100;

    // Identity.
    static constexpr uint32_t ID_FIRMWARE_VERSION = 0x610033;
    static constexpr uint32_t ID_SOFTWARE_PART_NUMBER = 0x610037;
    static constexpr uint32_t ID_PART_NUMBER = 0x610034;
    static constexpr uint32_t ID_OPTIONS = 0x610036;
    static constexpr uint32_t ID_SERIAL_NUMBER = 0x610035;
    // Serial ports.
    static constexpr uint32_t ID_SERIAL_BAUDRATE = 0xAB;
    static constexpr uint32_t ID_SERIAL_ADDRESS = 0xAF;
    static constexpr uint32_t ID_SERIAL_MAX_ECHOES = 0xC9;
    static constexpr uint32_t ID_SERIAL_RESOLUTION = 0xAA1009;
    static constexpr uint32_t ID_SERIAL_DATA_BITS = 0xAC;
    static constexpr uint32_t ID_SERIAL_PARITY = 0xAD;
    static constexpr uint32_t ID_SERIAL_STOP_BITS = 0xAE;
    static constexpr uint32_t ID_SERIAL_FLOW_CONTROL = 0xFFFF;
    static constexpr uint32_t ID_SERIAL_LOGICAL_PORT = 0xAA1007;
    // CAN ports.
    static constexpr uint32_t ID_CAN_LOGICAL_PORT = 0xAA1015;
    static constexpr uint32_t ID_CAN_BAUDRATE = 0xB0;
    static constexpr uint32_t ID_CAN_FRAME_FORMAT = 0xB3;
    static constexpr uint32_t ID_CAN_BASE_TX_ID = 0xB1;
    static constexpr uint32_t ID_CAN_BASE_RX_ID = 0xB2;
    static constexpr uint32_t ID_CAN_MAX_ECHOES = 0xD6;
    static constexpr uint32_t ID_CAN_RESOLUTION = 0xAA1017;
    static constexpr uint32_t ID_CAN_INTER_MESSAGE_DELAY = 0xD4;
    static constexpr uint32_t ID_CAN_INTER_CYCLE_DELAY = 0xD5;

    // The connection is used only as a KsConnectionUniversalModbus (not
    // owned); null or another kind leaves the carrier without connection.
    explicit KsCarrierEnhancedModbus(KestroConnection::KsConnection* aConnection);
    virtual ~KsCarrierEnhancedModbus();

    KsCarrierEnhancedModbus(const KsCarrierEnhancedModbus&) = delete;
    KsCarrierEnhancedModbus& operator=(const KsCarrierEnhancedModbus&) = delete;

    KestroCore::KsPropertiesContainer* GetProperties() { return &mProperties; }
    KestroCore::KsPropertiesContainer* GetSerialPortProperties() { return &mSerialPortProperties; }
    KestroCore::KsPropertiesContainer* GetCanPortProperties() { return &mCanPortProperties; }

    // Each exchanging operation throws TxNotConnectedException "Modbus device
    // not connected." without a connection, before anything else.
    void GetConstants();
    void GetSerialPortConfig();
    void GetCanPortConfig();
    // Nothing happens while no configuration property of the port container
    // is modified.
    void SetSerialPortConfig();
    void SetCanPortConfig();

    // ---- The answers and requests as bytes ------------------------------
    // aFrame holds aLength bytes of a frame in a buffer of at least
    // ANSWER_BUFFER_SIZE bytes; bytes past aLength read as zero.

    // Sub-function 3 into the part number, serial number and options; each
    // text ends at its first zero byte or at the end of its field.
    static void DecodeIdentity(KestroCore::KsPropertiesContainer& aProperties, const uint8_t* aFrame, int aLength);
    // Sub-function 2 into the software part number and firmware version.
    static void DecodeSoftware(KestroCore::KsPropertiesContainer& aProperties, const uint8_t* aFrame, int aLength);
    // A port answer: the count n from byte 3, then n records from
    // aRecordsOffset; returns n. TxComException "Received size too small,
    // received: L expected: N" when the frame (with its CRC) does not hold
    // them, before any property changes. A value that a property refuses
    // fails with the property's exception; counts and earlier elements stay,
    // nothing is marked clean. aMarkClean: the port properties are marked
    // clean once all records are in.
    static size_t DecodeSerialPorts(KestroCore::KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength,
                                    size_t aRecordsOffset = SERIAL_RECORDS_OFFSET, bool aMarkClean = true);
    static size_t DecodeCanPorts(KestroCore::KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength,
                                 size_t aRecordsOffset = CAN_RECORDS_OFFSET);
    // One record (SERIAL_RECORD_SIZE or CAN_RECORD_SIZE bytes at aRecord)
    // into element aIndex of the nine port properties: enums by value, the
    // properties the user cannot edit forced, the others with their ordinary
    // setters (which may refuse the value). Counts are not changed beyond
    // what a set of element 0 on an empty property does.
    static void DecodeSerialRecord(KestroCore::KsPropertiesContainer& aPorts, const uint8_t* aRecord, size_t aIndex);
    static void DecodeCanRecord(KestroCore::KsPropertiesContainer& aPorts, const uint8_t* aRecord, size_t aIndex);
    // The records of all elements (the count of the baud rate property for
    // the serial ports, of the logical port for the CAN ports), in element
    // order, appended to aOut.
    static void EncodeSerialPorts(const KestroCore::KsPropertiesContainer& aPorts, std::vector<uint8_t>& aOut);
    static void EncodeCanPorts(const KestroCore::KsPropertiesContainer& aPorts, std::vector<uint8_t>& aOut);
    // The record of element aIndex, appended to aOut.
    static void EncodeSerialRecord(const KestroCore::KsPropertiesContainer& aPorts, size_t aIndex,
                                   std::vector<uint8_t>& aOut);
    static void EncodeCanRecord(const KestroCore::KsPropertiesContainer& aPorts, size_t aIndex,
                                std::vector<uint8_t>& aOut);

protected:
    // The connection's Modbus interface, or TxNotConnectedException.
    KestroConnection::KsInterfaceModbus& Interface() const;
    uint8_t SlaveAddress() const;

private:
    void InitProperties();
    // Sends [address, 0x45, aSubFunction] and receives the answer into
    // aAnswer (cleared first); returns the answer's length.
    int ReadExchange(uint8_t aSubFunction, uint8_t* aAnswer, int aExpected);
    // Sends [address, 0x45, aSubFunction] followed by aRecords and receives
    // the confirmation.
    void WriteExchange(uint8_t aSubFunction, const std::vector<uint8_t>& aRecords);
    using PortDecoder = void (*)(KestroCore::KsPropertiesContainer&, const uint8_t*, int);
    using PortEncoder = void (*)(const KestroCore::KsPropertiesContainer&, std::vector<uint8_t>&);
    // A port read (the line flushed when the answer is refused), and a port
    // write when a configuration property of aPorts is modified (marked
    // clean once confirmed, then the carrier's pause).
    void ReadPorts(uint8_t aSubFunction, PortDecoder aDecode, KestroCore::KsPropertiesContainer& aPorts);
    void WritePorts(uint8_t aSubFunction, PortEncoder aEncode, KestroCore::KsPropertiesContainer& aPorts,
                    uint32_t aPauseMs);
    // Empties the line after an answer that could not be used, then throws
    // the exception being handled on (called from a catch block only).
    [[noreturn]] void FlushAndRethrow();

    KestroConnection::KsConnectionUniversalModbus* mConnection = nullptr;
    KestroCore::KsPropertiesContainer mProperties;
    KestroCore::KsPropertiesContainer mCanPortProperties;
    KestroCore::KsPropertiesContainer mSerialPortProperties;
};

} // namespace KestroDevice
