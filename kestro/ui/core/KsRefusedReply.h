#pragma once

#include <QNetworkReply>

// A reply to a request that was never sent: it finishes from the event loop
// with the given reason as its error, so callers handle a refused request
// the way they handle a network error.
class KsRefusedReply : public QNetworkReply
{
    Q_OBJECT

public:
    KsRefusedReply(const QUrl& aUrl, const QString& aReason, QObject* aParent);

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};
