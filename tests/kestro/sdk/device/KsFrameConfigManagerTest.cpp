/*
 * Tests KsFrameConfigManager, which creates integer properties in a container and turns the frame
 * geometry stored in them into lookups and per-tile segment lists. The fixture creates the
 * properties once. Load fills them as a sensor's constants would, and each test calls Initialize
 * before asking its questions. Geometry that cannot be turned into segment lists makes Initialize
 * throw out_of_range and leaves the manager uninitialised. Lookups of absent keys throw
 * out_of_range with a message naming the indices. An initialised manager is also read from several
 * threads at once.
 */
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsFrameConfigManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsFrameConfig;
using KestroConnection::KsFrameConfigManager;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

using Values = std::vector<uint32_t>;

// One optical-tile entry: (frame config, tile, acquisition tiles, rows, cols).
struct OpticalTile
{
    uint32_t frameConfig;
    uint32_t tile;
    // Stored as the acquisition tile quantity of the (frame config, tile) key, for example 2 for
    // tile (0, 0) in AnswersFromPropertiesAndTables.
    uint32_t acquisitionTiles;
    uint32_t rows;
    uint32_t cols;
};

// One acquisition-tile entry.
struct AcquisitionTile
{
    uint32_t frameConfig;
    uint32_t tile;
    // The index within the tile; together with frameConfig and tile it forms the three-part key of
    // the acquisition lookups.
    uint32_t acquisition;
    uint32_t segments;
    uint32_t rows;
    uint32_t cols;
    uint32_t accumulations;
    uint32_t oversamplings;
    uint32_t basePoints;
};

// One frame configuration: (tiles, rows, cols, rate, size).
struct Frame
{
    // The number of optical tiles the frame announces; MissingTile shows that Initialize fails
    // when fewer are described.
    uint32_t tiles;
    uint32_t rows;
    uint32_t cols;
    uint32_t rate;
    uint32_t size;
};

class FrameConfigFixture : public ::testing::Test
{
protected:
    // mProperties is declared before mManager, so it is constructed first and its address is valid
    // when the manager receives it; CreateProperties runs once here, and a second call throws.
    FrameConfigFixture()
        : mManager(std::make_shared<KsFrameConfigManager>(&mProperties))
    {
        mManager->CreateProperties();
    }

    // Under the property's lock, sets the count to the number of values, then writes each value by
    // index.
    void Set(uint32_t aId, const Values& aValues)
    {
        KsIntegerProperty* property = mProperties.GetIntegerProperty(aId);
        auto lock = property->Lock();
        property->SetCount(aValues.size());
        for (size_t i = 0; i < aValues.size(); ++i) {
            property->ForceValueUnsigned(i, aValues[i]);
        }
    }

    // Loads a whole sensor description into the properties, as the sensor's
    // constants would arrive.
    void Load(const std::vector<Frame>& aFrames, const std::vector<OpticalTile>& aTiles,
              const std::vector<AcquisitionTile>& aAcquisitions = {})
    {
        // Each group writes its quantity first and then one array per field, so quantity and
        // arrays agree unless a test overwrites the quantity afterwards, as
        // ShortTileArraysFailInitialize does.
        Set(0x700001, {static_cast<uint32_t>(aFrames.size())});
        Values tiles, rows, cols, rates, sizes;
        for (const Frame& frame : aFrames) {
            tiles.push_back(frame.tiles);
            rows.push_back(frame.rows);
            cols.push_back(frame.cols);
            rates.push_back(frame.rate);
            sizes.push_back(frame.size);
        }
        Set(0x700002, tiles);
        Set(0x700003, rows);
        Set(0x700004, cols);
        Set(0x700006, rates);
        Set(0x700005, sizes);

        Set(0x700010, {static_cast<uint32_t>(aTiles.size())});
        Values f, o, q, v, h;
        for (const OpticalTile& tile : aTiles) {
            f.push_back(tile.frameConfig);
            o.push_back(tile.tile);
            q.push_back(tile.acquisitionTiles);
            v.push_back(tile.rows);
            h.push_back(tile.cols);
        }
        Set(0x700011, f);
        Set(0x700012, o);
        Set(0x700013, q);
        Set(0x700014, v);
        Set(0x700015, h);

        // With the default empty list, the acquisition quantity is 0 and every acquisition array
        // is empty.
        Set(0x700040, {static_cast<uint32_t>(aAcquisitions.size())});
        Values af, ao, aa, as, av, ah, acc, ovs, bp;
        for (const AcquisitionTile& a : aAcquisitions) {
            af.push_back(a.frameConfig);
            ao.push_back(a.tile);
            aa.push_back(a.acquisition);
            as.push_back(a.segments);
            av.push_back(a.rows);
            ah.push_back(a.cols);
            acc.push_back(a.accumulations);
            ovs.push_back(a.oversamplings);
            bp.push_back(a.basePoints);
        }
        Set(0x700041, af);
        Set(0x700042, ao);
        Set(0x700043, aa);
        Set(0x700044, as);
        Set(0x700045, av);
        Set(0x700046, ah);
        Set(0x700048, acc);
        Set(0x700049, ovs);
        Set(0x70004A, bp);
    }

