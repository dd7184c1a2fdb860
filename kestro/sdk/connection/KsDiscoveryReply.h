#pragma once

#include "connection/KsConnectionInfoEthernet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroConnection {

// The discovery datagrams of Ethernet sensors, without sockets.
//
// Request (8 bytes, a request header): protocol version (u16), request code
// 0x0011 (u16), total size 8 (u32), little-endian. Discovery sends one with
// version 1 and one with version 2.
//
// Reply: a 16-byte answer header (version u16 at 0, answer code u16 at 2,
// total size u32 at 4, echoed request code u16 at 8) followed by a body in
// one of four layouts; offsets count from the start of the datagram, texts
// are zero-terminated:
//
//  layout  recognised by                               device type  name            port       flags     type
//  A       version 2, device type 19 or 21             u16 @24      8-bit @168      u16 @28    u32 @232  4
//  B       version 1, total 192, u16 @22 = 0xFFFA      u16 @22      8-bit @152      u16 @188   u32 @184  3
//  C       version 1, total 196, device type 15/17/18  u16 @24      8-bit @122      u16 @192   u32 @188  4
//  D       version 1, total 264, device type 2/4/5/6/16 u16 @48     UTF-16 @72      48620      u32 @60   4
//
// A reply is used when it is at least 17 bytes long, its version is 1 or 2,
// its answer code is 0, its echoed request code is 0x0011 and it matches a
// layout. The datagram need not hold the whole layout: a field is read from
// the bytes that arrived and only its bytes past the datagram's end read as
// 0 (a flag word cut after its first byte keeps that byte's bits), a text
// starting past the end is empty, and every text ends at the datagram's end
// at the latest. Only the first MAXIMUM_SIZE bytes of a longer datagram are
// read.
class KsDiscoveryReply
{
public:
    enum class Layout { None, A, B, C, D };

    static constexpr uint16_t REQUEST_CODE = 0x0011;
    static constexpr uint32_t REQUEST_SIZE = 8;
    static constexpr size_t MINIMUM_SIZE = 17;
    // Bytes of a reply datagram that discovery reads (the rest of a longer
    // datagram is dropped).
    static constexpr size_t MAXIMUM_SIZE = 1024;
    // Port of layout D replies, and the default discovery port.
    static constexpr uint16_t DEFAULT_PORT = 48620;
    // Time-out of descriptions built from replies, in milliseconds.
    static constexpr uint32_t REPLY_TIMEOUT = 2000;

    // Field offsets of each layout, for the parser and for whoever builds
    // replies (the simulated sensor).
    struct Offsets
    {
        size_t mDeviceType;
        size_t mName;
        bool mWideName;
        // 0: the port is DEFAULT_PORT.
        size_t mPort;
        size_t mFlags;
        // Bytes of the whole layout (what the simulated sensor sends).
        size_t mRequiredSize;
        // Connection type of the description.
        int mConnectionType;
    };
    static Offsets GetOffsets(Layout aLayout);

    // The 8-byte request of that protocol version.
    static std::vector<uint8_t> BuildRequest(uint16_t aVersion);

    // The layout a datagram matches (Layout::None when it fails a check).
    static Layout Recognise(const uint8_t* aData, size_t aSize);

    // State code (0 to 3) from a reply's flag word: layouts A, B and C give 3
    // for bit 0x04, else 2 for bits 0x02 and 0x10 together, else 1 for bit
    // 0x10, else 0; layout D gives 2 for bit 0x02, else 1 for bit 0x10, else 3.
    static uint32_t StateCode(Layout aLayout, uint32_t aFlags);

    // A new description of the sensor that sent the reply, or null when the
    // datagram is not a usable reply: the layout's connection type, display
    // name = the name text, IP address = aSenderAddress, port and device type
    // from the reply, empty description, time-out REPLY_TIMEOUT, the state
    // code, TCP transport, receive buffer 100000; layout A also sets reply
    // version 2 and the reply word (u16 at 26, the sensor's protocol
    // version).
    static std::unique_ptr<KsConnectionInfoEthernet> Parse(const uint8_t* aData, size_t aSize,
                                                           const std::string& aSenderAddress);
};

} // namespace KestroConnection
