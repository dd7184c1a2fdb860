#include "SettingsIsolation.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include "ui/core/KsPluginInstaller.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsPluginRelease.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

using KestroTest::TestHttpsServer;

namespace {

// What fixture libraries reported: "load:<name>" from the load-time
// initialiser, "init:..." and "shutdown:..." from their entry points.
QStringList sRecords;

} // namespace

extern "C" __attribute__((visibility("default"))) void KsFixtureRecord(const char* aEvent, const char* aName, int)
{
    sRecords << QString::fromUtf8(aEvent) + QLatin1Char(':') + QString::fromUtf8(aName);
}

namespace {

constexpr int sReleaseId = 7;
const QString sInfoPath = QStringLiteral("/kestroconfigurator/plugins?id=7");
const QString sDownloadPath = QStringLiteral("/files/dl?file_name=libalpha.so");

QByteArray Fixture(const QString& aTarget)
{
    QFile file(QDir(QStringLiteral(KS_FIXTURE_DIR)).filePath(QStringLiteral("lib%1.so").arg(aTarget)));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    }
    return file.readAll();
}

QString Sha256(const QByteArray& aBytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(aBytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject Record(const QString& aTypeName, const QString& aPath, const QString& aSha256)
{
    QJsonObject record;
    record.insert(QStringLiteral("plugins_id"), sReleaseId);
    record.insert(QStringLiteral("plugin_type_id"), 3);
    record.insert(QStringLiteral("plugins_version"), QStringLiteral("1.2.0.1"));
    record.insert(QStringLiteral("plugin_type_name"), aTypeName);
    record.insert(QStringLiteral("path_x64_win"), aPath);
    record.insert(QStringLiteral("plugins_sha256"), aSha256);
    return record;
}

TestHttpsServer::Response Json(const QJsonArray& aRecords)
{
    TestHttpsServer::Response response;
    response.mBody = QJsonDocument(aRecords).toJson(QJsonDocument::Compact);
    return response;
}

TestHttpsServer::Response Body(const QByteArray& aBytes, int aPieces = 1)
{
    TestHttpsServer::Response response;
    response.mBody = aBytes;
    response.mPieces = aPieces;
    return response;
}

QStringList Listing(const QString& aFolder)
{
    return QDir(aFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class KsPluginInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ParseAnswer_data();
    void ParseAnswer();
    void CompareVersion_data();
    void CompareVersion();
    void RefusedAddressSendsNothing_data();
    void RefusedAddressSendsNothing();
    void RequestsUseTheServerPaths();

    void InstallsAndReplacesWhole();
    void SameOriginRedirectIsFollowed();
    void Refused_data();
    void Refused();
    void ChecksumMismatchNeverLoads();
    void FileStepFailures_data();
    void FileStepFailures();
    void ReadOnlyProgramFolder();
    void UntrustedCertificateRequestsNothing();

private:
    struct Outcome
    {
        bool mSucceeded = false;
        QString mMessage;
        QList<QPair<qint64, qint64>> mProgress;
        QStringList mStatus;
    };
    Outcome Install();
    void SetAddress(const QString& aAddress);

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<QTemporaryDir> mFolder;
    std::unique_ptr<QObject> mHost;
    std::unique_ptr<KsPluginManager> mManager;
    std::unique_ptr<TestHttpsServer> mServer;
    std::unique_ptr<TestHttpsServer> mOther;
};

void KsPluginInstallerTest::initTestCase()
{
    const auto& certificates = KestroTest::TestCertificates::Instance();
    QVERIFY2(certificates.Ok(), qPrintable(certificates.Error()));
    certificates.Trust();
}

void KsPluginInstallerTest::init()
{
    QSettings().clear();
    sRecords.clear();
    mFolder = std::make_unique<QTemporaryDir>();
    mHost = std::make_unique<QObject>();
    mManager = std::make_unique<KsPluginManager>(mHost.get(), mFolder->path());
    const auto& certificates = KestroTest::TestCertificates::Instance();
    mServer = std::make_unique<TestHttpsServer>(QHostAddress(QStringLiteral("127.0.0.1")),
                                                certificates.ServerConfiguration(true));
    mOther = std::make_unique<TestHttpsServer>(QHostAddress(QStringLiteral("127.0.0.2")),
                                               certificates.ServerConfiguration(true));
    QVERIFY(mServer->Listen());
    QVERIFY(mOther->Listen());
    SetAddress(mServer->Origin());
}

void KsPluginInstallerTest::cleanup()
{
    KsPluginInstaller::SetFileFault({});
    mManager.reset();
    mHost.reset();
    mServer.reset();
    mOther.reset();
    if (mFolder) {
        ::chmod(QFile::encodeName(mFolder->path()).constData(), 0700);
    }
    mFolder.reset();
}

void KsPluginInstallerTest::SetAddress(const QString& aAddress)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(KsPluginManager::sServerSettingsGroup));
    settings.setValue(QLatin1String(KsPluginManager::sServerAddressKey), aAddress);
}

KsPluginInstallerTest::Outcome KsPluginInstallerTest::Install()
{
    Outcome outcome;
    KsPluginInstaller installer(mManager.get());
    connect(&installer, &KsPluginInstaller::Progress, this,
            [&outcome](qint64 aReceived, qint64 aTotal) { outcome.mProgress.append({aReceived, aTotal}); });
    connect(&installer, &KsPluginInstaller::StatusChanged, this,
            [&outcome](const QString& aText) { outcome.mStatus << aText; });
    QSignalSpy failed(&installer, &KsPluginInstaller::Failed);
    QSignalSpy succeeded(&installer, &KsPluginInstaller::Succeeded);
    installer.Install(sReleaseId);
    if (!QTest::qWaitFor([&] { return !failed.isEmpty() || !succeeded.isEmpty(); }, 20000)) {
        outcome.mMessage = QStringLiteral("no outcome");
        return outcome;
    }
    outcome.mSucceeded = !succeeded.isEmpty();
    outcome.mMessage = outcome.mSucceeded ? succeeded.first().first().toString() : failed.first().first().toString();
    return outcome;
}

void KsPluginInstallerTest::ParseAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("sha256");
    QTest::newRow("empty array") << QByteArray("[]") << 0 << 0 << QString() << QString();
    QTest::newRow("object") << QByteArray("{}") << 0 << 0 << QString() << QString();
    QTest::newRow("not json") << QByteArray("plugins") << 0 << 0 << QString() << QString();
    QTest::newRow("no id") << QByteArray(R"([{"plugins_version":"1.0"}])") << 1 << -1 << "1.0" << QString();
    QTest::newRow("numeric version") << QByteArray(R"([{"plugins_id":4,"plugins_version":1.5}])") << 1 << 4
                                     << QString() << QString();
    QTest::newRow("fraction id") << QByteArray(R"([{"plugins_id":4.5}])") << 1 << 0 << QString() << QString();
    QTest::newRow("text id") << QByteArray(R"([{"plugins_id":"4"}])") << 1 << 0 << QString() << QString();
    QTest::newRow("non-object element") << QByteArray(R"([3])") << 1 << -1 << QString() << QString();
    QTest::newRow("hash") << QByteArray(R"([{"plugins_id":9,"plugins_sha256":"ab12"}])") << 1 << 9 << QString()
                          << "ab12";
    // Qt's parser refuses nesting beyond its limit: a million levels are a
    // bad answer, not a crash.
    const qsizetype million = 1000000;
    QTest::newRow("million levels left open") << QByteArray(million, '[') << 0 << 0 << QString() << QString();
    QTest::newRow("million levels closed")
        << (QByteArray(million, '[') + QByteArray(million, ']')) << 0 << 0 << QString() << QString();
    QTest::newRow("million objects in a record")
        << (QByteArray(R"([{"plugins_id":1,"a":)") + QByteArray(R"({"a":)").repeated(million)) << 0 << 0 << QString()
        << QString();
}

