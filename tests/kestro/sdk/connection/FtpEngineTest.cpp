/*
 * Drives FtpEngine against a ScriptedFtpPeer on the loopback interface and checks three things:
 * the exact command lines the peer records, the reply text the engine keeps in LastResponse, and
 * the bytes that land in temporary folders. Each test builds its own peer, engine and TempDir, so
 * little state crosses tests; the static counters of the idle test are reset for every case.
 * ConnectAndLogin uses ASSERT inside a void helper, so a failed login ends only the helper, and
 * the calling test goes on and fails at its next check.
 */
#include "FtpTestFiles.h"
#include "ScopedFtpWaitLimit.h"
#include "ScriptedFtpPeer.h"
#include "TempDir.h"

#include "connection/FtpEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using KestroConnection::FtpEngine;
using KestroConnection::FtpHandle;
using KestroTest::ReadFile;
using KestroTest::ScopedFtpWaitLimit;
using KestroTest::ScriptedFtpPeer;
using KestroTest::TempDir;
using KestroTest::WriteFile;

namespace {

// Bytes depend on their position, so a dropped, repeated or shifted byte breaks the comparison.
// For example, i = 7 gives (7 * 131 + 1) & 0xFF = 918 & 255 = 150.
std::string Pattern(size_t aSize)
{
    std::string bytes(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

// The password "secret" is the text CommandLogHidesThePassword looks for, both in the log and in
// what the peer received.
void ConnectAndLogin(FtpEngine& aEngine, const ScriptedFtpPeer& aPeer)
{
    ASSERT_EQ(aEngine.Connect(aPeer.HostAndPort().c_str()), 1) << aEngine.LastResponse();
    ASSERT_EQ(aEngine.Login("operator", "secret"), 1) << aEngine.LastResponse();
}

} // namespace

TEST(FtpEngineTest, OneLineCommands)
{
    ScriptedFtpPeer peer;
    peer.SetFile("f.log", "x");
    FtpEngine engine;
    ConnectAndLogin(engine, peer);

    std::string text;
    struct Case
    {
        const char* mName;
        std::function<int()> mCall;
        const char* mCommand;
    };
    // The PWD, SYST and MDTM lambdas return a bool that becomes 1 only when the call succeeds and
    // the text it filled matches, so one expected value checks both.
    const Case cases[] = {
        {"CDUP", [&] { return engine.Cdup(); }, "CDUP"},
        {"CWD", [&] { return engine.Chdir("logs"); }, "CWD logs"},
        {"DELE", [&] { return engine.Delete("old.log"); }, "DELE old.log"},
        {"MKD", [&] { return engine.Mkdir("new"); }, "MKD new"},
        {"RMD", [&] { return engine.Rmdir("new"); }, "RMD new"},
        {"SITE", [&] { return engine.Site("CHMOD 644 f.log"); }, "SITE CHMOD 644 f.log"},
        {"raw", [&] { return engine.Raw("NOOP"); }, "NOOP"},
        {"PWD", [&] { return engine.Pwd(text) && text == "/logs"; }, "PWD"},
        {"SYST", [&] { return engine.SysType(text) && text == "UNIX"; }, "SYST"},
        {"MDTM", [&] { return engine.ModDate("f.log", text) && text == "20240102030405"; }, "MDTM f.log"},
    };
    for (const auto& c : cases) {
        // Clearing before each call lets the check below demand exactly one command line per
        // engine method.
        peer.ClearCommands();
        EXPECT_EQ(c.mCall(), 1) << c.mName << ": " << engine.LastResponse();
        const auto commands = peer.Commands();
        ASSERT_EQ(commands.size(), 1u) << c.mName;
        EXPECT_EQ(commands[0], c.mCommand) << c.mName;
    }

    // A reply that does not begin with '2' fails the command.
    peer.SetReply("CWD", "550 No such folder\r\n");
    // The peer's CRLF reply comes back in LastResponse with a plain LF ending.
    EXPECT_EQ(engine.Chdir("missing"), 0);
    EXPECT_STREQ(engine.LastResponse(), "550 No such folder\n");
    // A 257 reply starts with '2', yet Pwd still fails here: it also needs a quoted path in the
    // reply.
    peer.SetReply("PWD", "257 no quotes here\r\n");
    EXPECT_EQ(engine.Pwd(text), 0);
    EXPECT_EQ(engine.Quit(), 1);
    EXPECT_FALSE(engine.IsConnected());
    // After a successful Quit the engine is disconnected, so a second Quit returns 0 with the
    // no-answer text.
    EXPECT_EQ(engine.Quit(), 0);
    EXPECT_STREQ(engine.LastResponse(), "error: no anwser from server\n");
}

TEST(FtpEngineTest, RefusesArgumentsThatChangeTheCommandLine)
{
    ScriptedFtpPeer peer;
    FtpEngine engine;
    ConnectAndLogin(engine, peer);
    peer.ClearCommands();
    TempDir dir;
    const std::string local = dir.File("x").string();
    // A 251-character argument throws, while 250 characters are accepted below. The limit lies
    // between these two lengths.
    const std::string overlong(251, 'a');
    int64_t size = 0;
    std::string text;
    const std::vector<std::function<void()>> calls = {
        [&] { engine.Chdir("logs\r\nDELE all"); },
        [&] { engine.Delete("a\nb"); },
        [&] { engine.Raw("NOOP\r\nQUIT"); },
        [&] { engine.ModDate("a\rb", text); },
        [&] { engine.Size("a\r\nDELE x", size, 'I'); },
        [&] { engine.Get(local.c_str(), "a\nDELE x", 'I', 0); },
        [&] { engine.Put(local.c_str(), "a\nDELE x", 'I', 0); },
        [&] { engine.Rename("a", "b\r\nDELE x"); },
        [&] { engine.Login("user\r\nDELE x", "p"); },
        [&] { engine.Chdir(overlong.c_str()); },
        [&] { engine.Get(local.c_str(), overlong.c_str(), 'I', 0); },
    };
    // Every call must throw std::invalid_argument before anything goes out. The final command
    // count of one proves none of these calls reached the peer.
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_THROW(calls[i](), std::invalid_argument) << "call " << i;
    }
    // The longest command that fits goes through.
    EXPECT_EQ(engine.Chdir(std::string(250, 'a').c_str()), 1);
    const auto commands = peer.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "CWD " + std::string(250, 'a'));
}

