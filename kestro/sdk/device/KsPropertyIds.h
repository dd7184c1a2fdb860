/*
 * Fixes the numeric keys under which properties are stored in containers and files, grouped by the
 * role of the property. The struct holds only constants. Code looks up a property by one of these
 * values, while the protocol side addresses it separately through its device id. Each value must
 * stay unique and unchanged: two names on one value would share one key, and a changed value would
 * no longer match what earlier files stored.
 */
#pragma once

#include <cstdint>

namespace KestroCore {

// Property ids shared by several sensor models, files and the user interface:
// the same id means the same thing everywhere. A property id is the key in a
// container and in files; it is independent of the device id under which a
// protocol carries the property.
struct KsPropertyIds
{
    // ---- Identification and versions --------------------------------------
    static constexpr uint32_t ID_DEVICE_NAME = 0x22;
    static constexpr uint32_t ID_SERIAL_NUMBER = 0xF00;
    static constexpr uint32_t ID_DEVICE_OPTIONS = 0xF02;
    static constexpr uint32_t ID_PART_NUMBER = 0xF03;
    static constexpr uint32_t ID_SOFTWARE_PART_NUMBER = 0x10FC;
    static constexpr uint32_t ID_FIRMWARE_VERSION = 0x10FD;
    // A key of its own, apart from ID_FIRMWARE_VERSION, so a container may hold both as two
    // properties.
    static constexpr uint32_t ID_FIRMWARE_VERSION_TEXT = 0x610013;
    static constexpr uint32_t ID_BOOTLOADER_VERSION = 0x610014;
    static constexpr uint32_t ID_FPGA_VERSION = 0x610016;
    static constexpr uint32_t ID_DEVICE_TYPE = 0x610018;
    static constexpr uint32_t ID_CONNECTION_TYPE = 0x610019;
    // The carrier ids 0x610033 to 0x610037 mirror the device's firmware version, part number,
    // serial number, options and software part number under separate keys, so both sets can sit in
    // one container.
    static constexpr uint32_t ID_CARRIER_FIRMWARE_VERSION = 0x610033;
    static constexpr uint32_t ID_CARRIER_PART_NUMBER = 0x610034;
    static constexpr uint32_t ID_CARRIER_SERIAL_NUMBER = 0x610035;
    static constexpr uint32_t ID_CARRIER_OPTIONS = 0x610036;
    static constexpr uint32_t ID_CARRIER_SOFTWARE_PART_NUMBER = 0x610037;

    // ---- Geometry, scales and derived constants ---------------------------
    static constexpr uint32_t ID_HORIZONTAL_SEGMENTS = 0x1020;
    static constexpr uint32_t ID_VERTICAL_SEGMENTS = 0x1021;
    static constexpr uint32_t ID_REFERENCE_SEGMENTS = 0x1023;
    // Same value as KsKestroEngine::sMaxDetectionsPerSegmentId, so both names reach one property;
    // changing one alone splits them.
    static constexpr uint32_t ID_MAX_ECHOES_PER_SEGMENT = 0x1024;
    static constexpr uint32_t ID_MAX_AMPLITUDE = 0x1026;
    static constexpr uint32_t ID_HORIZONTAL_FOV = 0x200003;
    static constexpr uint32_t ID_VERTICAL_FOV = 0x200004;
    static constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
    static constexpr uint32_t ID_DISTANCE_SCALE = 0x1003;
    static constexpr uint32_t ID_AMPLITUDE_SCALE = 0x1004;
    static constexpr uint32_t ID_REAL_DISTANCE_OFFSET = 0x1006;
    static constexpr uint32_t ID_REFRESH_RATE = 0x1008;
    static constexpr uint32_t ID_ACCUMULATION_LIMITS = 0x1011;
    static constexpr uint32_t ID_OVERSAMPLING_LIMITS = 0x1012;
    static constexpr uint32_t ID_TEMPERATURE_SCALE = 0x1017;
    static constexpr uint32_t ID_ACQUISITION_OPTION_MASK = 0x1019;
    // Distinct from ID_REFRESH_RATE (0x1008); each is looked up by its own key.
    static constexpr uint32_t ID_REFRESH_RATE_LIST = 0x10FB;
    static constexpr uint32_t ID_BASE_SAMPLE_DISTANCE = 0xE0;
    static constexpr uint32_t ID_COM_CAN_PORT_OPTIONS_MASK = 0xDA;
    static constexpr uint32_t ID_COM_SERIAL_PORT_BAUDRATE_OPTIONS = 0xDB;
    static constexpr uint32_t ID_LED_POWER_TABLE = 0xAA0013;

