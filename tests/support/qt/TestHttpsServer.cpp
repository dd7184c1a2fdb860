/*
 * Serves scripted HTTPS answers on a given address and a port the system picks. Each accepted
 * socket goes to Serve, which buffers bytes until the blank line ending the headers and passes the
 * request line to Answer once. Answer logs the request and finds its route, or falls back to 404.
 * It writes the head, then sends the body whole, cut in half, or in pieces 30 ms apart, and closes
 * the connection. Sockets are parented to the server and delete themselves when they disconnect.
 */
#include "TestHttpsServer.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace KestroTest {

TestHttpsServer::TestHttpsServer(const QHostAddress& aAddress, const QSslConfiguration& aConfiguration,
                                 QObject* aParent)
    : QObject(aParent)
    , mAddress(aAddress)
{
    mServer.setSslConfiguration(aConfiguration);
    connect(&mServer, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            // The loop drains every pending connection, since one signal can stand for several.
            Serve(static_cast<QSslSocket*>(socket));
        }
    });
}

bool TestHttpsServer::Listen()
{
    // Port 0 lets the system choose; Port() and Origin() mean something only after Listen()
    // succeeds.
    return mServer.listen(mAddress, 0);
}

quint16 TestHttpsServer::Port() const
{
    return mServer.serverPort();
}

QString TestHttpsServer::Origin() const
{
    return QStringLiteral("https://%1:%2").arg(mAddress.toString()).arg(Port());
}

void TestHttpsServer::Route(const QString& aPathAndQuery, const Response& aResponse)
{
    mRoutes.insert(aPathAndQuery, aResponse);
}

void TestHttpsServer::Serve(QSslSocket* aSocket)
{
    aSocket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(aSocket, &QIODevice::readyRead, aSocket, [this, aSocket, buffer] {
        buffer->append(aSocket->readAll());
        // Only the request line is used; other headers and anything after the blank line are
        // dropped.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
        buffer->clear();
        // Disconnecting readyRead answers each connection once; later bytes from the client are
        // ignored.
        disconnect(aSocket, &QIODevice::readyRead, aSocket, nullptr);
        Answer(aSocket, requestLine);
    });
    connect(aSocket, &QAbstractSocket::disconnected, aSocket, &QObject::deleteLater);
    // Any handshake error aborts the connection at once.
    connect(aSocket, &QSslSocket::sslErrors, aSocket, [aSocket] { aSocket->abort(); });
}

void TestHttpsServer::Answer(QSslSocket* aSocket, const QByteArray& aRequestLine)
{
    const QList<QByteArray> parts = aRequestLine.split(' ');
    // For "GET /a?b HTTP/1.1" the target is "/a?b" and the log gets "GET /a?b"; a one-word line
    // logs that word with an empty target.
    const QString target = parts.size() >= 2 ? QString::fromUtf8(parts[1]) : QString();
    mRequests << QString::fromUtf8(parts.value(0)) + QLatin1Char(' ') + target;

    Response response;
    const auto route = mRoutes.constFind(target);
    if (route != mRoutes.constEnd()) {
        response = *route;
    } else {
        response.mStatus = 404;
        response.mBody = "not found";
    }
    // The reason phrase is the same for every status; the code alone carries meaning.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.mStatus) + " Scripted\r\n";
    head += "Content-Length: " + QByteArray::number(response.mBody.size()) + "\r\n";
    head += "Connection: close\r\n";
    if (!response.mLocation.isEmpty()) {
        head += "Location: " + response.mLocation + "\r\n";
    }
    head += "\r\n";
    aSocket->write(head);

    if (response.mCloseMidBody) {
        // A 10-byte body sends 5 bytes against a Content-Length of 10, so the client sees the
        // connection end early.
        aSocket->write(response.mBody.left(response.mBody.size() / 2));
        aSocket->flush();
        aSocket->disconnectFromHost();
        return;
    }
    const int pieces = std::max(1, response.mPieces);
    // Ceiling division: 10 bytes in 3 pieces gives size 4, so pieces of 4, 4 and 2 bytes go out at
    // 0, 30 and 60 ms.
    const qsizetype size = (response.mBody.size() + pieces - 1) / pieces;
    // The QPointer lets a late timer skip its write once the socket is gone.
    QPointer<QSslSocket> socket(aSocket);
    for (int i = 0; i < pieces; ++i) {
        const QByteArray piece = response.mBody.mid(i * size, size);
        const bool last = i == pieces - 1;
        QTimer::singleShot(i * 30, aSocket, [socket, piece, last] {
            if (!socket) {
                return;
            }
            socket->write(piece);
            socket->flush();
            if (last) {
                // Only the last piece closes, which matches the Connection: close header.
                socket->disconnectFromHost();
            }
        });
    }
}

} // namespace KestroTest
