// The replay dock: a record played at 100 % (0 ms between steps) through the
// dock, its timer and the event loop, as the operator plays it, and the
// delay of events posted to the GUI thread meanwhile.
//
// Records (argument 0, 1, 2): binary records of 200 frames, S 16 channels
// with 8 echoes each, M 256 channels (64 x 4) with 4 each, L 64 x 16
// channels with 4 each; every echo has a distance, amplitude, base, channel
// indexes, flags and time, every frame a state time stamp. The sensor is the
// test sensor of the record readers, replayed under a sensor type of its own
// whose controller is the test controller; the dock loops over the record.
//
//   bench_kestro --benchmark_filter=Replay --benchmark_counters_tabular=true
//
// Pair: BM_ReplayDock / BM_ReplayDockLimit. One frame per iteration: the
// GUI thread's event loop runs until the dock's timer has read the next
// frame (counted by the record reader: the step, the controls and labels
// as the dock refreshes them, the results' new-data signals through the
// model's bridges), no view open; against a bare KsRecordPlayer::ReadNext
// loop over the same record with the same sensor and no GUI (at the end
// both go back to frame 0, a step each). Items are frames read
// (frames_per_s). Targets: at least 0.5 / 0.8 / 0.8 of the limit at
// S / M / L, and at least 50 frames/s at M.
//
// Pairs: BM_ReplayDockMatrix / BM_ReplayDockMatrixLimit and
// BM_ReplayDockMatrixEchoTable / BM_ReplayDockMatrixEchoTableLimit. The
// same with the 2D matrix view of the replayed sensor open (window 7,
// painted on every frame), and with it the echo table (window 4, refreshed
// at most every 100 ms); each limit has the same views open on the same
// replayed sensor, but reads the frames with the record player itself from
// a bare 0 ms timer of the GUI thread, through the same event loop (the
// views' signals and paints), without the dock and its controls. Target at least 50 frames/s
// at M with both views.
//
// Pair: BM_ReplayEventDelay / BM_ReplayEventDelayLimit. A second thread
// posts an event to the GUI thread at a moment that varies over 0 to 2 ms
// after the GUI thread entered its event loop, while the dock replays at
// 0 ms; the sample is the time from the post to the event's handler. The
// limit is the same event posted to the idle event loop (nothing
// replaying). Latency on real time: median_ns, p99_ns, max_ns. Target: at
// most 100 ms at every percentile reported.

#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"

#include "RecordTestSensor.h"
#include "TempDir.h"
#include "TxlBytes.h"
#include "ViewBenchApplication.h"

#include "record/KsPrvRecordPlayer.h"
#include "record/KsPrvTxlRecordReader.h"

#include <QApplication>
#include <QBasicTimer>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimerEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kTypeId = 0x7E21;
constexpr uint32_t kFrames = 200;

struct Scale
{
    uint16_t mH;
    uint16_t mV;
    uint8_t mPerChannel;
};
constexpr Scale kScales[] = {{16, 1, 8}, {64, 4, 4}, {64, 16, 4}};

// Frames read by every bench reader of the program.
int64_t sFramesRead = 0;

class BenchTxlReader : public KestroRecord::KsPrvTxlRecordReader
{
public:
    using KsPrvTxlRecordReader::KsPrvTxlRecordReader;

    void ReadNext() override
    {
        KsPrvTxlRecordReader::ReadNext();
        ++sFramesRead;
    }

protected:
    KestroDevice::KsSensor* NewSensor() override { return new KestroTest::RecordTestSensor(); }
};

class BenchPlayer : public KestroRecord::KsPrvRecordPlayer
{
public:
    explicit BenchPlayer(const std::string& aPath)
        : KsPrvRecordPlayer(std::make_unique<BenchTxlReader>(aPath))
    {
    }
};

// The player the replay dock made last (the dock owns it).
BenchPlayer* sDockPlayer = nullptr;

KestroTest::TempDir& Folder()
{
    static KestroTest::TempDir folder;
    return folder;
}

