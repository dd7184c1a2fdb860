#include "errorlog/TxErrorLogForm.h"

#include "core/TxUtilities.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QLocale>
#include <QMainWindow>
#include <QMetaObject>
#include <QScreen>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <deque>
#include <mutex>

namespace {

struct LogRow
{
    QtMsgType mType = QtDebugMsg;
    TxU32 mCode = 0;
    QString mMessage;
    QDateTime mTime;
};

std::atomic<TxErrorLogForm*> sForm {nullptr};
std::atomic<QThread*> sGuiThread {nullptr};
std::atomic<QtMessageHandler> sPreviousHandler {nullptr};

// Rows waiting for the GUI thread, in the order they were logged.
std::mutex sPendingMutex;
std::deque<LogRow>& Pending()
{
    static std::deque<LogRow> pending;
    return pending;
}
bool sFlushPosted = false; // guarded by sPendingMutex
bool sFlushing = false;    // GUI thread only

bool OnGuiThread()
{
    return QThread::currentThread() == sGuiThread.load(std::memory_order_acquire);
}

QBrush RowBrush(QtMsgType aType)
{
    switch (aType) {
    case QtWarningMsg:
        return QBrush(QColor::fromRgba(0xff0000ffu));
    case QtCriticalMsg:
        return QBrush(QColor::fromRgba(0xffff0000u));
    default:
        return QBrush(QColor());
    }
}

} // namespace

TxErrorLogForm::TxErrorLogForm()
    : QWidget(nullptr)
{
    RetranslateUi();
    resize(540, 120);

    mTable = new QTableWidget(this);
    mTable->setColumnCount(3);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setShowGrid(false);
    mTable->setColumnWidth(2, 800);
    mTable->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mTable);
}

TxErrorLogForm::~TxErrorLogForm() = default;

void TxErrorLogForm::changeEvent(QEvent* aEvent)
{
    if (aEvent->type() == QEvent::LanguageChange) {
        RetranslateUi();
    }
    QWidget::changeEvent(aEvent);
}

void TxErrorLogForm::RetranslateUi()
{
    setWindowTitle(tr("Error Log"));
}

void TxErrorLogForm::Init()
{
    if (sForm.load(std::memory_order_acquire)) {
        return;
    }
    sGuiThread.store(QThread::currentThread(), std::memory_order_release);
    auto* form = new TxErrorLogForm;
    connect(form, &TxErrorLogForm::EmitError, form,
            [](const QString& aError) { LogMessage(QtCriticalMsg, 0, aError); });
    // Should the window ever be destroyed (the application deleting its
    // widgets at exit), logging falls silent instead of touching it.
    connect(form, &QObject::destroyed, [] { sForm.store(nullptr, std::memory_order_release); });
    sForm.store(form, std::memory_order_release);
    // Messages may arrive from other threads as soon as the handler is in.
    sPreviousHandler.store(qInstallMessageHandler(&TxErrorLogForm::MessageHandler));
}

TxErrorLogForm* TxErrorLogForm::Singleton()
{
    return sForm.load(std::memory_order_acquire);
}

void TxErrorLogForm::LogError(const std::exception& aException, QString aContext)
{
    unsigned code = 0;
    QString message;
    TxExtractException(aException, &code, &message);
    if (!aContext.isEmpty()) {
        message = QLatin1Char('(') + aContext + QLatin1Char(')') + message;
    }
    Log(QtCriticalMsg, code, message);
}

void TxErrorLogForm::LogMessage(QtMsgType aType, TxU32 aCode, const QString& aMessage)
{
    Log(aType, aCode, aMessage);
}

void TxErrorLogForm::Log(QtMsgType aType, TxU32 aCode, const QString& aMessage)
{
    TxErrorLogForm* form = sForm.load(std::memory_order_acquire);
    if (!form) {
        return;
    }
    // Every caller only queues a copy of the row; the GUI thread adds it now
    // when it is the caller, otherwise as soon as it processes events. No
    // caller ever waits for the GUI thread, which may itself be waiting for
    // the caller.
    const bool onGui = OnGuiThread();
    bool post = false;
    LogRow row {aType, aCode, aMessage, QDateTime::currentDateTime()};
    {
        std::lock_guard lock(sPendingMutex);
        Pending().push_back(std::move(row));
        if (!onGui && !sFlushPosted) {
            sFlushPosted = true;
            post = true;
        }
    }
    if (onGui) {
        if (QCoreApplication::instance()) {
            form->Flush();
        }
    } else if (post) {
        QMetaObject::invokeMethod(form, &TxErrorLogForm::FlushPosted, Qt::QueuedConnection);
    }
}

