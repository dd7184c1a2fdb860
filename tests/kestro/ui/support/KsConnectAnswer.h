#pragma once

#include "KsEngineModelFixture.h"

#include "ui/core/KsConnectionDialog.h"

#include "ModalAnswerer.h"

#include <functional>

#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QTest>

// Queues the operator's answer to Device > Connect: the connection dialog
// gets the simulated engine's address and port typed in, and its Connect
// button pressed; aAfterConnect, if given, then runs while the dialog still
// runs its event loop.
inline void AnswerConnectionDialog(KestroTest::ModalAnswerer& aAnswerer, KsEngineModelFixture& aEngine,
                                   std::function<void(KsConnectionDialog*)> aAfterConnect = {})
{
    const QString port = QString::number(aEngine.Sim().GetTcpPort());
    aAnswerer.Answer([port, aAfterConnect](QWidget* aModal) {
        auto* dialog = qobject_cast<KsConnectionDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 2);
        edits[0]->setText(QString::fromLatin1(KsEngineModelFixture::sAddress));
        edits[1]->setText(port);
        QTest::mouseClick(dialog->GetConnectButton(), Qt::LeftButton);
        if (aAfterConnect)
            aAfterConnect(dialog);
    });
}