const std::string& RecordFile(int aScale)
{
    static std::string paths[3];
    std::string& path = paths[aScale];
    if (!path.empty())
        return path;
    const Scale& scale = kScales[aScale];
    const uint32_t echoes = uint32_t{scale.mH} * scale.mV * scale.mPerChannel;
    path = Folder().File("replay-" + std::to_string(aScale) + ".txl").string();
    KestroTest::TxlBytes header(0x12);
    header.Open(0x1100)
        .Open(0x1101)
        .Value<uint16_t>(0x1020, scale.mH)
        .Value<uint16_t>(0x1021, scale.mV)
        .Value<uint8_t>(0x1024, scale.mPerChannel)
        .Value<uint32_t>(0x1003, 100)
        .Value<uint16_t>(0x610018, static_cast<uint16_t>(kTypeId))
        .Close()
        .Close();
    std::vector<int32_t> distances(echoes);
    std::vector<uint32_t> words(echoes);
    std::vector<uint16_t> horizontal(echoes);
    std::vector<uint8_t> vertical(echoes);
    std::vector<uint64_t> times(echoes);
    for (uint32_t i = 0; i < echoes; ++i) {
        const uint32_t channel = i / scale.mPerChannel;
        distances[i] = static_cast<int32_t>(50 + (i * 37) % 4900);
        words[i] = (i * 7) % 1024;
        horizontal[i] = static_cast<uint16_t>(channel % scale.mH);
        vertical[i] = static_cast<uint8_t>(channel / scale.mH);
        times[i] = i;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.Bytes().data()), static_cast<std::streamsize>(header.Bytes().size()));
    constexpr uint64_t start = 753297200000000ull;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        KestroTest::TxlBytes section(0, 0);
        section.Open(0x15A0)
            .Open(0x1800)
            .Values<int32_t>(0x1801, distances)
            .Values<uint32_t>(0x1802, words)
            .Values<uint32_t>(0x1803, words)
            .Values<uint16_t>(0x1805, horizontal)
            .Values<uint8_t>(0x1809, vertical)
            .Values<uint32_t>(0x1806, words)
            .Values<uint64_t>(0x1807, times)
            .Close()
            .Open(0x1A00)
            .Value<uint64_t>(0x1A11, start + uint64_t{frame} * 40000)
            .Close()
            .Close(frame + 1 == kFrames);
        // Without the 8-byte document header of the scratch builder.
        out.write(reinterpret_cast<const char*>(section.Bytes().data() + 8),
                  static_cast<std::streamsize>(section.Bytes().size() - 8));
    }
    return path;
}

// The application, a host window with the plugin-wide controller and the
// bench sensor type, made once for the program.
KsTestHost* Host(benchmark::State& aState)
{
    static KsTestHost* host = nullptr;
    if (host != nullptr)
        return host;
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return nullptr;
    host = new KsTestHost();
    KsStaticUi::Initialize(host);
    KsSensorBase::RegisterSensor(
        QStringLiteral("Bench replay"), kTypeId,
        [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
            return new KsTestControllerModel(std::move(aSensor));
        },
        [](const std::string& aPath) {
            auto player = std::make_unique<BenchPlayer>(aPath);
            sDockPlayer = player.get();
            return player;
        },
        nullptr);
    return host;
}

