#pragma once

#include "ui/core/KsHost.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

// A minimal host window for the plugin library's tests: a menu bar with
// "File" (holding "Quit"), "Settings" and "Help" (holding "About"), a tool
// bar and a status bar, and the window services as the host program offers
// them. Plugin menus are children of the menu bar, so they die with the host.
class KsTestHost : public KsHost
{
public:
    KsTestHost()
    {
        mFileMenu = menuBar()->addMenu(QStringLiteral("File"));
        mQuit = mFileMenu->addAction(QStringLiteral("Quit"));
        mSettingsMenu = menuBar()->addMenu(QStringLiteral("Settings"));
        mHelpMenu = menuBar()->addMenu(QStringLiteral("Help"));
        mAbout = mHelpMenu->addAction(QStringLiteral("About"));
        mToolBar = addToolBar(QStringLiteral("Main"));
        statusBar()->setSizeGripEnabled(false);
        SetWindowTitleSuffix(QString());
    }

    bool RestoreLayoutEnabled() override { return mRestoreLayout; }
    void SetWindowTitleSuffix(const QString& aSuffix) override
    {
        mTitleSuffix = aSuffix;
        setWindowTitle(aSuffix.isEmpty() ? QStringLiteral("Test Host") : QStringLiteral("Test Host - ") + aSuffix);
    }
    void AddToolBarAction(QAction* aAction) override { mToolBar->addAction(aAction); }
    QAction* AddToolBarSeparator() override { return mToolBar->addSeparator(); }
    QMenu* AddMenu(const QString& aTitle) override
    {
        auto* menu = new QMenu(aTitle, menuBar());
        menuBar()->insertMenu(mSettingsMenu->menuAction(), menu);
        return menu;
    }
    void AddFileMenuAction(QAction* aAction) override { mFileMenu->insertAction(mQuit, aAction); }
    void AddSettingsMenuAction(QAction* aAction) override { mSettingsMenu->addAction(aAction); }
    void AddHelpMenuAction(QAction* aAction) override { mHelpMenu->insertAction(mAbout, aAction); }
    void AddStatusBarWidget(QWidget* aWidget) override { statusBar()->addWidget(aWidget, 0); }
    void AddStatusBarPermanentWidget(QWidget* aWidget) override { statusBar()->addPermanentWidget(aWidget, 0); }
    void RemoveStatusBarWidget(QWidget* aWidget) override { statusBar()->removeWidget(aWidget); }

    // Titles of the menu bar's menus, in order.
    QStringList MenuTitles() const
    {
        QStringList titles;
        for (QAction* action : menuBar()->actions()) {
            titles << action->text();
        }
        return titles;
    }
    QMenu* Menu(const QString& aTitle) const
    {
        for (QAction* action : menuBar()->actions()) {
            if (action->text() == aTitle) {
                return action->menu();
            }
        }
        return nullptr;
    }

    QMenu* mFileMenu = nullptr;
    QMenu* mSettingsMenu = nullptr;
    QMenu* mHelpMenu = nullptr;
    QAction* mQuit = nullptr;
    QAction* mAbout = nullptr;
    QToolBar* mToolBar = nullptr;
    QString mTitleSuffix;
    bool mRestoreLayout = false;

protected:
    void closeEvent(QCloseEvent* aEvent) override
    {
        bool accept = true;
        emit QuitRequested(accept);
        if (!accept) {
            aEvent->ignore();
            return;
        }
        KsHost::closeEvent(aEvent);
    }
};
