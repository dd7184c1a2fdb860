/*
 * Runs a callback from inside each kind of nested event loop, so a test can check code that is
 * reached while such a loop is running. The first switch queues an answer on the ModalAnswerer for
 * the five kinds that block in exec() until answered. That answer calls aInside and then rejects
 * or closes the window. The second switch opens the loop. The progress dialog queues its own
 * answer, which ends a wait loop. The menu and the event loops are ended by single-shot timers.
 * Every case returns only after aInside has run and the loop has ended.
 */
#include "NestedLoop.h"

#include "ModalAnswerer.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

namespace KestroTest {

// The size must match the number of NestedLoop values so a data-driven test covers each kind; the
// names are row labels only.
const NestedLoopKind kNestedLoops[8] = {
    {NestedLoop::PlainDialog, "plain dialog"},
    {NestedLoop::FileDialog, "file dialog"},
    {NestedLoop::InputDialog, "input dialog"},
    {NestedLoop::ColourDialog, "colour dialog"},
    {NestedLoop::MessageBox, "plain message box"},
    {NestedLoop::ProgressDialog, "modal progress dialog"},
    {NestedLoop::ContextMenu, "context menu"},
    {NestedLoop::EventLoop, "event loop in the application's"},
};

void RunInsideNestedLoop(NestedLoop aLoop, QWidget* aParent, ModalAnswerer& aAnswerer,
                         const std::function<void()>& aInside, const std::function<void()>& aOutside)
{
    switch (aLoop) {
    case NestedLoop::PlainDialog:
    case NestedLoop::FileDialog:
    case NestedLoop::InputDialog:
    case NestedLoop::ColourDialog:
    case NestedLoop::MessageBox:
        // aInside is captured by reference and is called while the second switch below is still
        // blocked in its exec().
        aAnswerer.Answer([&aInside](QWidget* aModal) {
            aInside();
            // Rejecting ends the exec() below; whatever the static helpers return then is
            // discarded.
            if (auto* dialog = qobject_cast<QDialog*>(aModal))
                dialog->reject();
            else
                aModal->close();
        });
        break;
    default:
        break;
    }
    switch (aLoop) {
    case NestedLoop::PlainDialog: {
        QDialog dialog(aParent);
        dialog.exec();
        break;
    }
    case NestedLoop::FileDialog:
        QFileDialog::getOpenFileName(aParent, QStringLiteral("Open"));
        break;
    case NestedLoop::InputDialog:
        QInputDialog::getText(aParent, QStringLiteral("Input"), QStringLiteral("Text:"));
        break;
    case NestedLoop::ColourDialog:
        QColorDialog::getColor(Qt::red, aParent, QStringLiteral("Colour"));
        break;
    case NestedLoop::MessageBox:
        QMessageBox::information(aParent, QStringLiteral("Box"), QStringLiteral("Busy"));
        break;
    case NestedLoop::ProgressDialog: {
        // Work in steps behind a progress dialog that lets events through;
        // the answer comes while it is shown and leaves it to the work.
        QProgressDialog progress(QStringLiteral("Working"), QString(), 0, 10, aParent);
        // Application modality lets the answerer's modal lookup find the progress dialog.
        progress.setWindowModality(Qt::ApplicationModal);
        // With a zero minimum duration, setValue(1) shows the dialog at once rather than after
        // Qt's default delay.
        progress.setMinimumDuration(0);
        bool answered = false;
        // This handler neither rejects nor closes; it only sets the flag that ends the wait below,
        // and the dialog stays up until setValue(10).
        aAnswerer.Answer([&aInside, &answered](QWidget*) {
            aInside();
            answered = true;
        });
        progress.setValue(1);
        // WaitForMoreEvents sleeps until an event arrives, and the answerer's 5 ms timer keeps
        // supplying them, so the loop polls without spinning.
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        progress.setValue(10);
        break;
    }
    case NestedLoop::ContextMenu: {
        QMenu menu(aParent);
        menu.addAction(QStringLiteral("Item"));
        // A zero-delay timer fires only once menu.exec() is running its loop, so aInside runs
        // inside the menu, and closing the menu then returns exec().
        QTimer::singleShot(0, &menu, [&menu, &aInside] {
            aInside();
            menu.close();
        });
        menu.exec(aParent->mapToGlobal(QPoint(10, 10)));
        break;
    }
    case NestedLoop::EventLoop: {
        // The application's loop, and a second one inside it.
        QEventLoop application;
        // Each loop quits only after its inner work has returned, so the nested exec() unwinds
        // before the outer one.
        QTimer::singleShot(0, &application, [&application, &aInside, &aOutside] {
            if (aOutside)
                aOutside();
            QEventLoop nested;
            QTimer::singleShot(0, &nested, [&nested, &aInside] {
                aInside();
                nested.quit();
            });
            nested.exec();
            application.quit();
        });
        application.exec();
        break;
    }
    }
}

} // namespace KestroTest