TEST(FtpEngineTest, CommandLogHidesThePassword)
{
    ScriptedFtpPeer peer;
    FtpEngine engine;
    std::vector<std::pair<std::string, bool>> log;
    // The callback receives each logged line with a flag that is true for text the engine sent.
    engine.SetLogCallback([&](const std::string& aText, bool aSent) { log.emplace_back(aText, aSent); });
    ConnectAndLogin(engine, peer);

    std::string all;
    for (const auto& [text, sent] : log) {
        all += text;
    }
    EXPECT_EQ(all.find("secret"), std::string::npos);
    // The password line is logged masked but still marked as sent.
    EXPECT_NE(std::find(log.begin(), log.end(), std::make_pair(std::string("PASS ****\r\n"), true)), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), std::make_pair(std::string("USER operator\r\n"), true)), log.end());
    EXPECT_NE(all.find("230 Logged in"), std::string::npos);
    // The server got the real password.
    EXPECT_EQ(peer.Commands()[1], "PASS secret");
}

TEST(FtpEngineTest, TransfersInBothModes)
{
    struct Case
    {
        const char* mName;
        FtpHandle::eConnectionMode mMode;
        const char* mStranger;
    };
    const Case cases[] = {
        {"passive", FtpHandle::MODE_PASSIVE, ""},
        {"active", FtpHandle::MODE_ACTIVE, ""},
        // A connection from another host is closed; the server's own one is
        // taken.
        {"active with a stranger first", FtpHandle::MODE_ACTIVE, "127.0.0.2"},
    };
    for (const auto& c : cases) {
        ScriptedFtpPeer peer;
        const std::string content = Pattern(5000);
        peer.SetFile("data.bin", content);
        if (*c.mStranger != '\0') {
            peer.SetStrangerAddress(c.mStranger);
        }
        TempDir dir;
        FtpEngine engine;
        engine.SetConnectionMode(c.mMode);
        ConnectAndLogin(engine, peer);

        ASSERT_EQ(engine.Get(dir.File("down.bin").c_str(), "data.bin", 'I', 0), 1) << c.mName << engine.LastResponse();
        EXPECT_TRUE(engine.TransferComplete()) << c.mName;
        EXPECT_EQ(engine.TransferredBytes(), 5000) << c.mName;
        EXPECT_EQ(ReadFile(dir.File("down.bin")), content) << c.mName;

        WriteFile(dir.File("up.bin"), content);
        ASSERT_EQ(engine.Put(dir.File("up.bin").c_str(), "up.bin", 'I', 0), 1) << c.mName << engine.LastResponse();
        EXPECT_EQ(peer.GetFile("up.bin").value_or(""), content) << c.mName;

        const auto commands = peer.Commands();
        const bool sawPort = std::any_of(commands.begin(), commands.end(),
                                         [](const std::string& s) { return s.rfind("PORT ", 0) == 0; });
        // A PORT command must appear in active mode and must not appear in passive mode.
        EXPECT_EQ(sawPort, c.mMode == FtpHandle::MODE_ACTIVE) << c.mName;
        // Two foreign connections are expected in the stranger case, matching the two data
        // transfers, Get and Put, each of which must skip one.
        EXPECT_EQ(peer.StrangerConnections(), *c.mStranger != '\0' ? 2u : 0u) << c.mName;
    }
}

