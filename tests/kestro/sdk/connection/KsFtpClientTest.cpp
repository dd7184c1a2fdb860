/*
 * Drives KsFtpClient against ScriptedFtpPeer, a local peer whose replies, files, listing and data
 * pacing each test scripts, and checks both the commands the client sends and the errors it
 * reports. The tests pin exact error texts, and check that a failed download keeps any older local
 * file and that the password never appears in a message. They also cover when a session is reused,
 * quit or reopened, show that bad arguments are refused before anything reaches the server, and
 * show that a silent server ends each call within the ScopedFtpWaitLimit.
 */
#include "ExceptionText.h"
#include "FtpTestFiles.h"
#include "ScopedFtpWaitLimit.h"
#include "ScriptedFtpPeer.h"
#include "TempDir.h"

#include "connection/KsFtpClient.h"
#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using KestroConnection::KsFtpClient;
using KestroCore::KsBoolProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::ReadFile;
using KestroTest::ScopedFtpWaitLimit;
using KestroTest::ScriptedFtpPeer;
using KestroTest::TempDir;

namespace {

std::string Pattern(size_t aSize)
{
    std::string bytes(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i) {
        // Because 31 is odd, the pattern runs through all 256 byte values before repeating. For
        // example, i = 0 gives 7 and i = 1 gives 38.
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    }
    return bytes;
}

// rfind(aPrefix, 0) == 0 matches only commands that start with aPrefix. "USER " with its space
// therefore excludes any command that merely begins with USER.
size_t Count(const std::vector<std::string>& aCommands, const std::string& aPrefix)
{
    return static_cast<size_t>(std::count_if(aCommands.begin(), aCommands.end(),
                                             [&](const std::string& s) { return s.rfind(aPrefix, 0) == 0; }));
}

// Points a client at the peer with fixed credentials. The scripted tests later check that "secret"
// never appears in an error.
struct Client
{
    explicit Client(const ScriptedFtpPeer& aPeer)
    {
        mClient.SetServerAddress(aPeer.HostAndPort());
        mClient.SetLoginInfo("operator", "secret");
    }
    KsFtpClient mClient;
};

} // namespace

// Replies the scripted peer plays, and what the client makes of them.
TEST(KsFtpClientTest, DownloadAgainstScriptedReplies)
{
    // 1000 characters, longer than the 255-character cut that the overlong-reply case expects.
    const std::string longText(1000, 'y');
    struct Case
    {
        const char* mName;
        std::function<void(ScriptedFtpPeer&)> mScript;
        // "" for a successful download.
        std::string mError;
    };
    const Case cases[] = {
        {"multi-line preliminary reply",
         [](ScriptedFtpPeer& p) { p.SetStartReply("150-Opening\r\n150-still opening\r\n150 Go\r\n"); }, ""},
        {"multi-line greeting with an overlong line",
         [&](ScriptedFtpPeer& p) { p.SetGreeting("220-" + longText + "\r\n220 Ready\r\n"); }, ""},
        {"PASV naming another host", [](ScriptedFtpPeer& p) { p.SetPassiveHost("10,1,2,3"); }, ""},
        {"overlong error reply is cut", [&](ScriptedFtpPeer& p) { p.SetReply("SIZE", "550 " + longText + "\r\n"); },
         "Unable to get the file size to be downloaded: " + ("550 " + longText).substr(0, 255)},
        {"SIZE garbage", [](ScriptedFtpPeer& p) { p.SetReply("SIZE", "213 garbage\r\n"); },
         "Unable to get the file size to be downloaded: 213 garbage\n"},
        {"SIZE negative", [](ScriptedFtpPeer& p) { p.SetReply("SIZE", "213 -250\r\n"); },
         "Unable to get the file size to be downloaded: 213 -250\n"},
        {"PASV numbers above 255",
         [](ScriptedFtpPeer& p) { p.SetReply("PASV", "227 Entering Passive Mode (127,0,0,1,300,1)\r\n"); },
         "Unable to download file: 227 Entering Passive Mode (127,0,0,1,300,1)\n"},
        {"early close followed by 226", [](ScriptedFtpPeer& p) { p.SetDataLimit(100); },
         "Download failed: 226 Transfer complete\n"},
        {"transfer refused", [](ScriptedFtpPeer& p) { p.SetReply("RETR", "550 Permission denied\r\n"); },
         "Unable to download file: 550 Permission denied\n"},
        {"wrong password", [](ScriptedFtpPeer& p) { p.SetReply("PASS", "530 Login incorrect.\r\n"); },
         "FTP login failed: 530 Login incorrect.\n"},
    };
    for (const auto& c : cases) {
        // A fresh peer for each case, so one case's script cannot carry into the next.
        ScriptedFtpPeer peer;
        const std::string content = Pattern(250);
        peer.SetFile("log.bin", content);
        c.mScript(peer);
        TempDir dir;
        const auto target = dir.File("log.bin");
        // An older file is written first, so each case can show whether a failure left it
        // untouched.
        std::ofstream(target, std::ios::binary) << "older file";
        Client client(peer);
        KsIntegerProperty progress(KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 1, 0, 4, "Progress", false);

        const std::string error =
            MessageOf([&] { client.mClient.Download(target.string(), "log.bin", &progress, nullptr); });
        EXPECT_EQ(error, c.mError) << c.mName;
        // A failed download keeps the older file and leaves nothing beside it.
        EXPECT_EQ(ReadFile(target), c.mError.empty() ? content : "older file") << c.mName;
        // Exactly one entry in the folder, so neither success nor failure leaves a temporary file
        // beside the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << c.mName;
        if (c.mError.empty()) {
            EXPECT_EQ(progress.ValueLocked(0), 100) << c.mName;
        }
        // The password never shows in a message.
        EXPECT_EQ(error.find("secret"), std::string::npos) << c.mName;
    }
}

