/*
 * Makes two certificate chains once per process by running openssl in a temporary folder, then
 * loads the files into Qt certificate and key objects. Instance() builds the object on first call.
 * The constructor makes the "trusted" chain, then the "untrusted" one, and stops at the first
 * failure with its message in mError. ServerConfiguration gives a server either chain's server
 * certificate and key. Trust() adds only the trusted CA to Qt's default configuration, so clients
 * using that configuration verify one server and not the other.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace KestroTest {

namespace {

// Runs openssl in aFolder; the error text when it fails.
QString RunOpenSsl(const QString& aFolder, const QStringList& aArguments)
{
    QProcess process;
    process.setWorkingDirectory(aFolder);
    // The program is looked up by name; if it cannot start, waitForFinished returns false and
    // errorString tells why.
    process.start(QStringLiteral("openssl"), aArguments);
    // A run fails when it takes over 60 seconds, crashes or exits nonzero; the message joins the
    // arguments, Qt's error text and openssl's standard error.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("openssl %1 failed: %2 %3")
            .arg(aArguments.join(QLatin1Char(' ')), process.errorString(),
                 QString::fromLocal8Bit(process.readAllStandardError()));
    }
    // An empty string means success, and Make checks that after each step.
    return QString();
}

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    // An unreadable file gives an empty array, so the certificate or key built from it is null and
    // the constructor's final check reports it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

const TestCertificates& TestCertificates::Instance()
{
    // A function-local static is initialized once, on the first call, and lives until exit
    // together with its folder and files.
    static const TestCertificates sInstance;
    return sInstance;
}

TestCertificates::TestCertificates()
{
    // Without a temporary folder nothing is made, and Ok() is false.
    if (!mDir.isValid()) {
        mError = QStringLiteral("no temporary folder");
        return;
    }
    // The untrusted chain is made only after the trusted one succeeds, so mError holds the first
    // failure.
    if (!Make(QStringLiteral("trusted")) || !Make(QStringLiteral("untrusted"))) {
        return;
    }
    const auto certificate = [this](const QString& aName) {
        return QSslCertificate(ReadFile(mDir.filePath(aName)), QSsl::Pem);
    };
    const auto key = [this](const QString& aName) {
        // Keys are parsed as EC because Make asks openssl for prime256v1 keys; changing the curve
        // family there needs this type changed too.
        return QSslKey(ReadFile(mDir.filePath(aName)), QSsl::Ec, QSsl::Pem);
    };
    mCa = certificate(QStringLiteral("trusted-ca.crt"));
    mServer = certificate(QStringLiteral("trusted-server.crt"));
    mServerKey = key(QStringLiteral("trusted-server.key"));
    mOtherServer = certificate(QStringLiteral("untrusted-server.crt"));
    mOtherServerKey = key(QStringLiteral("untrusted-server.key"));
    // A null here means openssl wrote files that Qt could not parse.
    if (mCa.isNull() || mServer.isNull() || mServerKey.isNull() || mOtherServer.isNull() || mOtherServerKey.isNull()) {
        mError = QStringLiteral("the certificates made by openssl could not be read");
    }
}

bool TestCertificates::Make(const QString& aPrefix)
{
    const QString folder = mDir.path();
    const QString ca = aPrefix + QStringLiteral("-ca");
    const QString server = aPrefix + QStringLiteral("-server");
    const QString extensions = aPrefix + QStringLiteral("-ext.cnf");
    // The extensions, passed with -extfile when the server certificate is signed, name both
    // loopback addresses, so a client connecting to either finds it named, and mark it as a server
    // certificate that is not a CA.
    QFile file(mDir.filePath(extensions));
    if (!file.open(QIODevice::WriteOnly)
        || file.write("subjectAltName=IP:127.0.0.1,IP:127.0.0.2\n"
                      "basicConstraints=CA:FALSE\n"
                      "keyUsage=digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n")
               < 0) {
        mError = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.close();
    // Each req step makes a fresh P-256 key, stored unencrypted because of -nodes.
    const QStringList ec {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QList<QStringList> steps {
        QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ec
            + QStringList {QStringLiteral("-keyout"), ca + QStringLiteral(".key"), QStringLiteral("-out"),
                           ca + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=Kestro test CA ") + aPrefix},
        QStringList {QStringLiteral("req")} + ec
            + QStringList {QStringLiteral("-keyout"), server + QStringLiteral(".key"), QStringLiteral("-out"),
                           server + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
        QStringList {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     server + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".crt"),
                     QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                     QStringLiteral("-out"), server + QStringLiteral(".crt"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), extensions},
    };
    for (const QStringList& step : steps) {
        // Each step overwrites mError, so it ends empty on success or holds the failing step's
        // message.
        mError = RunOpenSsl(folder, step);
        if (!mError.isEmpty()) {
            return false;
        }
    }
    return true;
}

QSslConfiguration TestCertificates::ServerConfiguration(bool aTrusted) const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(aTrusted ? mServer : mOtherServer);
    configuration.setPrivateKey(aTrusted ? mServerKey : mOtherServerKey);
    // The server does not ask clients for certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

void TestCertificates::Trust() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The check stops repeated calls from adding the CA again.
    if (!configuration.caCertificates().contains(mCa)) {
        configuration.addCaCertificate(mCa);
        // The new default applies to SSL sockets configured from it afterwards, process-wide.
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}

} // namespace KestroTest
