// Record playback speed: stepping through binary (.txl) and JSON-line (.kjr)
// records of 2,048-echo frames, each beside its limit on the same file. The
// files live in a temporary folder removed at the end; reads come from the
// page cache. The sensor is the test sensor with a ComputeCartesianEchoes
// that does nothing, so the figures are the readers'. All on the CPU time of
// the one measuring thread.
//
//   bench_sdk --benchmark_filter=Record --benchmark_counters_tabular=true
//
// - BM_TxlRecordReadNext: KsPrvTxlRecordReader::ReadNext over 1,000 frames
//   (distance, amplitude, base, horizontal and vertical index, flags and
//   per-echo time of each echo, and a time stamp), published into the echo
//   results. Items are frames.
// - BM_TxlRecordReadNextLimit: the same file read into memory in 1 MiB
//   blocks. Targets: at least 2,000 frames/s, and at least 0.25 of the limit.
// - BM_TxlRecordMoveTo: MoveTo to positions spread over the record, each a
//   seek to the indexed frame and the reading of that frame; compare with
//   BM_TxlRecordReadNext (a move costs one frame's reading).
// - BM_KjrRecordReadNext: KsPrvKjrRecordReader::ReadNext over 200 frame
//   lines of 2,048 echoes. Items are frames.
// - BM_KjrRecordReadNextLimit: one RapidJSON parse of each of the same lines
//   held in memory (the bare library call). Target: at least 0.4 of it.
// - BM_KjrRecordMoveToEnd: MoveTo to the last frame of a 200 MB record.
// - BM_KjrRecordMoveToEndLimit: what a move by the line index costs, as
//   MoveTo moves: a seek to the indexed line of the same frame (the index
//   built beforehand, as the reader builds it on opening), reading that line
//   and one RapidJSON parse of it.
// Counters: frames_per_s or moves_per_s, bytes_per_second (file bytes read).

#include "record/KsPrvKjrRecordReader.h"
#include "record/KsPrvTxlRecordReader.h"

#include "KjrLines.h"
#include "QuietRecordReader.h"
#include "TempDir.h"
#include "TxlBytes.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroTest::KjrLines;
using KestroTest::TxlBytes;

constexpr uint32_t ECHOES = 2048;
constexpr uint32_t TXL_FRAMES = 1000;
constexpr uint32_t KJR_FRAMES = 200;
constexpr uint64_t BIG_KJR_BYTES = 200ull * 1000 * 1000;

using BenchTxlReader = KestroBench::QuietRecordReader<KestroRecord::KsPrvTxlRecordReader>;
using BenchKjrReader = KestroBench::QuietRecordReader<KestroRecord::KsPrvKjrRecordReader>;

KestroTest::TempDir& Folder()
{
    static KestroTest::TempDir folder;
    return folder;
}

// 64 x 4 channels, 8 echoes each: 2,048 records.
const std::string& TxlFile()
{
    static const std::string path = [] {
        const std::string file = Folder().File("bench.txl").string();
        TxlBytes bytes(0x12);
        bytes.Open(0x1100)
            .Open(0x1101)
            .Value<uint16_t>(0x1020, 64)
            .Value<uint16_t>(0x1021, 4)
            .Value<uint8_t>(0x1024, 8)
            .Value<uint32_t>(0x1003, 100)
            .Close()
            .Close();
        std::vector<int32_t> distances(ECHOES);
        std::vector<uint32_t> words(ECHOES);
        std::vector<uint16_t> horizontal(ECHOES);
        std::vector<uint8_t> vertical(ECHOES);
        std::vector<uint64_t> times(ECHOES);
        for (uint32_t i = 0; i < ECHOES; ++i) {
            distances[i] = static_cast<int32_t>(i * 13);
            words[i] = i * 7;
            horizontal[i] = static_cast<uint16_t>(i % 64);
            vertical[i] = static_cast<uint8_t>((i / 64) % 4);
            times[i] = i;
        }
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.Bytes().data()), static_cast<std::streamsize>(bytes.Bytes().size()));
        for (uint32_t frame = 0; frame < TXL_FRAMES; ++frame) {
            TxlBytes section(0, 0);
            section.Open(0x15A0)
                .Open(0x1800)
                .Values<int32_t>(0x1801, distances)
                .Values<uint32_t>(0x1802, words)
                .Values<uint32_t>(0x1803, words)
                .Values<uint16_t>(0x1805, horizontal)
                .Values<uint8_t>(0x1809, vertical)
                .Values<uint32_t>(0x1806, words)
                .Values<uint64_t>(0x1807, times)
                .Value<uint64_t>(0x1A11, uint64_t{frame} * 1000 + 1)
                .Close()
                .Close(frame + 1 == TXL_FRAMES);
            // Without the 8-byte document header of the scratch builder.
            out.write(reinterpret_cast<const char*>(section.Bytes().data() + 8),
                      static_cast<std::streamsize>(section.Bytes().size() - 8));
        }
        return file;
    }();
    return path;
}

