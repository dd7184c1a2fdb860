#pragma once

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "ui/core/KsStaticUi.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

class KsDockWidget;
class KsSensorBase;
class KsSensorUi;
class MainWindow;
class QAction;
class QWidget;

namespace KestroTest {

// The running host for tests on a real X server (xvfb-run): the host's main
// window in this process over the built program folder (Kestro, Tavrix and
// the demonstration plugin Txm_Demo), and the simulated engine demonstration
// board (kestro-sim --personality engine) as a child process on 127.0.0.2
// with free TCP and discovery ports. Settings are isolated, modal windows
// go through a ModalAnswerer, screenshots are kept in the build's test
// artefact folder (tests/artefacts).
//
//   KestroTest::HostHarness harness;
//   QVERIFY2(harness.StartSimulator() && harness.StartHost(), qPrintable(harness.Error()));
//   KsSensorUi* ui = harness.ConnectDemoSensor();
//   QVERIFY2(ui && harness.WaitForFrames(), qPrintable(harness.Error()));
//   QVERIFY(harness.IsDrawn(harness.Screenshot(harness.Host(), "my-view"), {}));
class HostHarness
{
public:
    static constexpr const char* sSimulatorAddress = "127.0.0.2";

    HostHarness();
    ~HostHarness();

    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // False (no X server) when the platform is not xcb: the test should skip.
    static bool HasScreen();

    // Starts the simulator and points this process's discovery (loopback
    // only) at its discovery port. False with Error() on failure.
    bool StartSimulator();
    // Ends the simulator by its process id (also done at destruction).
    void StopSimulator();
    // Sends a signal to the simulator by its process id: SIGKILL ends it
    // at once (the end is awaited, StartSimulator starts a new one on the
    // same address), SIGSTOP stops it and SIGCONT continues it. False with
    // Error() when no simulator runs or the signal fails.
    bool SignalSimulator(int aSignal);
    qint64 SimulatorPid() const;
    uint16_t SimulatorTcpPort() const { return mTcpPort; }

    // Builds and shows the main window over the program folder; null with
    // Error() on failure. The window is deleted with the harness.
    // aProgramFolder: the folder the plugin manager lists (empty: the built
    // program folder, ProgramDir()).
    MainWindow* StartHost(const QString& aProgramFolder = QString());
    static QString ProgramDir();
    MainWindow* Host() const { return mHost.get(); }

    // Device > Connect: waits in the connection dialog until the simulated
    // board is listed, then connects to it. The new controller, null with
    // Error() on failure.
    KsSensorUi* ConnectDemoSensor(int aTimeoutMs = 30000);
    // Device > Disconnect; false when nothing was connected.
    bool Disconnect();
    // The current controller's model, null when none.
    static KsSensorBase* Sensor();

    // Waits until the current model measured a frame rate (two frames or
    // more arrived). False with Error() on time-out.
    bool WaitForFrames(int aTimeoutMs = 20000);

    // The opening of a test program: the simulator, then the host. False
    // with Error() on failure.
    bool Start();
    // Connects to the board, waits for frames and opens the window through
    // the View menu (OpenWindow). Null with Error() on failure.
    KsDockWidget* ConnectAndOpenWindow(const QString& aViewAction, unsigned aWindowId, const QSize& aSize);
    // Triggers the View menu's action and returns the current controller's
    // window aWindowId, resized to aSize and exposed. Null with Error() when
    // nothing is connected, the action or the window is missing.
    KsDockWidget* OpenWindow(const QString& aViewAction, unsigned aWindowId, const QSize& aSize);
    // Ends a replay by closing its player. False with Error() when no
    // player is open or the replay does not end.
    bool EndReplay();
    // The end of a test case: disconnects what is connected, ends what is
    // replayed. False with Error() when that fails or a modal window
    // appeared unexpectedly.
    bool FinishCase();

    // The action of a top-level menu of the host or of one of its sub-menus
    // (texts without '&'), null when absent.
    QAction* FindAction(const QString& aMenu, const QString& aText) const;

    // The action of the host's tool bar (text without '&'), null when absent.
    QAction* FindToolBarAction(const QString& aText) const;

    // Drops a file on the host window as a file manager does (a copy).
    void DropFile(const QString& aPath);

    // Sets the recording preferences through Settings > Preferences.
    bool SetRecordPreferences(const QString& aFolder, KsStaticUi::eRecordTypes aType);

    // The screen's pixels of the window holding aWidget (a floating dock is a
    // window of its own), kept as <aName>.png in the artefact folder.
    QImage Screenshot(QWidget* aWidget, const QString& aName);
    static QString ArtefactFolder();
    static QString ArtefactPath(const QString& aName);
    // The rectangle of aWidget inside the screenshot of its window.
    static QRect AreaOf(QWidget* aWidget);

    // Number of distinct colours inside aRect.
    static int DistinctColors(const QImage& aImage, const QRect& aRect);
    // Pixels of aRect whose colour differs from the area's most common one.
    static int ForegroundPixels(const QImage& aImage, const QRect& aRect);
    // Not blank: more than a few colours in the whole image, and (when
    // aArea is not empty) pixels other than the background inside aArea.
    static bool IsDrawn(const QImage& aImage, const QRect& aArea, int aMinForeground = 50);

    ModalAnswerer& Answerer() { return *mAnswerer; }
    // A private folder for the test's files (records, configurations).
    QString Folder() const { return mFolder.path(); }
    QString Error() const { return mError; }

private:
    bool Fail(const QString& aError);

    SettingsIsolation mSettings;
    QTemporaryDir mFolder;
    QProcess mSimulator;
    uint16_t mTcpPort = 0;
    uint16_t mDiscoveryPort = 0;
    uint16_t mPreviousDiscoveryPort = 0;
    bool mDiscoverySet = false;
    std::unique_ptr<ModalAnswerer> mAnswerer;
    std::unique_ptr<MainWindow> mHost;
    QString mError;
};

} // namespace KestroTest
