#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KestroTest {

// An FTP server for tests that plays a script of replies on a loopback
// address and a free port, serving files from memory.
//
// It serves each control connection on a thread of its own, records
// every command line it gets, and opens data connections on demand: passive
// (a listener on its own address, announced in the PASV reply) or active
// (it connects from its own address to the PORT address when the transfer
// command comes). Without a scripted reply it behaves like a plain server:
// USER 331, PASS 230, TYPE 200, SIZE 213 with the stored size, RETR / STOR /
// MLSD / NLST with 150 and 226, RNFR 350 and RNTO 250, QUIT 221.
class ScriptedFtpPeer
{
public:
    explicit ScriptedFtpPeer(const std::string& aAddress = "127.0.0.1");
    ~ScriptedFtpPeer();
    ScriptedFtpPeer(const ScriptedFtpPeer&) = delete;
    ScriptedFtpPeer& operator=(const ScriptedFtpPeer&) = delete;

    const std::string& Address() const { return mAddress; }
    uint16_t Port() const { return mPort; }
    // "address:port".
    std::string HostAndPort() const;

    // ---- Content ------------------------------------------------------------

    void SetFile(const std::string& aName, std::string aBytes);
    std::optional<std::string> GetFile(const std::string& aName) const;
    // The body of an MLSD reply.
    void SetListing(std::string aBytes);

    // ---- Script -------------------------------------------------------------

    // Raw bytes of the greeting; empty: the peer never greets (a silent
    // server).
    void SetGreeting(std::string aRawReply);
    // Raw bytes sent in place of the usual reply to a command verb (upper
    // case), for every later use; empty: no reply at all. A transfer verb
    // with a scripted reply opens no data connection.
    void SetReply(const std::string& aVerb, std::string aRawReply);
    // As SetReply, for the next use of the verb only.
    void PushReply(const std::string& aVerb, std::string aRawReply);
    // Raw bytes of the preliminary reply of every transfer (default "150
    // Opening data connection").
    void SetStartReply(std::string aRawReply);
    // Host announced in PASV replies ("10,1,2,3"); the listener stays on the
    // peer's own address.
    void SetPassiveHost(const std::string& aCommaSeparatedHost);
    // RETR sends at most this many bytes, closes the data connection and
    // replies 226 all the same.
    void SetDataLimit(size_t aBytes);
    // Delay between the 1024-byte pieces that RETR sends (0: none, whole
    // file at once).
    void SetDataPace(std::chrono::milliseconds aDelay);
    // Active mode: before connecting to the client, connect once from this
    // other loopback address.
    void SetStrangerAddress(const std::string& aAddress);
    // From now on the peer stands for a device that stopped answering: on
    // every control connection it still records what arrives, but replies
    // nothing and closes nothing.
    void Silence();

    // ---- What happened ------------------------------------------------------

    std::vector<std::string> Commands() const;
    void ClearCommands();
    // Control connections accepted so far.
    size_t Sessions() const;
    // Data connections the peer got from a stranger (refused by the client
    // when it closed them without a byte).
    size_t StrangerConnections() const;

private:
    // Data-connection state of one control connection.
    struct Session
    {
        int mPassiveListener = -1;
        std::optional<std::pair<std::string, uint16_t>> mActiveTarget;
        std::string mRenameFrom;
    };

    void Run();
    void Serve(int aControl);
    bool SendRaw(int aSocket, const std::string& aBytes);
    bool ReadLine(int aSocket, std::string& aBuffer, std::string& aLine);
    int OpenDataConnection(Session& aSession);
    std::optional<std::string> TakeScripted(const std::string& aVerb);
    void HandleTransfer(Session& aSession, int aControl, const std::string& aVerb, const std::string& aArgument);

    std::string mAddress;
    uint16_t mPort = 0;
    int mListener = -1;

    mutable std::mutex mMutex;
    std::map<std::string, std::string> mFiles;
    std::string mListing;
    std::string mGreeting = "220 Scripted FTP peer ready\r\n";
    std::map<std::string, std::string> mReplies;
    std::map<std::string, std::vector<std::string>> mPushed;
    std::string mPassiveHost;
    std::string mStartReply = "150 Opening data connection\r\n";
    std::optional<size_t> mDataLimit;
    std::chrono::milliseconds mDataPace{0};
    std::string mStrangerAddress;
    bool mSilent = false;
    std::vector<std::string> mCommands;
    size_t mSessions = 0;
    size_t mStrangers = 0;

    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::vector<std::thread> mSessionThreads;
};

} // namespace KestroTest