// A 230 reply to USER is expected to end the login: PASS is never sent.
TEST(KsFtpClientTest, UserAcceptedWithoutPassword)
{
    ScriptedFtpPeer peer;
    peer.SetReply("USER", "230 Welcome, no password needed\r\n");
    peer.SetFile("a.log", "abc");
    TempDir dir;
    Client client(peer);
    EXPECT_TRUE(client.mClient.Download(dir.File("a.log").string(), "a.log", nullptr, nullptr));
    const auto commands = peer.Commands();
    EXPECT_EQ(Count(commands, "USER "), 1u);
    EXPECT_EQ(Count(commands, "PASS"), 0u);
}

TEST(KsFtpClientTest, SessionIsReusedUntilCredentialsAreSet)
{
    ScriptedFtpPeer peer;
    peer.SetFile("a.log", "abc");
    TempDir dir;
    KsFtpClient client;
    client.SetServerAddress(peer.HostAndPort());
    const std::string local = dir.File("a.log").string();

    // Without credentials ever set, one session serves every use.
    client.Download(local, "a.log", nullptr, nullptr);
    client.Download(local, "a.log", nullptr, nullptr);
    client.GetLogFileList();
    // One session carries two downloads and a listing, with a single login and no QUIT.
    EXPECT_EQ(peer.Sessions(), 1u);
    EXPECT_EQ(Count(peer.Commands(), "USER"), 1u);
    EXPECT_EQ(Count(peer.Commands(), "QUIT"), 0u);

    // Once credentials have been set, every use that finds the session open
    // quits it and logs in again.
    client.SetLoginInfo("service", "other");
    peer.ClearCommands();
    client.Download(local, "a.log", nullptr, nullptr);
    client.Download(local, "a.log", nullptr, nullptr);
    const auto commands = peer.Commands();
    ASSERT_GE(commands.size(), 3u);
    // The session that was still open is quit first, then a new login uses the new credentials.
    // Two downloads give two QUITs and two logins, so with the first session the peer has seen 1 +
    // 2 = 3 sessions.
    EXPECT_EQ(commands[0], "QUIT");
    EXPECT_EQ(commands[1], "USER service");
    EXPECT_EQ(commands[2], "PASS other");
    EXPECT_EQ(Count(commands, "QUIT"), 2u);
    EXPECT_EQ(Count(commands, "USER service"), 2u);
    EXPECT_EQ(peer.Sessions(), 3u);

    // The same credentials again keep the mark.
    client.SetLoginInfo("service", "other");
    // Disconnect sends QUIT and leaves the client logged out.
    client.Disconnect();
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_EQ(peer.Commands().back(), "QUIT");
    // A second Disconnect on a closed session sends nothing: the QUIT count stays at 2 + 1 = 3.
    client.Disconnect();
    EXPECT_EQ(Count(peer.Commands(), "QUIT"), 3u);
}

