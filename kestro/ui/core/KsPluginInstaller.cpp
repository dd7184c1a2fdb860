/*
 * Installs a plugin through a chain of reply callbacks. Install requests the release record, and
 * OnInfo checks it and starts the download. OnDownload checks the file name and hash, then Place
 * writes, examines and renames the file. mReply holds the one outstanding request, and mRunning
 * blocks a new Install until Fail or success clears it. A process-wide test hook can inject errno
 * values into the create and rename steps.
 */
#include "ui/core/KsPluginInstaller.h"

#include "ui/core/KsPluginManager.h"

#include "core/TxLibrary.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>
#include <QUrlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// One function shared by every installer in the process, so SetFileFault and InjectedErrno see the
// same object; it is empty until a test sets it.
KsPluginInstaller::FileFault& FaultHook()
{
    static KsPluginInstaller::FileFault sFault;
    return sFault;
}

// Zero means the real system call runs; a nonzero value is treated as that call's errno. With no
// hook set the result is 0.
int InjectedErrno(KsPluginInstaller::FileStep aStep)
{
    const auto& fault = FaultHook();
    return fault ? fault(aStep) : 0;
}

// Both codes are reported as a need for admin rights instead of the strerror text.
bool IsPermissionError(int aErrno)
{
    return aErrno == EACCES || aErrno == EPERM;
}

QString ErrnoText(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// Writes the whole buffer; false with errno set on failure.
bool WriteAll(int aDescriptor, const QByteArray& aBytes)
{
    const char* data = aBytes.constData();
    qint64 left = aBytes.size();
    // A short write advances data and shrinks left by what was accepted, so 10 bytes written of
    // 4096 leave 4086 for the next call; EINTR retries the same chunk.
    while (left > 0) {
        const ssize_t written = ::write(aDescriptor, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    // fsync makes the bytes durable before the rename; its failure counts as a write failure, with
    // errno set.
    return ::fsync(aDescriptor) == 0;
}

} // namespace

KsPluginInstaller::KsPluginInstaller(KsPluginManager* aManager, QObject* aParent)
    : QObject(aParent)
    , mManager(aManager)
{
}

KsPluginInstaller::~KsPluginInstaller()
{
    // Disconnecting first keeps abort's finished signal from reaching OnInfo or OnDownload of an
    // object being destroyed.
    if (mReply) {
        mReply->disconnect(this);
        mReply->abort();
        mReply->deleteLater();
    }
}

bool KsPluginInstaller::IsRunning() const
{
    return mRunning;
}

void KsPluginInstaller::SetFileFault(FileFault aFault)
{
    FaultHook() = std::move(aFault);
}

void KsPluginInstaller::Install(int aReleaseId)
{
    // A second call while a run is in progress is ignored, not queued.
    if (mRunning) {
        return;
    }
    mRunning = true;
    emit StatusChanged(tr("Fetching info from server"));
    mReply = mManager->GetPluginInfo(aReleaseId);
    connect(mReply, &QNetworkReply::finished, this, &KsPluginInstaller::OnInfo);
}

void KsPluginInstaller::Fail(const QString& aMessage)
{
    mRunning = false;
    emit Failed(aMessage);
}

QNetworkReply* KsPluginInstaller::TakeReply()
{
    // mReply is cleared before the error check so the destructor never aborts a finished reply;
    // deleteLater keeps the returned pointer usable until control returns to the event loop.
    QNetworkReply* reply = mReply;
    mReply = nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        Fail(reply->errorString());
        return nullptr;
    }
    return reply;
}

void KsPluginInstaller::OnInfo()
{
    QNetworkReply* reply = TakeReply();
    if (!reply) {
        return;
    }
    const auto records = KsPluginManager::ParseAnswer(reply->readAll());
    // Exactly one record is accepted, and it must have a nonempty download path and well-formed
    // SHA-256 text; zero or several records fail.
    if (records.size() != 1 || records.front().mDownloadPath.isEmpty()
        || !KsPluginRelease::IsSha256Text(records.front().mSha256)) {
        Fail(tr("Invalid data received"));
        return;
    }
    const KsPluginManager::sPluginInfo& record = records.front();
    const std::optional<QUrl> base = KsPluginManager::ServerAddress();
    if (!base || !KsPluginRelease::ResolveServerPath(*base, record.mDownloadPath)) {
        // Nothing is requested from a path that would leave the server.
        Fail(tr("Invalid data received"));
        return;
    }
    mTypeName = record.mTypeName;
    // Lowered because OnDownload compares it with toHex output, which is lowercase.
    mSha256 = record.mSha256.toLower();
    emit DownloadStarted();
    mReply = mManager->GetCustom(record.mDownloadPath);
    connect(mReply, &QNetworkReply::downloadProgress, this, &KsPluginInstaller::Progress);
    connect(mReply, &QNetworkReply::finished, this, &KsPluginInstaller::OnDownload);
}

void KsPluginInstaller::OnDownload()
{
    QNetworkReply* reply = TakeReply();
    if (!reply) {
        return;
    }
    // The name comes from the file_name query item of the download URL, fully decoded, and must
    // pass IsPlainLibraryName before it is joined to the folder path.
    const QString fileName = QUrlQuery(reply->url()).queryItemValue(QStringLiteral("file_name"), QUrl::FullyDecoded);
    if (!KsPluginRelease::IsPlainLibraryName(fileName)) {
        Fail(tr("Invalid data received"));
        return;
    }
    const QByteArray body = reply->readAll();
    // The hash is checked before any file is created, so a mismatch touches nothing on disk.
    if (QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()) != mSha256) {
        Fail(tr("Checksum mismatch: nothing installed"));
        return;
    }
    const QString error = Place(body, fileName);
    if (!error.isEmpty()) {
        Fail(error);
        return;
    }
    mRunning = false;
    emit Succeeded(mManager->ProgramFolder() + QLatin1Char('/') + fileName);
}

