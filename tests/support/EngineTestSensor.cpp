/*
 * Builds a test sensor that holds an engine client and a protocol helper over an optional
 * request/answer connection, and lets tests fill the sensor's properties directly instead of
 * reading them from a device. The constructor registers the four channel-angle properties, creates
 * the helper and the engine, and hands the helper to the engine; ConnectEngine then runs the real
 * exchange through both. ForceGeometry, SetChannelAngles and ForceInteger write through ForceArray
 * or ForceFloats, which replace a whole property array under its lock. The engine's protected
 * frame completion and detection-connection install are reached through the local TestEngine
 * subclass.
 */
#include "EngineTestSensor.h"

#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEngineConnectionFactory.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixHelper.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsPropertyIds.h"

#include <algorithm>
#include <memory>

namespace KestroTest {

using KestroConnection::KsFrameConfigManager;
using KestroConnection::KsKestroEngine;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

// Replaces the whole integer array: the count becomes aValues.size(), so an empty vector leaves no
// elements and {v} leaves exactly one, whatever the property held before.
void ForceArray(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId, const std::vector<int64_t>& aValues)
{
    KsIntegerProperty* property = aProperties.GetIntegerProperty(aId);
    // The resize, the element writes and SetClean all happen while the property's lock is held, as
    // one step.
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
    property->SetClean();
}

// Same replacement as ForceArray, for a float property; an empty vector likewise leaves no
// elements.
void ForceFloats(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId, const std::vector<float>& aValues)
{
    KsFloatProperty* property = aProperties.GetFloatProperty(aId);
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
    property->SetClean();
}

// The engine with its protected steps opened for tests and benchmarks.
class TestEngine : public KsKestroEngine
{
public:
    using KsKestroEngine::CompleteFrame;
    using KsKestroEngine::InstallRtpConnection;
    using KsKestroEngine::KsKestroEngine;
};

} // namespace

EngineTestSensor::EngineTestSensor(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    KestroCore::KsPropertiesContainer& properties = *GetProperties();
    const uint32_t features = KsProperty::F_DEVICE | KsProperty::F_EDITABLE;
    for (auto [id, deviceId, description] :
         {std::tuple{KsKestroEngine::sChannelAnglesIndexId, 0x8500, "Channel angles index for each frame config"},
          std::tuple{KsKestroEngine::sChannelAnglesCountId, 0x8501, "Channel angles count for each frame config"}}) {
        auto property = std::make_unique<KsIntegerProperty>(KsProperty::CAT_CALIBRATION, features, id,
                                                            static_cast<uint16_t>(deviceId), 4, description, false);
        // AddProperty runs while the unique_ptr still owns the property, so a throw there deletes
        // it; release afterwards only stops this code from deleting the registered property.
        properties.AddProperty(property.get(), false);
        property.release();
    }
    for (auto [id, deviceId, description] :
         {std::tuple{KsKestroEngine::sAzimuthId, 0x8502, "Azimut of each channels"},
          std::tuple{KsKestroEngine::sElevationId, 0x8503, "Elevation of each channels"}}) {
        auto property = std::make_unique<KsFloatProperty>(KsProperty::CAT_CALIBRATION, features, id,
                                                          static_cast<uint16_t>(deviceId), 4, 0, 2, description);
        properties.AddProperty(property.get(), false);
        property.release();
    }
    // The connection is cast to KsProtocolTavrix for the helper; the cast yields null when
    // aConnection is null or of another type.
    mHelper = std::make_shared<KestroConnection::KsProtocolTavrixHelper>(
        this, dynamic_cast<KestroConnection::KsProtocolTavrix*>(aConnection));
    // The engine is created as a TestEngine, which is what lets CompleteFrame and
    // AttachUnconnectedRtp static_cast it later; its configuration properties exist before the
    // helper is attached.
    mEngine = std::make_unique<TestEngine>(this);
    mEngine->CreateConfigProperties();
    mEngine->SetProtocolHelper(mHelper);
}

EngineTestSensor::~EngineTestSensor()
{
    // The engine (its threads) goes before the sensor's results and
    // connection.
    mEngine.reset();
}