TEST(KsFtpClientTest, DeadSessionIsOpenedAgain)
{
    // Limits each wait to 300 ms, so the QUIT that is never answered below does not stall the
    // test.
    ScopedFtpWaitLimit limit(std::chrono::milliseconds(300));
    ScriptedFtpPeer peer;
    peer.SetFile("a.log", "abc");
    TempDir dir;
    Client client(peer);
    const std::string local = dir.File("a.log").string();
    client.mClient.Download(local, "a.log", nullptr, nullptr);

    // The server drops the session while it is idle.
    peer.PushReply("SIZE", "421 Timeout, closing\r\n");
    // An empty reply means the peer does not answer, as the silent-server cases show, so the QUIT
    // sent after the credential change gets no reply.
    peer.PushReply("QUIT", "");
    // The download fails on the 421 reply to SIZE.
    EXPECT_NE(MessageOf([&] { client.mClient.Download(local, "a.log", nullptr, nullptr); }), "");
    client.mClient.SetLoginInfo("operator", "changed");
    // Quit fails on the dead session; the client connects again all the same.
    EXPECT_EQ(MessageOf([&] { client.mClient.Download(local, "a.log", nullptr, nullptr); }), "");
    // Exactly one login with the new password: after the failed QUIT, the client opened one new
    // session and downloaded through it.
    EXPECT_EQ(Count(peer.Commands(), "PASS changed"), 1u);
}

TEST(KsFtpClientTest, CloseSaysNothingToTheServer)
{
    ScriptedFtpPeer peer;
    peer.SetFile("a.log", "abc");
    TempDir dir;
    Client client(peer);
    const std::string local = dir.File("a.log").string();
    client.mClient.Download(local, "a.log", nullptr, nullptr);
    ASSERT_TRUE(client.mClient.IsLoggedIn());

    // A server that stopped answering gets no goodbye to wait for.
    peer.Silence();
    // A snapshot of the commands taken before Close, to show that Close and everything after it
    // send nothing.
    const auto commands = peer.Commands();
    client.mClient.Close();
    EXPECT_FALSE(client.mClient.IsLoggedIn());
    EXPECT_EQ(peer.Commands(), commands);
    // A repeated Close, and a Disconnect after Close, also send nothing.
    client.mClient.Close();
    client.mClient.Disconnect();
    EXPECT_EQ(peer.Commands(), commands);
}

TEST(KsFtpClientTest, SilentServerEndsWithinTheWaitLimit)
{
    // Each wait is limited to 200 ms. Each expected message names the step that timed out:
    // connecting, SIZE or the download.
    ScopedFtpWaitLimit limit(std::chrono::milliseconds(200));
    struct Case
    {
        const char* mName;
        std::function<void(ScriptedFtpPeer&)> mScript;
        std::string mError;
    };
    const Case cases[] = {
        {"no greeting", [](ScriptedFtpPeer& p) { p.SetGreeting(""); },
         "FTP connection failed: Control socket read failed: timed out waiting for the server\n"},
        {"no SIZE reply", [](ScriptedFtpPeer& p) { p.SetReply("SIZE", ""); },
         "Unable to get the file size to be downloaded: Control socket read failed: timed out waiting for the "
         "server\n"},
        {"no data", [](ScriptedFtpPeer& p) { p.SetDataPace(std::chrono::milliseconds(2000)); },
         "Download failed: Control socket read failed: timed out waiting for the server\n"},
    };
    for (const auto& c : cases) {
        ScriptedFtpPeer peer;
        peer.SetFile("a.log", Pattern(5000));
        c.mScript(peer);
        TempDir dir;
        Client client(peer);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(MessageOf([&] { client.mClient.Download(dir.File("a.log").string(), "a.log", nullptr, nullptr); }),
                  c.mError)
            << c.mName;
        // Disconnect on the dead session returns too.
        peer.SetReply("QUIT", "");
        client.mClient.Disconnect();
        // Ten seconds is a loose bound against the 200 ms limit. It fails only if some wait
        // ignores the limit altogether.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.mName;
        // A download that timed out leaves no local file.
        EXPECT_FALSE(std::filesystem::exists(dir.File("a.log"))) << c.mName;
    }
}