void KsPluginInstallerTest::ParseAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, count);
    const auto records = KsPluginManager::ParseAnswer(answer);
    QCOMPARE(int(records.size()), count);
    if (count == 0) {
        return;
    }
    QTEST(records.front().mId, "id");
    QTEST(records.front().mVersion, "version");
    QTEST(records.front().mSha256, "sha256");
    QCOMPARE(records.front().mTypeId, -1);
}

void KsPluginInstallerTest::CompareVersion_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("available");
    QTest::addColumn<bool>("offered");
    QTest::newRow("nothing installed") << QString() << "1.0" << true;
    QTest::newRow("1.2 vs 1.10") << "1.2" << "1.10" << true;
    QTest::newRow("2.0 vs 1.5") << "2.0" << "1.5" << false;
    QTest::newRow("1.0 vs 1.0.1") << "1.0" << "1.0.1" << true;
    QTest::newRow("1.0 vs 1.0.0") << "1.0" << "1.0.0" << false;
    QTest::newRow("1.0.1 vs 1.0") << "1.0.1" << "1.0" << false;
    QTest::newRow("equal") << "1.2.0.1" << "1.2.0.1" << false;
    QTest::newRow("letters read as 0") << "1.x" << "1.1" << true;
}

void KsPluginInstallerTest::CompareVersion()
{
    QFETCH(QString, installed);
    QFETCH(QString, available);
    QTEST(KsPluginRelease::CompareVersion(installed, available), "offered");
}