QString KsPluginInstaller::Place(const QByteArray& aBody, const QString& aFileName)
{
    const QString folder = mManager->ProgramFolder();
    // Hidden and ending in ".so": the plugin manager never lists it.
    QByteArray path = QFile::encodeName(folder + QStringLiteral("/.kestro-install-XXXXXX.so"));
    int descriptor = -1;
    int failure = InjectedErrno(FileStep::Create);
    if (failure == 0) {
        // mkstemps fills the six X characters in path and keeps the 3-character ".so" suffix.
        descriptor = ::mkstemps(path.data(), 3);
        failure = descriptor < 0 ? errno : 0;
    }
    if (failure != 0) {
        return IsPermissionError(failure) ? QStringLiteral("Need to run as admin")
                                          : tr("Could not open %1 for writing: %2").arg(aFileName, ErrnoText(failure));
    }
    const QString temporary = QFile::decodeName(path);
    const auto removeTemporary = [&path] { ::unlink(path.constData()); };
    if (::fchmod(descriptor, 0755) != 0 || !WriteAll(descriptor, aBody)) {
        // errno is saved before close can overwrite it.
        const int error = errno;
        ::close(descriptor);
        removeTemporary();
        return tr("Could not install %1: %2").arg(aFileName, ErrnoText(error));
    }
    ::close(descriptor);

    {
        // The block limits the TxLibrary object's life to the examination of the temporary file;
        // on a failed identity or dependency check its info text becomes the error.
        TxLibrary library(temporary);
        if (!library.IsValidPluginLibrary() || !mManager->IsDependencyFilled(&library)) {
            removeTemporary();
            return library.GetInfo();
        }
        // The plugin name must equal the type name from the record fetched in OnInfo.
        if (library.Name() != mTypeName) {
            removeTemporary();
            return tr("Invalid data received");
        }
    }

    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + aFileName);
    failure = InjectedErrno(FileStep::Rename);
    // Within one folder, rename replaces any existing target in one step, so the target is either
    // the old file or the new one.
    if (failure == 0 && ::rename(path.constData(), target.constData()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        removeTemporary();
        return IsPermissionError(failure) ? QStringLiteral("Need to run as admin")
                                          : tr("Could not install %1: %2").arg(aFileName, ErrnoText(failure));
    }
    return QString();
}