// The replay dock with a record loaded and playing at 0 ms, in a loop; the
// dock is closed (and the replayed sensor removed) at the end.
class ReplayingDock
{
public:
    ReplayingDock(benchmark::State& aState, int aScale, bool aPlaying = true)
    {
        KsTestHost* host = Host(aState);
        if (host == nullptr)
            return;
        QString path = QString::fromStdString(RecordFile(aScale));
        KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
        mDock = host->findChild<KsRecordPlayerForm*>();
        if (mDock == nullptr || KsStaticUi::Ui() == nullptr) {
            aState.SkipWithError("the record did not load");
            mDock = nullptr;
            return;
        }
        mPlayer = sDockPlayer;
        mBareReader.mPlayer = mPlayer;
        mDock->findChild<QCheckBox*>(QStringLiteral("Loop"))->setChecked(true);
        mDock->findChild<QSpinBox*>(QStringLiteral("SpeedBox"))->setValue(100);
        if (aPlaying)
            mDock->findChild<QPushButton*>(QStringLiteral("Play"))->click();
    }
    ~ReplayingDock()
    {
        // The bare reader stops before the dock takes its player away.
        mBareTimer.stop();
        if (mDock == nullptr)
            return;
        mDock->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    bool Ready() const { return mDock != nullptr; }
    // Runs the event loop until the next frame was read (by the dock's
    // timer, or the bare one).
    void NextFrame()
    {
        const int64_t before = sFramesRead;
        while (sFramesRead == before)
            QCoreApplication::processEvents();
    }
    // Reads the frames with the dock's record player from a bare 0 ms timer
    // of the GUI thread instead of the dock's (frame 0 again after the
    // last), while the dock stays paused.
    void PlayBare() { mBareTimer.start(0, &mBareReader); }
    int64_t Frames() const { return sFramesRead; }

private:
    class BareReader : public QObject
    {
    public:
        BenchPlayer* mPlayer = nullptr;

    protected:
        void timerEvent(QTimerEvent*) override
        {
            try {
                mPlayer->ReadNext();
            } catch (const std::out_of_range&) {
                mPlayer->MoveTo(0);
            }
        }
    };

    KsRecordPlayerForm* mDock = nullptr;
    BenchPlayer* mPlayer = nullptr;
    BareReader mBareReader;
    QBasicTimer mBareTimer;
};

void SetFrameCounters(benchmark::State& aState, int64_t aFrames, int aScale)
{
    const Scale& scale = kScales[aScale];
    aState.SetItemsProcessed(aFrames);
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(aFrames), benchmark::Counter::kIsRate);
    aState.counters["echoes_per_frame"] = static_cast<double>(uint32_t{scale.mH} * scale.mV * scale.mPerChannel);
}

// Replays through the dock, one frame an iteration, with the controller's
// windows aWindows open (none: the dock alone; aMissing skips the benchmark
// when one does not open). The first pass over the record is not measured,
// so that every frame is in the page cache as for the limit.
void RunReplayDock(benchmark::State& aState, std::initializer_list<unsigned> aWindows, const char* aMissing,
                   bool aBare = false)
{
    const int scale = static_cast<int>(aState.range(0));
    if (Host(aState) == nullptr)
        return;
    const bool views = aWindows.size() > 0;
    // The host's viewer choice that offers the 2D matrix.
    if (views)
        QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), int{KsDefault3DViewer::eMatrix2D});
    ReplayingDock dock(aState, scale, !aBare);
    bool opened = dock.Ready();
    if (opened && views) {
        auto* ui = dynamic_cast<KsTestSensorUi*>(KsStaticUi::Ui());
        opened = ui != nullptr;
        for (unsigned window : aWindows)
            opened = opened && ui->Request(window) != 0;
        if (!opened)
            aState.SkipWithError(aMissing);
    }
    if (views)
        QSettings().remove(QLatin1String(KsDefault3DViewer::SettingKey));
    if (!opened)
        return;
    if (aBare)
        dock.PlayBare();
    for (uint32_t i = 0; i < kFrames; ++i)
        dock.NextFrame();
    const int64_t start = dock.Frames();
    for (auto _ : aState)
        dock.NextFrame();
    SetFrameCounters(aState, dock.Frames() - start, scale);
}

// The player's next frame, frame 0 again after the last.
void ReadNextInLoop(BenchPlayer& aPlayer)
{
    try {
        aPlayer.ReadNext();
    } catch (const std::out_of_range&) {
        aPlayer.MoveTo(0);
    }
}