void KsPluginInstallerTest::RefusedAddressSendsNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    // The message names the setting, where it is stored and its format.
    const QString unset = QStringLiteral("No plugin server address is set: write the key SETTINGS_BASE_ADDRESS in "
                                         "the group [SETTINGS_PLUGIN_SERVER] of %1, for example "
                                         "SETTINGS_BASE_ADDRESS=https://plugins.example.com:8443 (https, a host and "
                                         "an optional port, no path)")
                              .arg(QDir::toNativeSeparators(QSettings().fileName()));
    QTest::newRow("none") << QString() << unset;
    QTest::newRow("http") << "http://127.0.0.1:%1" << "Invalid plugin server address";
    QTest::newRow("with a path") << "https://127.0.0.1:%1/base" << "Invalid plugin server address";
    QTest::newRow("no host") << "https://" << "Invalid plugin server address";
    QTest::newRow("credentials") << "https://user:secret@127.0.0.1:%1" << "Invalid plugin server address";
}

void KsPluginInstallerTest::RefusedAddressSendsNothing()
{
    QFETCH(QString, address);
    QFETCH(QString, error);
    SetAddress(address.contains(QLatin1String("%1")) ? address.arg(mServer->Port()) : address);
    QNetworkReply* reply = mManager->RequestLatestPlugins();
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QCOMPARE(reply->errorString(), error);
    QVERIFY(mServer->Requests().isEmpty());
    reply->deleteLater();

    const Outcome outcome = Install();
    QVERIFY(!outcome.mSucceeded);
    QCOMPARE(outcome.mMessage, error);
    QVERIFY(mServer->Requests().isEmpty());
}

void KsPluginInstallerTest::RequestsUseTheServerPaths()
{
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins"), Body("[]"));
    const QList<QNetworkReply*> replies {mManager->RequestLatestPlugins(), mManager->GetAllReleasesForPlugin(3),
                                         mManager->GetPluginInfo(12), mManager->GetCustom(QStringLiteral("/f?x=1"))};
    for (QNetworkReply* reply : replies) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(10000));
        reply->deleteLater();
    }
    QStringList requests = mServer->Requests();
    requests.sort();
    QCOMPARE(requests, QStringList({QStringLiteral("GET /f?x=1"), QStringLiteral("GET /kestroconfigurator/plugins"),
                                    QStringLiteral("GET /kestroconfigurator/plugins?id=12"),
                                    QStringLiteral("GET /kestroconfigurator/plugins?plugin_type=3")}));
}