std::string KjrFrameLine()
{
    std::vector<std::string> echoes;
    echoes.reserve(ECHOES);
    for (uint32_t i = 0; i < ECHOES; ++i) {
        echoes.push_back(KjrLines::Echo(i % 256, 1.0 + i * 0.01, 10.5, 0, 0.5, 1.5, 2.5, i));
    }
    return "{\"frame\":{\"ts\":1," + KjrLines::Echoes(echoes) + "}}";
}

std::string KjrStart()
{
    KjrLines lines;
    lines.Header(21, 6, 0).Properties({KjrLines::Entry(0x1020, "64"), KjrLines::Entry(0x1021, "4"),
                                       KjrLines::Entry(0x1024, "8"), KjrLines::Entry(0x1003, "100")});
    return lines.Text();
}

const std::string& KjrFile()
{
    static const std::string path = [] {
        const std::string file = Folder().File("bench.kjr").string();
        std::ofstream out(file, std::ios::binary);
        out << KjrStart();
        const std::string line = KjrFrameLine();
        for (uint32_t frame = 0; frame < KJR_FRAMES; ++frame) {
            out << line << '\n';
        }
        return file;
    }();
    return path;
}

const std::string& BigKjrFile()
{
    static const std::string path = [] {
        const std::string file = Folder().File("big.kjr").string();
        std::ofstream out(file, std::ios::binary);
        out << KjrStart();
        const std::string line = KjrFrameLine();
        for (uint64_t written = 0; written < BIG_KJR_BYTES; written += line.size() + 1) {
            out << line << '\n';
        }
        return file;
    }();
    return path;
}

uint64_t FileBytes(const std::string& aPath)
{
    return std::filesystem::file_size(aPath);
}

void BM_TxlRecordReadNext(benchmark::State& aState)
{
    BenchTxlReader reader(TxlFile());
    reader.CreateSensor();
    const uint64_t frameBytes = FileBytes(TxlFile()) / TXL_FRAMES;
    int64_t frames = 0;
    for (auto _ : aState) {
        try {
            reader.ReadNext();
            ++frames;
        } catch (const std::out_of_range&) {
            aState.PauseTiming();
            reader.MoveTo(0);
            aState.ResumeTiming();
        }
    }
    aState.SetItemsProcessed(frames);
    aState.SetBytesProcessed(frames * static_cast<int64_t>(frameBytes));
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TxlRecordReadNext)->Unit(benchmark::kMicrosecond);

