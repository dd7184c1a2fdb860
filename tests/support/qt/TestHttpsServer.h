#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QStringList>

class QSslSocket;

namespace KestroTest {

// A small HTTPS/1.1 server for tests: answers GET requests from routes the
// test scripts (exact "path?query" match, 404 otherwise) and logs every
// request it receives as "GET <path?query>". Each answer closes its
// connection.
class TestHttpsServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int mStatus = 200;
        QByteArray mBody;
        QByteArray mLocation;      // sent as "Location" when set
        int mPieces = 1;           // the body sent in that many writes, apart in time
        bool mCloseMidBody = false; // half the body, then the connection closes
    };

    TestHttpsServer(const QHostAddress& aAddress, const QSslConfiguration& aConfiguration,
                    QObject* aParent = nullptr);

    bool Listen();
    quint16 Port() const;
    // "https://<address>:<port>"
    QString Origin() const;

    void Route(const QString& aPathAndQuery, const Response& aResponse);
    QStringList Requests() const { return mRequests; }

private:
    void Serve(QSslSocket* aSocket);
    void Answer(QSslSocket* aSocket, const QByteArray& aRequestLine);

    QHostAddress mAddress;
    QSslServer mServer;
    QHash<QString, Response> mRoutes;
    QStringList mRequests;
};

} // namespace KestroTest
