#pragma once

#include "core/TavrixGlobal.h"

#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <exception>

class QDateTime;
class QEvent;
class QTableWidget;

// The process-wide error log: a table of time, code and message, shown below
// the main window as soon as something is logged. Logging is allowed from any
// thread and never waits for the GUI thread; rows from other threads are
// queued and added by the GUI thread in the order they were logged. Qt's own
// messages are routed here once Init has run.
class TAVRIX_EXPORT TxErrorLogForm : public QWidget
{
    Q_OBJECT

public:
    // Records the calling thread as the GUI thread, creates the window and
    // installs the Qt message handler. Once, in the GUI thread, after the
    // QApplication exists; later calls do nothing.
    static void Init();
    // The log window; null before Init.
    static TxErrorLogForm* Singleton();

    // A critical row whose code and message come from a coded exception text;
    // a non-empty context is put in front as "(context)". No-op before Init.
    static void LogError(const std::exception& aException, QString aContext);
    // One row. No-op before Init.
    static void LogMessage(QtMsgType aType, TxU32 aCode, const QString& aMessage);

signals:
    // A row as it is added to the table, whichever thread logged it; always
    // emitted in the GUI thread, after the row exists.
    void NewMessage(QtMsgType aType, TxU32 aCode, const QString& aMessage);
    // An error text from any thread, logged as a critical row with code 0.
    void EmitError(const QString& aError);

public slots:
    // Appends one row after any rows still queued (same as LogMessage).
    void AddMessage(QtMsgType aType, TxU32 aCode, const QString& aMessage);

protected:
    // The window exists before the plugin libraries' translators are
    // installed: its title follows when they are.
    void changeEvent(QEvent* aEvent) override;

private:
    TxErrorLogForm();
    ~TxErrorLogForm() override;

    static void Log(QtMsgType aType, TxU32 aCode, const QString& aMessage);
    static void MessageHandler(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage);
    // Adds every queued row, oldest first. GUI thread only.
    void Flush();
    void FlushPosted();
    void AddRow(QtMsgType aType, TxU32 aCode, const QString& aMessage, const QDateTime& aTime);
    void PlaceBelowMainWindow();
    void RetranslateUi();

    QTableWidget* mTable = nullptr;
};
