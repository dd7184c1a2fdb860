/*
 * Polls every 5 ms for the topmost visible modal window and gives each new one to the oldest
 * queued handler, recording its class, title and message-box text in mSeen. A window that arrives
 * with no handler queued is recorded as unexpected and rejected or closed. Handlers run from a
 * posted call, so polling goes on inside any nested modal loop they open. While a handler runs,
 * mBusy holds its window. Afterwards, a window still visible becomes mLastHandled and is watched
 * until it hides, or rejected once it has stayed open for StuckPollLimit polls.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

namespace KestroTest {

ModalAnswerer::ModalAnswerer(QObject* aParent)
    : QObject(aParent)
{
    // A 5 ms interval times StuckPollLimit of 1000 gives an answered window about five seconds to
    // close before it is rejected as stuck.
    mTimer.setInterval(5);
    connect(&mTimer, &QTimer::timeout, this, &ModalAnswerer::Poll);
    // Polling starts on construction and an answer is taken when its window is first seen, so
    // answers must be queued before the code under test calls exec().
    mTimer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::AnswerMessageBox(QMessageBox::StandardButton aButton)
{
    Answer([aButton](QWidget* aModal) {
        auto* box = qobject_cast<QMessageBox*>(aModal);
        // A window that is not a message box, or a box without the asked button, is rejected or
        // closed instead, so it never stays open waiting.
        QAbstractButton* button = box ? box->button(aButton) : nullptr;
        if (button) {
            button->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(aModal)) {
            dialog->reject();
        } else {
            aModal->close();
        }
    });
}

void ModalAnswerer::AnswerDialog(QDialogButtonBox::StandardButton aButton)
{
    Answer([aButton](QWidget* aModal) {
        // When no button box has that button, the window is rejected or closed rather than left to
        // the stuck-poll limit.
        if (!ClickDialogButton(aModal, aButton)) {
            if (auto* dialog = qobject_cast<QDialog*>(aModal)) {
                dialog->reject();
            } else {
                aModal->close();
            }
        }
    });
}

void ModalAnswerer::Answer(Handler aHandler)
{
    // Poll takes handlers first in, first out, one per new modal window, so they must be queued in
    // the order the windows appear.
    mAnswers.push_back(std::move(aHandler));
}

int ModalAnswerer::Unexpected() const
{
    int count = 0;
    for (const Seen& seen : mSeen) {
        // An entry is unexpected when no answer was queued for its window, or when an answered
        // window outlived StuckPollLimit polls; that second case adds another entry for the same
        // window.
        count += seen.mExpected ? 0 : 1;
    }
    return count;
}

bool ModalAnswerer::ClickDialogButton(QWidget* aDialog, QDialogButtonBox::StandardButton aButton)
{
    // findChildren searches the whole subtree, and the first box that has the button gets the
    // click; boxes without it are skipped.
    const auto boxes = aDialog->findChildren<QDialogButtonBox*>();
    for (QDialogButtonBox* box : boxes) {
        if (QAbstractButton* button = box->button(aButton)) {
            button->click();
            return true;
        }
    }
    return false;
}

QWidget* ModalAnswerer::TopModal()
{
    // When Qt reports an active modal widget, only that one counts, and nothing is returned if it
    // is hidden; the scan of top-level windows is used only when Qt reports none.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal->isVisible() ? modal : nullptr;
    }
    const auto topLevels = QApplication::topLevelWidgets();
    for (QWidget* widget : topLevels) {
        if (widget->isVisible() && widget->isModal()) {
            return widget;
        }
    }
    return nullptr;
}

bool ModalAnswerer::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aEvent->type() == QEvent::Hide && aWatched == mLastHandled) {
        // Hidden: a later exec() of the same dialog is a new question.
        aWatched->removeEventFilter(this);
        mLastHandled = nullptr;
    }
    // The base implementation filters nothing, so the Hide event still reaches the window.
    return QObject::eventFilter(aWatched, aEvent);
}

void ModalAnswerer::Poll()
{
    QWidget* modal = TopModal();
    // A window whose posted handler has not finished is skipped, so one window is never handed two
    // answers.
    if (!modal || mBusy.contains(modal)) {
        return;
    }
    if (modal == mLastHandled) {
        // Answered but still open: wait a while, then treat it as unanswered
        // so a handler that forgot to close it cannot hang the test.
        if (++mStuckPolls < StuckPollLimit) {
            return;
        }
        mLastHandled->removeEventFilter(this);
        mLastHandled = nullptr;
        // The stuck window is logged as unexpected with empty text before it is rejected or
        // closed.
        mSeen.append(Seen {QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), {}, false});
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        return;
    }
    // From here on the window is a new one, so any watch on the previous window is dropped.
    mStuckPolls = 0;
    if (mLastHandled) {
        mLastHandled->removeEventFilter(this);
        mLastHandled = nullptr;
    }

    Seen seen;
    seen.mClassName = QString::fromLatin1(modal->metaObject()->className());
    seen.mTitle = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.mText = box->text();
    }
    Handler handler;
    // Taking the handler now, not when the posted call runs, keeps answers matched to windows in
    // the order they were seen.
    if (!mAnswers.empty()) {
        handler = std::move(mAnswers.front());
        mAnswers.pop_front();
    } else {
        seen.mExpected = false;
    }
    mSeen.append(seen);

    // The handler runs from a posted call rather than from the timer, whose
    // timeouts Qt does not deliver again while one is being handled: a
    // handler may open a nested modal loop (a dialog showing a message box),
    // and polling must go on meanwhile to answer the nested window.
    QPointer<QWidget> guard(modal);
    // A QPointer goes null if the window is deleted while its handler runs; the second removeAll
    // below clears such null entries.
    mBusy.append(guard);
    QMetaObject::invokeMethod(
        this,
        [this, guard, handler = std::move(handler)] {
            if (guard) {
                if (handler) {
                    handler(guard);
                } else if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
                    dialog->reject();
                } else {
                    guard->close();
                }
            }
            mBusy.removeAll(guard);
            mBusy.removeAll(QPointer<QWidget>());
            // Only a window still visible after its handler becomes mLastHandled; the Hide filter
            // or the stuck-poll limit clears it later.
            if (guard && guard->isVisible()) {
                mLastHandled = guard;
                mStuckPolls = 0;
                guard->installEventFilter(this);
            }
        },
        Qt::QueuedConnection);
}

} // namespace KestroTest
