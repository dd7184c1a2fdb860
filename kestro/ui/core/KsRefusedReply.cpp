/*
 * Fails and finishes at construction, then emits errorOccurred and finished from the event loop,
 * so a caller that connects after creating it still receives both.
 */
#include "ui/core/KsRefusedReply.h"

#include <QMetaObject>

KsRefusedReply::KsRefusedReply(const QUrl& aUrl, const QString& aReason, QObject* aParent)
    : QNetworkReply(aParent)
{
    setUrl(aUrl);
    setOperation(QNetworkAccessManager::GetOperation);
    open(QIODevice::ReadOnly);
    setError(QNetworkReply::ProtocolInvalidOperationError, aReason);
    setFinished(true);
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}
