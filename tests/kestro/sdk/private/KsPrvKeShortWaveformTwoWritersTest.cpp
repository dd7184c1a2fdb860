// The detection stream and the short-waveform stream of one engine write the
// same echo results from two threads, while a third thread reads the
// published frames. Every published echo frame must belong wholly to one
// stream. Run it under ThreadSanitizer too (a KESTRO_TSAN build):
//   build-tsan/tests/test_sdk_private --gtest_filter='ShortWaveformTwoWritersTest.*'
#include "ShortWaveformStream.h"
#include "SimRtpDetectionSender.h"
#include "SimRtpWaveformSender.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/EchoBuffer.h"
#include "core/KsResultEchoes.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using KestroSim::SimRtpDetectionSender;
using KestroSim::SimRtpWaveformSender;
using KestroTest::ShortWaveformStream;

// Short-waveform echoes carry amplitudes from here on; the detections'
// synthetic amplitudes (100 + segment) stay far below.
constexpr uint32_t sShortAmplitude = 50000;
constexpr size_t sFrames = 200;
// Both streams advance their clocks by more than the recency window per
// frame, so that neither stream's packets count as old when the other one
// runs a frame ahead.
constexpr uint32_t sFramePeriod = 100000;

TEST(ShortWaveformTwoWritersTest, EveryPublishedEchoFrameBelongsToOneStream)
{
    ShortWaveformStream::Options options;
    options.mDetectionsPerSegment = 1;
    ShortWaveformStream s(options);

    // Detections: configuration 0, two tiles of four segments, one block a
    // tile and a packet.
    SimRtpDetectionSender detections(ShortWaveformStream::sSensorAddress);
    SimRtpDetectionSender::Layout detectionLayout;
    detectionLayout.mTileSegments = {4, 4};
    detectionLayout.mDetectionsPerBlock = 4;
    detectionLayout.mFramePeriod = sFramePeriod;
    detections.SetLayout(detectionLayout);

    // Short waveforms: configuration 0, tile 0, one echo per record.
    SimRtpWaveformSender waveforms;
    SimRtpWaveformSender::Layout waveformLayout;
    waveformLayout.mPayloadType = SimRtpWaveformSender::SHORT_PAYLOAD_TYPE;
    waveformLayout.mSegmentQuantity = 4;
    waveformLayout.mWaveformsPerPacket = 2;
    waveformLayout.mWaveformLength = 400;
    waveformLayout.mFramePeriod = sFramePeriod;
    SimRtpWaveformSender::ShortRecord record;
    record.mNoiseLevel = 3;
    SimRtpWaveformSender::Echo echo;
    echo.mRawDistance = 640;
    echo.mAmplitude = sShortAmplitude;
    echo.mSnippetStart = 50;
    record.mEchoes = {echo};
    waveformLayout.mRecords = {record};
    waveforms.SetLayout(waveformLayout);

    std::vector<std::vector<std::vector<uint8_t>>> detectionFrames;
    std::vector<std::vector<std::vector<uint8_t>>> waveformFrames;
    for (size_t i = 0; i < sFrames; ++i) {
        detectionFrames.push_back(detections.BuildFrame());
        waveformFrames.push_back(waveforms.BuildFrame());
    }

    std::atomic<bool> stop{false};
    std::atomic<size_t> framesRead{0};
    std::atomic<size_t> mixedFrames{0};
    std::thread reader([&] {
        KestroConnection::KsResultEchoes& echoes = *s.Sensor().GetResultEchoes();
        while (!stop.load()) {
            auto lock = echoes.GetBuffer()->GetReadLock(false);
            const auto valid = echoes.GetEchoes(1).ValidRecords();
            size_t fromShort = 0;
            for (const auto& e : valid) {
                fromShort += e.mAmplitude >= sShortAmplitude ? 1 : 0;
            }
            if (fromShort != 0 && fromShort != valid.size()) {
                mixedFrames.fetch_add(1);
            }
            framesRead.fetch_add(1);
        }
    });

    std::atomic<size_t> detectionErrors{0};
    std::atomic<size_t> waveformErrors{0};
    std::thread detectionWriter([&] {
        for (const auto& frame : detectionFrames) {
            for (const auto& packet : frame) {
                try {
                    s.FeedDetection(packet);
                } catch (const std::exception& error) {
                    std::cerr << "detection: " << error.what() << '\n';
                    detectionErrors.fetch_add(1);
                }
            }
        }
    });
    std::thread waveformWriter([&] {
        auto* connection = s.Builder().GetConnection();
        for (const auto& frame : waveformFrames) {
            for (const auto& packet : frame) {
                try {
                    connection->HandleDatagram(packet.data(), static_cast<uint32_t>(packet.size()),
                                               ShortWaveformStream::sSensorAddress, 40000);
                } catch (const std::exception& error) {
                    std::cerr << "short waveforms: " << error.what() << '\n';
                    waveformErrors.fetch_add(1);
                }
            }
        }
    });
    detectionWriter.join();
    waveformWriter.join();
    // The last swapped frame reaches the readers.
    EXPECT_TRUE(s.Echoes().WaitForFrames(1));
    stop.store(true);
    reader.join();

    EXPECT_EQ(detectionErrors.load(), 0u);
    EXPECT_EQ(waveformErrors.load(), 0u);
    EXPECT_EQ(mixedFrames.load(), 0u);
    EXPECT_GT(framesRead.load(), 0u);

    // Every short-waveform frame was complete: its traces were published,
    // and its echoes unless a detection frame was being assembled.
    EXPECT_EQ(s.Traces().Frames().size(), sFrames);
    const uint64_t skipped = s.Builder().GetSkippedEchoFrameCount();
    EXPECT_LE(skipped, sFrames);

    size_t detectionPublished = 0;
    size_t shortPublished = 0;
    for (const auto& frame : s.Echoes().Frames()) {
        size_t fromShort = 0;
        for (const auto& e : frame.mEchoes) {
            fromShort += e.mAmplitude >= sShortAmplitude ? 1 : 0;
        }
        if (fromShort == 0) {
            EXPECT_EQ(frame.mEchoes.size(), 8u);
            ++detectionPublished;
        } else {
            EXPECT_EQ(fromShort, frame.mEchoes.size());
            EXPECT_EQ(frame.mEchoes.size(), 4u);
            ++shortPublished;
        }
    }
    std::cout << "detection echo frames published: " << detectionPublished
              << ", short-waveform echo frames published: " << shortPublished
              << ", short-waveform echo frames not published (detection frame in assembly): " << skipped
              << ", frames read: " << framesRead.load() << '\n';
    RecordProperty("skipped_short_echo_frames", static_cast<int>(skipped));
}

} // namespace
