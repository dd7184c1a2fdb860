// Throughput of the typed binary document: writing and reading a 100 MB
// record of echo frames (4,096 echoes each), each beside its limit on the
// same data. The files live in a temporary folder removed at the end; reads
// come from the page cache, so the figures compare the document code, not
// the disk. All on the CPU time of the one measuring thread.
//
//   bench_sdk --benchmark_filter=Txl --benchmark_counters_tabular=true
//
// - BM_TxlRead: the product's record reader (KsPrvTxlRecordReader, opened
//   on the document with its frame index built, then ReadNext to the end),
//   each frame's echo fields published into the sensor's echo results (the
//   sensor does not place them in space).
// - BM_TxlReadLimit: the same file read into memory in 1 MiB blocks.
//   Target: BM_TxlRead at least 0.5 of it.
// - BM_TxlWrite: a recorder writing the same document with
//   TxPrvTxlFileWriter, echo fields taken straight from the records.
// - BM_TxlWriteLimit: plain write() calls of the same per-frame bytes,
//   prepared beforehand, into a new file. Target: BM_TxlWrite at least 0.8
//   of it.
// Counters: frames_per_s (frame sections only, not the document's closing
// section), bytes_per_second (the document's bytes), frames.

#include "core/KsEcho.h"
#include "core/TxPrvTxlFileWriter.h"

#include "QuietRecordReader.h"
#include "TempDir.h"

#include "record/KsPrvTxlRecordReader.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using KestroConnection::KsEcho;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;

constexpr uint32_t SIGNATURE = 0x23456789;
constexpr uint32_t ECHOES_PER_FRAME = 4096;
constexpr uint64_t DOCUMENT_BYTES = 100ull * 1000 * 1000;

std::vector<KsEcho> MakeEchoes()
{
    std::vector<KsEcho> echoes(ECHOES_PER_FRAME);
    for (uint32_t i = 0; i < ECHOES_PER_FRAME; ++i) {
        echoes[i].mDistance = static_cast<int32_t>(i * 13);
        echoes[i].mAmplitude = i * 7;
        echoes[i].mBase = i;
        echoes[i].mChannelIndex = static_cast<uint16_t>(i % 256);
        echoes[i].mFlags = i & 3;
        echoes[i].mTimestamp = i;
    }
    return echoes;
}

// One frame as a recorder writes it: echo fields taken straight from the
// records with their stride.
void WriteFrame(TxPrvTxlFileWriter& aWriter, const std::vector<KsEcho>& aEchoes, uint64_t aTime)
{
    const auto count = static_cast<uint32_t>(aEchoes.size());
    const size_t stride = sizeof(KsEcho);
    aWriter.StartSection(0x15A0);
    aWriter.StartSection(0x1800);
    aWriter.WriteElement(0x1801, count, 4, stride, &aEchoes[0].mDistance);
    aWriter.WriteElement(0x1802, count, 4, stride, &aEchoes[0].mAmplitude);
    aWriter.WriteElement(0x1803, count, 4, stride, &aEchoes[0].mBase);
    aWriter.WriteElement(0x1805, count, 2, stride, &aEchoes[0].mChannelIndex);
    aWriter.WriteElement(0x1806, count, 4, stride, &aEchoes[0].mFlags);
    aWriter.WriteElement(0x1807, count, 8, stride, &aEchoes[0].mTimestamp);
    aWriter.WriteElement(0x1A11, aTime);
    aWriter.EndSection(false);
    aWriter.EndSection(false);
}

// Returns the number of frames written.
uint64_t WriteDocument(const std::string& aPath, const std::vector<KsEcho>& aEchoes)
{
    TxPrvTxlFileWriter writer(aPath, SIGNATURE);
    writer.StartSection(0x1100);
    writer.StartSection(0x1101);
    // 256 x 1 channels of 16 echoes: the record reader sizes its echo
    // records for the 4,096 echoes of a frame.
    writer.WriteElement(0x1020, uint16_t{256});
    writer.WriteElement(0x1021, uint16_t{1});
    writer.WriteElement(0x1024, uint8_t{16});
    writer.EndSection(false);
    writer.EndSection(false);
    // Frame, echoes and seven element headers, the values and the time.
    const uint64_t frameBytes = 9 * 16 + aEchoes.size() * (4 + 4 + 4 + 2 + 4 + 8) + 8;
    uint64_t frame = 0;
    for (; frame * frameBytes < DOCUMENT_BYTES; ++frame) {
        WriteFrame(writer, aEchoes, frame);
    }
    // The destructor ends the document.
    return frame;
}

// The shared document, written once; its folder goes at exit.
struct SharedDocument
{
    SharedDocument()
        : mPath(mDir.File("echoes.txl").string())
    {
        mFrames = WriteDocument(mPath, MakeEchoes());
        mSize = std::filesystem::file_size(mPath);
    }

    KestroTest::TempDir mDir;
    std::string mPath;
    uint64_t mSize = 0;
    uint64_t mFrames = 0;
};

