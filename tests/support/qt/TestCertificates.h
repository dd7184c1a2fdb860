#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace KestroTest {

// Certificates for local HTTPS servers, made once per test process with the
// openssl command: a test CA and a server certificate it signs for the IP
// addresses 127.0.0.1 and 127.0.0.2, and the same pair from a second CA that
// nobody trusts. Trust() adds the test CA to Qt's default SSL configuration
// (test processes only).
class TestCertificates
{
public:
    static const TestCertificates& Instance();

    bool Ok() const { return mError.isEmpty(); }
    QString Error() const { return mError; }

    // A server configuration with the certificate of the trusted CA, or of
    // the untrusted one.
    QSslConfiguration ServerConfiguration(bool aTrusted) const;
    void Trust() const;

private:
    TestCertificates();
    bool Make(const QString& aPrefix);

    QTemporaryDir mDir;
    QString mError;
    QSslCertificate mCa;
    QSslCertificate mServer;
    QSslKey mServerKey;
    QSslCertificate mOtherServer;
    QSslKey mOtherServerKey;
};

} // namespace KestroTest
