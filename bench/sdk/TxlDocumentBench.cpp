// Throughput of the typed binary document: writing and reading a 100 MB
// record of echo frames, beside simply reading the same file into memory.
// The file lives in a temporary folder removed at the end; reads come from
// the page cache, so the figures compare the document code, not the disk.

#include "core/KsEcho.h"
#include "core/TxPrvTxlFileReader.h"
#include "core/TxPrvTxlFileWriter.h"

#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsEcho;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader;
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

void WriteDocument(const std::string& aPath, const std::vector<KsEcho>& aEchoes)
{
    TxPrvTxlFileWriter writer(aPath, SIGNATURE);
    writer.StartSection(0x1100);
    writer.StartSection(0x1101);
    writer.WriteElement(0x1020, uint16_t{256});
    writer.EndSection(false);
    writer.EndSection(false);
    // Frame, echoes and seven element headers, the values and the time.
    const uint64_t frameBytes = 9 * 16 + aEchoes.size() * (4 + 4 + 4 + 2 + 4 + 8) + 8;
    for (uint64_t frame = 0; frame * frameBytes < DOCUMENT_BYTES; ++frame) {
        WriteFrame(writer, aEchoes, frame);
    }
    // The destructor ends the document.
}

// The shared document, written once; its folder goes at exit.
struct SharedDocument
{
    SharedDocument()
        : mPath(mDir.File("echoes.txl").string())
    {
        WriteDocument(mPath, MakeEchoes());
        mSize = std::filesystem::file_size(mPath);
    }

    KestroTest::TempDir mDir;
    std::string mPath;
    uint64_t mSize = 0;
};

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
    uint64_t bytes = 0;
    for (auto _ : aState) {
        WriteDocument(path, echoes);
        aState.PauseTiming();
        bytes += std::filesystem::file_size(path);
        std::filesystem::remove(path);
        aState.ResumeTiming();
    }
    aState.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TxlWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// Walks every frame and copies each echo field into its records.
void BM_TxlRead(benchmark::State& aState)
{
    const SharedDocument& document = Document();
    std::vector<KsEcho> echoes(ECHOES_PER_FRAME);
    uint64_t frames = 0;
    for (auto _ : aState) {
        TxPrvTxlFileReader reader(document.mPath, SIGNATURE);
        int mainEnds = 0;
        while (mainEnds < 2) {
            if (!reader.NextElement()) {
                mainEnds += reader.IsInNestedSection() ? 0 : 1;
                continue;
            }
            mainEnds = 0;
            const uint32_t count = reader.GetCount();
            const uint32_t unitSize = reader.GetUnitSize();
            switch (reader.GetElementId()) {
            case 0x15A0:
                ++frames;
                break;
            case 0x1801:
                reader.ReadElementValues(&echoes[0].mDistance, 4, count, sizeof(KsEcho));
                break;
            case 0x1802:
                reader.ReadElementValues(&echoes[0].mAmplitude, 4, count, sizeof(KsEcho));
                break;
            case 0x1803:
                reader.ReadElementValues(&echoes[0].mBase, 4, count, sizeof(KsEcho));
                break;
            case 0x1805:
                reader.ReadElementValues(&echoes[0].mChannelIndex, unitSize, count, sizeof(KsEcho));
                break;
            case 0x1806:
                reader.ReadElementValues(&echoes[0].mFlags, 4, count, sizeof(KsEcho));
                break;
            case 0x1807:
                reader.ReadElementValues(&echoes[0].mTimestamp, 8, count, sizeof(KsEcho));
                break;
            case 0x1A11:
                benchmark::DoNotOptimize(reader.ReadElementValue<uint64_t>());
                break;
            default:
                break;
            }
            benchmark::DoNotOptimize(echoes.data());
        }
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * document.mSize));
    aState.counters["frames"] = benchmark::Counter(static_cast<double>(frames) / aState.iterations());
}
BENCHMARK(BM_TxlRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the same file read into memory in 1 MiB blocks.
void BM_FileIntoMemory(benchmark::State& aState)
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
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * document.mSize));
}
BENCHMARK(BM_FileIntoMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