    // Only out_of_range is caught; any other exception escapes and fails the test, and a call that
    // throws nothing returns "no error", which matches no expected message.
    template <typename F>
    std::string ErrorOf(F&& aCall)
    {
        try {
            aCall();
        } catch (const std::out_of_range& error) {
            return error.what();
        }
        return "no error";
    }

    KsPropertiesContainer mProperties;
    std::shared_ptr<KsFrameConfigManager> mManager;
};

TEST_F(FrameConfigFixture, CreatesTheTwentySixPropertiesWithTheirDefinitions)
{
    struct Row
    {
        uint32_t id;
        uint32_t deviceId;
        uint32_t unitSize;
        uint32_t category;
        uint32_t features;
    };
    const Row table[] = {
        {0x700001, 0x2001, 2, KsProperty::CAT_CONSTANT, 2}, {0x700002, 0x2002, 4, KsProperty::CAT_CONSTANT, 2},
        {0x700005, 0x2005, 4, KsProperty::CAT_CONSTANT, 2}, {0x700006, 0x2006, 4, KsProperty::CAT_CONSTANT, 2},
        {0x700015, 0x2015, 4, KsProperty::CAT_CONSTANT, 2}, {0x700017, 0x2017, 4, KsProperty::CAT_CONSTANT, 2},
        {0x700046, 0x2046, 4, KsProperty::CAT_CONSTANT, 2}, {0x70004B, 0x204B, 4, KsProperty::CAT_CONSTANT, 2},
        {0x700500, 0x2500, 4, KsProperty::CAT_CONFIGURATION, 3},
    };
    // 26 properties in all; the table below checks a sample of them by id.
    EXPECT_EQ(mProperties.Size(), 26u);
    for (const Row& row : table) {
        SCOPED_TRACE(row.id);
        KsIntegerProperty* property = mProperties.GetIntegerProperty(row.id);
        EXPECT_EQ(property->GetDeviceId(), row.deviceId);
        EXPECT_EQ(property->UnitSize(), row.unitSize);
        EXPECT_EQ(property->GetCategory(), row.category);
        EXPECT_EQ(property->GetFeatures(), row.features);
        // Newly created properties hold no values and are unsigned.
        EXPECT_EQ(property->Count(), 0u);
        EXPECT_FALSE(property->SignedLocked());
    }
    EXPECT_EQ(mProperties.GetProperty(0x700500)->GetDescription(), "Current frame config selected");
    // Ids 0x700016 and 0x700047 are not created, so their absence is part of the expected set.
    EXPECT_EQ(mProperties.FindProperty(0x700016), nullptr);
    EXPECT_EQ(mProperties.FindProperty(0x700047), nullptr);
    // A second call finds the ids taken.
    EXPECT_THROW(mManager->CreateProperties(), std::invalid_argument);
}

// The geometry questions answered for a set of layouts, one row each.
struct LayoutCase
{
    // Used as the test's name suffix through the name generator below.
    const char* name;
    Frame frame;
    std::vector<OpticalTile> tiles;
    // The expected GetOpticalTileSegmentOffsets for frame config 0; segments holds the expected
    // GetSegmentIndex for each tile.
    Values offsets;
    std::vector<Values> segments;
};

class FrameLayoutTest : public FrameConfigFixture, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(FrameLayoutTest, OffsetsAndSegmentLists)
{
    const LayoutCase& layout = GetParam();
    // Every layout has a single frame configuration, index 0.
    Load({layout.frame}, layout.tiles);
    mManager->Initialize();
    ASSERT_TRUE(mManager->IsInitialized());
    EXPECT_EQ(mManager->GetOpticalTileSegmentOffsets(0), layout.offsets);
    for (uint32_t tile = 0; tile < layout.segments.size(); ++tile) {
        SCOPED_TRACE(tile);
        EXPECT_EQ(mManager->GetSegmentIndex(0, tile), layout.segments[tile]);
    }
}