void KsPluginInstallerTest::InstallsAndReplacesWhole()
{
    const QByteArray alpha = Fixture(QStringLiteral("ksfixture_alpha"));
    mServer->Route(sInfoPath, Json({Record(QStringLiteral("Alpha"), sDownloadPath, Sha256(alpha))}));
    mServer->Route(sDownloadPath, Body(alpha, 4));
    const QString target = mFolder->filePath(QStringLiteral("libalpha.so"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older release");
    }

    const Outcome outcome = Install();
    QVERIFY2(outcome.mSucceeded, qPrintable(outcome.mMessage));
    QCOMPARE(outcome.mMessage, target);
    QCOMPARE(outcome.mStatus, QStringList {QStringLiteral("Fetching info from server")});
    QVERIFY(outcome.mProgress.size() >= 2);
    QCOMPARE(outcome.mProgress.last(), (QPair<qint64, qint64>(alpha.size(), alpha.size())));
    QFile installed(target);
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QCOMPARE(installed.readAll(), alpha);
    QCOMPARE(Listing(mFolder->path()), QStringList {QStringLiteral("libalpha.so")});
    QCOMPARE(mServer->Requests(),
             QStringList({QStringLiteral("GET ") + sInfoPath, QStringLiteral("GET ") + sDownloadPath}));

    // The next start lists it.
    QObject host;
    KsPluginManager next(&host, mFolder->path());
    QCOMPARE(next.GetPluginsValid().size(), size_t {1});
}

void KsPluginInstallerTest::SameOriginRedirectIsFollowed()
{
    const QByteArray alpha = Fixture(QStringLiteral("ksfixture_alpha"));
    const QString moved = QStringLiteral("/files/moved?file_name=ignored.so");
    mServer->Route(sInfoPath, Json({Record(QStringLiteral("Alpha"), moved, Sha256(alpha))}));
    TestHttpsServer::Response redirect;
    redirect.mStatus = 302;
    redirect.mLocation = sDownloadPath.toUtf8();
    mServer->Route(moved, redirect);
    mServer->Route(sDownloadPath, Body(alpha));
    const Outcome outcome = Install();
    QVERIFY2(outcome.mSucceeded, qPrintable(outcome.mMessage));
    // The name comes from where the file was served.
    QCOMPARE(Listing(mFolder->path()), QStringList {QStringLiteral("libalpha.so")});
}

void KsPluginInstallerTest::Refused_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("info");      // "two", "no path", "no hash", "other name", or a download path
    QTest::addColumn<QString>("served");    // what the download path answers: "body", "404", "cut", "other origin"
    QTest::addColumn<QString>("message");   // empty: any network error text
    QTest::addColumn<QString>("forbidden"); // a path outside the folder that must not appear

    const QString invalid = QStringLiteral("Invalid data received");
    QTest::newRow("two records") << "ksfixture_alpha" << "two" << "body" << invalid << QString();
    QTest::newRow("empty path") << "ksfixture_alpha" << "no path" << "body" << invalid << QString();
    QTest::newRow("no hash") << "ksfixture_alpha" << "no hash" << "body" << invalid << QString();
    QTest::newRow("userinfo host") << "ksfixture_alpha" << "@127.0.0.2:%1/files/dl?file_name=libalpha.so"
                                   << "body" << invalid << QString();
    QTest::newRow("network path") << "ksfixture_alpha" << "//127.0.0.2:%1/files/dl?file_name=libalpha.so"
                                  << "body" << invalid << QString();
    QTest::newRow("absolute url") << "ksfixture_alpha" << "https://127.0.0.2:%1/files/dl?file_name=libalpha.so"
                                  << "body" << invalid << QString();
    QTest::newRow("redirect elsewhere") << "ksfixture_alpha" << sDownloadPath << "other origin" << QString()
                                        << QString();
    QTest::newRow("parent folder") << "ksfixture_alpha" << "/files/dl?file_name=..%2Flibescape.so" << "body"
                                   << invalid << "../libescape.so";
    QTest::newRow("absolute name") << "ksfixture_alpha" << "/files/dl?file_name=%2Ftmp%2Flibabsolute.so" << "body"
                                   << invalid << "/tmp/libabsolute.so";
    QTest::newRow("not a library name") << "ksfixture_alpha" << "/files/dl?file_name=x.txt" << "body" << invalid
                                        << QString();
    QTest::newRow("no name") << "ksfixture_alpha" << "/files/dl?other=1" << "body" << invalid << QString();
    QTest::newRow("not found") << "ksfixture_alpha" << sDownloadPath << "404" << QString() << QString();
    QTest::newRow("closed mid-body") << "ksfixture_alpha" << sDownloadPath << "cut" << QString() << QString();
    QTest::newRow("not a plugin") << "ksfixture_noname" << sDownloadPath << "body"
                                  << "Invalid plugin library" << QString();
    QTest::newRow("missing dependency") << "ksfixture_beta" << sDownloadPath << "body"
                                        << "Missing dependency: Alpha" << QString();
    QTest::newRow("other name") << "ksfixture_alpha" << "other name" << "body" << invalid << QString();
}

