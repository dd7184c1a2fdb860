#pragma once

#include "dialogs/TxDialog.h"

#include <QBasicTimer>
#include <QLabel>
#include <QString>

// A small modal dialog that runs a work function in the GUI thread shortly
// (100 ms) after it opens, once, and shows the messages the work posts with
// UpdateMessage. The work function or the operator closes it.
class TAVRIX_EXPORT TxProgressDialog : public TxDialog
{
    Q_OBJECT

public:
    using WorkFunction = void (*)(void* aUserData, TxProgressDialog& aDialog);

    TxProgressDialog(QWidget* aParent, void* aUserData, WorkFunction aWork);
    ~TxProgressDialog() override;

    // Shows the text and processes pending events so it is painted.
    void UpdateMessage(const QString& aMessage);

    QString Param1() const;
    void SetParam1(const QString& aParam);
    QString ResultMessage() const;
    void SetResultMessage(const QString& aMessage);

protected:
    void timerEvent(QTimerEvent* aEvent) override;

private:
    QLabel mMessage;
    QBasicTimer mTimer;
    void* mUserData = nullptr;
    WorkFunction mWork = nullptr;
    QString mParam1;
    QString mResultMessage;
};