TEST(KsFtpClientTest, RefusesArgumentsBeforeSendingAnything)
{
    ScriptedFtpPeer peer;
    peer.SetFile("a.log", "abc");
    TempDir dir;
    const std::string local = dir.File("a.log").string();
    struct Case
    {
        const char* mName;
        std::string mUser;
        std::string mPassword;
        std::string mRemote;
        std::string mUploadPath;
    };
    // Built with an explicit length of 3, because the literal alone would stop at the NUL.
    const std::string nul("a\0b", 3);
    // Each case puts CR, LF or NUL, or 300 characters, into one field that would be sent to the
    // server. The last case hides CRLF in the base name that Upload would rename to.
    const Case cases[] = {
        {"CRLF in the remote path", "operator", "secret", "a.log\r\nDELE a.log", ""},
        {"LF in the remote path", "operator", "secret", "a.log\nDELE a.log", ""},
        {"NUL in the remote path", "operator", "secret", nul, ""},
        {"overlong remote path", "operator", "secret", std::string(300, 'a'), ""},
        {"CRLF in the user", "operator\r\nDELE a.log", "secret", "a.log", ""},
        {"NUL in the password", "operator", nul, "a.log", ""},
        {"LF in the password", "operator", "se\ncret", "a.log", ""},
        {"CRLF in the rename target", "operator", "secret", "", (dir.Path() / "fw\r\nDELE a.log.bin").string()},
    };
    for (const auto& c : cases) {
        KsFtpClient client;
        client.SetServerAddress(peer.HostAndPort());
        client.SetLoginInfo(c.mUser, c.mPassword);
        KsBoolProperty cancel(KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 2, 0, "Cancel");
        if (c.mUploadPath.empty()) {
            EXPECT_THROW(client.Download(local, c.mRemote, nullptr, &cancel), std::invalid_argument) << c.mName;
            // The listing is tried only when the remote path is valid, so the throw it expects
            // comes from the credentials alone.
            if (c.mRemote == "a.log") {
                EXPECT_THROW(client.GetLogFileList(), std::invalid_argument) << c.mName;
            }
        } else {
            EXPECT_THROW(client.Upload(c.mUploadPath, nullptr, &cancel), std::invalid_argument) << c.mName;
        }
        // The cancel property is free again.
        cancel.ConnectSignal(&client, KestroCore::KsObject::VALUE_CHANGED);
        // Undoes the connection just made, so the cancel property is left as it was found.
        cancel.DisconnectSignal(&client, KestroCore::KsObject::VALUE_CHANGED);
    }
    // A valid download afterwards is the first thing the server sees.
    KsFtpClient client;
    client.SetServerAddress(peer.HostAndPort());
    client.SetLoginInfo("operator", "secret");
    client.Download(local, "a.log", nullptr, nullptr);
    // One session whose first command is USER operator, and no DELE: none of the refused calls
    // reached the peer.
    EXPECT_EQ(peer.Sessions(), 1u);
    EXPECT_EQ(peer.Commands().front(), "USER operator");
    EXPECT_EQ(Count(peer.Commands(), "DELE"), 0u);
}