TEST(FtpEngineTest, AsciiTransfersConvertLineEnds)
{
    ScriptedFtpPeer peer;
    // On download, CRLF becomes LF but the lone CR in "c\rd" stays. On upload, bare LF becomes
    // CRLF without doubling an existing CRLF.
    peer.SetFile("text.txt", "a\r\nb\r\n\r\nc\rd\r\n");
    TempDir dir;
    FtpEngine engine;
    ConnectAndLogin(engine, peer);
    ASSERT_EQ(engine.Get(dir.File("text.txt").c_str(), "text.txt", 'A', 0), 1);
    EXPECT_EQ(ReadFile(dir.File("text.txt")), "a\nb\n\nc\rd\n");

    WriteFile(dir.File("up.txt"), "a\nb\r\nc");
    ASSERT_EQ(engine.Put(dir.File("up.txt").c_str(), "up.txt", 'A', 0), 1);
    EXPECT_EQ(peer.GetFile("up.txt").value_or(""), "a\r\nb\r\nc");

    // With a null path, the listing holds the names the peer keeps, one per line, in the order
    // shown.
    ASSERT_EQ(engine.NameList(dir.File("names").c_str(), nullptr), 1);
    EXPECT_EQ(ReadFile(dir.File("names")), "text.txt\nup.txt\n");

    // Only the modes 'A' and 'I' are shown to work here. 'E' and a missing remote path both fail
    // before any transfer, each with its own message.
    EXPECT_EQ(engine.Get(dir.File("x").c_str(), "text.txt", 'E', 0), 0);
    EXPECT_STREQ(engine.LastResponse(), "Invalid mode E\n");
    EXPECT_EQ(engine.Get(dir.File("x").c_str(), nullptr, 'I', 0), 0);
    EXPECT_STREQ(engine.LastResponse(), "Missing path argument for file transfer\n");
}

TEST(FtpEngineTest, ResumedDownloadAppends)
{
    ScriptedFtpPeer peer;
    peer.SetFile("data.bin", "rest");
    TempDir dir;
    WriteFile(dir.File("data.bin"), "first-");
    FtpEngine engine;
    ConnectAndLogin(engine, peer);
    // The offset 6 equals the length of "first-", so REST 6 is sent and the remaining "rest" is
    // appended to the local file.
    ASSERT_EQ(engine.Get(dir.File("data.bin").c_str(), "data.bin", 'I', 6), 1);
    EXPECT_EQ(ReadFile(dir.File("data.bin")), "first-rest");
    const auto commands = peer.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 6"), commands.end());
}