// Reads the file in 1 MiB blocks, a frame's worth of bytes per iteration.
void ReadFileLimit(benchmark::State& aState, const std::string& aPath, uint64_t aFrames)
{
    const uint64_t frameBytes = FileBytes(aPath) / aFrames;
    std::vector<char> block(1 << 20);
    const int fd = ::open(aPath.c_str(), O_RDONLY);
    if (fd < 0) {
        aState.SkipWithError("cannot open the file");
        return;
    }
    int64_t frames = 0;
    uint64_t pending = 0;
    for (auto _ : aState) {
        pending += frameBytes;
        while (pending >= block.size()) {
            ssize_t got = ::read(fd, block.data(), block.size());
            if (got <= 0) {
                ::lseek(fd, 0, SEEK_SET);
                got = ::read(fd, block.data(), block.size());
            }
            benchmark::DoNotOptimize(block.data());
            pending -= block.size();
        }
        ++frames;
    }
    ::close(fd);
    aState.SetItemsProcessed(frames);
    aState.SetBytesProcessed(frames * static_cast<int64_t>(frameBytes));
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_TxlRecordReadNextLimit(benchmark::State& aState)
{
    ReadFileLimit(aState, TxlFile(), TXL_FRAMES);
}
BENCHMARK(BM_TxlRecordReadNextLimit)->Unit(benchmark::kMicrosecond);

void BM_TxlRecordMoveTo(benchmark::State& aState)
{
    BenchTxlReader reader(TxlFile());
    reader.CreateSensor();
    const uint32_t last = static_cast<uint32_t>(reader.GetRecordSize());
    uint32_t position = 1;
    int64_t moves = 0;
    for (auto _ : aState) {
        reader.MoveTo(position);
        position = (position + 397) % last + 1;
        ++moves;
    }
    aState.SetItemsProcessed(moves);
    aState.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TxlRecordMoveTo)->Unit(benchmark::kMicrosecond);

void BM_KjrRecordReadNext(benchmark::State& aState)
{
    BenchKjrReader reader(KjrFile());
    reader.CreateSensor();
    const uint64_t lineBytes = KjrFrameLine().size() + 1;
    int64_t frames = 0;
    for (auto _ : aState) {
        try {
            reader.ReadNext();
            ++frames;
        } catch (const std::out_of_range&) {
            aState.PauseTiming();
            reader.MoveTo(0);
            aState.ResumeTiming();
        }
    }
    aState.SetItemsProcessed(frames);
    aState.SetBytesProcessed(frames * static_cast<int64_t>(lineBytes));
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KjrRecordReadNext)->Unit(benchmark::kMicrosecond);

void BM_KjrRecordReadNextLimit(benchmark::State& aState)
{
    const std::string line = KjrFrameLine();
    int64_t frames = 0;
    for (auto _ : aState) {
        rapidjson::Document document;
        document.Parse(line.c_str(), line.size());
        benchmark::DoNotOptimize(document.HasParseError());
        ++frames;
    }
    aState.SetItemsProcessed(frames);
    aState.SetBytesProcessed(frames * static_cast<int64_t>(line.size() + 1));
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KjrRecordReadNextLimit)->Unit(benchmark::kMicrosecond);

void BM_KjrRecordMoveToEnd(benchmark::State& aState)
{
    BenchKjrReader reader(BigKjrFile());
    reader.CreateSensor();
    const uint32_t last = static_cast<uint32_t>(reader.GetRecordSize());
    int64_t moves = 0;
    for (auto _ : aState) {
        reader.MoveTo(last - 1 - static_cast<uint32_t>(moves % 2));
        ++moves;
    }
    aState.SetItemsProcessed(moves);
    aState.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KjrRecordMoveToEnd)->Unit(benchmark::kMillisecond);

void BM_KjrRecordMoveToEndLimit(benchmark::State& aState)
{
    const std::string& path = BigKjrFile();
    // The line index that the reader builds when it opens the record.
    std::vector<uint64_t> offsets;
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        for (uint64_t offset = 0; std::getline(in, line); offset += line.size() + 1) {
            offsets.push_back(offset);
        }
    }
    // The frame lines follow the start line; the last two frames as in the
    // figure.
    const size_t last = offsets.size() - 1;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    rapidjson::Document document;
    int64_t moves = 0;
    for (auto _ : aState) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offsets[last - static_cast<size_t>(moves % 2)]));
        std::getline(in, line);
        document.Parse(line.c_str(), line.size());
        benchmark::DoNotOptimize(document.HasParseError());
        ++moves;
    }
    aState.SetItemsProcessed(moves);
    aState.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KjrRecordMoveToEndLimit)->Unit(benchmark::kMillisecond);

} // namespace
