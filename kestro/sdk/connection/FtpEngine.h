#pragma once

#include "connection/FtpHandle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace KestroConnection {

// A small FTP protocol engine over POSIX sockets: one control connection and
// one data connection per transfer.
//
// Operations return 1 for success and 0 for failure; after a failure
// LastResponse() holds the server's last reply or a text that says what went
// wrong. Arguments that would change the command line (CR or LF) and command
// lines longer than MAX_COMMAND_LENGTH bytes are refused with
// std::invalid_argument before anything is sent.
//
// The data connection always goes to the control connection's peer: a PASV
// reply only gives the port. In active mode only a data connection from the
// control connection's peer is accepted.
//
// Every wait for the server (connect, reply, data, accepted connection) ends
// after WaitLimit() (30 s unless changed) or when Abort() is called.
//
// One thread uses an engine at a time; Abort() may be called from any thread.
class FtpEngine
{
public:
    using Callback = FtpHandle::Callback;
    // Receives every command sent (aSent true; a password reads "PASS ****")
    // and every chunk received on the control connection.
    using LogCallback = std::function<void(const std::string& aText, bool aSent)>;

    // A command line with its CRLF.
    static constexpr size_t MAX_COMMAND_LENGTH = 256;
    // User names and passwords are shorter than this.
    static constexpr size_t MAX_LOGIN_LENGTH = 58;
    static constexpr std::chrono::milliseconds DEFAULT_WAIT_LIMIT{30000};

    // Process-wide bound of every wait (tests shorten it).
    static void SetWaitLimit(std::chrono::milliseconds aLimit);
    static std::chrono::milliseconds WaitLimit();

    FtpEngine();
    ~FtpEngine();
    FtpEngine(const FtpEngine&) = delete;
    FtpEngine& operator=(const FtpEngine&) = delete;

    // "host" or "host:port" (a number or a TCP service name); without a port
    // the "ftp" service, 21 when the system does not know it. Reads the
    // greeting.
    int Connect(const char* aHost);
    int Login(const char* aUser, const char* aPassword);
    int Quit();
    // Closes the control connection without a command: for a server that no
    // longer answers.
    void Close();
    // True while the control connection is open.
    bool IsConnected() const;

    int Size(const char* aPath, int64_t& aSize, char aMode);
    int Get(const char* aLocalPath, const char* aRemotePath, char aMode, long aOffset);
    int Put(const char* aLocalPath, const char* aRemotePath, char aMode, long aOffset);
    // MLSD / NLST of aRemotePath (null: the current folder) into a local
    // file, in ASCII mode.
    int List(const char* aLocalPath, const char* aRemotePath);
    int NameList(const char* aLocalPath, const char* aRemotePath);
    int Rename(const char* aFrom, const char* aTo);

    // Null while a data transfer runs.
    const char* LastResponse() const;

    void SetCallback(Callback aCallback);
    void SetCallbackArg(void* aUserData);
    void SetCallbackBytes(int64_t aBytes);
    // Stops the running transfer after its current block and ends any wait.
    void Abort();
    void ClearAbort();

    // The last transfer's outcome: false when it was stopped (abort,
    // callback, local file failure, data connection failure).
    bool TransferComplete() const { return mTransferComplete; }
    // The last transfer was stopped by Abort().
    bool TransferAborted() const { return mTransferAborted; }
    // Bytes that went over the last transfer's data connection.
    int64_t TransferredBytes() const { return mTransferredBytes; }

    // ---- One-line commands (expecting a reply beginning with '2') ----------

    int Cdup();
    int Chdir(const char* aPath);
    int Delete(const char* aPath);
    int Mkdir(const char* aPath);
    int Rmdir(const char* aPath);
    int Site(const char* aCommand);
    int Raw(const char* aCommandLine);
    int Pwd(std::string& aPath);
    int SysType(std::string& aType);
    int ModDate(const char* aPath, std::string& aDate);

    // ---- Settings -----------------------------------------------------------

    // 0: no idle time-out (the wait limit applies).
    void SetIdleTime(int aMilliseconds);
    void SetIdleCallback(Callback aCallback);
    void SetConnectionMode(FtpHandle::eConnectionMode aMode);
    void SetLogCallback(LogCallback aCallback);

    // Copies a file from aSource's server to aTarget's server: PASV on the
    // source, PORT with the source's address on the target, then RETR on
    // the source and STOR on the target.
    static int Fxp(FtpEngine& aSource, FtpEngine& aTarget, const char* aSourcePath, const char* aTargetPath,
                   char aMode);

private:
    enum class eTransfer {
        NAME_LIST,
        LIST,
        RETRIEVE,
        STORE
    };

    // std::invalid_argument unless aPrefix + aArgument + CRLF fits and the
    // argument has no CR or LF.
    static void CheckCommand(const std::string& aPrefix, const char* aArgument);
    int SendCommand(const std::string& aLine, char aExpected);
    bool SendLine(const std::string& aLine, bool aLogMasked = false);
    bool ReadReply(char aExpected);
    int SimpleCommand(const std::string& aPrefix, const char* aArgument);
    int Transfer(const char* aLocalPath, const char* aRemotePath, eTransfer aKind, char aMode, long aOffset);
    std::unique_ptr<FtpHandle> OpenData(const std::string& aCommand, FtpHandle::eDirection aDirection,
                                        long aOffset);
    std::unique_ptr<FtpHandle> OpenPassive(const std::string& aCommand, FtpHandle::eDirection aDirection,
                                           long aOffset);
    std::unique_ptr<FtpHandle> OpenActive(const std::string& aCommand, FtpHandle::eDirection aDirection,
                                          long aOffset);
    int CloseData(std::unique_ptr<FtpHandle> aData);
    std::unique_ptr<FtpHandle> NewDataHandle(FtpHandle::eDirection aDirection);

    std::unique_ptr<FtpHandle> mControl;
    std::atomic<bool> mAbort{false};
    bool mTransferComplete = true;
    bool mTransferAborted = false;
    int64_t mTransferredBytes = 0;
    LogCallback mLog;
};

} // namespace KestroConnection
