// KsFtpClient against a real FTP server (python3-pyftpdlib on loopback).
#include "ExceptionText.h"
#include "FtpTestFiles.h"
#include "PyFtpServer.h"
#include "TempDir.h"

#include "connection/KsFtpClient.h"
#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <algorithm>
#include <thread>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using KestroConnection::KsFtpClient;
using KestroCore::KsBoolProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::PyFtpServer;
using KestroTest::ReadFile;
using KestroTest::TempDir;
using KestroTest::WriteFile;

namespace {

// The login folder tests expect this user name to be given on every server start and login.
constexpr const char* kUser = "kestro-test";

std::string Pattern(size_t aSize)
{
    std::string bytes(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i) {
        // Bytes repeat every 256 positions through i * 17 and shift by one each KiB through i /
        // 1024, so misplaced blocks show as different bytes. For example, i = 0 gives 0 and i =
        // 1024 gives 17409 & 0xFF = 1.
        bytes[i] = static_cast<char>((i * 17 + i / 1024) & 0xFF);
    }
    return bytes;
}

// A password made for this run.
std::string RunPassword()
{
    // Built from the process id and the current time in seconds.
    return "pw-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
}

// Records every value of a progress property; from aCancelAt on, sets the
// cancel property.
class ProgressWatcher : public KsObject
{
public:
    // With no cancel property, nothing is ever set. With the default aCancelAt of 101 and progress
    // checked never to pass 100, a given cancel property would not be set either.
    ProgressWatcher(KsIntegerProperty& aProgress, KsBoolProperty* aCancel = nullptr, int64_t aCancelAt = 101)
        : mProgress(aProgress)
        , mCancel(aCancel)
        , mCancelAt(aCancelAt)
    {
        // The connection is made here and undone in the destructor, so a watcher scoped to one
        // loop pass or test leaves the shared property with no link to a destroyed object.
        mProgress.ConnectSignal(this, VALUE_CHANGED);
    }
    ~ProgressWatcher() override { mProgress.DisconnectSignal(this, VALUE_CHANGED); }

    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal != VALUE_CHANGED) {
            return;
        }
        // Every VALUE_CHANGED is recorded, in the order the signals arrive.
        const int64_t value = mProgress.ValueLocked(0);
        mValues.push_back(value);
        // The test is >=, so the first value at or past aCancelAt sets cancel, and so does each
        // value after it.
        if (mCancel != nullptr && value >= mCancelAt) {
            mCancel->ForceValueLocked(0, true);
        }
    }

    // Public so that tests can compare the whole recorded sequence directly.
    std::vector<int64_t> mValues;

private:
    KsIntegerProperty& mProgress;
    KsBoolProperty* mCancel;
    int64_t mCancelAt;
};

class KsFtpClientServerTest : public ::testing::Test
{
protected:
    // GTEST_SKIP ends SetUp, and the test body then does not run. The temporary folders and the
    // password are made only when the server can start.
    void SetUp() override
    {
        if (!PyFtpServer::Available()) {
            GTEST_SKIP() << "python3-pyftpdlib is not installed (scripts/install-deps.sh)";
        }
        mRoot = std::make_unique<TempDir>();
        mLocal = std::make_unique<TempDir>();
        mPassword = RunPassword();
    }

    // aRate is passed unchanged as the server's rate option. The cancel tests give nonzero values
    // so that their transfers run long enough to be stopped midway.
    void StartServer(int aRate = 0)
    {
        PyFtpServer::Options options;
        options.mAddress = "127.0.0.1";
        options.mRoot = mRoot->Path();
        options.mUser = kUser;
        options.mPassword = mPassword;
        options.mRate = aRate;
        mServer = std::make_unique<PyFtpServer>(options);
        // The client is pointed at the address the server reports and given the same credentials,
        // so each test starts already set up to log in.
        mClient.SetServerAddress(mServer->HostAndPort());
        mClient.SetLoginInfo(kUser, mPassword);
    }

    std::unique_ptr<TempDir> mRoot;
    std::unique_ptr<TempDir> mLocal;
    std::string mPassword;
    std::unique_ptr<PyFtpServer> mServer;
    KsFtpClient mClient;
    // Shared by all transfers in a test. Tests read its value and force it at index 0.
    KsIntegerProperty mProgress{KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 1, 0, 4, "Progress", false};
    KsBoolProperty mCancel{KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 2, 0, "Cancel"};
};

} // namespace

