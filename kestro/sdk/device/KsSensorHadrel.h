#pragma once

#include "device/KsSensorKestroAuto.h"

#include <cstdint>

namespace KestroDevice {

// The Hadrel model of the KestroAuto family (device type 18).
//
// Channel geometry, read from the properties at every call (nothing is
// cached): H horizontal and V vertical channels (0x1020, 0x1021); Z zones
// (the element count of 0x1028 "Number of horizontal channels by zones"),
// N = element 0 of 0x1028 (channels of a zone for the channel-to-zone
// split), W = H / Z (channels of a zone in the sensor's block layout); L
// emitter intensity levels (the pairs of 0x2A).
//
// Public per-channel order: index = level x V x H + row x H + column. The
// sensor keeps per-channel calibration arrays (0x12A) zones last to first,
// each zone a block of L x V rows of W values, the columns of a zone right
// to left; RemapChannelIndex and UnmapChannelIndex convert between the two.
//
// Data: unless the sensor reports the TCP data server ("Data server
// protocol" 1), frames arrive as RTP-framed messages on the data port
// (KsProtocolTavrixEthernetHadrel, only from the sensor's address); a read
// with nothing waiting decodes nothing and GetData returns false.
//
// Coordinates: per-channel angles from 0x12D / 0x12E when they hold values
// (element 0 of one of them not 0), else computed from the fields of view;
// each of the three zones has its own origin offset.
class KsSensorHadrel : public virtual KsSensorKestroAuto
{
public:
    // Origins of the three zones, in the unit of the echo distances.
    static constexpr unsigned ZONE_COUNT = 3;
    static constexpr double ZONE_X_OFFSET[ZONE_COUNT] = {0.034, 0.0396, 0.034};
    static constexpr double ZONE_Y_OFFSET[ZONE_COUNT] = {0.056, 0.0, -0.056};
    static constexpr double Z_OFFSET = 0.01562;

    // aConstructVirtualBase: true when this class is the most derived one and
    // hands the connection to the family base; a subclass that constructs
    // the family base itself passes false.
    KsSensorHadrel(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);
    ~KsSensorHadrel() override;

    // Protocol 1: the family's TCP data server. Otherwise the RTP-framed UDP
    // connection on the data port, which owns its interface and description.
    // A refused property read leaves the data connection as it was; a UDP
    // port that cannot be opened fails after the new connection is stored.
    void ConnectServers() override;

    // x, y and z of every echo of the set side. std::invalid_argument
    // "Argument out of allowed values" before any echo changes when H, V, N
    // or the distance scale is 0; per-channel tables shorter than H x V fail
    // with the property's index error, also before any echo changes. An echo
    // whose channel is not below H x V, or whose zone is not below 3, keeps
    // its coordinates.
    void ComputeCartesianEchoes() override;

    // The family's calibration read, then 0x12A into public order. The new
    // order is checked whole first (std::out_of_range when the element count
    // is not L x V x H or the order would not be a permutation, the float
    // property's limit error for a value outside its limits); the raw values
    // then move unchanged and 0x12A is marked clean. A refusal leaves 0x12A
    // as read.
    void GetCalib() override;
    // The family's constants, the temperature and distance scales, and the
    // emitter intensity choices from 0xAA0013.
    void UpdateConstants() override;
    // Type 2: request 0x7011 with element 0x3000 = aValue (the answer code is
    // not examined); other types: the family's reset.
    void Reset(int aResetType, int aResetOptions, int aValue) override;

    // Reads the sensor status into the state properties, unless another
    // exchange is running (ready flag clear: nothing is sent). A non-zero
    // answer code throws TxComException (error code 1) with no state
    // changed. The ready flag is set on every exit.
    void GetStatus();

    // Public per-channel index to the sensor's order. std::invalid_argument
    // for an index not below L x V x H ("Channel index is superior to channel
    // count") and for a zero H, V, N, Z, W or L.
    uint32_t RemapChannelIndex(uint32_t aIndex);
    // The sensor's order to the public index; std::invalid_argument for a
    // zero H, V, N, Z, W or L. The index itself is not bounded.
    uint32_t UnmapChannelIndex(uint32_t aIndex);

private:
    struct Geometry;

    void CreateProperties();
    Geometry ReadGeometry();
};

} // namespace KestroDevice
