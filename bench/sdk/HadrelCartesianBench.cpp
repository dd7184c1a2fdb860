// Coordinates of a Hadrel echo frame: KsSensorHadrel::ComputeCartesianEchoes
// on a frame of 10,000 echoes of a sensor with H = 24 (zones [8, 8, 8]) and
// V = 8, with per-channel angle tables (argument 1) or computed angles
// (argument 0). Each call reads the geometry from the properties and builds
// the angle arrays again, as the sensor does for every frame.
//
// Pair (same arguments):
// - HadrelCartesianEchoes / HadrelCartesianEchoesLimit: the sensor's call
//   against a bare loop of the same formula over angle arrays built once,
//   with no property access, writing the same records.
//   Targets: at most 1 ms per frame (the time column, in ms) and at most
//   1.5 x the limit's time per frame.
// Items are echoes.
#include "core/EchoBuffer.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorHadrel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using KestroConnection::KsEcho;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorHadrel;

// Channels are numbered row by row, so a channel index is row * H + column across the 192
// channels; N is the width of each of the three zones that split the 24 columns.
constexpr uint32_t H = 24;
constexpr uint32_t V = 8;
constexpr uint32_t N = 8;
constexpr double SCALE = 1000.0;
constexpr float HFOV = 120.0f;
constexpr float VFOV = 8.0f;

// Gives 5-degree azimuth steps from 57.5 for column 0 down to -57.5 for column 23, the same values
// the limit computes from HFOV when no table is used.
float TableAzimuth(uint32_t aChannel)
{
    return 57.5f - 5.0f * static_cast<float>(aChannel % H);
}

// Integer division picks the row, so rows 0 to 7 map to -3.5 up to 3.5 degrees in 1-degree steps.
float TableElevation(uint32_t aChannel)
{
    return static_cast<float>(aChannel / H) - 3.5f;
}

// The echo count is set before the records are written, so Records and Count cover exactly aCount
// echoes. Channels cycle through all 192 channels, and distances run from 2000 to 51999; for
// example, k = 1352 gives 1352 * 37 % 50000 = 24, so distance 2024.
void FillFrame(KestroConnection::KsResultEchoes& aEchoes, uint32_t aCount)
{
    aEchoes.Init(static_cast<uint32_t>(SCALE), 256, aCount);
    aEchoes.SetEchoCount(aCount);
    KestroConnection::EchoBuffer& frame = aEchoes.GetEchoes(0);
    for (uint32_t k = 0; k < aCount; ++k) {
        KsEcho& echo = frame.At(k);
        echo.mChannelIndex = static_cast<uint16_t>(k % (H * V));
        echo.mDistance = static_cast<int32_t>(2000 + (k * 37) % 50000);
    }
}

std::unique_ptr<KsSensorHadrel> MakeSensor(bool aTables, uint32_t aEchoes)
{
    auto sensor = std::make_unique<KsSensorHadrel>(nullptr, true);
    KestroCore::KsPropertiesContainer& c = *sensor->GetProperties();
    c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, H);
    c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->ForceValueLocked(0, V);
    c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ForceValueLocked(0, static_cast<int64_t>(SCALE));
    c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->ForceValueLocked(0, HFOV);
    c.GetFloatProperty(KsPropertyIds::ID_VERTICAL_FOV)->ForceValueLocked(0, VFOV);
    {
        // Property 0x1028 gets three entries of N, which sum to H; the lock is held while its
        // count and values change.
        KestroCore::KsIntegerProperty* split = c.GetIntegerProperty(0x1028);
        auto lock = split->Lock();
        split->SetCount(3);
        for (size_t i = 0; i < 3; ++i) {
            split->ForceValue(i, N);
        }
    }
    // Without tables the sensor has no per-channel angles to read. With them, 0x12D is filled from
    // TableAzimuth and 0x12E from TableElevation, one entry per channel.
    if (aTables) {
        for (uint32_t id : {0x12Du, 0x12Eu}) {
            KestroCore::KsFloatProperty* table = c.GetFloatProperty(id);
            auto lock = table->Lock();
            table->SetCount(H * V);
            for (uint32_t i = 0; i < H * V; ++i) {
                table->ForceValue(i, id == 0x12D ? TableAzimuth(i) : TableElevation(i));
            }
        }
    }
    // The frame is filled only after every property is forced, and it stays unchanged across
    // iterations because the call writes only coordinates.
    FillFrame(*sensor->GetResultEchoes(), aEchoes);
    return sensor;
}

