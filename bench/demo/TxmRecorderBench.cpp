// The demonstration plugin's record writers, fed 2,048-echo frames the way a
// sensor publishes them (set side filled, Swap, new-data signal), each
// iteration one recording of 200 frames from start to closed file.
// Items are frames; bytes are the bytes of the record file.
//
// - TxlRecorder: the .txl writer. Limit: TxlRecorderLimit, a plain write of
//   the same file's bytes, one write per frame section, to a new file in the
//   same folder. Target: at least 0.5 of the limit's MB/s.
// - KjrRecorder: the .kjr writer. Limit: KjrRecorderLimit, RapidJSON's
//   Writer producing the same frame lines (the echo arrays with their eight
//   values) on a writer thread that writes them to a new file in the same
//   folder, fed a copy of each frame through a queue, as the recorder
//   writes. Target: at least 0.7 of the limit's frames/s.

#include "TxmKjrRecorder.h"
#include "TxmTxlRecorder.h"

#include "TestPrvSensor.h"

#include "core/EchoBuffer.h"
#include "core/KsResultEchoes.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kEchoes = 2048;
constexpr int kFrames = 200;

std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("txm-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

struct Source
{
    Source()
    {
        sensor.GetResultEchoes()->Init(1000, 10, kEchoes);
    }
    void Publish(uint32_t aFrame)
    {
        auto* echoes = sensor.GetResultEchoes();
        auto& side = echoes->GetEchoes(0);
        auto records = side.Records();
        // Both sides are filled once: what a sensor spends producing a frame
        // is not the recorder's.
        for (uint32_t i = 0; i < kEchoes && mFilled < 2; ++i) {
            auto& echo = records[i];
            echo.mChannelIndex = static_cast<uint16_t>(i % 256);
            echo.mDistance = static_cast<int32_t>(1000 + (i * 37 + aFrame) % 50000);
            echo.mAmplitude = 100 + i % 900;
            echo.mFlags = 1;
            echo.mTimestamp = aFrame;
            echo.mX = 0.5f * float(i);
            echo.mY = 0.25f * float(i);
            echo.mZ = 1.0f;
        }
        ++mFilled;
        echoes->SetEchoCount(kEchoes);
        echoes->SetTimestamp(aFrame);
        echoes->Swap();
    }
    KestroTest::TestPrvSensor sensor;
    int mFilled = 0;
};

template <typename Recorder>
uint64_t RecordOnce(Source& aSource, std::string& aPath)
{
    Recorder recorder(aSource.sensor, "bench");
    aPath = recorder.StartRecording(Folder().string());
    // Fewer frames than the writer's queue holds: nothing is dropped.
    static_assert(kFrames < static_cast<int>(TxmFrameRecorder::sMaxQueuedFrames));
    for (int f = 0; f < kFrames; ++f)
        aSource.Publish(static_cast<uint32_t>(f));
    recorder.StopRecording();
    const uint64_t size = recorder.GetRecordSize();
    if (recorder.GetDroppedFrames() != 0)
        throw std::runtime_error("frames dropped");
    return size;
}

template <typename Recorder>
void Record(benchmark::State& aState)
{
    Source source;
    uint64_t bytes = 0;
    std::string path;
    for (auto _ : aState) {
        bytes += RecordOnce<Recorder>(source, path);
        aState.PauseTiming();
        std::filesystem::remove(path);
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kFrames);
    aState.SetBytesProcessed(static_cast<int64_t>(bytes));
    aState.counters["frames_per_s"] =
        benchmark::Counter(double(aState.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void TxlRecorder(benchmark::State& aState)
{
    Record<TxmTxlRecorder>(aState);
}
BENCHMARK(TxlRecorder)->Unit(benchmark::kMillisecond)->UseRealTime();

void TxlRecorderLimit(benchmark::State& aState)
{
    Source source;
    std::string path;
    RecordOnce<TxmTxlRecorder>(source, path);
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    const size_t chunk = bytes.size() / kFrames;
    const std::string target = (Folder() / "limit.txl").string();
    for (auto _ : aState) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        size_t offset = 0;
        while (offset < bytes.size()) {
            const size_t length = std::min(chunk, bytes.size() - offset);
            if (::write(fd, bytes.data() + offset, length) != static_cast<ssize_t>(length))
                aState.SkipWithError("write failed");
            offset += length;
        }
        ::close(fd);
        aState.PauseTiming();
        std::filesystem::remove(target);
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kFrames);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * bytes.size()));
    aState.counters["frames_per_s"] =
        benchmark::Counter(double(aState.iterations() * kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(TxlRecorderLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

void KjrRecorder(benchmark::State& aState)
{
    Record<TxmKjrRecorder>(aState);
}
BENCHMARK(KjrRecorder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame lines that the .kjr writer writes, produced by RapidJSON's
// Writer and written to a new file by a writer thread, to which the
// publishing thread hands a copy of each frame's echoes through a queue, as
// the recorder does.
void KjrRecorderLimit(benchmark::State& aState)
{
    Source source;
    source.Publish(0);
    std::vector<KestroConnection::KsEcho> echoes;
    {
        auto* result = source.sensor.GetResultEchoes();
        auto lock = result->GetBuffer()->GetReadLock(false);
        const auto valid = result->GetEchoes(1).ValidRecords();
        echoes.assign(valid.begin(), valid.end());
    }
    const std::string target = (Folder() / "limit.kjr").string();
    uint64_t bytes = 0;
    for (auto _ : aState) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<uint32_t, std::vector<KestroConnection::KsEcho>>> queue;
        bool done = false;
        uint64_t written = 0;
        std::thread writerThread([&] {
            rapidjson::StringBuffer buffer;
            for (;;) {
                std::pair<uint32_t, std::vector<KestroConnection::KsEcho>> frame;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return done || !queue.empty(); });
                    if (queue.empty()) {
                        return;
                    }
                    frame = std::move(queue.front());
                    queue.pop_front();
                }
                buffer.Clear();
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                writer.StartObject();
                writer.Key("frame");
                writer.StartObject();
                writer.Key("ts");
                writer.Uint(frame.first);
                writer.Key("echoes");
                writer.StartArray();
                for (const auto& echo : frame.second) {
                    writer.StartArray();
                    writer.Uint(echo.mChannelIndex);
                    writer.Double(echo.mDistance / 1000.0);
                    writer.Double(echo.mAmplitude / 10.0);
                    writer.Uint(echo.mFlags);
                    writer.Double(echo.mX);
                    writer.Double(echo.mY);
                    writer.Double(echo.mZ);
                    writer.Uint64(echo.mTimestamp);
                    writer.EndArray();
                }
                writer.EndArray();
                writer.EndObject();
                writer.EndObject();
                buffer.Put('\n');
                if (::write(fd, buffer.GetString(), buffer.GetSize()) != static_cast<ssize_t>(buffer.GetSize())) {
                    return;
                }
                written += buffer.GetSize();
            }
        });
        for (int f = 0; f < kFrames; ++f) {
            std::vector<KestroConnection::KsEcho> copy(echoes);
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.emplace_back(static_cast<uint32_t>(f), std::move(copy));
            }
            ready.notify_one();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ready.notify_one();
        writerThread.join();
        ::close(fd);
        bytes += written;
        aState.PauseTiming();
        if (written == 0) {
            aState.SkipWithError("write failed");
        }
        std::filesystem::remove(target);
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kFrames);
    aState.SetBytesProcessed(static_cast<int64_t>(bytes));
    aState.counters["frames_per_s"] =
        benchmark::Counter(double(aState.iterations() * kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(KjrRecorderLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