void SetCounters(benchmark::State& aState, uint64_t aFramesPerDocument, uint64_t aBytesPerDocument)
{
    const auto documents = static_cast<double>(aState.iterations());
    aState.counters["frames_per_s"] =
        benchmark::Counter(documents * static_cast<double>(aFramesPerDocument), benchmark::Counter::kIsRate);
    aState.counters["frames"] = static_cast<double>(aFramesPerDocument);
    aState.SetItemsProcessed(static_cast<int64_t>(documents * static_cast<double>(aFramesPerDocument)));
    aState.SetBytesProcessed(static_cast<int64_t>(documents * static_cast<double>(aBytesPerDocument)));
}

const SharedDocument& Document()
{
    static const SharedDocument document;
    return document;
}

void BM_TxlWrite(benchmark::State& aState)
{
    const std::vector<KsEcho> echoes = MakeEchoes();
    KestroTest::TempDir dir;
    const std::string path = dir.File("written.txl").string();
    uint64_t frames = 0;
    uint64_t bytes = 0;
    for (auto _ : aState) {
        frames = WriteDocument(path, echoes);
        aState.PauseTiming();
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
        aState.ResumeTiming();
    }
    SetCounters(aState, frames, bytes);
}
BENCHMARK(BM_TxlWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same document's bytes written with one write() per main section, as
// the writer issues them: the bytes of each main section are prepared
// beforehand, and one buffer serves every frame (frames differ only in
// their time value), so the source is as warm as the writer's.
void BM_TxlWriteLimit(benchmark::State& aState)
{
    const SharedDocument& document = Document();
    std::vector<uint8_t> whole(document.mSize);
    {
        const int file = ::open(document.mPath.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = ::read(file, whole.data(), whole.size());
        ::close(file);
        if (got != static_cast<ssize_t>(whole.size())) {
            aState.SkipWithError("short read");
            return;
        }
    }
    // Offsets of the prologue and of every main section (header and content).
    std::vector<std::pair<size_t, size_t>> sections{{0, 8}};
    for (size_t at = 8; at + 16 <= whole.size();) {
        uint32_t content = 0;
        std::memcpy(&content, whole.data() + at + 4, sizeof(content));
        const size_t end = std::min(whole.size(), at + 16 + content);
        sections.emplace_back(at, end);
        at = end;
    }
    if (sections.size() < 4) {
        aState.SkipWithError("no frames");
        return;
    }
    // Prologue and configuration section, one frame section for every frame,
    // the closing section.
    const std::vector<uint8_t> head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sections[1].second));
    const std::vector<uint8_t> frame(whole.begin() + static_cast<std::ptrdiff_t>(sections[2].first),
                                     whole.begin() + static_cast<std::ptrdiff_t>(sections[2].second));
    const std::vector<uint8_t> tail(whole.begin() + static_cast<std::ptrdiff_t>(sections.back().first), whole.end());
    const size_t frames = sections.size() - 3;
    whole.clear();
    whole.shrink_to_fit();

    KestroTest::TempDir dir;
    const std::string path = dir.File("plain.txl").string();
    const auto writeAll = [&aState](int aFile, const std::vector<uint8_t>& aBytes) {
        if (::write(aFile, aBytes.data(), aBytes.size()) != static_cast<ssize_t>(aBytes.size())) {
            aState.SkipWithError("short write");
        }
    };
    for (auto _ : aState) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        writeAll(file, head);
        for (size_t i = 0; i < frames; ++i) {
            writeAll(file, frame);
        }
        writeAll(file, tail);
        ::close(file);
        aState.PauseTiming();
        std::filesystem::remove(path);
        aState.ResumeTiming();
    }
    SetCounters(aState, document.mFrames, document.mSize);
}
BENCHMARK(BM_TxlWriteLimit)->Unit(benchmark::kMillisecond)->Iterations(5);

// The product's record reader, whose sensor does not place echoes in space
// (the figure is the reader's).
using BenchTxlReader = KestroBench::QuietRecordReader<KestroRecord::KsPrvTxlRecordReader>;

// Reads every frame of the document with the record reader (ReadNext until
// the end), each published into the sensor's echo results.
void BM_TxlRead(benchmark::State& aState)
{
    const SharedDocument& document = Document();
    uint64_t frames = 0;
    for (auto _ : aState) {
        BenchTxlReader reader(document.mPath);
        reader.CreateSensor();
        frames = 0;
        try {
            for (;;) {
                reader.ReadNext();
                ++frames;
            }
        } catch (const std::out_of_range&) {
            // The end of the record.
        }
    }
    if (frames != document.mFrames) {
        aState.SkipWithError("frames lost");
    }
    SetCounters(aState, frames, document.mSize);
}
BENCHMARK(BM_TxlRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The limit: the same file read into memory in 1 MiB blocks.
void BM_TxlReadLimit(benchmark::State& aState)
{
    const SharedDocument& document = Document();
    std::vector<char> block(1 << 20);
    for (auto _ : aState) {
        const int file = ::open(document.mPath.c_str(), O_RDONLY | O_CLOEXEC);
        uint64_t total = 0;
        for (ssize_t got; (got = ::read(file, block.data(), block.size())) > 0;) {
            total += static_cast<uint64_t>(got);
            benchmark::DoNotOptimize(block.data());
        }
        ::close(file);
        if (total != document.mSize) {
            aState.SkipWithError("short read");
        }
    }
    SetCounters(aState, document.mFrames, document.mSize);
}
BENCHMARK(BM_TxlReadLimit)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
