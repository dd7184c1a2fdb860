/*
 * Follows a long operation handed to SetLinks by polling it from a timer started in the
 * constructor. Each tick copies the operation's status text and percentage into the widgets. Once
 * the operation reports it is finished, the tick stops the timer, shows the outcome box, calls
 * End() and closes the dialog, accepted or rejected. Cancel, Escape and the window's close button
 * all go through ConfirmCancel, which asks first and stops the poll itself. Ticks do nothing until
 * SetLinks has been called.
 */
#include "ui/views/KsCodeUpdateDialog.h"

#include "dialogs/TxMessageBox.h"
#include "longoperation/TxLongOperation.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 420;
} // namespace

KsCodeUpdateDialog::KsCodeUpdateDialog(QWidget* aParent, bool aSilent)
    : TxDialog(aParent)
    , mSilent(aSilent)
{
    // The hint asks the platform for a dialog without a resize border.
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(tr("Code Update"));

    auto* layout = new QVBoxLayout(this);
    // The window manager may ignore the fixed-size hint; the layout keeps
    // the dialog at its size hint, at least this wide.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addStrut(kWidth);

    mInfoLabel = new QLabel(this);
    mInfoLabel->setText(tr("The upgrade process takes a few seconds and should not be interrupted.") +
                        QLatin1Char('\n') +
                        tr("Only use the Cancel button if the progress bar is stuck for more than 60 seconds.") +
                        QLatin1Char('\n') +
                        tr("The device will reset at the end of the upgrade and you will have to reconnect."));
    mStatusLabel = new QLabel(this);
    mProgressBar = new QProgressBar(this);
    mButtonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    layout->addWidget(mInfoLabel);
    layout->addWidget(mStatusLabel);
    layout->addWidget(mProgressBar);
    layout->addWidget(mButtonBox);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &KsCodeUpdateDialog::ButtonBoxRejected);

    // With the default 250 ms the bar is refreshed four times a second.
    mPoll.start(static_cast<int>(sPollInterval.count()), Qt::CoarseTimer, this);
}

KsCodeUpdateDialog::~KsCodeUpdateDialog()
{
    mPoll.stop();
}

void KsCodeUpdateDialog::SetLinks(TxLongOperation* aOperation)
{
    mOperation = aOperation;
    // mLinked tells a dialog not yet linked, whose ticks are ignored, from one linked to null,
    // which ends at once.
    mLinked = true;
    mEnded = false;
    if (mOperation != nullptr)
        mOperation->Start();
}

void KsCodeUpdateDialog::SetMsg(const QString& aText)
{
    mInfoLabel->setText(aText);
}

bool KsCodeUpdateDialog::Running() const
{
    return mOperation != nullptr && !mEnded;
}

void KsCodeUpdateDialog::timerEvent(QTimerEvent* aEvent)
{
    // Only the poll timer is handled here; other timers go to TxDialog.
    if (aEvent->timerId() != mPoll.timerId()) {
        TxDialog::timerEvent(aEvent);
        return;
    }
    if (!mLinked || mEnded)
        return;
    if (mOperation == nullptr) {
        // Nothing to follow: the dialog ends at once.
        mEnded = true;
        mPoll.stop();
        reject();
        return;
    }
    if (mOperation->IsFinished()) {
        // The poll stops before any box opens: the box's own event loop
        // would otherwise deliver further ticks, each ending again.
        mEnded = true;
        mPoll.stop();
        const bool succeeded = mOperation->Succeeded();
        if (!succeeded)
            TxMessageBox::ShowError(this, tr("The update process failed. See error log for more details."));
        else if (mReportSuccess && !mSilent)
            TxMessageBox::ShowInfo(this, tr("The update process completed successfully."));
        // End() runs after the box is dismissed and before the dialog closes, so exec() returns
        // only after the operation was ended.
        mOperation->End();
        if (succeeded)
            accept();
        else
            reject();
        return;
    }
    mStatusLabel->setText(mOperation->StatusMessage());
    const int percentage = mOperation->PercentageDone();
    // Minimum and maximum both 0 give the busy bar; the range is set on every tick, so a known
    // value such as 42 shows again as 42 of 100.
    mProgressBar->setMinimum(0);
    if (percentage >= 0) {
        mProgressBar->setMaximum(100);
        mProgressBar->setValue(percentage);
    } else {
        // Unknown amount: a busy indicator.
        mProgressBar->setMaximum(0);
    }
}

bool KsCodeUpdateDialog::ConfirmCancel()
{
    // Before SetLinks, or once the poll has ended the operation, the dialog closes without asking.
    if (!Running())
        return true;
    const QString text = tr("Cancelling the update may leave your device in an unusable state.") +
                         QStringLiteral("\n\n") + tr("Are you sure you want to cancel?");
    if (!TxMessageBox::Question(this, text))
        return false;
    // The operation may have ended while the question was open.
    if (Running()) {
        // The ended flag and the stopped poll keep later ticks from reporting the cancelled
        // operation as a failure.
        mEnded = true;
        mPoll.stop();
        mOperation->Cancel();
    }
    return true;
}

void KsCodeUpdateDialog::ButtonBoxRejected()
{
    if (ConfirmCancel())
        reject();
}

void KsCodeUpdateDialog::closeEvent(QCloseEvent* aEvent)
{
    if (!ConfirmCancel()) {
        // Declining to cancel keeps the window open.
        aEvent->ignore();
        return;
    }
    TxDialog::closeEvent(aEvent);
}

void KsCodeUpdateDialog::keyPressEvent(QKeyEvent* aEvent)
{
    // Escape goes through the same confirmation as Cancel.
    if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
        // QDialog's own Escape handling would call reject() directly and skip the question. Escape
        // with a modifier still goes to TxDialog.
        ButtonBoxRejected();
        aEvent->accept();
        return;
    }
    TxDialog::keyPressEvent(aEvent);
}