KestroConnection::KsConnection* EngineTestSensor::NewTcpConnection(const std::string& aAddress, uint16_t aPort,
                                                                   uint32_t aTimeoutMs)
{
    // The description is allocated here; if CreateConnection throws, it is deleted and the
    // exception passes on, while on success this function does not delete it.
    auto* info = new KestroConnection::KsConnectionInfoEthernet(
        aAddress, aPort, "engine test", KestroConnection::CONNECTION_ETHERNET,
        KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP, 0, aTimeoutMs);
    try {
        return KestroConnection::KsConnectionFactory::CreateConnection(info, nullptr, 0);
    } catch (...) {
        delete info;
        throw;
    }
}

void EngineTestSensor::ConnectEngine()
{
    // The connection is opened through KsDevice first; every later step uses it through the engine
    // or the helper.
    KsDevice::Connect();
    mEngine->StartKeepAlive();
    mHelper->GetCategoryProperties(KsProperty::CAT_CONSTANT, 0x7000);
    mHelper->GetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7006);
    mHelper->GetCategoryProperties(KsProperty::CAT_CALIBRATION, 0x7002);
    mEngine->BuildFrameConfig();
    mEngine->ConnectRtp();
}

void EngineTestSensor::SetConfig()
{
    mHelper->SetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7007);
}

void EngineTestSensor::SetGeometry(const std::vector<Frame>& aFrames, uint32_t aDetectionsPerSegment)
{
    ForceGeometry(*GetProperties(), aFrames, aDetectionsPerSegment);
}

// Example: frames {2 rows, 3 columns, tiles (2,1),(2,2)} and {1, 4, tile (1,4)} give tile counts
// {2,1}, sizes {6,4}, tile configurations {0,0,1}, tile indexes {0,1,0}, segments {2,4,4}, three
// entries, and maximum segments 2 and 4.
void EngineTestSensor::ForceGeometry(KestroCore::KsPropertiesContainer& p, const std::vector<Frame>& aFrames,
                                     uint32_t aDetectionsPerSegment)
{
    using M = KsFrameConfigManager;
    // The per-frame vectors get one entry per frame; the per-tile vectors below get one entry per
    // optical tile over all frames, in frame order, so they stay index-aligned.
    std::vector<int64_t> tileCounts, rows, columns, sizes, rates;
    std::vector<int64_t> tileConfig, tileIndex, tileAcq, tileRows, tileColumns, zeros, segments, ones;
    uint32_t maxRows = 0, maxColumns = 0;
    for (size_t f = 0; f < aFrames.size(); ++f) {
        const Frame& frame = aFrames[f];
        tileCounts.push_back(static_cast<int64_t>(frame.mTiles.size()));
        rows.push_back(frame.mRows);
        columns.push_back(frame.mColumns);
        // Products are taken in 64 bits, so a large rows-by-columns size does not wrap as a
        // uint32_t product would.
        sizes.push_back(int64_t{frame.mRows} * frame.mColumns);
        rates.push_back(10);
        maxRows = std::max(maxRows, frame.mRows);
        maxColumns = std::max(maxColumns, frame.mColumns);
        for (size_t t = 0; t < frame.mTiles.size(); ++t) {
            tileConfig.push_back(static_cast<int64_t>(f));
            tileIndex.push_back(static_cast<int64_t>(t));
            tileAcq.push_back(1);
            tileRows.push_back(frame.mTiles[t].mRows);
            tileColumns.push_back(frame.mTiles[t].mColumns);
            zeros.push_back(0);
            ones.push_back(1);
            segments.push_back(int64_t{frame.mTiles[t].mRows} * frame.mTiles[t].mColumns);
        }
    }
    // The same count serves as both the optical and the acquisition total, because each optical
    // tile gets exactly one acquisition tile, always with acquisition index 0.
    const int64_t entries = static_cast<int64_t>(tileConfig.size());
    ForceArray(p, M::sFrameConfigQuantityId, {static_cast<int64_t>(aFrames.size())});
    ForceArray(p, M::sFrameOpticalTileQuantityId, tileCounts);
    ForceArray(p, M::sFrameVerticalSegmentSizeId, rows);
    ForceArray(p, M::sFrameHorizontalSegmentSizeId, columns);
    ForceArray(p, M::sFrameSizeId, sizes);
    ForceArray(p, M::sFrameRateId, rates);
    ForceArray(p, M::sOpticalTileTotalSizeId, {entries});
    ForceArray(p, M::sOpticalTileFrameConfigId, tileConfig);
    ForceArray(p, M::sOpticalTileIndexId, tileIndex);
    ForceArray(p, M::sOpticalTileAcquisitionQuantityId, tileAcq);
    ForceArray(p, M::sOpticalTileVerticalSizeId, tileRows);
    ForceArray(p, M::sOpticalTileHorizontalSizeId, tileColumns);
    ForceArray(p, M::sOpticalTileDbsdTransitionTimeId, zeros);
    ForceArray(p, M::sOpticalTileDbsdPositionId, zeros);
    ForceArray(p, M::sAcquisitionTileTotalSizeId, {entries});
    ForceArray(p, M::sAcquisitionFrameConfigId, tileConfig);
    ForceArray(p, M::sAcquisitionOpticalTileId, tileIndex);
    ForceArray(p, M::sAcquisitionTileIndexId, zeros);
    ForceArray(p, M::sAcquisitionSegmentQuantityId, segments);
    ForceArray(p, M::sAcquisitionVerticalSizeId, tileRows);
    ForceArray(p, M::sAcquisitionHorizontalSizeId, tileColumns);
    ForceArray(p, M::sAcquisitionAccumulationId, ones);
    ForceArray(p, M::sAcquisitionOversamplingId, ones);
    ForceArray(p, M::sAcquisitionBasePointId, ones);
    ForceArray(p, M::sAcquisitionLaserEnabledId, ones);
    // Configuration 0, the first entry of aFrames, is made current.
    ForceArray(p, M::sCurrentFrameConfigId, {0});
    // The maximum rows and columns may come from different frames: frames of 2x3 and 1x4 give 2
    // and 4.
    ForceArray(p, KestroCore::KsPropertyIds::ID_VERTICAL_SEGMENTS, {maxRows});
    ForceArray(p, KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS, {maxColumns});
    ForceArray(p, KsKestroEngine::sMaxDetectionsPerSegmentId, {aDetectionsPerSegment});
}

