#pragma once

#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroConnection {
class KsProtocolTavrixHelper;
}

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroTest {

// A small engine-based sensor for the engine client's tests: a KsSensor over
// a request/answer connection (may be null) with the four channel-angle
// properties that the engine reads (0x700350-0x700353, device ids
// 0x8500-0x8503), a protocol helper and an engine client whose properties
// are created. SetConfig writes the modified configuration with request
// 0x7007, as the engine sensors do.
class EngineTestSensor : public KestroDevice::KsSensor
{
public:
    explicit EngineTestSensor(KestroConnection::KsConnection* aConnection);
    ~EngineTestSensor() override;

    // A TCP request/answer connection to a sensor at aAddress:aPort (answer
    // time-out aTimeoutMs), not connected.
    static KestroConnection::KsConnection* NewTcpConnection(const std::string& aAddress, uint16_t aPort,
                                                            uint32_t aTimeoutMs = 1000);

    // The engine sensors' connection sequence: open the connection, start
    // the keep-alive, read constants (0x7000), configuration (0x7006) and
    // calibration (0x7002), build the frame configuration, connect the
    // detection stream.
    void ConnectEngine();

    KestroConnection::KsKestroEngine& Engine() { return *mEngine; }
    // Destroys the engine client before the sensor (its results stay).
    void DestroyEngine() { mEngine.reset(); }
    // A detection connection that is never connected (towards aSensor):
    // packets are then handed to it with HandleDatagram, no device needed.
    void AttachUnconnectedRtp(const std::string& aSensor = "127.0.0.1");
    // The engine's own frame completion (of what was decoded so far).
    void CompleteFrame();
    KestroConnection::KsProtocolTavrixHelper& Helper() { return *mHelper; }

    void SetConfig() override;
    bool GetEchoes() override { return false; }
    void GetStates() override {}
    void Reset(int, int, int) override { mEngine->Reset(); }

    // Test geometry without a device: frame configurations given as
    // (rows, columns, optical tiles of (rows, columns)), laid out as the
    // frame configuration expects, one acquisition tile per optical tile;
    // the constants (maximum segments, aDetectionsPerSegment) follow the
    // largest frame. Values are forced into the sensor's properties.
    struct Tile
    {
        uint32_t mRows;
        uint32_t mColumns;
    };
    struct Frame
    {
        uint32_t mRows;
        uint32_t mColumns;
        std::vector<Tile> mTiles;
    };
    void SetGeometry(const std::vector<Frame>& aFrames, uint32_t aDetectionsPerSegment = 1);
    // The same for any sensor's properties (once the engine created them).
    static void ForceGeometry(KestroCore::KsPropertiesContainer& aProperties, const std::vector<Frame>& aFrames,
                              uint32_t aDetectionsPerSegment = 1);
    // Channel-angle tables (empty vectors remove every element).
    void SetChannelAngles(const std::vector<uint32_t>& aIndex, const std::vector<float>& aAzimuth,
                          const std::vector<float>& aElevation);
    // Forces element 0 of an integer property.
    void ForceInteger(uint32_t aId, int64_t aValue);

private:
    std::shared_ptr<KestroConnection::KsProtocolTavrixHelper> mHelper;
    std::unique_ptr<KestroConnection::KsKestroEngine> mEngine;
};

} // namespace KestroTest