    // ---- Configuration ------------------------------------------------------
    static constexpr uint32_t ID_LED_POWER = 0x2A;
    // Configuration ids are keys only. KsModbusRegisterMap writes such a property to the register
    // named by its device id and reads by register position, never by these values.
    static constexpr uint32_t ID_ACCUMULATION_EXP = 0xA0;
    static constexpr uint32_t ID_OVERSAMPLING_EXP = 0xA1;
    static constexpr uint32_t ID_BASE_POINT_COUNT = 0xA2;
    static constexpr uint32_t ID_THRESHOLD_OFFSET = 0xA3;
    // ID_THRESHOLD_OFFSET and this id are two keys, hence two properties, whatever device ids they
    // carry; the same holds for the auto LED change delay pair below.
    static constexpr uint32_t ID_THRESHOLD_OFFSET_REG = 0x610007;
    static constexpr uint32_t ID_POSITION_X = 0xA5;
    static constexpr uint32_t ID_POSITION_Y = 0xA6;
    static constexpr uint32_t ID_POSITION_Z = 0xA7;
    static constexpr uint32_t ID_ORIENTATION_YAW = 0xA8;
    static constexpr uint32_t ID_ORIENTATION_PITCH = 0xA9;
    static constexpr uint32_t ID_ORIENTATION_ROLL = 0xAA;
    static constexpr uint32_t ID_ACQUISITION_OPTIONS = 0xBC;
    static constexpr uint32_t ID_AUTO_LED_CHANGE_DELAY = 0xBD;
    static constexpr uint32_t ID_AUTO_LED_CHANGE_DELAY_REG = 0x61000F;
    static constexpr uint32_t ID_AUTO_LED_SATURATED_CHANNELS = 0x61000E;
    static constexpr uint32_t ID_SMOOTHING = 0x610005;
    static constexpr uint32_t ID_SEGMENT_ENABLE = 0x610008;
    static constexpr uint32_t ID_STATIC_NOISE_REMOVAL = 0xCF;
    static constexpr uint32_t ID_DISTANCE_RESOLUTION = 0xD8;
    // Three distance resolution keys (0xD8, this one and the CAN port's) coexist as separate
    // properties.
    static constexpr uint32_t ID_COM_SERIAL_PORT_DISTANCE_RESOLUTION = 0xAA1009;
    static constexpr uint32_t ID_COM_CAN_PORT_DISTANCE_RESOLUTION = 0xAA1017;
    static constexpr uint32_t ID_COM_SEGMENT_ENABLE = 0xD9;
    static constexpr uint32_t ID_COM_SERIAL_PORT_BAUDRATE = 0xAB;
    static constexpr uint32_t ID_COM_SERIAL_PORT_DATA_BITS = 0xAC;
    static constexpr uint32_t ID_COM_SERIAL_PORT_PARITY = 0xAD;
    static constexpr uint32_t ID_COM_SERIAL_PORT_STOP_BITS = 0xAE;
    static constexpr uint32_t ID_COM_SERIAL_PORT_ADDRESS = 0xAF;
    static constexpr uint32_t ID_COM_SERIAL_PORT_MAX_ECHOES = 0xC9;
    static constexpr uint32_t ID_COM_SERIAL_PORT_FLOW_CONTROL = 0xFFFF;
    static constexpr uint32_t ID_COM_CAN_PORT_BAUDRATE = 0xB0;
    static constexpr uint32_t ID_COM_CAN_PORT_TX_BASE_ID = 0xB1;
    static constexpr uint32_t ID_COM_CAN_PORT_RX_BASE_ID = 0xB2;
    static constexpr uint32_t ID_COM_CAN_PORT_FRAME_FORMAT = 0xB3;
    static constexpr uint32_t ID_COM_CAN_PORT_OPTIONS = 0xD3;
    static constexpr uint32_t ID_COM_CAN_PORT_MAILBOX_DELAY = 0xD4;
    static constexpr uint32_t ID_COM_CAN_PORT_ACQ_DELAY = 0xD5;
    static constexpr uint32_t ID_COM_CAN_PORT_MAX_ECHOES = 0xD6;

    // ---- Calibration --------------------------------------------------------
    static constexpr uint32_t ID_TIMEBASE_DELAYS = 0x12A;
    static constexpr uint32_t ID_LED_COMPENSATIONS = 0x132;

    // ---- States (properties of the states result) ---------------------------
    static constexpr uint32_t ID_TIMESTAMP = 0x1A01;
    static constexpr uint32_t ID_SYSTEM_TEMPERATURE = 0x1A03;
    static constexpr uint32_t ID_ECHO_COUNT = 0x1A07;
    static constexpr uint32_t ID_DISCRETE_OUTPUTS = 0x1A0F;
    static constexpr uint32_t ID_ACQUISITION_CURRENT_PARAMS = 0x1A10;
    static constexpr uint32_t ID_PREDICTED_TEMPERATURE = 0x1A13;
    // CPU load and current LED power belong to the states group, even though their values lie
    // outside the 0x1A01 to 0x1A13 run of the others.
    static constexpr uint32_t ID_CPU_LOAD = 0x500100;
    static constexpr uint32_t ID_CURRENT_LED_POWER = 0x500103;
};

} // namespace KestroCore
