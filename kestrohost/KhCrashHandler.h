#pragma once

#include <QString>

#include <ctime>

class QWidget;

// Crash reports. When the process dies on a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) the handler writes a text report into the report
// folder (the desktop, or the home folder where there is none): signal, fault
// address, UTC time, program and plugin versions and a backtrace; no memory
// image. The file is named
// KestroConfigCrashDump__YYYYMMDD_HHMMSS.txt after the UTC time, so two
// crashes in the same second share one file.
//
// The handler runs in a crashed process and therefore only uses
// async-signal-safe calls (open, write, close, backtrace_symbols_fd);
// everything it needs (folder, marker path, version text) is prepared by the
// functions below. No window can be shown from a crashed process: the handler
// also writes the report's path into a marker file, and the next start asks
// the operator about the report (PromptPendingReport).
class KhCrashHandler
{
public:
    KhCrashHandler() = delete;

    // Installs the handler for the whole process; false (and nothing
    // installed) when the folder or marker path is too long for the handler's
    // buffers. An empty marker path writes no marker.
    static bool Install(const QString& aReportFolder, const QString& aMarkerFile);
    // The desktop folder of the user when it exists, else the home folder.
    static QString DefaultReportFolder();
    // The marker file in the user's data folder ("Tavrix/KestroHost").
    static QString DefaultMarkerFile();

    // The version lines that every later report carries. Any thread.
    static void SetVersionText(const QString& aText);

    // The report named by the marker when it still exists; the marker is
    // removed in every case. Empty when there is none.
    static QString TakePendingReport(const QString& aMarkerFile);
    // Tells the operator about the report of the last crash (the signal and
    // the folder it lies in), if any, and deletes it unless the operator
    // keeps it. GUI thread.
    static void PromptPendingReport(QWidget* aParent, const QString& aMarkerFile);
    // The signal number a report names; 0 when it names none.
    static int ReportedSignal(const QString& aReport);

    // "KestroConfigCrashDump__YYYYMMDD_HHMMSS.txt" for a UTC time, formatted
    // as the signal handler does it.
    static QString ReportFileName(std::time_t aUtcTime);
};
