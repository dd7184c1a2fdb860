/*
 * Implements the FTP client over an FtpEngine that each instance owns. Each public operation first
 * checks its command arguments, then opens a TransferScope that attaches the caller's progress and
 * cancel properties, then logs in or reuses the session through LoginStep, and only then runs
 * engine commands. The engine reports transferred bytes to the static ProgressCallback with this
 * client as its argument, which turns them into percent. The cancel property's signal reaches
 * Callback, which asks the engine to abort. Downloads land in a random sibling file that
 * FileRemover deletes unless the final rename succeeds, and listings pass through a private
 * temporary folder.
 */
#include "connection/KsFtpClient.h"

#include "connection/FtpEngine.h"
#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestroConnection {

namespace {

// Process-wide port appended by ConnectAddress; it is atomic so one thread may set it while
// another connects. A value of 0 leaves the address as given.
std::atomic<uint16_t> sDefaultPort{0};

// std::invalid_argument unless aPrefix + aArgument fits one command line and
// the argument has no CR, LF or NUL.
void CheckCommandArgument(const std::string& aPrefix, const std::string& aArgument)
{
    if (aArgument.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw std::invalid_argument("FTP argument holds a CR, LF or NUL character");
    }
    // The 2 counts the CR LF that ends the command line; for example "RETR " with a 10-character
    // path needs 17 bytes.
    if (aPrefix.size() + aArgument.size() + 2 > FtpEngine::MAX_COMMAND_LENGTH) {
        throw std::invalid_argument("FTP command longer than " + std::to_string(FtpEngine::MAX_COMMAND_LENGTH) +
                                    " bytes");
    }
}

// The local file name without its folder: the text after the last '/' or '\'.
std::string BaseName(const std::string& aPath)
{
    const size_t slash = aPath.find_last_of("/\\");
    // A path that ends in a separator gives an empty name.
    return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

// A new, empty file beside aPath, created with the usual permissions; its
// path. Empty when none could be created (errno tells why).
std::string CreateSiblingFile(const std::string& aPath)
{
    // Each attempt appends ".part" and six random hexadecimal digits. O_EXCL makes open fail with
    // EEXIST on a name already taken, so an existing file is never reused or truncated. Up to 100
    // names are tried, and any other error ends the search at once with errno still set for the
    // caller's message.
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".part%06x", static_cast<unsigned>(random() & 0xFFFFFF));
        const std::string candidate = aPath + suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// Removes a file when it goes, unless released.
class FileRemover
{
public:
    explicit FileRemover(std::string aPath)
        : mPath(std::move(aPath))
    {
    }
    ~FileRemover()
    {
        // An empty path marks a released remover, so nothing is unlinked.
        if (!mPath.empty()) {
            ::unlink(mPath.c_str());
        }
    }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;
    void Release() { mPath.clear(); }

private:
    std::string mPath;
};

// A private folder under the system's temporary folder, removed with its
// contents when it goes.
class PrivateTempFolder
{
public:
    PrivateTempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestro-ftp-XXXXXX";
        // mkdtemp replaces XXXXXX with a unique name and creates the folder for the owner only. On
        // failure mPath stays empty, and callers test for that.
        if (::mkdtemp(pattern.data()) != nullptr) {
            mPath = pattern;
        }
    }
    ~PrivateTempFolder()
    {
        if (!mPath.empty()) {
            std::error_code ignored;
            // Errors are ignored, so the destructor never throws.
            std::filesystem::remove_all(mPath, ignored);
        }
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace

// Holds the progress and cancel properties of one operation and watches the
// cancel property; forgets both on every way out.
class KsFtpClient::TransferScope
{
public:
    TransferScope(KsFtpClient& aClient, KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
        : mClient(aClient)
    {
        // ClearAbort runs before the new cancel property is stored and connected, so a cancel
        // signalled after this point is not wiped out by the constructor. mLastProgress of -1 lets
        // a first report of 0 through SetProgress.
        mClient.mProgress = aProgress;
        mClient.mTransferSize = 0;
        mClient.mLastProgress = -1;
        mClient.mEngine->ClearAbort();
        mClient.mCancel = aCancel;
        if (aCancel != nullptr) {
            aCancel->ConnectSignal(&mClient, VALUE_CHANGED);
        }
    }
    ~TransferScope()
    {
        // The atomic is read once, so the same pointer is both tested and disconnected. Clearing
        // mCancel afterwards makes a late Callback ignore the property, and the final ClearAbort
        // keeps an abort from this operation out of the next one.
        KestroCore::KsBoolProperty* cancel = mClient.mCancel.load();
        if (cancel != nullptr) {
            cancel->DisconnectSignal(&mClient, VALUE_CHANGED);
        }
        mClient.mCancel = nullptr;
        mClient.mProgress = nullptr;
        mClient.mTransferSize = 0;
        mClient.mEngine->ClearAbort();
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    KsFtpClient& mClient;
};

KsFtpClient::KsFtpClient()
    : mEngine(std::make_unique<FtpEngine>())
{
    // The callback is static; LoginStep supplies this object as its argument before each
    // operation.
    mEngine->SetCallback(&KsFtpClient::ProgressCallback);
}

KsFtpClient::~KsFtpClient() = default;

void KsFtpClient::SetDefaultPort(uint16_t aPort)
{
    sDefaultPort = aPort;
}

uint16_t KsFtpClient::GetDefaultPort()
{
    return sDefaultPort;
}

void KsFtpClient::SetLoginInfo(const std::string& aUser, const std::string& aPassword)
{
    // Identical credentials leave mLoginChanged as it is, so repeating the call does not force a
    // new login.
    if (aUser == mUser && aPassword == mPassword) {
        return;
    }
    mUser = aUser;
    mPassword = aPassword;
    mLoginChanged = true;
}

std::string KsFtpClient::ConnectAddress() const
{
    const uint16_t port = sDefaultPort;
    if (port != 0 && mServerAddress.find(':') == std::string::npos) {
        return mServerAddress + ":" + std::to_string(port);
    }
    return mServerAddress;
}

std::string KsFtpClient::LastResponse() const
{
    const char* text = mEngine->LastResponse();
    // A null reply becomes an empty string so that it can be appended to error texts.
    return text != nullptr ? text : "";
}

void KsFtpClient::CheckLoginArguments() const
{
    CheckCommandArgument("USER ", mUser);
    CheckCommandArgument("PASS ", mPassword);
    // The address reaches the engine as a C string, where a NUL would cut it short.
    if (mServerAddress.find('\0') != std::string::npos) {
        throw std::invalid_argument("FTP server address holds a NUL character");
    }
}

void KsFtpClient::LoginStep()
{
    // mLoginChanged is only ever set, so after a credential change every call that finds an open
    // session quits and logs in again.
    if (mLoggedIn && mLoginChanged) {
        // A session that died cannot say goodbye; Quit closes the socket
        // whatever the answer.
        mEngine->Quit();
        mLoggedIn = false;
    }
    if (mLoggedIn && !mEngine->IsConnected()) {
        mLoggedIn = false;
    }
    if (!mLoggedIn) {
        const std::string address = ConnectAddress();
        if (!mEngine->Connect(address.c_str())) {
            throw std::logic_error("FTP connection failed: " + LastResponse());
        }
        if (!mEngine->Login(mUser.c_str(), mPassword.c_str())) {
            // The reply is read before Quit runs. Quitting after a refused login makes the next
            // call start from a fresh connect.
            const std::string reply = LastResponse();
            mEngine->Quit();
            throw std::logic_error("FTP login failed: " + reply);
        }
        mLoggedIn = true;
    }
    // This is set on every call, including when the session was reused.
    mEngine->SetCallbackArg(this);
}

int KsFtpClient::ProgressCallback(int64_t aBytes, void* aUserData)
{
    auto* client = static_cast<KsFtpClient*>(aUserData);
    const int64_t size = client->mTransferSize;
    // The product is split so that aBytes is never multiplied by 100 whole. For size 300 and
    // aBytes 150: 0*100 + 150*100/300 = 50. The result is capped at 100, and a size of 0 or less
    // reports 100.
    const int64_t percent = size > 0 ? std::min<int64_t>(aBytes / size * 100 + (aBytes % size) * 100 / size, 100) : 100;
    client->SetProgress(percent);
    return 1;
}

void KsFtpClient::SetProgress(int64_t aPercent)
{
    // Only increases are reported, so repeated or late callbacks never move the property
    // backwards; with no property there is nothing to report.
    if (mProgress == nullptr || aPercent <= mLastProgress) {
        return;
    }
    mLastProgress = aPercent;
    try {
        mProgress->ForceValueLocked(0, aPercent);
    } catch (const std::exception&) {
        // A progress property that refuses the value does not stop the
        // transfer.
    }
}

void KsFtpClient::Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* /*aExtraData*/)
{
    KestroCore::KsBoolProperty* cancel = mCancel.load();
    // Signals from any object other than the currently watched cancel property are ignored.
    if (aSignal != VALUE_CHANGED || cancel == nullptr || aSender != static_cast<KestroCore::KsObject*>(cancel)) {
        return;
    }
    try {
        if (cancel->ValueLocked(0)) {
            mEngine->Abort();
        }
    } catch (const std::exception&) {
        // An empty cancel property cancels nothing.
    }
}

bool KsFtpClient::Download(const std::string& aLocalPath, const std::string& aRemotePath,
                           KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    // All arguments are checked before TransferScope and LoginStep, so a bad argument sends
    // nothing and leaves the session untouched.
    CheckLoginArguments();
    CheckCommandArgument("SIZE ", aRemotePath);
    CheckCommandArgument("RETR ", aRemotePath);
    if (aLocalPath.empty() || aLocalPath.find('\0') != std::string::npos) {
        throw std::invalid_argument("Invalid local file path");
    }

    TransferScope scope(*this, aProgress, aCancel);
    LoginStep();

    int64_t size = 0;
    // The announced size drives both the percent and the final completeness check.
    if (!mEngine->Size(aRemotePath.c_str(), size, 'I')) {
        throw std::logic_error("Unable to get the file size to be downloaded: " + LastResponse());
    }
    mTransferSize = size;
    // The value is at least 1, so files under 100 bytes still get callbacks; for 5000 bytes it is
    // 50.
    mEngine->SetCallbackBytes(std::max<int64_t>(size / 100, 1));

    const std::string partial = CreateSiblingFile(aLocalPath);
    if (partial.empty()) {
        throw std::logic_error("Unable to download file: " + std::string(std::strerror(errno)));
    }
    // From here on, every throw deletes the partial file and leaves aLocalPath untouched.
    FileRemover remover(partial);

    const int result = mEngine->Get(partial.c_str(), aRemotePath.c_str(), 'I', 0);
    // Completion is checked before the result code, so an incomplete transfer reports "Download
    // failed" even when Get also returned failure.
    if (!mEngine->TransferComplete()) {
        throw std::logic_error("Download failed: " + LastResponse());
    }
    if (!result) {
        throw std::logic_error("Unable to download file: " + LastResponse());
    }
    if (mEngine->TransferredBytes() != size) {
        // The data connection ended before the announced size.
        throw std::logic_error("Download failed: " + LastResponse());
    }
    // rename replaces an existing aLocalPath in one step. Both files share a folder because the
    // partial name only adds a suffix.
    if (std::rename(partial.c_str(), aLocalPath.c_str()) != 0) {
        throw std::logic_error("Unable to download file: " + std::string(std::strerror(errno)));
    }
    remover.Release();
    // This runs after the rename, so 100 is reported even when no callback fired.
    SetProgress(100);
    return true;
}

void KsFtpClient::Upload(const std::string& aLocalPath, KestroCore::KsIntegerProperty* aProgress,
                         KestroCore::KsBoolProperty* aCancel)
{
    const std::string name = BaseName(aLocalPath);
    CheckLoginArguments();
    // The remote name is the local name without its folder, checked as an RNTO argument before
    // anything is sent.
    CheckCommandArgument("RNTO ", name);
    if (aLocalPath.find('\0') != std::string::npos) {
        throw std::invalid_argument("Invalid local file path");
    }

    TransferScope scope(*this, aProgress, aCancel);
    LoginStep();

    int64_t size = -1;
    {
        // The file is opened only to learn its size. It is closed at the end of this block, before
        // Put opens it by path.
        std::ifstream file(aLocalPath, std::ios::binary | std::ios::ate);
        if (!file.is_open()) {
            throw std::logic_error("Unable to open the file");
        }
        size = static_cast<int64_t>(file.tellg());
        if (size < 0) {
            throw std::logic_error("Unable to get the file size");
        }
    }
    mTransferSize = size;
    mEngine->SetCallbackBytes(std::max<int64_t>(size / 100, 1));

    const int result = mEngine->Put(aLocalPath.c_str(), UPLOAD_NAME, 'I', 0);
    // This is tested before the result, so a cancel returns quietly instead of throwing.
    if (mEngine->TransferAborted()) {
        // Cancelled: the partial file stays on the server under its
        // temporary name.
        return;
    }
    if (!result || !mEngine->TransferComplete()) {
        throw std::logic_error("Unable to transfert file: " + LastResponse());
    }
    // Only a complete upload is renamed; until then the server holds it as UPLOAD_NAME, so a
    // partial file never takes the final name.
    if (!mEngine->Rename(UPLOAD_NAME, name.c_str())) {
        throw std::logic_error("Unable to rename transfered file: " + LastResponse());
    }
    SetProgress(100);
}

std::vector<KsFtpClient::sLogFileInfo> KsFtpClient::GetLogFileList()
{
    CheckLoginArguments();
    // There is no progress or cancel property here, but the scope still clears the abort state
    // around the listing.
    TransferScope scope(*this, nullptr, nullptr);
    LoginStep();

    // The listing is written to a file inside a fresh folder, which the destructor deletes with
    // its contents on every return.
    PrivateTempFolder folder;
    if (folder.Path().empty()) {
        throw std::logic_error("FTP get log file information failed: " + std::string(std::strerror(errno)));
    }
    const std::string listing = folder.Path() + "/listing";
    if (!mEngine->List(listing.c_str(), nullptr) || !mEngine->TransferComplete()) {
        throw std::logic_error("FTP get log file information failed: " + LastResponse());
    }
    std::ifstream in(listing, std::ios::binary);
    // A listing file that cannot be opened gives an empty list rather than an error.
    if (!in.is_open()) {
        return {};
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return FtpListingParser::Parse(text);
}

void KsFtpClient::Disconnect()
{
    if (mLoggedIn) {
        mEngine->Quit();
    }
    // The session counts as closed whether or not QUIT succeeded.
    mLoggedIn = false;
}

void KsFtpClient::Close()
{
    mEngine->Close();
    // The next operation therefore connects and logs in again.
    mLoggedIn = false;
}

} // namespace KestroConnection
