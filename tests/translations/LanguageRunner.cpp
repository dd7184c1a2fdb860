// The host program's start-up as the program runs it, for the language tests:
// placed in a program folder that the test prepares (plugin libraries and,
// when the test wants them, the translations), it starts like the real host,
// then prints what the operator reads once the main window is shown, one
// "key<TAB>text" line each (line ends inside a text written as "\n"), and
// closes the window:
//   locale        the default locale in force
//   menu          a top-level menu of the main window
//   action        "<menu>/<action>" for each action of those menus
//   status        a label of the status bar
//   errorlog      the error log's window title
//   dialog        the preferences dialog's title (shared library)
//   dialog-page   a category or page of that dialog
//   dialog-button a button of that dialog
//   dock          the title of the dock that File > Replay opens (plugin
//                 library), then dock-label, dock-button, dock-check
//   box-button    the standard buttons of a message box, in the order
//                 Yes, No, Cancel, Save, Close
//   demo          a text of the demonstration plugin's windows

#include "KhApplication.h"
#include "MainWindow.h"

#include "dialogs/TxPreferencesDialog.h"
#include "errorlog/TxErrorLogForm.h"
#include "ui/core/KsDockWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <iostream>

namespace {

QString Plain(QString aText)
{
    return aText.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

void Print(const char* aKey, const QString& aText)
{
    std::cout << aKey << '\t' << Plain(aText).toStdString() << std::endl;
}

void PrintMenus(MainWindow& aWindow)
{
    for (QAction* menuAction : aWindow.menuBar()->actions()) {
        QMenu* menu = menuAction->menu();
        if (menu == nullptr)
            continue;
        Print("menu", menu->title());
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                Print("action", menu->title() + QLatin1Char('/') + action->text());
        }
    }
    for (QLabel* label : aWindow.statusBar()->findChildren<QLabel*>()) {
        if (!label->text().trimmed().isEmpty())
            Print("status", label->text().trimmed());
    }
}

void PrintItems(QTreeWidgetItem* aItem)
{
    Print("dialog-page", aItem->text(0));
    for (int i = 0; i < aItem->childCount(); ++i)
        PrintItems(aItem->child(i));
}

void PrintPreferencesDialog(MainWindow& aWindow)
{
    TxPreferencesDialog dialog(&aWindow);
    Print("dialog", dialog.windowTitle());
    if (auto* tree = dialog.findChild<QTreeWidget*>()) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            PrintItems(tree->topLevelItem(i));
    }
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons())
            Print("dialog-button", button->text());
    }
}

void PrintReplayDock(MainWindow& aWindow)
{
    // File > Replay is the File menu's one checkable action.
    QMenu* fileMenu = aWindow.menuBar()->actions().value(0)->menu();
    QAction* replay = nullptr;
    for (QAction* action : fileMenu ? fileMenu->actions() : QList<QAction*>()) {
        if (action->isCheckable())
            replay = action;
    }
    if (replay == nullptr) {
        Print("dock", QStringLiteral("<no replay action>"));
        return;
    }
    replay->trigger();
    const QList<KsDockWidget*> docks = aWindow.findChildren<KsDockWidget*>();
    if (docks.isEmpty()) {
        Print("dock", QStringLiteral("<no dock>"));
        return;
    }
    KsDockWidget* dock = docks.first();
    Print("dock", dock->windowTitle());
    for (QLabel* label : dock->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            Print("dock-label", label->text());
    }
    for (QPushButton* button : dock->findChildren<QPushButton*>()) {
        if (!button->text().isEmpty())
            Print("dock-button", button->text());
    }
    for (QCheckBox* box : dock->findChildren<QCheckBox*>())
        Print("dock-check", box->text());
    replay->trigger();
}

void PrintMessageBox(MainWindow& aWindow)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("-"), QStringLiteral("-"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Save | QMessageBox::Close,
                    &aWindow);
    for (QMessageBox::StandardButton which :
         {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel, QMessageBox::Save, QMessageBox::Close}) {
        Print("box-button", box.button(which)->text());
    }
}

void Report(MainWindow& aWindow)
{
    // Windows made before a translator was installed hear of it through a
    // posted language-change event.
    QCoreApplication::processEvents();

    Print("locale", QLocale().name());
    PrintMenus(aWindow);
    if (TxErrorLogForm* log = TxErrorLogForm::Singleton())
        Print("errorlog", log->windowTitle());
    PrintPreferencesDialog(aWindow);
    PrintReplayDock(aWindow);
    PrintMessageBox(aWindow);
    Print("demo", QCoreApplication::translate("TxmEchoesGraphForm", "Echoes Graph"));
}

} // namespace

int main(int argc, char** argv)
{
    return KhApplication::Main(argc, argv, [](MainWindow& aWindow) {
        Report(aWindow);
        QTimer::singleShot(0, &aWindow, &QWidget::close);
    });
}