TEST(KsFtpClientTest, DefaultPortIsUsedWithoutPortInTheAddress)
{
    ScriptedFtpPeer peer;
    peer.SetFile("a.log", "abc");
    TempDir dir;
    // The default port is static, so it is set before this client is made and reset to 0 right
    // after the call, before any check.
    KsFtpClient::SetDefaultPort(peer.Port());
    KsFtpClient client;
    // The address carries no port, so the client has to use the default port set above.
    client.SetServerAddress(peer.Address());
    client.SetLoginInfo("operator", "secret");
    const std::string error =
        MessageOf([&] { client.Download(dir.File("a.log").string(), "a.log", nullptr, nullptr); });
    KsFtpClient::SetDefaultPort(0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(dir.File("a.log")), "abc");
}

TEST(KsFtpClientTest, ListingIsParsedFromAPrivateFile)
{
    ScriptedFtpPeer peer;
    // The folder entry and the "../escape.txt" entry are both expected to be dropped, leaving only
    // log_1.txt.
    peer.SetListing("type=file;size=2048;modify=20240102030405; log_1.txt\r\n"
                    "type=dir;size=0;modify=20240102030405; archive\r\n"
                    "type=file;size=10;modify=20240102030405; ../escape.txt\r\n");
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The working folder is moved to the empty temporary folder to show that listing writes
    // nothing there. It is restored before the ASSERT, which could otherwise return early and
    // leave it changed.
    std::filesystem::current_path(dir.Path());
    Client client(peer);
    const auto entries = client.mClient.GetLogFileList();
    std::filesystem::current_path(previous);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mName, "log_1.txt");
    EXPECT_EQ(entries[0].mSize, 2048);
    // Nothing is written to the working folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);
    // The listing is fetched with a single MLSD.
    EXPECT_EQ(Count(peer.Commands(), "MLSD"), 1u);
}

TEST(KsFtpClientTest, ZeroByteDownloadEndsAtOneHundredPercent)
{
    ScriptedFtpPeer peer;
    peer.SetFile("empty.log", "");
    TempDir dir;
    Client client(peer);
    KsIntegerProperty progress(KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 1, 0, 4, "Progress", false);
    // Starts at 0, so ending at 100 shows that the zero-byte download reported its completion.
    progress.ForceValueLocked(0, 0);
    EXPECT_TRUE(client.mClient.Download(dir.File("empty.log").string(), "empty.log", &progress, nullptr));
    EXPECT_EQ(progress.ValueLocked(0), 100);
    // A zero-byte download still creates the local file.
    EXPECT_TRUE(std::filesystem::exists(dir.File("empty.log")));
    EXPECT_EQ(std::filesystem::file_size(dir.File("empty.log")), 0u);
}

// A reply that does not come in time may still come later, and must not be
// taken for the answer to the next command: the session ends with the
// time-out and the next use opens a new one.
TEST(KsFtpClientTest, LateReplyDoesNotShiftTheSession)
{
    // Each wait is limited to 200 ms. No credentials are set on this client.
    ScopedFtpWaitLimit limit(std::chrono::milliseconds(200));
    ScriptedFtpPeer peer;
    peer.SetFile("a.log", "abc");
    peer.SetFile("b.log", "defgh");
    TempDir dir;
    KsFtpClient client;
    client.SetServerAddress(peer.HostAndPort());
    // The first SIZE gets no answer.
    peer.PushReply("SIZE", "");
    // The first download fails once the unanswered SIZE reaches the 200 ms limit.
    EXPECT_NE(MessageOf([&] { client.Download(dir.File("a.log").string(), "a.log", nullptr, nullptr); }), "");
    EXPECT_EQ(MessageOf([&] { client.Download(dir.File("b.log").string(), "b.log", nullptr, nullptr); }), "");
    EXPECT_EQ(ReadFile(dir.File("b.log")), "defgh");
    // Two sessions: the timed-out session was dropped rather than reused, and the second download
    // got its own correct replies.
    EXPECT_EQ(peer.Sessions(), 2u);
}