void BM_ReplayDock(benchmark::State& aState)
{
    RunReplayDock(aState, {}, nullptr);
}
BENCHMARK(BM_ReplayDock)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ReplayDockLimit(benchmark::State& aState)
{
    const int scale = static_cast<int>(aState.range(0));
    BenchPlayer player(RecordFile(scale));
    for (uint32_t i = 0; i < kFrames; ++i)
        ReadNextInLoop(player);
    int64_t frames = 0;
    for (auto _ : aState) {
        ReadNextInLoop(player);
        ++frames;
    }
    SetFrameCounters(aState, frames, scale);
}
BENCHMARK(BM_ReplayDockLimit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ReplayDockMatrix(benchmark::State& aState)
{
    RunReplayDock(aState, {7}, "the 2D matrix did not open");
}
BENCHMARK(BM_ReplayDockMatrix)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ReplayDockMatrixLimit(benchmark::State& aState)
{
    RunReplayDock(aState, {7}, "the 2D matrix did not open", true);
}
BENCHMARK(BM_ReplayDockMatrixLimit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ReplayDockMatrixEchoTable(benchmark::State& aState)
{
    RunReplayDock(aState, {7, 4}, "the 2D matrix or the echo table did not open");
}
BENCHMARK(BM_ReplayDockMatrixEchoTable)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ReplayDockMatrixEchoTableLimit(benchmark::State& aState)
{
    RunReplayDock(aState, {7, 4}, "the 2D matrix or the echo table did not open", true);
}
BENCHMARK(BM_ReplayDockMatrixEchoTableLimit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Posts a timed event to a receiver of the GUI thread from a thread of its
// own, a chosen time after each request.
class EventPoster
{
public:
    class TimedEvent : public QEvent
    {
    public:
        static inline const QEvent::Type sType = static_cast<QEvent::Type>(QEvent::registerEventType());
        explicit TimedEvent(Clock::time_point aPosted)
            : QEvent(sType)
            , mPosted(aPosted)
        {
        }
        Clock::time_point mPosted;
    };

    class Receiver : public QObject
    {
    public:
        bool event(QEvent* aEvent) override
        {
            if (aEvent->type() != TimedEvent::sType)
                return QObject::event(aEvent);
            mDelays.push_back(Clock::now() - static_cast<TimedEvent*>(aEvent)->mPosted);
            if (mLoop != nullptr)
                mLoop->quit();
            return true;
        }
        std::vector<Clock::duration> mDelays;
        QEventLoop* mLoop = nullptr;
    };

    EventPoster()
        : mThread([this]() { Run(); })
    {
    }
    ~EventPoster()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_one();
        mThread.join();
    }

    // One sample: the GUI thread's loop runs until the event has arrived.
    void Sample(std::chrono::microseconds aAfter)
    {
        QEventLoop loop;
        mReceiver.mLoop = &loop;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mAfter = aAfter;
            mRequested = true;
        }
        mWake.notify_one();
        loop.exec();
        mReceiver.mLoop = nullptr;
    }

    std::vector<Clock::duration>& Delays() { return mReceiver.mDelays; }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this]() { return mStop || mRequested; });
            if (mStop)
                return;
            mRequested = false;
            const auto after = mAfter;
            lock.unlock();
            std::this_thread::sleep_for(after);
            QCoreApplication::postEvent(&mReceiver, new TimedEvent(Clock::now()));
            lock.lock();
        }
    }

    Receiver mReceiver;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::chrono::microseconds mAfter{0};
    bool mRequested = false;
    bool mStop = false;
    std::thread mThread;
};

void SetDelayCounters(benchmark::State& aState, std::vector<Clock::duration>& aDelays)
{
    if (aDelays.empty())
        return;
    std::sort(aDelays.begin(), aDelays.end());
    const auto at = [&aDelays](double aQuantile) {
        const size_t index = std::min(aDelays.size() - 1, static_cast<size_t>(aQuantile * static_cast<double>(aDelays.size())));
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(aDelays[index]).count());
    };
    aState.SetItemsProcessed(static_cast<int64_t>(aDelays.size()));
    aState.counters["median_ns"] = at(0.5);
    aState.counters["p99_ns"] = at(0.99);
    aState.counters["max_ns"] = at(1.0);
}

void EventDelay(benchmark::State& aState, bool aReplaying)
{
    const int scale = static_cast<int>(aState.range(0));
    ReplayingDock dock(aState, scale, aReplaying);
    if (!dock.Ready())
        return;
    const int64_t framesBefore = dock.Frames();
    EventPoster poster;
    int64_t sample = 0;
    for (auto _ : aState) {
        poster.Sample(std::chrono::microseconds((sample * 7919) % 2000));
        ++sample;
    }
    SetDelayCounters(aState, poster.Delays());
    if (aReplaying)
        aState.counters["frames_read"] = static_cast<double>(dock.Frames() - framesBefore);
}

void BM_ReplayEventDelay(benchmark::State& aState)
{
    EventDelay(aState, true);
}
BENCHMARK(BM_ReplayEventDelay)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReplayEventDelayLimit(benchmark::State& aState)
{
    EventDelay(aState, false);
}
BENCHMARK(BM_ReplayEventDelayLimit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
