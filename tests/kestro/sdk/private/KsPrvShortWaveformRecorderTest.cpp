// Short-waveform captures in a temporary folder, with a fixed clock for the
// file names.
#include "ExceptionText.h"
#include "TempDir.h"

#include "private/KsPrvShortWaveformRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using KestroConnection::KsPrvShortWaveformRecorder;
using KestroTest::MessageOf;
using KestroTest::TempDir;
namespace fs = std::filesystem;

// 14 November 2023 22:13:20 UTC; the name shows the local time.
constexpr std::time_t sFixedSeconds = 1700000000;

// Formats sFixedSeconds through localtime_r and strftime with the recorder's name pattern, so the
// expected name matches in any time zone. aSuffix such as "_1" goes between the time and ".bin".
std::string ExpectedName(const std::string& aSuffix = "")
{
    std::tm local{};
    localtime_r(&sFixedSeconds, &local);
    char text[64];
    std::strftime(text, sizeof(text), "ShortWaveform_%d-%m-%Y_%H-%M-%S", &local);
    return std::string(text) + aSuffix + ".bin";
}

// Reads the whole file as raw bytes. If the file cannot be opened, the stream fails and the
// iterator range is empty, so a missing file compares equal to an empty vector.
std::vector<char> FileBytes(const fs::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// aCount records of 320 bytes, each filled with its own number plus aSeed.
std::vector<uint8_t> Records(size_t aCount, uint8_t aSeed)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < aCount; ++i) {
        // The byte value wraps through the uint8_t cast. Records(10, 100) holds 3200 bytes, with
        // runs of 100 through 109. Because each record has its own value, a misplaced or repeated
        // packet changes the file contents.
        bytes.insert(bytes.end(), 320, static_cast<uint8_t>(aSeed + i));
    }
    return bytes;
}

// A frame of aRecords in packets of two records, as the builder hands it.
void AppendFrame(KsPrvShortWaveformRecorder& aRecorder, const std::vector<uint8_t>& aRecords)
{
    // Steps through the frame in 640-byte packets (two records) and passes each packet's offset
    // within the frame to Append. Records(10, 1) gives five calls at offsets 0, 640, 1280, 1920
    // and 2560. With an odd record count, the last packet is a single 320-byte record.
    for (size_t offset = 0; offset < aRecords.size(); offset += 640) {
        const size_t length = std::min<size_t>(640, aRecords.size() - offset);
        aRecorder.Append(offset, aRecords.data() + offset, length);
    }
}

struct Capture
{
    // Every Start on this recorder sees the same second. Names therefore collide on purpose, which
    // makes the "_1" and "_2" choices repeatable. Each Capture also owns its own temporary folder.
    Capture() { mRecorder.SetClock([] { return std::chrono::system_clock::from_time_t(sFixedSeconds); }); }

    TempDir mFolder;
    KsPrvShortWaveformRecorder mRecorder;
};

// mName labels failures through SCOPED_TRACE; mRun gets a fresh Capture.
struct RecorderCase
{
    const char* mName;
    std::function<void(Capture&)> mRun;
};