// In these rows a segment number is row × frame columns + column. TwoTilesSideBySide: frame 2×8,
// tiles 2×4; tile 1 starts at column 4, so its rows give 4..7 and 12..15. FourTilesInTwoBands:
// once two tiles fill the 8 columns, tile 2 starts on row 2, offset 2 × 8 = 16. EmptyTiles: a
// 0-row tile still advances the offset by its 2 columns and a 0-column tile by nothing, so tile 2
// starts at 2 and covers 2, 3, 6, 7.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameLayoutTest,
    ::testing::Values(
        LayoutCase{"TwoTilesSideBySide",
                   {2, 2, 8, 10, 16},
                   {{0, 0, 1, 2, 4}, {0, 1, 1, 2, 4}},
                   {0, 4},
                   {{0, 1, 2, 3, 8, 9, 10, 11}, {4, 5, 6, 7, 12, 13, 14, 15}}},
        LayoutCase{"FourTilesInTwoBands",
                   {4, 4, 8, 10, 32},
                   {{0, 0, 1, 2, 4}, {0, 1, 1, 2, 4}, {0, 2, 1, 2, 4}, {0, 3, 1, 2, 4}},
                   {0, 4, 16, 20},
                   {{0, 1, 2, 3, 8, 9, 10, 11},
                    {4, 5, 6, 7, 12, 13, 14, 15},
                    {16, 17, 18, 19, 24, 25, 26, 27},
                    {20, 21, 22, 23, 28, 29, 30, 31}}},
        LayoutCase{"NarrowTilesStayInTheFirstBand",
                   {3, 1, 8, 10, 8},
                   {{0, 0, 1, 1, 2}, {0, 1, 1, 1, 2}, {0, 2, 1, 1, 3}},
                   {0, 2, 4},
                   {{0, 1}, {2, 3}, {4, 5, 6}}},
        LayoutCase{"EmptyTiles",
                   {3, 2, 4, 10, 8},
                   {{0, 0, 0, 0, 2}, {0, 1, 0, 2, 0}, {0, 2, 1, 2, 2}},
                   {0, 2, 2},
                   {{}, {}, {2, 3, 6, 7}}},
        LayoutCase{"OneTileIsTheWholeFrame",
                   {1, 2, 3, 10, 6},
                   {{0, 0, 1, 2, 3}},
                   {0},
                   {{0, 1, 2, 3, 4, 5}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& aInfo) { return aInfo.param.name; });

TEST_F(FrameConfigFixture, AnswersFromPropertiesAndTables)
{
    // Frame config 0 is 2 tiles in a 2×8 frame at rate 25; config 1 is one 4×4 tile. Acquisition
    // entries list frame config, tile, acquisition, segments, rows, cols, accumulations,
    // oversamplings and base points.
    Load({{2, 2, 8, 25, 16}, {1, 4, 4, 12, 16}},
         {{0, 0, 2, 2, 4}, {0, 1, 1, 2, 4}, {1, 0, 3, 4, 4}},
         {{0, 0, 0, 4, 2, 2, 11, 21, 31}, {0, 0, 1, 4, 2, 2, 12, 22, 32}, {1, 0, 2, 16, 4, 4, 13, 23, 33}});
    mManager->Initialize();

    EXPECT_EQ(mManager->GetFrameConfigQuantity(), 2u);
    EXPECT_EQ(mManager->GetOpticalTileQuantity(1), 1u);
    EXPECT_EQ(mManager->GetFrameVerticalSegmentSize(1), 4u);
    EXPECT_EQ(mManager->GetFrameHorizontalSegmentSize(0), 8u);
    EXPECT_EQ(mManager->GetFrameRate(0), 25u);
    EXPECT_EQ(mManager->GetFrameSize(1), 16u);
    EXPECT_EQ(mManager->GetOpticalTileTotalSize(), 3u);
    // The total sizes count table entries, three of each, not frames or segments.
    EXPECT_EQ(mManager->GetAcquisitionTileTotalSize(), 3u);

    EXPECT_EQ(mManager->GetAcquisitionTileQuantity(0, 0), 2u);
    EXPECT_EQ(mManager->GetAcquisitionTileQuantity(1, 0), 3u);
    EXPECT_EQ(mManager->GetOpticalTileVerticalSegment(1, 0), 4u);
    EXPECT_EQ(mManager->GetOpticalTileHorizontalSegment(0, 1), 4u);

    EXPECT_EQ(mManager->GetAcquisitionTileSegmentQuantity(1, 0, 2), 16u);
    EXPECT_EQ(mManager->GetAcquisitionVerticalSegmentSize(0, 0, 1), 2u);
    EXPECT_EQ(mManager->GetAcquisitionHorizontalSegmentSize(1, 0, 2), 4u);
    // Key (0, 0, 1) is the second acquisition entry, hence accumulation 12; base point 31 comes
    // from the first entry.
    EXPECT_EQ(mManager->GetAcquisitionAccumulation(0, 0, 1), 12u);
    EXPECT_EQ(mManager->GetAcquisitionOversampling(1, 0, 2), 23u);
    EXPECT_EQ(mManager->GetAcquisitionBasePoint(0, 0, 0), 31u);

    // Frame config 1's single tile is 4×4, so its list holds 16 segment numbers.
    EXPECT_EQ(mManager->GetSegmentIndex(1, 0).size(), 16u);

    // Through the read-only interface, as the engine's users see it.
    std::shared_ptr<KsFrameConfig> config = mManager;
    EXPECT_EQ(config->GetSegmentIndex(0, 1), (Values{4, 5, 6, 7, 12, 13, 14, 15}));
}

TEST_F(FrameConfigFixture, AbsentKeysNameTheirIndices)
{
    Load({{1, 1, 4, 10, 4}}, {{0, 0, 1, 1, 4}}, {{0, 0, 0, 4, 1, 4, 1, 1, 1}});
    mManager->Initialize();

    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    // Each call uses an index one or more past the single loaded frame, tile or acquisition; the
    // message repeats the indices as they were passed.
    const Case cases[] = {
        {[&] { mManager->GetAcquisitionTileQuantity(0, 5); },
         "Get acquisition tile quantity from invalid frame config and optical tile index. FrameCfg: 0 Optical tile: 5"},
        {[&] { mManager->GetOpticalTileVerticalSegment(3, 0); },
         "Get optical tile vertical segment from invalid frame config and optical tile index. FrameCfg: 3 Optical "
         "tile: 0"},
        {[&] { mManager->GetOpticalTileHorizontalSegment(1, 1); },
         "Get optical tile horizontal segment from invalid frame config and optical tile index. FrameCfg: 1 Optical "
         "tile: 1"},
        {[&] { mManager->GetAcquisitionTileSegmentQuantity(0, 0, 1); },
         "Get acquisition tile segment quantity from invalid index. FrameCfg: 0 Optical tile: 0 Acquisition tile: 1"},
        {[&] { mManager->GetAcquisitionVerticalSegmentSize(0, 1, 0); },
         "Get acquisition vertical segment size from invalid index. FrameCfg: 0 Optical tile: 1 Acquisition tile: 0"},
        {[&] { mManager->GetAcquisitionHorizontalSegmentSize(2, 0, 0); },
         "Get acquisiiton horizontal segment size from invalid index. FrameCfg: 2 Optical tile: 0 Acquisition "
         "tile: 0"},
        {[&] { mManager->GetAcquisitionAccumulation(0, 0, 9); },
         "Get acquisition accumulation from invalid index. FrameCfg: 0 Optical tile: 0 Acquisition tile: 9"},
        {[&] { mManager->GetAcquisitionOversampling(0, 0, 9); },
         "Get acquisition oversampling from invalid index. FrameCfg: 0 Optical tile: 0 Acquisition tile: 9"},
        {[&] { mManager->GetAcquisitionBasePoint(0, 0, 9); },
         "Get acquisition base point from invalid index. FrameCfg: 0 Optical tile: 0 Acquisition tile: 9"},
        {[&] { mManager->GetSegmentIndex(1, 0); },
         "Get segment index from invalid frame config and optical tile index. FrameCfg: 1 Optical tile: 0"},
        {[&] { mManager->GetSegmentIndex(0, 1); },
         "Get segment index from invalid frame config and optical tile index. FrameCfg: 0 Optical tile: 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.call), c.message);
    }
    // Direct property reads pass the property's own failure on.
    EXPECT_THROW(mManager->GetFrameRate(1), std::out_of_range);
}

TEST_F(FrameConfigFixture, LaterEntriesOverwriteEarlierOnes)
{
    // Both tile entries share key (0, 0) and both acquisition entries share (0, 0, 0); the
    // expected answers come from the second entry of each: 7 acquisition tiles, a 2×2 tile that
    // gives 0, 1, 4, 5 in a 4-column frame, and base point 9.
    Load({{1, 2, 4, 10, 8}}, {{0, 0, 1, 1, 4}, {0, 0, 7, 2, 2}},
         {{0, 0, 0, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 9, 9, 9, 9, 9, 9}});
    mManager->Initialize();
    EXPECT_EQ(mManager->GetAcquisitionTileQuantity(0, 0), 7u);
    EXPECT_EQ(mManager->GetSegmentIndex(0, 0), (Values{0, 1, 4, 5}));
    EXPECT_EQ(mManager->GetAcquisitionBasePoint(0, 0, 0), 9u);
}

TEST_F(FrameConfigFixture, NoFrameConfigurationsGiveNoSegmentLists)
{
    // Zero frame configurations, yet one tile entry keyed to frame config 4.
    Load({}, {{4, 0, 1, 1, 1}});
    mManager->Initialize();
    EXPECT_TRUE(mManager->IsInitialized());
    // With no frame there is no segment list, so even (0, 0) is absent.
    EXPECT_THROW(mManager->GetSegmentIndex(0, 0), std::out_of_range);
    // An entry for a frame configuration that does not exist is still
    // looked up.
    EXPECT_EQ(mManager->GetAcquisitionTileQuantity(4, 0), 1u);
}

// Geometry that cannot be turned into segment lists: Initialize fails and
// the manager stays uninitialised.
struct BadLayoutCase
{
    const char* name;
    Frame frame;
    std::vector<OpticalTile> tiles;
};

class BadLayoutTest : public FrameConfigFixture, public ::testing::WithParamInterface<BadLayoutCase>
{
};

TEST_P(BadLayoutTest, InitializeFailsAndStaysUninitialized)
{
    Load({GetParam().frame}, GetParam().tiles);
    // Initialize must throw out_of_range and IsInitialized must stay false afterwards.
    EXPECT_THROW(mManager->Initialize(), std::out_of_range);
    EXPECT_FALSE(mManager->IsInitialized());
}

// TileBelowTheFrame puts 3 tile rows in a 2-row frame; TileWiderThanTheFrame puts 5 columns in 4;
// BeyondChannelRange needs 2 × 40000 = 80000 segment numbers, above the 65535 a 16-bit index
// holds.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BadLayoutTest,
    ::testing::Values(
        // The frame announces two tiles, the sensor describes one.
        BadLayoutCase{"MissingTile", {2, 2, 8, 10, 16}, {{0, 0, 1, 2, 4}}},
        BadLayoutCase{"TileBelowTheFrame", {1, 2, 4, 10, 8}, {{0, 0, 1, 3, 4}}},
        BadLayoutCase{"TileWiderThanTheFrame", {1, 4, 4, 10, 16}, {{0, 0, 1, 1, 5}}},
        // Sizes that would need billions of segments.
        BadLayoutCase{"HugeTile", {1, 0xFFFFFFFF, 0xFFFFFFFF, 10, 0}, {{0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF}}},
        // Segment numbers beyond the 16-bit channel index.
        BadLayoutCase{"BeyondChannelRange", {1, 2, 40000, 10, 0}, {{0, 0, 1, 2, 40000}}},
        // The tile table is shorter than its announced size.
        BadLayoutCase{"ShortTileTable", {1, 1, 4, 10, 4}, {}}),
    [](const ::testing::TestParamInfo<BadLayoutCase>& aInfo) { return aInfo.param.name; });

TEST_F(FrameConfigFixture, ShortTileArraysFailInitialize)
{
    Load({{1, 1, 4, 10, 4}}, {{0, 0, 1, 1, 4}});
    Set(0x700010, {2}); // announces one entry more than the arrays hold
    EXPECT_THROW(mManager->Initialize(), std::out_of_range);
    EXPECT_FALSE(mManager->IsInitialized());
}

// Pointer to a null container is refused at construction.
TEST(KsFrameConfigManagerTest, NullContainerIsRefused)
{
    // A null container is refused as soon as the temporary is constructed.
    EXPECT_THROW(KsFrameConfigManager(nullptr), std::invalid_argument);
}

TEST_F(FrameConfigFixture, ReadersShareAnInitializedManager)
{
    // The same four tiles in two bands as the layout test: tile 3 begins at segment 20, and tile 2
    // is 2 rows high.
    Load({{4, 4, 8, 10, 32}}, {{0, 0, 1, 2, 4}, {0, 1, 1, 2, 4}, {0, 2, 1, 2, 4}, {0, 3, 1, 2, 4}});
    mManager->Initialize();
    std::vector<std::thread> readers;
    std::atomic<int> mismatches{0};
    // Four threads read 500 times each with no lock of their own; every wrong answer adds to an
    // atomic counter, so concurrent increments are not lost.
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (mManager->GetSegmentIndex(0, 3).front() != 20u || mManager->GetOpticalTileVerticalSegment(0, 2) != 2u) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
