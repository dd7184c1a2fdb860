/*
 * Runs the host's main window in this process against a simulated board started as a child
 * process, and offers tests the steps a user would take. StartSimulator reads the board's ports
 * from its output and points this process's discovery at them; StopSimulator puts discovery back.
 * The connect, view, replay and preference helpers find menu actions by text and trigger them, and
 * each modal dialog they open is handled by a callback given to the ModalAnswerer before the
 * trigger. Every failure stores its message through Fail for Error() to return. Screenshot and the
 * pixel counters decide whether a window shows drawn content.
 */
#include "HostHarness.h"

#include "MainWindow.h"
#include "MesaDriverPin.h"

#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/views/KsRecordPlayerForm.h"

#include "connection/KsEthernet.h"
#include "connection/KsNetworkInterfaceList.h"
#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKestroEngine.h"
#include "errorlog/TxErrorLogForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcessEnvironment>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <functional>

#include <signal.h>
#include <sys/types.h>

namespace KestroTest {

namespace {

// Runs the event loop until the condition holds or the time is over.
template <typename Condition>
bool WaitUntil(Condition aCondition, int aTimeoutMs)
{
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a zero timeout. Each round processes events for up to 20 ms and then sleeps 5 ms,
    // so sockets, timers and dialogs keep moving while the test waits.
    QDeadlineTimer deadline(aTimeoutMs);
    while (!aCondition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Removes every '&' mnemonic marker, so a menu titled "&Device" compares equal to "Device". The
// by-value parameter is edited and returned.
QString Plain(QString aText)
{
    return aText.remove(QLatin1Char('&'));
}

} // namespace

HostHarness::HostHarness()
    : mAnswerer(std::make_unique<ModalAnswerer>())
{
    // The demonstration board streams to a port of the system's choice; its
    // keep-alive period stays the product's.
    KestroConnection::KsKestroEngine::SetDetectionPort(0);
    // The waveform streams of the private engine too.
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
    // The destructor sets these back to 2000 and 500, ten times these values.
    KsConnectionEthernetWidget::SetDiscoveryTimings(200, 50);
}

HostHarness::~HostHarness()
{
    // Disconnect finds its action through this window's menu bar, so it runs before the window is
    // closed and deleted. StopSimulator then restores discovery, and the static ports and timings
    // changed by the constructor are restored last.
    if (mHost) {
        if (KsStaticUi::Ui() != nullptr)
            Disconnect();
        mHost->close();
        mHost.reset();
    }
    mAnswerer.reset();
    StopSimulator();
    KsConnectionEthernetWidget::SetDiscoveryTimings(2000, 500);
    KestroConnection::KsKestroEngine::SetDetectionPort(KestroConnection::KsKestroEngine::sDefaultDetectionPort);
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
}

bool HostHarness::HasScreen()
{
    // Only xcb counts as a screen; any other platform, an offscreen one for example, returns
    // false.
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

bool HostHarness::Fail(const QString& aError)
{
    // Returns false so callers can write "return Fail(...)" or "ok || Fail(...)". A later failure
    // overwrites the message, and success never clears it.
    mError = aError;
    return false;
}

bool HostHarness::StartSimulator()
{
    // A simulator that is starting or running is reused, and the ports parsed at its start stay in
    // place.
    if (mSimulator.state() != QProcess::NotRunning)
        return true;
    // Standard output is kept for the port line, and standard error is kept apart for the message
    // used when the process ends early.
    mSimulator.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets the system environment plus this variable; this process's own environment is
    // left as it is.
    environment.insert(QStringLiteral("KESTRO_NETWORK_INTERFACES"), QStringLiteral("lo"));
    mSimulator.setProcessEnvironment(environment);
    mSimulator.start(QStringLiteral(KESTRO_SIM_PROGRAM),
                     {QStringLiteral("--personality"), QStringLiteral("engine"), QStringLiteral("--bind"),
                      QLatin1String(sSimulatorAddress), QStringLiteral("--port"), QStringLiteral("0"),
                      QStringLiteral("--discovery-port"), QStringLiteral("0")});
    if (!mSimulator.waitForStarted(10000))
        return Fail(QStringLiteral("The simulator did not start: ") + mSimulator.errorString());

    // "kestro-sim: engine sensor on 127.0.0.2 TCP port N, discovery port M"
    static const QRegularExpression line(QStringLiteral("TCP port (\\d+), discovery port (\\d+)"));
    // Output is collected across reads because the line can arrive in pieces, and the pattern is
    // matched against the whole text each round. For example, "TCP port 40123, discovery port
    // 40124" gives mTcpPort 40123 and mDiscoveryPort 40124.
    QString output;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (mSimulator.state() == QProcess::NotRunning) {
            return Fail(QStringLiteral("The simulator ended: ") +
                        QString::fromUtf8(mSimulator.readAllStandardError()));
        }
        // Waits up to 100 ms for output, so the loop polls about every tenth of a second until 20
        // s have passed.
        mSimulator.waitForReadyRead(100);
        output += QString::fromUtf8(mSimulator.readAllStandardOutput());
        const QRegularExpressionMatch match = line.match(output);
        if (match.hasMatch()) {
            mTcpPort = static_cast<uint16_t>(match.captured(1).toUInt());
            mDiscoveryPort = static_cast<uint16_t>(match.captured(2).toUInt());
            break;
        }
    }
    // The discovery port is still 0 when no line matched within 20 s, and also when the port that
    // matched parses as 0. In either case the child is stopped.
    if (mDiscoveryPort == 0) {
        StopSimulator();
        return Fail(QStringLiteral("The simulator printed no ports: ") + output);
    }
    // Only the first change saves the previous port. A start that follows SignalSimulator(SIGKILL)
    // finds mDiscoverySet still true, so StopSimulator later restores the value from before the
    // first start.
    if (!mDiscoverySet) {
        mPreviousDiscoveryPort = KestroConnection::KsEthernet::GetDiscoveryPort();
        mDiscoverySet = true;
    }
    // Discovery stays on the loopback interface.
    KestroConnection::KsNetworkInterfaceList::SetAllowedInterfaces({"lo"});
    KestroConnection::KsEthernet::SetDiscoveryPort(mDiscoveryPort);
    return true;
}

void HostHarness::StopSimulator()
{
    // Terminate asks the process to end, and after 10 s without an end it is killed.
    if (mSimulator.state() != QProcess::NotRunning) {
        // A stopped simulator ends only once it runs again.
        ::kill(static_cast<pid_t>(mSimulator.processId()), SIGCONT);
        mSimulator.terminate();
        if (!mSimulator.waitForFinished(10000)) {
            mSimulator.kill();
            mSimulator.waitForFinished(5000);
        }
    }
    // Restores discovery only if StartSimulator changed it. This happens even when the process has
    // already ended, for example after SignalSimulator(SIGKILL).
    if (mDiscoverySet) {
        KestroConnection::KsNetworkInterfaceList::Reset();
        KestroConnection::KsEthernet::SetDiscoveryPort(mPreviousDiscoveryPort);
        mDiscoverySet = false;
    }
}

bool HostHarness::SignalSimulator(int aSignal)
{
    // The state check comes first in the condition because processId gives no usable id when no
    // process runs.
    const auto pid = static_cast<pid_t>(mSimulator.processId());
    if (mSimulator.state() == QProcess::NotRunning || pid <= 0)
        return Fail(QStringLiteral("No simulator runs"));
    if (::kill(pid, aSignal) != 0)
        return Fail(QStringLiteral("The simulator took no signal %1").arg(aSignal));
    // Only SIGKILL waits for the process to end. The next StartSimulator then sees NotRunning and
    // starts a new process instead of returning at its first check.
    if (aSignal == SIGKILL && !mSimulator.waitForFinished(10000))
        return Fail(QStringLiteral("The killed simulator did not end"));
    return true;
}

qint64 HostHarness::SimulatorPid() const
{
    return mSimulator.processId();
}

QString HostHarness::ProgramDir()
{
    return QStringLiteral(KESTRO_PROGRAM_DIR);
}

MainWindow* HostHarness::StartHost(const QString& aProgramFolder)
{
    // A second call returns the existing window and ignores aProgramFolder.
    if (mHost)
        return mHost.get();
    // Views drawn with OpenGL load Mesa's driver, which would be unloaded
    // with the X connection and leave its allocations nameless at exit.
    PinMesaDriver();
    // As the program starts: the error log before the window.
    if (TxErrorLogForm::Singleton() == nullptr)
        TxErrorLogForm::Init();
    // The window is owned by mHost and is deleted in the destructor.
    mHost = std::make_unique<MainWindow>(aProgramFolder.isEmpty() ? ProgramDir() : aProgramFolder);
    mHost->show();
    // Showing a window on X is asynchronous, so this waits until the server has exposed it.
    if (!QTest::qWaitForWindowExposed(mHost.get())) {
        Fail(QStringLiteral("The host window was not exposed"));
        return nullptr;
    }
    // A missing KsStaticUi singleton after the window shows is reported as a failed start. The
    // window stays in mHost, so a later StartHost returns it without checking again.
    if (KsStaticUi::Singleton() == nullptr) {
        Fail(QStringLiteral("Kestro was not initialised from the program folder ") +
             (aProgramFolder.isEmpty() ? ProgramDir() : aProgramFolder));
        return nullptr;
    }
    return mHost.get();
}

QAction* HostHarness::FindAction(const QString& aMenu, const QString& aText) const
{
    if (!mHost)
        return nullptr;
    // Depth first through the sub-menus.
    std::function<QAction*(QMenu*)> find = [&](QMenu* aParent) -> QAction* {
        for (QAction* action : aParent->actions()) {
            if (Plain(action->text()) == aText)
                return action;
            if (QMenu* sub = action->menu()) {
                if (QAction* found = find(sub))
                    return found;
            }
        }
        return nullptr;
    };
    // Menu bar entries without a menu, and menus with other titles, are skipped. If two top-level
    // menus share a title, they are searched in order.
    for (QAction* menuAction : mHost->menuBar()->actions()) {
        QMenu* menu = menuAction->menu();
        if (menu == nullptr || Plain(menu->title()) != aMenu)
            continue;
        if (QAction* found = find(menu))
            return found;
    }
    return nullptr;
}

QAction* HostHarness::FindToolBarAction(const QString& aText) const
{
    if (!mHost)
        return nullptr;
    // Every tool bar below the window is searched, and the first action whose text matches is
    // returned.
    for (QToolBar* bar : mHost->findChildren<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            if (Plain(action->text()) == aText)
                return action;
        }
    }
    return nullptr;
}

void HostHarness::DropFile(const QString& aPath)
{
    if (!mHost)
        return;
    // The MIME data can live on the stack because sendEvent delivers both events synchronously.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(aPath)});
    // The drop lands at the window's centre; an 800x600 window gives (400, 300).
    const QPointF position(mHost->width() / 2.0, mHost->height() / 2.0);
    QDragEnterEvent enter(position.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(mHost.get(), &enter);
    // As in a real drag, a window that does not accept the enter event gets no drop.
    if (!enter.isAccepted())
        return;
    QDropEvent drop(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(mHost.get(), &drop);
}

KsSensorUi* HostHarness::ConnectDemoSensor(int aTimeoutMs)
{
    // mTcpPort becomes nonzero only after StartSimulator has parsed the ports, so the simulator
    // must be started before this call.
    if (!mHost || mTcpPort == 0) {
        Fail(QStringLiteral("Start the simulator and the host first"));
        return nullptr;
    }
    QAction* connectAction = FindAction(QStringLiteral("Device"), QStringLiteral("Connect"));
    if (connectAction == nullptr || !connectAction->isEnabled()) {
        Fail(QStringLiteral("No enabled Device > Connect action"));
        return nullptr;
    }

    const QString address = QLatin1String(sSimulatorAddress);
    const QString port = QString::number(mTcpPort);
    QString failure;
    // The callback handles the modal window that the Connect action opens. The checks after
    // trigger() depend on it having run by the time trigger() returns.
    mAnswerer->Answer([&](QWidget* aModal) {
        auto* dialog = qobject_cast<QDialog*>(aModal);
        QTableWidget* table = aModal->findChild<QTableWidget*>();
        if (dialog == nullptr || table == nullptr) {
            failure = QStringLiteral("No connection dialog with a discovery table");
            aModal->close();
            return;
        }
        QTableWidgetItem* found = nullptr;
        const bool listed = WaitUntil(
            [&]() {
                for (int row = 0; row < table->rowCount(); ++row) {
                    QTableWidgetItem* ip = table->item(row, 0);
                    QTableWidgetItem* tcp = table->item(row, 1);
                    if (ip != nullptr && tcp != nullptr && ip->text() == address && tcp->text() == port) {
                        found = ip;
                        return true;
                    }
                }
                return false;
            },
            aTimeoutMs);
        if (!listed) {
            failure = QStringLiteral("The simulated board was not discovered");
            dialog->reject();
            return;
        }
        table->setCurrentItem(found);
        // The double-click signal is emitted directly to start the connection. A dialog that is
        // still visible afterwards counts as a connection that failed.
        emit table->itemDoubleClicked(found);
        if (dialog->isVisible()) {
            failure = QStringLiteral("The connection did not complete");
            dialog->reject();
        }
    });
    connectAction->trigger();
    if (!failure.isEmpty()) {
        Fail(failure);
        return nullptr;
    }
    // Success means a controller exists once the dialog is gone. When none exists, Error is set
    // and the null controller is returned.
    if (KsStaticUi::Ui() == nullptr)
        Fail(QStringLiteral("No controller after the connection"));
    return KsStaticUi::Ui();
}

bool HostHarness::Disconnect()
{
    // With nothing connected this returns false without setting Error; the destructor checks the
    // same condition before calling.
    if (KsStaticUi::Ui() == nullptr)
        return false;
    QAction* disconnect = FindAction(QStringLiteral("Device"), QStringLiteral("Disconnect"));
    if (disconnect == nullptr)
        return Fail(QStringLiteral("No Device > Disconnect action"));
    disconnect->trigger();
    // Disconnecting must finish within trigger(): the controller has to be gone as soon as the
    // action returns.
    return KsStaticUi::Ui() == nullptr || Fail(QStringLiteral("Still connected"));
}

KsSensorBase* HostHarness::Sensor()
{
    KsSensorUi* ui = KsStaticUi::Ui();
    return ui != nullptr ? ui->GetSensor() : nullptr;
}

bool HostHarness::WaitForFrames(int aTimeoutMs)
{
    const bool measured = WaitUntil(
        []() {
            KsSensorBase* sensor = Sensor();
            if (sensor == nullptr)
                return false;
            // Reads the property with this id from the model's UI properties while holding its
            // lock. The wait ends once the property has a first value greater than zero.
            auto* rate = sensor->GetUiProperties()->GetFloatProperty(0x500101);
            auto lock = rate->Lock();
            return rate->Count() > 0 && rate->Value(0) > 0.0f;
        },
        aTimeoutMs);
    return measured || Fail(QStringLiteral("No frames arrived"));
}

bool HostHarness::Start()
{
    // The host is built only if the simulator started.
    return StartSimulator() && StartHost() != nullptr;
}

KsDockWidget* HostHarness::ConnectAndOpenWindow(const QString& aViewAction, unsigned aWindowId, const QSize& aSize)
{
    // Uses the default timeouts of 30 s to connect and 20 s to wait for frames.
    if (ConnectDemoSensor() == nullptr || !WaitForFrames())
        return nullptr;
    return OpenWindow(aViewAction, aWindowId, aSize);
}

KsDockWidget* HostHarness::OpenWindow(const QString& aViewAction, unsigned aWindowId, const QSize& aSize)
{
    KsSensorUi* ui = KsStaticUi::Ui();
    if (ui == nullptr) {
        Fail(QStringLiteral("Nothing is connected"));
        return nullptr;
    }
    QAction* action = FindAction(QStringLiteral("View"), aViewAction);
    if (action == nullptr) {
        Fail(QStringLiteral("No View > ") + aViewAction + QStringLiteral(" action"));
        return nullptr;
    }
    action->trigger();
    // The window is looked up right after trigger(), so the action must create it synchronously.
    KsDockWidget* window = ui->GetWindowUi(aWindowId);
    if (window == nullptr) {
        Fail(QStringLiteral("No window %1 after View > ").arg(aWindowId) + aViewAction);
        return nullptr;
    }
    // The window is resized before the wait for exposure, so it is first shown at the size the
    // test asked for.
    window->resize(aSize);
    // A window that does not show is caught by the screenshot's checks.
    static_cast<void>(QTest::qWaitForWindowExposed(window));
    return window;
}

bool HostHarness::EndReplay()
{
    // Searches the whole widget tree under the main window and takes the first record player it
    // finds.
    auto* player = mHost ? mHost->findChild<KsRecordPlayerForm*>() : nullptr;
    if (player == nullptr)
        return Fail(QStringLiteral("No record player"));
    player->close();
    // A replay counts as ended once no controller remains, checked for up to 10 s.
    return WaitUntil([]() { return KsStaticUi::Ui() == nullptr; }, 10000) || Fail(QStringLiteral("Still replaying"));
}

bool HostHarness::FinishCase()
{
    KsSensorBase* sensor = Sensor();
    // A live model is disconnected and any other model's replay is ended; with no model, this step
    // is skipped.
    if (sensor != nullptr && !(sensor->IsLive() ? Disconnect() : EndReplay()))
        return false;
    // Unexpected modal windows are counted after the disconnect, so dialogs that appear during it
    // are included.
    const int unexpected = mAnswerer->Unexpected();
    return unexpected == 0 || Fail(QStringLiteral("%1 unexpected modal windows").arg(unexpected));
}

bool HostHarness::SetRecordPreferences(const QString& aFolder, KsStaticUi::eRecordTypes aType)
{
    QAction* preferences = FindAction(QStringLiteral("Settings"), QStringLiteral("Preferences"));
    if (preferences == nullptr)
        return Fail(QStringLiteral("No Settings > Preferences action"));
    bool set = false;
    // Every type other than eJsonLine selects the binary button.
    const QString typeText = aType == KsStaticUi::eJsonLine ? QStringLiteral("kjr (text)") : QStringLiteral("txl (binary)");
    mAnswerer->Answer([&](QWidget* aModal) {
        for (QRadioButton* button : aModal->findChildren<QRadioButton*>()) {
            if (button->text() != typeText)
                continue;
            // The record type's box lies on the recorder page, whose first
            // line edit is the destination folder.
            QWidget* page = button->parentWidget() != nullptr ? button->parentWidget()->parentWidget() : nullptr;
            QLineEdit* folder = page != nullptr ? page->findChild<QLineEdit*>() : nullptr;
            if (folder == nullptr)
                break;
            button->setChecked(true);
            folder->setText(QDir::toNativeSeparators(aFolder));
            set = true;
            break;
        }
        // If the folder was not set or OK could not be clicked, the dialog is closed and the call
        // reports failure.
        if (!set || !ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok)) {
            set = false;
            aModal->close();
        }
    });
    // The first trigger builds the dialog, the second runs it.
    preferences->trigger();
    preferences->trigger();
    return set || Fail(QStringLiteral("The recorder page was not found"));
}

QString HostHarness::ArtefactFolder()
{
    return QStringLiteral(KESTRO_TEST_ARTEFACT_DIR);
}

QString HostHarness::ArtefactPath(const QString& aName)
{
    // For example, "my-view" becomes my-view.png in the artefact folder.
    return QDir(ArtefactFolder()).filePath(aName + QStringLiteral(".png"));
}

QImage HostHarness::Screenshot(QWidget* aWidget, const QString& aName)
{
    // The top-level window is grabbed, so a floating dock is captured on its own.
    QWidget* window = aWidget->window();
    QCoreApplication::processEvents();
    QScreen* screen = window->screen();
    if (screen == nullptr)
        return {};
    // The first frames may still be on their way to the server.
    QImage shot;
    WaitUntil(
        [&]() {
            // The grab is repeated until it is not null and has more than four colours, for up to
            // 10 s. After a timeout the last grab is still saved and returned, and IsDrawn rejects
            // it.
            shot = screen->grabWindow(window->winId()).toImage();
            return !shot.isNull() && DistinctColors(shot, shot.rect()) > 4;
        },
        10000);
    QDir().mkpath(ArtefactFolder());
    shot.save(ArtefactPath(aName));
    // Not through Qt's message handler, which the host's error log takes over.
    std::fprintf(stderr, "screenshot: %s\n", qPrintable(ArtefactPath(aName)));
    return shot;
}

QRect HostHarness::AreaOf(QWidget* aWidget)
{
    QWidget* window = aWidget->window();
    const qreal ratio = window->devicePixelRatio();
    // The widget's top-left is mapped into its window and then scaled to device pixels, the units
    // of the grab. With ratio 2, a widget at (10, 20) sized 100x50 gives (20, 40) sized 200x100.
    const QRect area(aWidget->mapTo(window, QPoint(0, 0)), aWidget->size());
    return QRect(QPoint(qRound(area.left() * ratio), qRound(area.top() * ratio)), area.size() * ratio);
}

int HostHarness::DistinctColors(const QImage& aImage, const QRect& aRect)
{
    QSet<QRgb> colors;
    // Parts of the rectangle outside the image are cut off, so an area that lies fully outside it
    // returns 0.
    const QRect area = aRect.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            colors.insert(aImage.pixel(x, y));
    }
    return static_cast<int>(colors.size());
}

int HostHarness::ForegroundPixels(const QImage& aImage, const QRect& aRect)
{
    QHash<QRgb, int> counts;
    const QRect area = aRect.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[aImage.pixel(x, y)];
    }
    int total = 0;
    int background = 0;
    // The most common colour counts as background. For example, 1000 pixels with 900 white ones
    // give 100; an empty area gives 0.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        total += it.value();
        background = std::max(background, it.value());
    }
    return total - background;
}

bool HostHarness::IsDrawn(const QImage& aImage, const QRect& aArea, int aMinForeground)
{
    // A null image, or one with four colours or fewer, is blank whatever aArea is. An empty aArea
    // skips the foreground test.
    if (aImage.isNull() || DistinctColors(aImage, aImage.rect()) <= 4)
        return false;
    return aArea.isEmpty() || ForegroundPixels(aImage, aArea) >= aMinForeground;
}

} // namespace KestroTest
