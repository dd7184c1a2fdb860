/*
 * Opens a dialog whose one-shot timer, set for 100 ms after construction, calls the work function
 * once in the GUI thread. The work shows progress with UpdateMessage and can keep texts in Param1
 * and ResultMessage.
 */
#include "longoperation/TxProgressDialog.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <QVBoxLayout>

TxProgressDialog::TxProgressDialog(QWidget* aParent, void* aUserData, WorkFunction aWork)
    : TxDialog(aParent)
    , mUserData(aUserData)
    , mWork(aWork)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&mMessage);
    mTimer.start(100, this);
}

TxProgressDialog::~TxProgressDialog() = default;

void TxProgressDialog::UpdateMessage(const QString& aMessage)
{
    mMessage.setText(aMessage);
    // The work blocks the event loop, so without this call the label would not repaint until the
    // work returns.
    QCoreApplication::processEvents();
}

QString TxProgressDialog::Param1() const
{
    return mParam1;
}

void TxProgressDialog::SetParam1(const QString& aParam)
{
    mParam1 = aParam;
}

QString TxProgressDialog::ResultMessage() const
{
    return mResultMessage;
}

void TxProgressDialog::SetResultMessage(const QString& aMessage)
{
    mResultMessage = aMessage;
}

void TxProgressDialog::timerEvent(QTimerEvent* aEvent)
{
    QObject::timerEvent(aEvent);
    if (aEvent->timerId() != mTimer.timerId()) {
        return;
    }
    // Stopped before the work runs, so events processed inside the work cannot fire the timer and
    // start it a second time.
    mTimer.stop();
    if (mWork) {
        mWork(mUserData, *this);
    }
}
