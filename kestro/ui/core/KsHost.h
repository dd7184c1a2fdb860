#pragma once

#include "ui/core/KestroGlobal.h"

#include "core/TavrixGlobal.h"

#include <QMainWindow>

class QAction;
class QMenu;

// The main window of the host program as plugin libraries see it. The host
// derives from this class and implements the window services below; plugin
// libraries receive it in InitW16 and reach the window only through it.
//
// Errors and messages emitted on the host end up in the error log: EmitError
// as a critical row without code, EmitMessage as a warning row with its code.
// Both may be emitted from any thread.
//
// Every host closes like this: set a bool to true, emit QuitRequested with it
// and stay open when a receiver has cleared it.
class KESTRO_EXPORT KsHost : public QMainWindow
{
    Q_OBJECT

public:
    explicit KsHost(QWidget* aParent = nullptr);
    ~KsHost() override;

    // True when a sensor controller's dock layout is to be saved on teardown
    // and restored after a connection.
    virtual bool RestoreLayoutEnabled() = 0;
    // Product title, then " - " and the text when the text is not empty.
    virtual void SetWindowTitleSuffix(const QString& aSuffix) = 0;
    // Appends the action to the main tool bar; the caller keeps ownership.
    virtual void AddToolBarAction(QAction* aAction) = 0;
    // Appends a separator to the main tool bar and returns its action.
    virtual QAction* AddToolBarSeparator() = 0;
    // New menu inserted just before the "Settings" menu; the caller owns it
    // and may delete it, which removes it from the menu bar.
    virtual QMenu* AddMenu(const QString& aTitle) = 0;
    // Inserted into the "File" menu just before its last entry ("Quit").
    virtual void AddFileMenuAction(QAction* aAction) = 0;
    // Appended to the "Settings" menu.
    virtual void AddSettingsMenuAction(QAction* aAction) = 0;
    // Inserted into the "Help" menu just before its last entry ("About").
    virtual void AddHelpMenuAction(QAction* aAction) = 0;
    // Normal status-bar item, stretch 0.
    virtual void AddStatusBarWidget(QWidget* aWidget) = 0;
    // Permanent status-bar item, stretch 0.
    virtual void AddStatusBarPermanentWidget(QWidget* aWidget) = 0;
    // Removes the widget from the status bar without deleting it.
    virtual void RemoveStatusBarWidget(QWidget* aWidget) = 0;

signals:
    void QuitRequested(bool& aAccept);
    void Tick();
    void EmitError(const QString& aError);
    void EmitMessage(const QString& aMessage, TxU32 aCode);
};