TEST(ShortWaveformRecorderTest, Captures)
{
    const std::vector<RecorderCase> cases = {
        {"no path",
         [](Capture& c) {
             EXPECT_EQ(MessageOf([&] { c.mRecorder.Start(); }), "Empty short waveform record path");
             EXPECT_FALSE(c.mRecorder.IsRecording());
         }},
        {"a missing folder is refused and the previous path stays",
         [](Capture& c) {
             // A valid path is set first, so the check below can show that a refused SetPath
             // leaves the earlier path in place rather than clearing it.
             c.mRecorder.SetPath(c.mFolder.Path().string() + "/");
             const std::string missing = (c.mFolder.Path() / "missing").string();
             KestroTest::ExpectError<std::invalid_argument>([&] { c.mRecorder.SetPath(missing); },
                                                            "Start recording failed. Invalid path: " + missing);
             EXPECT_EQ(c.mRecorder.GetPath(), c.mFolder.Path().string() + "/");
         }},
        {"the separator is added",
         [](Capture& c) {
             c.mRecorder.SetPath(c.mFolder.Path().string());
             EXPECT_EQ(c.mRecorder.GetPath(), c.mFolder.Path().string() + "/");
             c.mRecorder.Start();
             EXPECT_EQ(c.mRecorder.GetFileName(), (c.mFolder.Path() / ExpectedName()).string());
             EXPECT_TRUE(fs::exists(c.mFolder.File(ExpectedName())));
         }},
        {"a second start is refused while the first capture goes on",
         [](Capture& c) {
             c.mRecorder.SetPath(c.mFolder.Path().string());
             c.mRecorder.Start();
             // The refused second Start must not open a file. The checks below show that frames
             // still go to the first file and that no "_1" file exists.
             EXPECT_EQ(MessageOf([&] { c.mRecorder.Start(); }),
                       "Cannot start a new record. Need to stop the record first");
             const std::vector<uint8_t> frame = Records(2, 1);
             AppendFrame(c.mRecorder, frame);
             c.mRecorder.WriteFrame();
             c.mRecorder.Stop();
             EXPECT_EQ(FileBytes(c.mFolder.File(ExpectedName())), std::vector<char>(frame.begin(), frame.end()));
             EXPECT_FALSE(fs::exists(c.mFolder.File(ExpectedName("_1"))));
         }},
        {"two frames of ten records, frame after frame, one write each",
         [](Capture& c) {
             c.mRecorder.SetPath(c.mFolder.Path().string());
             c.mRecorder.Start();
             const std::vector<uint8_t> first = Records(10, 1);
             const std::vector<uint8_t> second = Records(10, 100);
             AppendFrame(c.mRecorder, first);
             c.mRecorder.WriteFrame();
             AppendFrame(c.mRecorder, second);
             c.mRecorder.WriteFrame();
             c.mRecorder.Stop();
             std::vector<char> expected(first.begin(), first.end());
             expected.insert(expected.end(), second.begin(), second.end());
             const std::vector<char> file = FileBytes(c.mFolder.File(ExpectedName()));
             // 2 frames x 10 records x 320 bytes = 6400, in the order the frames were written.
             EXPECT_EQ(file.size(), 6400u);
             EXPECT_EQ(file, expected);
             // Two counts, one per WriteFrame, even though each frame arrived in five Append
             // packets.
             EXPECT_EQ(c.mRecorder.GetWriteCount(), 2u);
         }},
        {"a frame after the stop is in no file",
         [](Capture& c) {
             c.mRecorder.SetPath(c.mFolder.Path().string());
             c.mRecorder.Start();
             c.mRecorder.Stop();
             // A second Stop on a stopped recorder must not throw.
             c.mRecorder.Stop();
             AppendFrame(c.mRecorder, Records(2, 1));
             c.mRecorder.WriteFrame();
             // Start already created the file, so it exists with size 0. A frame appended and
             // written after Stop reaches no file and does not raise the write count.
             EXPECT_EQ(fs::file_size(c.mFolder.File(ExpectedName())), 0u);
             EXPECT_EQ(c.mRecorder.GetWriteCount(), 0u);
         }},
        {"a capture in the same second gets _1 and the first file stays",
         [](Capture& c) {
             c.mRecorder.SetPath(c.mFolder.Path().string());
             c.mRecorder.Start();
             const std::vector<uint8_t> first = Records(2, 1);
             AppendFrame(c.mRecorder, first);
             c.mRecorder.WriteFrame();
             c.mRecorder.Stop();
             // The fixed clock gives the same second again. The recorder takes "_1" and then "_2",
             // and neither restart touches the earlier file.
             c.mRecorder.Start();
             EXPECT_EQ(c.mRecorder.GetFileName(), (c.mFolder.Path() / ExpectedName("_1")).string());
             AppendFrame(c.mRecorder, Records(4, 50));
             c.mRecorder.WriteFrame();
             c.mRecorder.Stop();
             c.mRecorder.Start();
             EXPECT_EQ(c.mRecorder.GetFileName(), (c.mFolder.Path() / ExpectedName("_2")).string());
             EXPECT_EQ(FileBytes(c.mFolder.File(ExpectedName())), std::vector<char>(first.begin(), first.end()));
             // 4 records x 320 bytes = 1280.
             EXPECT_EQ(fs::file_size(c.mFolder.File(ExpectedName("_1"))), 1280u);
         }},
        {"a link planted at the name is not followed",
         [](Capture& c) {
             const fs::path target = c.mFolder.File("target.bin");
             std::ofstream(target, std::ios::binary) << "keep";
             // A symbolic link at the expected name, pointing at target.bin, must count as a taken
             // name. The recorder moves on to "_1", and the target keeps its four bytes.
             fs::create_symlink(target, c.mFolder.File(ExpectedName()));
             c.mRecorder.SetPath(c.mFolder.Path().string());
             c.mRecorder.Start();
             EXPECT_EQ(c.mRecorder.GetFileName(), (c.mFolder.Path() / ExpectedName("_1")).string());
             AppendFrame(c.mRecorder, Records(2, 1));
             c.mRecorder.WriteFrame();
             c.mRecorder.Stop();
             EXPECT_EQ(FileBytes(target), (std::vector<char>{'k', 'e', 'e', 'p'}));
             EXPECT_TRUE(fs::is_symlink(c.mFolder.File(ExpectedName())));
         }},
        {"a folder that is gone when the capture starts",
         [](Capture& c) {
             const fs::path folder = c.mFolder.File("later");
             fs::create_directory(folder);
             c.mRecorder.SetPath(folder.string());
             // The folder passed SetPath's check, then disappears. The failure can only show when
             // Start opens the file, and it must leave the recorder not recording.
             fs::remove(folder);
             EXPECT_EQ(MessageOf([&] { c.mRecorder.Start(); }),
                       "Unable to open the file to record short waveforms: " + (folder / ExpectedName()).string());
             EXPECT_FALSE(c.mRecorder.IsRecording());
         }},
    };
    // A new Capture per case, so folders, paths and recorder state never carry from one case to
    // the next.
    for (const RecorderCase& c : cases) {
        SCOPED_TRACE(c.mName);
        Capture capture;
        c.mRun(capture);
    }
}