void KsPluginInstallerTest::Refused()
{
    QFETCH(QString, fixture);
    QFETCH(QString, info);
    QFETCH(QString, served);
    QFETCH(QString, message);
    QFETCH(QString, forbidden);

    const QByteArray bytes = Fixture(fixture);
    const QString hash = Sha256(bytes);
    QString path = info.contains(QLatin1String("%1")) ? info.arg(mOther->Port()) : info;
    QString typeName = fixture == QLatin1String("ksfixture_beta") ? QStringLiteral("Beta") : QStringLiteral("Alpha");
    QJsonArray records;
    if (info == QLatin1String("two")) {
        path = sDownloadPath;
        records = {Record(typeName, path, hash), Record(typeName, path, hash)};
    } else if (info == QLatin1String("no path")) {
        records = {Record(typeName, QString(), hash)};
    } else if (info == QLatin1String("no hash")) {
        path = sDownloadPath;
        records = {Record(typeName, path, QString())};
    } else if (info == QLatin1String("other name")) {
        path = sDownloadPath;
        records = {Record(QStringLiteral("NotAlpha"), path, hash)};
    } else {
        records = {Record(typeName, path, hash)};
    }
    mServer->Route(sInfoPath, Json(records));
    TestHttpsServer::Response download = Body(bytes);
    if (served == QLatin1String("404")) {
        download.mStatus = 404;
    } else if (served == QLatin1String("cut")) {
        download.mCloseMidBody = true;
    } else if (served == QLatin1String("other origin")) {
        download.mStatus = 302;
        download.mLocation = (mOther->Origin() + sDownloadPath).toUtf8();
    }
    // Whatever path the record names, the servers would serve the file.
    mServer->Route(path.startsWith(QLatin1Char('/')) ? path : sDownloadPath, download);
    mOther->Route(path.startsWith(QLatin1Char('/')) ? path : sDownloadPath, Body(bytes));
    mOther->Route(sDownloadPath, Body(bytes));

    const Outcome outcome = Install();
    QVERIFY(!outcome.mSucceeded);
    if (message.isEmpty()) {
        QVERIFY(!outcome.mMessage.isEmpty());
        QVERIFY(outcome.mMessage != QLatin1String("no outcome"));
    } else {
        QCOMPARE(outcome.mMessage, message);
    }
    QCOMPARE(Listing(mFolder->path()), QStringList());
    QCOMPARE(mOther->Requests(), QStringList());
    if (!forbidden.isEmpty()) {
        const QString where = forbidden.startsWith(QLatin1Char('/')) ? forbidden : mFolder->filePath(forbidden);
        QVERIFY(!QFile::exists(where));
    }
}

void KsPluginInstallerTest::ChecksumMismatchNeverLoads()
{
    const QByteArray reporting = Fixture(QStringLiteral("ksfixture_loadreport"));
    mServer->Route(sInfoPath, Json({Record(QStringLiteral("LoadReport"), sDownloadPath,
                                           Sha256(reporting + "tampered"))}));
    mServer->Route(sDownloadPath, Body(reporting));
    Outcome outcome = Install();
    QVERIFY(!outcome.mSucceeded);
    QCOMPARE(outcome.mMessage, QStringLiteral("Checksum mismatch: nothing installed"));
    QCOMPARE(Listing(mFolder->path()), QStringList());
    QVERIFY(!sRecords.contains(QStringLiteral("load:LoadReport")));

    // The same file with its own hash is examined, and so loaded.
    mServer->Route(sInfoPath, Json({Record(QStringLiteral("LoadReport"), sDownloadPath, Sha256(reporting))}));
    outcome = Install();
    QVERIFY2(outcome.mSucceeded, qPrintable(outcome.mMessage));
    QVERIFY(sRecords.contains(QStringLiteral("load:LoadReport")));
}

