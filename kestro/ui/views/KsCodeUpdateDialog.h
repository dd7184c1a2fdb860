#pragma once

#include "ui/core/KestroGlobal.h"

#include "dialogs/TxDialog.h"

#include <QBasicTimer>
#include <QString>

#include <chrono>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class TxLongOperation;

// Follows a firmware update that a sensor plugin runs as a long operation on
// a worker thread: polls it for its status text, its percentage (a busy bar
// while it is unknown) and its end, which closes the dialog (accepted on
// success). Cancel and closing the window ask for confirmation first, as a
// cancelled update may leave the device unusable. The caller owns the
// operation and deletes it after exec() returns, before the dialog.
class KESTRO_EXPORT KsCodeUpdateDialog : public TxDialog
{
    Q_OBJECT

public:
    // The poll period of dialogs built from now on (tests shorten it).
    static inline std::chrono::milliseconds sPollInterval{250};

    // A silent dialog never shows the success box.
    KsCodeUpdateDialog(QWidget* aParent, bool aSilent);
    ~KsCodeUpdateDialog() override;

    // Keeps the operation (not owned) and starts it. A null operation ends
    // the dialog rejected at the next poll.
    void SetLinks(TxLongOperation* aOperation);
    void SetMsg(const QString& aText);

    QLabel* StatusLabel() const { return mStatusLabel; }
    QProgressBar* ProgressBar() const { return mProgressBar; }
    QDialogButtonBox* ButtonBox() const { return mButtonBox; }

    // Shows the success box when the update ends well (unless silent).
    bool mReportSuccess = false;

public slots:
    void ButtonBoxRejected();

protected:
    void timerEvent(QTimerEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    // Asks whether to cancel; on Yes cancels the running operation. True
    // when the dialog may close.
    bool ConfirmCancel();
    // An operation is running and the poll has not ended it.
    bool Running() const;

    QLabel* mInfoLabel = nullptr;
    QLabel* mStatusLabel = nullptr;
    QProgressBar* mProgressBar = nullptr;
    QDialogButtonBox* mButtonBox = nullptr;
    TxLongOperation* mOperation = nullptr;
    bool mSilent;
    bool mLinked = false;
    bool mEnded = false;
    QBasicTimer mPoll;
};
