#pragma once

#include <QDialogButtonBox>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

class QEvent;
class QWidget;

namespace KestroTest {

// Answers modal dialogs and message boxes so that tests never hang on exec().
// While alive it polls (from the event loop, which a modal exec() keeps
// running) for the topmost visible modal window and hands it to the next
// queued answer, in the order the answers were queued. A modal window with no
// answer queued is rejected and counted as unexpected.
//
//   KestroTest::ModalAnswerer answerer;
//   answerer.AnswerMessageBox(QMessageBox::Ok);
//   bool ok = TxMessageBox::Confirm(&window, "Sure?");
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(QWidget* aModal)>;

    // What the answerer saw of each modal window it handled.
    struct Seen
    {
        QString mClassName;
        QString mTitle;
        QString mText; // message box text, empty for other dialogs
        bool mExpected = true;
    };

    explicit ModalAnswerer(QObject* aParent = nullptr);
    ~ModalAnswerer() override;

    // Clicks the given button of the next message box.
    void AnswerMessageBox(QMessageBox::StandardButton aButton);
    // Clicks the given button of the first QDialogButtonBox of the next dialog.
    void AnswerDialog(QDialogButtonBox::StandardButton aButton);
    // Calls the handler with the next modal window; it should close it (a
    // window still open long after its answer is rejected as unexpected).
    void Answer(Handler aHandler);

    int PendingAnswers() const { return static_cast<int>(mAnswers.size()); }
    const QList<Seen>& SeenModals() const { return mSeen; }
    int Unexpected() const;

    // Clicks a standard button of the dialog's first button box; false when absent.
    static bool ClickDialogButton(QWidget* aDialog, QDialogButtonBox::StandardButton aButton);

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void Poll();
    static QWidget* TopModal();

    QTimer mTimer;
    std::deque<Handler> mAnswers;
    QList<Seen> mSeen;
    QPointer<QWidget> mLastHandled;     // answered, not hidden yet
    QList<QPointer<QWidget>> mBusy;     // handlers still running (nested loops)
    int mStuckPolls = 0;
    static constexpr int StuckPollLimit = 1000;
};

} // namespace KestroTest