void KsPluginInstallerTest::FileStepFailures_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    const int create = int(KsPluginInstaller::FileStep::Create);
    const int rename = int(KsPluginInstaller::FileStep::Rename);
    QTest::newRow("create refused") << create << EACCES << "Need to run as admin";
    QTest::newRow("create not permitted") << create << EPERM << "Need to run as admin";
    QTest::newRow("create, disk full") << create << ENOSPC
                                       << "Could not open libalpha.so for writing: No space left on device";
    QTest::newRow("rename refused") << rename << EACCES << "Need to run as admin";
    QTest::newRow("rename across devices") << rename << EXDEV << "Could not install libalpha.so: Invalid cross-device link";
}

void KsPluginInstallerTest::FileStepFailures()
{
    QFETCH(int, step);
    QFETCH(int, error);
    QFETCH(QString, message);
    const QByteArray alpha = Fixture(QStringLiteral("ksfixture_alpha"));
    mServer->Route(sInfoPath, Json({Record(QStringLiteral("Alpha"), sDownloadPath, Sha256(alpha))}));
    mServer->Route(sDownloadPath, Body(alpha));
    const QString target = mFolder->filePath(QStringLiteral("libalpha.so"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older release");
    }
    KsPluginInstaller::SetFileFault(
        [step, error](KsPluginInstaller::FileStep aStep) { return int(aStep) == step ? error : 0; });

    const Outcome outcome = Install();
    QVERIFY(!outcome.mSucceeded);
    QCOMPARE(outcome.mMessage, message);
    QCOMPARE(Listing(mFolder->path()), QStringList {QStringLiteral("libalpha.so")});
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("an older release"));
}

void KsPluginInstallerTest::ReadOnlyProgramFolder()
{
    if (::geteuid() == 0) {
        QSKIP("root ignores folder permissions");
    }
    const QByteArray alpha = Fixture(QStringLiteral("ksfixture_alpha"));
    mServer->Route(sInfoPath, Json({Record(QStringLiteral("Alpha"), sDownloadPath, Sha256(alpha))}));
    mServer->Route(sDownloadPath, Body(alpha));
    {
        QFile old(mFolder->filePath(QStringLiteral("libalpha.so")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older release");
    }
    QCOMPARE(::chmod(QFile::encodeName(mFolder->path()).constData(), 0555), 0);
    const Outcome outcome = Install();
    QVERIFY(!outcome.mSucceeded);
    QCOMPARE(outcome.mMessage, QStringLiteral("Need to run as admin"));
    QCOMPARE(Listing(mFolder->path()), QStringList {QStringLiteral("libalpha.so")});
}

void KsPluginInstallerTest::UntrustedCertificateRequestsNothing()
{
    TestHttpsServer untrusted(QHostAddress(QStringLiteral("127.0.0.1")),
                              KestroTest::TestCertificates::Instance().ServerConfiguration(false));
    QVERIFY(untrusted.Listen());
    untrusted.Route(sInfoPath, Json({}));
    SetAddress(untrusted.Origin());
    const Outcome outcome = Install();
    QVERIFY(!outcome.mSucceeded);
    QVERIFY2(outcome.mMessage.contains(QLatin1String("SSL"), Qt::CaseInsensitive)
                 || outcome.mMessage.contains(QLatin1String("certificate"), Qt::CaseInsensitive),
             qPrintable(outcome.mMessage));
    QCOMPARE(untrusted.Requests(), QStringList());
    QCOMPARE(Listing(mFolder->path()), QStringList());
}

QTEST_MAIN(KsPluginInstallerTest)
#include "KsPluginInstallerTest.moc"