void EngineTestSensor::SetChannelAngles(const std::vector<uint32_t>& aIndex, const std::vector<float>& aAzimuth,
                                        const std::vector<float>& aElevation)
{
    KestroCore::KsPropertiesContainer& p = *GetProperties();
    // The unsigned index table is widened to int64_t first; each of the three tables takes the
    // length of its own vector, so they are not forced to match.
    ForceArray(p, KsKestroEngine::sChannelAnglesIndexId, std::vector<int64_t>(aIndex.begin(), aIndex.end()));
    ForceFloats(p, KsKestroEngine::sAzimuthId, aAzimuth);
    ForceFloats(p, KsKestroEngine::sElevationId, aElevation);
}

void EngineTestSensor::ForceInteger(uint32_t aId, int64_t aValue)
{
    // The count becomes 1, so any further elements of the property are dropped.
    ForceArray(*GetProperties(), aId, {aValue});
}

void EngineTestSensor::AttachUnconnectedRtp(const std::string& aSensor)
{
    // Port 0 and a connection that is never opened: the object exists only so packets can be
    // handed to it directly.
    auto* info = new KestroConnection::KsConnectionInfoEthernet(
        aSensor, 0, "engine test", KestroConnection::CONNECTION_ENGINE,
        KestroConnection::KsConnectionInfoEthernet::TRANSPORT_UDP, 0, 1000);
    std::unique_ptr<KestroConnection::KsConnection> connection(
        KestroConnection::KsEngineConnectionFactory::CreateConnection(info, nullptr, 0));
    std::unique_ptr<KestroConnection::KsProtocolKestroEngineRTP> rtp(
        dynamic_cast<KestroConnection::KsProtocolKestroEngineRTP*>(connection.release()));
    // The cast holds because the constructor always creates a TestEngine; mEngine must still
    // exist, so this cannot follow DestroyEngine.
    static_cast<TestEngine&>(*mEngine).InstallRtpConnection(std::move(rtp));
}

void EngineTestSensor::CompleteFrame()
{
    // Same cast as in AttachUnconnectedRtp, with the same need for mEngine to still exist.
    static_cast<TestEngine&>(*mEngine).CompleteFrame();
}

} // namespace KestroTest
