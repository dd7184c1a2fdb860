// The echo data logger: the lines of one frame written to its file.
//
// Sizes (argument 0, 1, 2): S 16 channels x 8 echoes (128 echoes), M 256
// channels x 4 (1,024), L 64 x 16 channels x 4 (4,096).
//
// Pair: BM_DataLoggerFrame / BM_DataLoggerLimit. The logger handling one
// new frame (reader lock, channel indexes through the sensor model, the
// fixed-width fields, one write to its file) against formatting the same
// fields of the same echoes with std::to_chars into a buffer and one write
// per frame to a file in the same folder. Items are echoes (echoes_per_s).
// Targets: at most 2 ms per 1,000 echoes, and at least 0.5 of the limit's
// rate. Both files are emptied every 256 frames (outside the timing).

#include "KsMatrixSensorFixture.h"
#include "KsTestHost.h"

#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsDataLogger.h"

#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsTextProperty.h"

#include "FrameSizes.h"
#include "ViewBenchApplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace {

using Size = KestroBench::FrameSize;
constexpr const auto& kSizes = KestroBench::kFrameSizes;
constexpr int64_t kFramesPerFile = 256;

// The plugin with its logging folder, set up by each benchmark and shut down
// after it, so other benchmarks of the program find no plugin running.
struct LoggingPlugin
{
    LoggingPlugin()
    {
        QSettings settings;
        settings.beginGroup(QLatin1String(KsStaticUi::sRecordingGroup));
        settings.setValue(QStringLiteral("SETTINGS_LOGDIR"), folder.path());
        settings.endGroup();
        KsStaticUi::Initialize(&host);
    }
    ~LoggingPlugin() { KsStaticUi::Shutdown(); }
    QTemporaryDir folder;
    KsTestHost host;
};

std::vector<KsTestEchoProducer::sEcho> Frame(const Size& aSize)
{
    std::vector<KsTestEchoProducer::sEcho> frame;
    const unsigned channels = aSize.mH * aSize.mV;
    for (unsigned echo = 0; echo < aSize.mPerChannel; ++echo)
        for (unsigned channel = 0; channel < channels; ++channel)
            frame.push_back({static_cast<uint16_t>(channel), 0.5f + static_cast<float>((channel * 7 + echo * 13) % 97),
                             100.0f + static_cast<float>(channel % 50), 1, 0, 1.25f + channel, -0.5f, 0.25f});
    return frame;
}

KsMatrixSensorFixture::Options Options(const Size& aSize)
{
    KsMatrixSensorFixture::Options options;
    options.mHCount = aSize.mH;
    options.mVCount = aSize.mV;
    return options;
}

// The logger names its file after the device name (0x22).
void AddName(KsMatrixSensorFixture& aFixture)
{
    auto* name = new KestroCore::KsTextProperty(KestroCore::KsProperty::CAT_CONFIGURATION, 0, 0x22, 0, 32,
                                                KestroCore::KsTextProperty::ENCODING_ASCII, "Device name");
    {
        auto lock = name->Lock();
        name->ForceStringValue(0, "Bench unit");
    }
    aFixture.Sensor().GetProperties()->AddProperty(name);
}

void SetCounters(benchmark::State& aState, unsigned aEchoes)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aEchoes);
    aState.counters["echoes"] = aEchoes;
    aState.counters["echoes_per_s"] =
        benchmark::Counter(static_cast<double>(aEchoes), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DataLoggerFrame(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    LoggingPlugin plugin;
    const Size size = kSizes[aState.range(0)];
    KsMatrixSensorFixture fixture(Options(size));
    AddName(fixture);
    const std::vector<KsTestEchoProducer::sEcho> frame = Frame(size);
    fixture.Producer().Publish(frame, std::nullopt, 123456);
    KsSDKToKCCallback* bridge = fixture.Model().GetResultProvider(2)->GetSDKCallbackNewData();
    auto logger = std::make_unique<KsDataLogger>(&fixture.Model());
    int64_t frames = 0;
    for (auto _ : aState) {
        // Delivered in the GUI thread: the logger writes at once.
        emit bridge->SignalFromSDK();
        if (++frames % kFramesPerFile == 0) {
            aState.PauseTiming();
            const QString file = logger->FileName();
            logger.reset();
            QFile::remove(file);
            logger = std::make_unique<KsDataLogger>(&fixture.Model());
            aState.ResumeTiming();
        }
    }
    if (logger->Failed())
        aState.SkipWithError("the logger could not write");
    const QString file = logger->FileName();
    logger.reset();
    QFile::remove(file);
    SetCounters(aState, static_cast<unsigned>(frame.size()));
}

void AppendField(std::string& aLine, const char* aText, size_t aLength, size_t aWidth)
{
    if (aLength < aWidth)
        aLine.append(aWidth - aLength, ' ');
    aLine.append(aText, aLength);
}

void AppendFixed(std::string& aLine, float aValue)
{
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof(text), static_cast<double>(aValue), std::chars_format::fixed, 2);
    AppendField(aLine, text, static_cast<size_t>(result.ptr - text), 10);
}

void BM_DataLoggerLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    LoggingPlugin plugin;
    const Size size = kSizes[aState.range(0)];
    KsMatrixSensorFixture fixture(Options(size));
    const std::vector<KsTestEchoProducer::sEcho> frame = Frame(size);
    fixture.Producer().Publish(frame, std::nullopt, 123456);
    auto& echoes = fixture.Producer().Echoes();
    const std::string path = plugin.folder.filePath(QStringLiteral("limit.txt")).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string buffer;
    const unsigned hCount = size.mH;
    int64_t frames = 0;
    for (auto _ : aState) {
        buffer.clear();
        {
            auto lock = echoes.GetBuffer()->GetReadLock(false);
            const uint32_t timestamp = echoes.GetTimestamp(1);
            const auto records = echoes.GetEchoes(1).ValidRecords();
            for (size_t i = 0; i < records.size(); ++i) {
                const auto& echo = records[i];
                char text[32];
                auto result = std::to_chars(text, text + sizeof(text), timestamp);
                AppendField(buffer, text, static_cast<size_t>(result.ptr - text), 9);
                result = std::to_chars(text, text + sizeof(text), echo.mChannelIndex % hCount + 1);
                if (size.mV > 1) {
                    *result.ptr++ = ',';
                    result = std::to_chars(result.ptr, text + sizeof(text), echo.mChannelIndex / hCount + 1);
                }
                AppendField(buffer, text, static_cast<size_t>(result.ptr - text), 8);
                AppendFixed(buffer, echoes.GetEchoAmplitude(i));
                AppendFixed(buffer, echoes.GetEchoDistance(i));
                AppendFixed(buffer, echo.mX);
                AppendFixed(buffer, echo.mY);
                AppendFixed(buffer, echo.mZ);
                buffer.append(echo.mFlags != 0 ? " 1 \n" : " 0 \n");
            }
        }
        if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
            aState.SkipWithError("write failed");
        if (++frames % kFramesPerFile == 0) {
            aState.PauseTiming();
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                aState.SkipWithError("truncate failed");
            aState.ResumeTiming();
        }
    }
    ::close(fd);
    QFile::remove(QString::fromStdString(path));
    SetCounters(aState, static_cast<unsigned>(frame.size()));
}

} // namespace

BENCHMARK(BM_DataLoggerFrame)->DenseRange(0, 2)->ArgName("size")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataLoggerLimit)->DenseRange(0, 2)->ArgName("size")->Unit(benchmark::kMicrosecond);