TEST(FtpEngineTest, IdleCallbackDecidesWhetherToWaitOn)
{
    struct Case
    {
        int mAnswer;
        bool mComplete;
    };
    // Answering 1 lets the slow transfer finish, and answering 0 leaves it incomplete; either way
    // the callback must have run at least once.
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        ScriptedFtpPeer peer;
        peer.SetFile("slow.bin", Pattern(3000));
        peer.SetDataPace(std::chrono::milliseconds(60));
        TempDir dir;
        FtpEngine engine;
        // The callback captures nothing, so its call counter and answer live in function statics.
        // They are reset for each case.
        static int sIdleCalls;
        static int sAnswer;
        sIdleCalls = 0;
        sAnswer = c.mAnswer;
        engine.SetIdleTime(10);
        engine.SetIdleCallback([](int64_t, void*) -> int {
            ++sIdleCalls;
            return sAnswer;
        });
        ConnectAndLogin(engine, peer);
        engine.Get(dir.File("slow.bin").c_str(), "slow.bin", 'I', 0);
        EXPECT_EQ(engine.TransferComplete(), c.mComplete) << c.mAnswer;
        EXPECT_GT(sIdleCalls, 0) << c.mAnswer;
    }
}

TEST(FtpEngineTest, ServerToServerCopyUsesTheSourceAddress)
{
    ScriptedFtpPeer source("127.0.0.1");
    ScriptedFtpPeer target("127.0.0.2");
    const std::string content = Pattern(4000);
    source.SetFile("fw.bin", content);
    // A reply naming another host does not move the copy elsewhere.
    source.SetPassiveHost("10,9,9,9");
    FtpEngine from;
    FtpEngine to;
    ConnectAndLogin(from, source);
    ConnectAndLogin(to, target);
    ASSERT_EQ(FtpEngine::Fxp(from, to, "fw.bin", "copy.bin", 'I'), 1) << from.LastResponse() << to.LastResponse();
    EXPECT_EQ(target.GetFile("copy.bin").value_or(""), content);
    const auto commands = target.Commands();
    const auto port = std::find_if(commands.begin(), commands.end(),
                                   [](const std::string& s) { return s.rfind("PORT ", 0) == 0; });
    ASSERT_NE(port, commands.end());
    // The target must be told the source's real address, 127,0,0,1, and not the host from the
    // passive reply. Only the port part is left open.
    EXPECT_EQ(port->rfind("PORT 127,0,0,1,", 0), 0u) << *port;
}

TEST(FtpEngineTest, SilentServerTimesOut)
{
    // Shortens the engine's waits to 200 ms for this test, so the two timeouts below come quickly.
    ScopedFtpWaitLimit limit(std::chrono::milliseconds(200));
    ScriptedFtpPeer peer;
    // An empty greeting means the server sends nothing after the connection, so Connect times out.
    peer.SetGreeting("");
    FtpEngine engine;
    EXPECT_EQ(engine.Connect(peer.HostAndPort().c_str()), 0);
    EXPECT_STREQ(engine.LastResponse(), "Control socket read failed: timed out waiting for the server\n");
    EXPECT_FALSE(engine.IsConnected());

    // A data connection that never comes in active mode.
    ScriptedFtpPeer quiet;
    // The peer accepts RETR but never opens the data connection, so the engine waits and then
    // times out in active mode.
    quiet.SetReply("RETR", "150 Opening, but no connection follows\r\n");
    TempDir dir;
    FtpEngine active;
    active.SetConnectionMode(FtpHandle::MODE_ACTIVE);
    ConnectAndLogin(active, quiet);
    EXPECT_EQ(active.Get(dir.File("x").c_str(), "x", 'I', 0), 0);
    EXPECT_STREQ(active.LastResponse(), "timed out waiting for connection\n");
}

TEST(FtpEngineTest, ConnectReadsHostAndPort)
{
    ScriptedFtpPeer peer;
    FtpEngine engine;
    EXPECT_EQ(engine.Connect((peer.Address() + ":" + std::to_string(peer.Port())).c_str()), 1);
    // Port 0 is rejected outright. A non-numeric port is treated as a service name, and an unknown
    // one fails with its own message.
    EXPECT_EQ(engine.Connect((peer.Address() + ":0").c_str()), 0);
    EXPECT_STREQ(engine.LastResponse(), "Invalid port 0\n");
    EXPECT_EQ(engine.Connect((peer.Address() + ":no-such-service-here").c_str()), 0);
    EXPECT_STREQ(engine.LastResponse(), "Unknown service no-such-service-here\n");
}
