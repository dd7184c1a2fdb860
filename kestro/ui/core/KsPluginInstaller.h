#pragma once

#include "ui/core/KestroGlobal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class KsPluginManager;
class QNetworkReply;

// Installs one release from the plugin server into the program folder:
// fetches the release's record, downloads its file from the same server,
// checks the file's SHA-256 against the record before anything is written,
// writes it to a hidden temporary file beside the target, examines it as a
// plugin library (identity, dependencies, name) and only then renames it
// over the target in one step. Every failure leaves the program folder as it
// was. The new library is examined by the plugin manager at the next start.
class KESTRO_EXPORT KsPluginInstaller : public QObject
{
    Q_OBJECT

public:
    // The two file-system steps a test can make fail with an errno value.
    enum class FileStep
    {
        Create,
        Rename,
    };
    using FileFault = std::function<int(FileStep)>;

    KsPluginInstaller(KsPluginManager* aManager, QObject* aParent = nullptr);
    ~KsPluginInstaller() override;

    void Install(int aReleaseId);
    bool IsRunning() const;

    // Test seam; an empty function removes it.
    static void SetFileFault(FileFault aFault);

signals:
    // "Fetching info from server" while the record is requested.
    void StatusChanged(const QString& aText);
    // The download began; its progress follows.
    void DownloadStarted();
    void Progress(qint64 aReceived, qint64 aTotal);
    void Failed(const QString& aMessage);
    void Succeeded(const QString& aTarget);

private:
    void OnInfo();
    void OnDownload();
    void Fail(const QString& aMessage);
    // The reply that just finished (released later), or null once its
    // error was reported.
    QNetworkReply* TakeReply();
    // Writes, examines and moves the checked body into place; an empty
    // result means success.
    QString Place(const QByteArray& aBody, const QString& aFileName);

    KsPluginManager* mManager;
    QPointer<QNetworkReply> mReply;
    QString mTypeName;
    QString mSha256;
    bool mRunning = false;
};