// Downloads of three sizes, each expected to succeed with byte-identical content and a progress
// sequence that rises strictly and ends at 100.
TEST_F(KsFtpClientServerTest, DownloadsWithProgress)
{
    StartServer();
    struct Case
    {
        size_t mSize;
        // The progress values the property goes through, when the case
        // fixes them.
        std::optional<std::vector<int64_t>> mValues;
    };
    // An empty file and a 250-byte file are expected to report exactly one value, 100. The 3 MiB
    // file fixes no sequence but must report at least 50 distinct steps.
    const Case cases[] = {
        {0, std::vector<int64_t>{100}},
        {250, std::vector<int64_t>{100}},
        {3 * 1024 * 1024, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string name = "log_" + std::to_string(c.mSize) + ".bin";
        const std::string content = Pattern(c.mSize);
        WriteFile(mRoot->File(name), content);
        // Reset before the watcher connects, so the reset itself is not recorded and each case
        // starts counting from 0.
        mProgress.ForceValueLocked(0, 0);
        ProgressWatcher watcher(mProgress);

        EXPECT_TRUE(mClient.Download(mLocal->File(name).string(), name, &mProgress, &mCancel)) << c.mSize;
        EXPECT_EQ(ReadFile(mLocal->File(name)), content) << c.mSize;
        ASSERT_FALSE(watcher.mValues.empty()) << c.mSize;
        EXPECT_EQ(watcher.mValues.back(), 100) << c.mSize;
        // Every value is at most 100 and greater than the one before it, so a repeated value or
        // one that goes back fails the case.
        for (size_t i = 0; i < watcher.mValues.size(); ++i) {
            EXPECT_LE(watcher.mValues[i], 100) << c.mSize;
            if (i > 0) {
                EXPECT_GT(watcher.mValues[i], watcher.mValues[i - 1]) << c.mSize;
            }
        }
        if (c.mValues) {
            EXPECT_EQ(watcher.mValues, *c.mValues) << c.mSize;
        } else {
            EXPECT_GE(watcher.mValues.size(), 50u) << c.mSize;
        }
    }
    // The same cancel property serves every transfer.
    EXPECT_NO_THROW(mCancel.ConnectSignal(&mClient, KsObject::VALUE_CHANGED));
    // Undoes the test's own connection so that the fixture's property keeps no link to the client.
    mCancel.DisconnectSignal(&mClient, KsObject::VALUE_CHANGED);
}

// A file uploaded from a subfolder is expected to land in the server root under its base name,
// with no file left under the temporary upload name.
TEST_F(KsFtpClientServerTest, UploadFromASubFolderIsRenamedToItsBaseName)
{
    StartServer();
    std::filesystem::create_directory(mLocal->File("sub"));
    const std::string content = Pattern(100000);
    const auto local = mLocal->File("sub") / "firmware_2.1.bin";
    WriteFile(local, content);
    ProgressWatcher watcher(mProgress);

    // MessageOf gives an empty string when the call throws nothing, so this expects Upload to
    // succeed.
    EXPECT_EQ(MessageOf([&] { mClient.Upload(local.string(), &mProgress, &mCancel); }), "");
    EXPECT_EQ(ReadFile(mRoot->File("firmware_2.1.bin")), content);
    // After a successful upload, the temporary name must be gone.
    EXPECT_FALSE(std::filesystem::exists(mRoot->File(KsFtpClient::UPLOAD_NAME)));
    ASSERT_FALSE(watcher.mValues.empty());
    EXPECT_EQ(watcher.mValues.back(), 100);
}

TEST_F(KsFtpClientServerTest, ListsTheLoginFolder)
{
    // The environment is set to UTC and tzset applies it to this process, so the listed times can
    // be compared directly with the epoch seconds below.
    setenv("TZ", "UTC", 1);
    tzset();
    StartServer();
    struct File
    {
        const char* mName;
        size_t mSize;
        time_t mTime;
    };
    // A name containing a space and a zero-byte file are included to test the listing parser on
    // each of them.
    const File files[] = {
        {"log_1.txt", 2048, 1704164645}, // 2024-01-02 03:04:05
        {"log_2.txt", 0, 1717200000},    // 2024-06-01 00:00:00
        {"sensor log.txt", 7, 946684800},
    };
    for (const auto& file : files) {
        WriteFile(mRoot->File(file.mName), Pattern(file.mSize));
        // utimensat sets both access and modification time to mTime with zero nanoseconds, so the
        // listing is expected to match in whole seconds.
        const timespec times[2] = {{file.mTime, 0}, {file.mTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, mRoot->File(file.mName).c_str(), times, 0), 0);
    }
    // The folder must not appear in the result, so only the three files are counted.
    std::filesystem::create_directory(mRoot->File("archive"));

    auto entries = mClient.GetLogFileList();
    // Sorted because the listing order is not fixed. By byte order, "log_1.txt" < "log_2.txt" <
    // "sensor log.txt", which matches the order of files.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.mName < b.mName; });
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].mName, files[i].mName);
        EXPECT_EQ(entries[i].mSize, static_cast<int64_t>(files[i].mSize)) << files[i].mName;
        EXPECT_EQ(entries[i].mModificationTime, static_cast<int64_t>(files[i].mTime)) << files[i].mName;
    }
}