// In a child process: the file-size limit must not reach the other tests.
bool WriteFailureClosesTheCapture()
{
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG ("File too large") instead
    // of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The 640-byte first frame fits under this 1000-byte limit. The failure is expected from the
    // second WriteFrame.
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Capture c;
    c.mRecorder.SetPath(c.mFolder.Path().string());
    c.mRecorder.Start();
    AppendFrame(c.mRecorder, Records(2, 1));
    c.mRecorder.WriteFrame();
    const std::string error = MessageOf([&] { c.mRecorder.WriteFrame(); });
    const std::string file = c.mRecorder.GetFileName();
    // The message must start with the prefix and the capture's file name, and must carry the
    // system error text.
    const bool reported = error.find("Short waveform capture stopped: cannot write " + file + ": ") == 0 &&
                          error.find("File too large") != std::string::npos;
    const bool closed = !c.mRecorder.IsRecording();
    // Cut back to its whole frame; later frames are not written.
    const bool whole = fs::file_size(file) == 640;
    // After the failure, a further WriteFrame must throw nothing and leave the file at 640 bytes.
    const bool quiet = MessageOf([&] { c.mRecorder.WriteFrame(); }).empty() && fs::file_size(file) == 640;
    // The child's output shows which of the four checks failed, since the exit code alone does
    // not.
    std::fprintf(stderr, "error '%s' reported %d closed %d whole %d quiet %d\n", error.c_str(), reported, closed,
                 whole, quiet);
    return reported && closed && whole && quiet;
}

TEST(ShortWaveformRecorderDeathTest, AWriteFailureClosesTheCaptureAndIsReported)
{
    // The "threadsafe" style runs the child as a fresh run of the test binary, not as a plain fork
    // of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The file-size limit and ignored signal stay in the child. Exit code 0 means all four checks
    // held.
    EXPECT_EXIT(std::exit(WriteFailureClosesTheCapture() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