void Report(benchmark::State& aState, uint32_t aEchoes)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aEchoes);
    aState.counters["echoes_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()) * aEchoes, benchmark::Counter::kIsRate);
    aState.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void HadrelCartesianEchoes(benchmark::State& aState)
{
    const bool tables = aState.range(0) != 0;
    // Argument 0 is the table flag and argument 1 is the echo count. The count must be at least 1,
    // because echoes - 1 indexes the last record.
    const auto echoes = static_cast<uint32_t>(aState.range(1));
    auto sensor = MakeSensor(tables, echoes);
    for (auto _ : aState) {
        sensor->ComputeCartesianEchoes();
        benchmark::DoNotOptimize(sensor->GetResultEchoes()->GetEchoes(0).At(echoes - 1).mX);
    }
    Report(aState, echoes);
}

void HadrelCartesianEchoesLimit(benchmark::State& aState)
{
    const bool tables = aState.range(0) != 0;
    const auto echoes = static_cast<uint32_t>(aState.range(1));
    // This result is not attached to any sensor, so the loop reads no property at all.
    KestroConnection::KsResultEchoes result;
    FillFrame(result, echoes);
    // The angle arrays, built once.
    constexpr double toRadians = 3.14159265358979323846 / 180.0;
    std::vector<double> azimuth(H * V);
    std::vector<double> elevation(H * V);
    for (uint32_t i = 0; i < H * V; ++i) {
        if (tables) {
            azimuth[i] = TableAzimuth(i) * toRadians;
            elevation[i] = TableElevation(i) * toRadians;
        } else {
            // For i = 0, the azimuth is -(2.5 + 0 - 60) = 57.5 degrees and the elevation is 0.5 +
            // 0 - 4 = -3.5, equal to the table values. Both branches therefore yield identical
            // arrays.
            azimuth[i] = -(HFOV / (2.0 * H) + static_cast<double>((i % H) * HFOV / H) - HFOV * 0.5) * toRadians;
            elevation[i] = (VFOV / (2.0 * V) + static_cast<double>((i / H) * VFOV / V) - VFOV * 0.5) * toRadians;
        }
    }
    const double* xOffset = KsSensorHadrel::ZONE_X_OFFSET;
    const double* yOffset = KsSensorHadrel::ZONE_Y_OFFSET;
    for (auto _ : aState) {
        KestroConnection::EchoBuffer& frame = result.GetEchoes(0);
        KsEcho* records = frame.Records().data();
        const uint32_t count = frame.Count();
        for (uint32_t k = 0; k < count; ++k) {
            KsEcho& echo = records[k];
            const uint32_t channel = echo.mChannelIndex;
            // Columns 0-7 map to zone 0, 8-15 to zone 1 and 16-23 to zone 2, which index the
            // sensor's zone offset arrays.
            const uint32_t zone = (channel % H) / N;
            const double az = azimuth[channel];
            const double el = elevation[channel];
            const double cosEl = std::cos(el);
            const double ux = cosEl * std::cos(az);
            const double uy = cosEl * std::sin(az);
            const double uz = std::sin(el);
            // The range is the distance in scale units minus the zone offset projected onto the
            // unit ray, and the point is range * ray + zone offset in x and y. z is only the
            // negated r * uz.
            const double r = echo.mDistance / SCALE - uy * yOffset[zone] - ux * xOffset[zone] -
                             uz * KsSensorHadrel::Z_OFFSET;
            echo.mX = static_cast<float>(r * ux + xOffset[zone]);
            echo.mY = static_cast<float>(r * uy + yOffset[zone]);
            echo.mZ = static_cast<float>(-(r * uz));
        }
        // Reading the last record keeps the loop's writes observed; the frame must hold at least
        // one echo.
        benchmark::DoNotOptimize(records[count - 1].mX);
    }
    Report(aState, echoes);
}

} // namespace

// Each benchmark runs with tables and with computed angles, both on 10,000 echoes and timed in
// milliseconds.
BENCHMARK(HadrelCartesianEchoes)->Args({1, 10000})->Args({0, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(HadrelCartesianEchoesLimit)->Args({1, 10000})->Args({0, 10000})->Unit(benchmark::kMillisecond);