TEST_F(KsFtpClientServerTest, LoginAndConnectionFailures)
{
    StartServer();
    mClient.SetLoginInfo(kUser, "wrong-password");
    const std::string login =
        MessageOf([&] { mClient.Download(mLocal->File("x").string(), "x", &mProgress, &mCancel); });
    // rfind at position 0 checks for a prefix: the message must start with the 530 reply and must
    // not contain the password given.
    EXPECT_EQ(login.rfind("FTP login failed: 530", 0), 0u) << login;
    EXPECT_EQ(login.find("wrong-password"), std::string::npos);

    // A port with a bound socket that does not listen refuses connections.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks bind for any free port, and getsockname reads back the port that
    // was chosen. Because the socket never listens, a connect to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    KsFtpClient refused;
    refused.SetServerAddress("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    refused.SetLoginInfo(kUser, mPassword);
    // The exact text is expected, including the trailing newline.
    EXPECT_EQ(MessageOf([&] { refused.GetLogFileList(); }), "FTP connection failed: connect: Connection refused\n");
    ::close(blocker);
}

TEST_F(KsFtpClientServerTest, CancelledDownloadKeepsTheOlderFile)
{
    // The server is throttled so that cancelling at 3 percent stops a 3 MiB download well before
    // it ends.
    StartServer(256 * 1024);
    WriteFile(mRoot->File("big.log"), Pattern(3 * 1024 * 1024));
    const auto target = mLocal->File("big.log");
    WriteFile(target, "older file");
    mCancel.ForceValueLocked(0, false);
    // The watcher sets cancel as soon as progress reaches 3.
    ProgressWatcher watcher(mProgress, &mCancel, 3);

    const std::string error = MessageOf([&] { mClient.Download(target.string(), "big.log", &mProgress, &mCancel); });
    EXPECT_EQ(error.rfind("Download failed: ", 0), 0u) << error;
    EXPECT_EQ(ReadFile(target), "older file");
    // Only the older file remains in the folder, so the cancelled download left no partial or
    // temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mLocal->Path()), {}), 1);
    ASSERT_FALSE(watcher.mValues.empty());
    // The last progress value is below 100, so the cancel took effect before the end.
    EXPECT_LT(watcher.mValues.back(), 100);

    // The session goes on: the next download works with the same cancel
    // property, once reset.
    mCancel.ForceValueLocked(0, false);
    WriteFile(mRoot->File("small.log"), "small");
    // A null progress pointer is accepted. This download would fail if the cancel property still
    // held its value from the cancelled download.
    EXPECT_TRUE(mClient.Download(mLocal->File("small.log").string(), "small.log", nullptr, &mCancel));
    EXPECT_EQ(ReadFile(mLocal->File("small.log")), "small");
}

// The cancel comes from a second thread that polls progress every 5 ms and sets cancel once
// progress reaches 2, while Download runs on the test thread.
TEST_F(KsFtpClientServerTest, CancelFromAnotherThreadStopsTheDownload)
{
    StartServer(128 * 1024);
    WriteFile(mRoot->File("big.log"), Pattern(2 * 1024 * 1024));
    mCancel.ForceValueLocked(0, false);
    mProgress.ForceValueLocked(0, 0);
    std::thread canceller([this] {
        while (mProgress.ValueLocked(0) < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mCancel.ForceValueLocked(0, true);
    });
    const std::string error =
        MessageOf([&] { mClient.Download(mLocal->File("big.log").string(), "big.log", &mProgress, &mCancel); });
    // Progress reaching 100 also satisfies the wait for 2, so a download that completed anyway
    // would still let the canceller end.
    canceller.join();
    EXPECT_EQ(error.rfind("Download failed: ", 0), 0u) << error;
    // No local file existed before, and none may be left after the cancel.
    EXPECT_FALSE(std::filesystem::exists(mLocal->File("big.log")));
}

// With an unthrottled server, 20 MiB is large enough to be cancelled at 1 percent. Upload is then
// expected to return without throwing.
TEST_F(KsFtpClientServerTest, CancelledUploadReturnsAndLeavesTheTemporaryName)
{
    StartServer();
    const size_t size = 20 * 1024 * 1024;
    const auto local = mLocal->File("firmware.bin");
    WriteFile(local, Pattern(size));
    mCancel.ForceValueLocked(0, false);
    ProgressWatcher watcher(mProgress, &mCancel, 1);

    EXPECT_EQ(MessageOf([&] { mClient.Upload(local.string(), &mProgress, &mCancel); }), "");
    // The partial upload stays under the temporary name, is smaller than the source, and is never
    // renamed to the final name.
    EXPECT_TRUE(std::filesystem::exists(mRoot->File(KsFtpClient::UPLOAD_NAME)));
    EXPECT_LT(std::filesystem::file_size(mRoot->File(KsFtpClient::UPLOAD_NAME)), size);
    EXPECT_FALSE(std::filesystem::exists(mRoot->File("firmware.bin")));
}