void TxErrorLogForm::FlushPosted()
{
    {
        std::lock_guard lock(sPendingMutex);
        sFlushPosted = false;
    }
    Flush();
}

void TxErrorLogForm::Flush()
{
    // Adding a row may itself log (a Qt warning while showing the window); the
    // outer loop then picks that row up after the ones queued before it.
    if (sFlushing) {
        return;
    }
    sFlushing = true;
    bool added = false;
    for (;;) {
        LogRow row;
        {
            std::lock_guard lock(sPendingMutex);
            if (Pending().empty()) {
                break;
            }
            row = std::move(Pending().front());
            Pending().pop_front();
        }
        AddRow(row.mType, row.mCode, row.mMessage, row.mTime);
        added = true;
        emit NewMessage(row.mType, row.mCode, row.mMessage);
    }
    if (added) {
        // Once per batch: scrolling lays out the whole table, which would make
        // a burst of rows from other threads cost quadratic time.
        mTable->scrollToBottom();
        mTable->setWordWrap(true);
    }
    sFlushing = false;
}

void TxErrorLogForm::AddMessage(QtMsgType aType, TxU32 aCode, const QString& aMessage)
{
    // Through the queue, so a row added here never overtakes rows logged earlier.
    Log(aType, aCode, aMessage);
}

void TxErrorLogForm::PlaceBelowMainWindow()
{
    QMainWindow* mainWindow = nullptr;
    const auto topLevels = QApplication::topLevelWidgets();
    for (QWidget* widget : topLevels) {
        if ((mainWindow = qobject_cast<QMainWindow*>(widget))) {
            break;
        }
    }
    if (!mainWindow) {
        return;
    }
    show();
    int y = mainWindow->frameGeometry().bottom();
    const int frameHeight = frameGeometry().height();
    QScreen* screen = mainWindow->screen();
    const int screenHeight = screen ? screen->geometry().height() : y + frameHeight;
    if (y + frameHeight > screenHeight) {
        y = screenHeight - frameHeight;
    }
    move(mainWindow->x(), y);
}

void TxErrorLogForm::AddRow(QtMsgType aType, TxU32 aCode, const QString& aMessage, const QDateTime& aTime)
{
    if (!isVisible()) {
        PlaceBelowMainWindow();
    }

    const int row = mTable->rowCount();
    mTable->setRowCount(row + 1);
    mTable->setRowHeight(row, mTable->rowHeight(row) * 6 / 10);

    auto* time = new QTableWidgetItem(aTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    auto* code = new QTableWidgetItem(aCode == 0 ? QString() : QLocale().toString(aCode));
    auto* message = new QTableWidgetItem(aMessage);
    const QBrush brush = RowBrush(aType);
    for (QTableWidgetItem* item : {time, code, message}) {
        item->setForeground(brush);
    }
    mTable->setItem(row, 0, time);
    mTable->setItem(row, 1, code);
    mTable->setItem(row, 2, message);
}

void TxErrorLogForm::MessageHandler(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage)
{
    if (aMessage.contains(QLatin1String("Unable to set geometry"))
        || aMessage.contains(QLatin1String("called with out-of-bounds value '0'"))) {
        return;
    }
    // Without an application (or once it is gone) the log cannot show
    // anything, and a fatal message ends the process before the row would be
    // shown: those also take the path they had before Init.
    const QtMessageHandler previous = sPreviousHandler.load();
    if ((!QCoreApplication::instance() || aType == QtFatalMsg) && previous) {
        previous(aType, aContext, aMessage);
        if (aType != QtFatalMsg) {
            return;
        }
    }
    Log(aType, 0, aMessage);
}
