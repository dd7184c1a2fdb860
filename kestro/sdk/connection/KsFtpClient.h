#pragma once

#include "connection/FtpListingParser.h"
#include "core/KsObject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroCore {
class KsBoolProperty;
class KsIntegerProperty;
} // namespace KestroCore

namespace KestroConnection {

class FtpEngine;

// Downloads, uploads and lists files of an engine-based sensor over FTP.
//
// The client logs in at its first use and keeps the session open. Once
// SetLoginInfo has been given credentials that differ from the stored ones,
// every later use that finds a session open quits it and logs in again. A
// session whose control connection died is opened again at the next use.
//
// Transfers are binary, report their progress in percent (0 to 100, never
// decreasing) in a caller's integer property and stop when a caller's bool
// property becomes true (from any thread). Every failure is a
// std::logic_error with the operation's text and the server's last reply;
// arguments that cannot go into an FTP command line (CR, LF or NUL, or too
// long) are refused with std::invalid_argument before anything is sent.
//
// Plain FTP: the user name and password travel in the clear, as the sensors
// expect. The client never writes them into messages or logs.
class KsFtpClient : public KestroCore::KsObject
{
public:
    using sLogFileInfo = FtpListingEntry;

    // The name under which an upload is stored until it is complete.
    static constexpr const char* UPLOAD_NAME = "InvalidFile.bin";

    KsFtpClient();
    // Frees the engine without sending QUIT.
    ~KsFtpClient() override;
    KsFtpClient(const KsFtpClient&) = delete;
    KsFtpClient& operator=(const KsFtpClient&) = delete;

    // Port used when the server address names none; 0 (the default) means
    // the system's "ftp" service (21 when the system does not know it).
    static void SetDefaultPort(uint16_t aPort);
    static uint16_t GetDefaultPort();

    void SetLoginInfo(const std::string& aUser, const std::string& aPassword);

    // A host, optionally followed by ':' and a port.
    void SetServerAddress(const std::string& aAddress) { mServerAddress = aAddress; }
    const std::string& GetServerAddress() const { return mServerAddress; }

    // Retrieves aRemotePath into aLocalPath. The file is received into a
    // temporary file beside aLocalPath, which replaces aLocalPath only when
    // every byte the server announced has arrived; a failed or cancelled
    // download leaves aLocalPath as it was. Returns true.
    bool Download(const std::string& aLocalPath, const std::string& aRemotePath,
                  KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel);

    // Stores aLocalPath as UPLOAD_NAME and, once complete, renames it to the
    // local file's name without its folder. A cancelled upload returns
    // without error and leaves UPLOAD_NAME on the server.
    void Upload(const std::string& aLocalPath, KestroCore::KsIntegerProperty* aProgress,
                KestroCore::KsBoolProperty* aCancel);

    // The files of the login folder (MLSD), in listing order.
    std::vector<sLogFileInfo> GetLogFileList();

    // Sends QUIT when logged in; the session is closed afterwards in every
    // case.
    void Disconnect();
    // Closes the session without a word to the server: for a server that no
    // longer answers (a QUIT would wait for its reply).
    void Close();

    bool IsLoggedIn() const { return mLoggedIn; }

    // The cancel property's VALUE_CHANGED: aborts the running transfer when
    // its value is true.
    void Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

private:
    class TransferScope;

    static int ProgressCallback(int64_t aBytes, void* aUserData);
    void SetProgress(int64_t aPercent);
    void CheckLoginArguments() const;
    void LoginStep();
    std::string ConnectAddress() const;
    std::string LastResponse() const;

    std::string mUser;
    std::string mPassword;
    std::string mServerAddress;
    KestroCore::KsIntegerProperty* mProgress = nullptr;
    int64_t mTransferSize = 0;
    std::atomic<KestroCore::KsBoolProperty*> mCancel{nullptr};
    std::unique_ptr<FtpEngine> mEngine;
    bool mLoggedIn = false;
    bool mLoginChanged = false;
    int64_t mLastProgress = -1;
};

} // namespace KestroConnection
