/*
 * Installs a process-wide handler for fatal signals that writes a text report and a marker, and
 * offers that report on the next start. Install copies the report folder and marker path into
 * fixed buffers, calls backtrace once ahead of time and sets an alternate stack. The handler
 * itself then only formats into fixed Line buffers and calls open, write, close and the backtrace
 * functions. SetVersionText publishes text that the handler reads through an atomic pointer. After
 * a restart, TakePendingReport reads and removes the marker, ReportedSignal reads the report's
 * second line, and PromptPendingReport asks whether to keep the report.
 */
#include "KhCrashHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

// Each of these signals gets the same handler; every other signal keeps its previous action.
constexpr int HandledSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Size of every path buffer and Line buffer, terminator included; Install refuses a folder or
// marker path that would not fit.
constexpr size_t PathCapacity = 512;
constexpr char ReportBaseName[] = "KestroConfigCrashDump";
constexpr char ReportSuffix[] = ".txt";
constexpr int MaxFrames = 64;

// Prepared at installation, read by the handler.
char sFolder[PathCapacity] {}; // report folder with a trailing slash
// Length of sFolder without its terminator, so the handler appends the report name without
// scanning.
size_t sFolderLength = 0;
// Marker path; when its first byte is zero the handler writes no marker.
char sMarker[PathCapacity] {};
// Set by the first handler call and never cleared, so a later fatal signal skips the report and
// goes straight to the default action. This holds for a signal from any thread and for one raised
// while the report is being written.
std::atomic_flag sHandling = ATOMIC_FLAG_INIT;
// The stack the handler runs on (SA_ONSTACK). Install registers it for the installing thread only.
alignas(16) char sAlternateStack[64 * 1024];

// Version texts are never freed: the handler may read the current one at any
// moment, even while a newer one is being published.
std::atomic<const std::string*> sVersionText {nullptr};
// Serialises SetVersionText callers only; the handler never locks it and reads sVersionText alone.
std::mutex sVersionMutex;
// A deque keeps the addresses of its elements on push_back, so a pointer already published stays
// valid. The deque is allocated and never deleted here, so it also outlives static destruction at
// exit.
std::deque<std::string>* sVersionTexts = new std::deque<std::string>();

// A small fixed buffer filled without allocating.
class Line
{
public:
    // Copies up to the terminator and silently drops what does not fit; a full buffer stays full.
    void Append(const char* aText)
    {
        while (*aText && mLength < mBuffer.size()) {
            mBuffer[mLength++] = *aText++;
        }
    }
    // Copies exactly aLength bytes, embedded zeros included, up to the capacity.
    void Append(const char* aText, size_t aLength)
    {
        for (size_t i = 0; i < aLength && mLength < mBuffer.size(); ++i) {
            mBuffer[mLength++] = aText[i];
        }
    }
    // Digits are produced lowest first, then appended in reverse after any zero padding. For
    // example, 7 with width 2 gives "07", 2024 with width 4 gives "2024", and a value wider than
    // aWidth is never cut.
    void AppendDecimal(uint64_t aValue, int aWidth = 0)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + aValue % 10);
            aValue /= 10;
        } while (aValue != 0 && count < 24);
        for (int i = count; i < aWidth; ++i) {
            Append("0");
        }
        while (count > 0) {
            Append(&digits[--count], 1);
        }
    }
    // Always writes 16 digits after "0x", highest nibble first, so 0x1f gives 0x000000000000001f.
    void AppendHex(uint64_t aValue)
    {
        static const char hex[] = "0123456789abcdef";
        Append("0x");
        for (int shift = 60; shift >= 0; shift -= 4) {
            Append(&hex[(aValue >> shift) & 0xf], 1);
        }
    }
    // Repeats write() after a partial write; an error or a zero-byte write ends the loop and
    // leaves the rest unwritten.
    void WriteTo(int aFd) const
    {
        size_t done = 0;
        while (done < mLength) {
            const ssize_t written = ::write(aFd, mBuffer.data() + done, mLength - done);
            if (written <= 0) {
                return;
            }
            done += static_cast<size_t>(written);
        }
    }
    // Gives a C string for open(); when the buffer is full its last character is dropped to make
    // room for the terminator.
    const char* Terminated()
    {
        if (mLength == mBuffer.size()) {
            --mLength;
        }
        mBuffer[mLength] = '\0';
        return mBuffer.data();
    }

private:
    std::array<char, PathCapacity> mBuffer {};
    size_t mLength = 0;
};

// Broken-down UTC time; months and days count from 1.
struct CivilTime
{
    int64_t mYear;
    unsigned mMonth, mDay, mHour, mMinute, mSecond;
};

// Calendar date of a count of seconds since 1970-01-01 UTC, without the C
// library (gmtime is not async-signal-safe).
CivilTime ToCivil(std::time_t aTime)
{
    int64_t seconds = static_cast<int64_t>(aTime);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest; -1 s becomes
    // day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Trace for time 0: days becomes 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306
    // and monthIndex 10. That gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    // An era is a block of 400 years (era * 400 below) and is rounded toward minus infinity, so
    // dayOfEra stays in 0..146096 for negative days too.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime civil {};
    civil.mDay = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Month index 0 is March; indexes 10 and 11 are January and February, which fall in the
    // following year, hence the +1 added to mYear for months 1 and 2.
    civil.mMonth = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    civil.mYear = static_cast<int64_t>(yearOfEra) + era * 400 + (civil.mMonth <= 2 ? 1 : 0);
    civil.mHour = static_cast<unsigned>(rest / 3600);
    civil.mMinute = static_cast<unsigned>(rest % 3600 / 60);
    civil.mSecond = static_cast<unsigned>(rest % 60);
    return civil;
}

// The fixed-width fields give every year from 0 to 9999 a name of the same length, which Install
// relies on when it measures the name for time 0. A year before 0 is written as 0000.
void AppendReportName(Line& aLine, std::time_t aTime)
{
    const CivilTime civil = ToCivil(aTime);
    aLine.Append(ReportBaseName);
    aLine.Append("__");
    aLine.AppendDecimal(static_cast<uint64_t>(civil.mYear < 0 ? 0 : civil.mYear), 4);
    aLine.AppendDecimal(civil.mMonth, 2);
    aLine.AppendDecimal(civil.mDay, 2);
    aLine.Append("_");
    aLine.AppendDecimal(civil.mHour, 2);
    aLine.AppendDecimal(civil.mMinute, 2);
    aLine.AppendDecimal(civil.mSecond, 2);
    aLine.Append(ReportSuffix);
}

// Returns static strings only; an unexpected signal gets "?".
const char* SignalName(int aSignal)
{
    switch (aSignal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

void WriteReport(int aSignal, const siginfo_t* aInfo)
{
    const std::time_t now = ::time(nullptr);

    Line path;
    path.Append(sFolder, sFolderLength);
    AppendReportName(path, now);
    const char* reportPath = path.Terminated();
    // Reports from the same second share a name, and O_TRUNC replaces the earlier one. O_NOFOLLOW
    // refuses a symbolic link as the final path component, and the file is readable by its owner
    // only.
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return; // nothing can be reported from here
    }

    Line header;
    header.Append("KestroHost crash report\nSignal: ");
    header.AppendDecimal(static_cast<uint64_t>(aSignal));
    header.Append(" (");
    header.Append(SignalName(aSignal));
    header.Append(")\nAddress: ");
    // si_addr is written as reported by the kernel; it is 0 when no siginfo came.
    header.AppendHex(aInfo ? reinterpret_cast<uintptr_t>(aInfo->si_addr) : 0u);
    header.Append("\nProcess: ");
    header.AppendDecimal(static_cast<uint64_t>(::getpid()));
    const CivilTime civil = ToCivil(now);
    header.Append("\nTime (UTC): ");
    header.AppendDecimal(static_cast<uint64_t>(civil.mYear < 0 ? 0 : civil.mYear), 4);
    header.Append("-");
    header.AppendDecimal(civil.mMonth, 2);
    header.Append("-");
    header.AppendDecimal(civil.mDay, 2);
    header.Append(" ");
    header.AppendDecimal(civil.mHour, 2);
    header.Append(":");
    header.AppendDecimal(civil.mMinute, 2);
    header.Append(":");
    header.AppendDecimal(civil.mSecond, 2);
    header.Append("\n");
    header.WriteTo(fd);

    // Reads whichever pointer was stored last. The text it points to is never freed or changed, so
    // a concurrent SetVersionText cannot pull it away mid-write.
    if (const std::string* versions = sVersionText.load()) {
        size_t done = 0;
        while (done < versions->size()) {
            const ssize_t written = ::write(fd, versions->data() + done, versions->size() - done);
            if (written <= 0) {
                break;
            }
            done += static_cast<size_t>(written);
        }
    }

    Line title;
    title.Append("\nBacktrace:\n");
    title.WriteTo(fd);
    void* frames[MaxFrames];
    // backtrace_symbols_fd writes one line per frame straight to fd, without the allocation that
    // backtrace_symbols needs.
    const int count = ::backtrace(frames, MaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);

    // The marker holds only the report path, without a newline; TakePendingReport reads it back at
    // the next start.
    if (sMarker[0] != '\0') {
        const int marker = ::open(sMarker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (marker >= 0) {
            Line content;
            content.Append(reportPath);
            content.WriteTo(marker);
            ::close(marker);
        }
    }
}

void Handler(int aSignal, siginfo_t* aInfo, void* /*aContext*/)
{
    // Only the first fatal signal writes a report.
    if (!sHandling.test_and_set()) {
        WriteReport(aSignal, aInfo);
    }
    // The process then ends by the same signal with its default action.
    struct sigaction defaultAction {};
    // While the handler runs, its own signal is blocked (no SA_NODEFER). The raised signal
    // therefore stays pending and takes its default action once the handler returns, so the
    // process ends with the original signal.
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(aSignal, &defaultAction, nullptr);
    ::raise(aSignal);
}

// Refuses a path that leaves fewer than aReserve bytes free, or one with an embedded zero that
// would cut the C string short. For example, a 400-byte folder with a reserve of 43 passes, since
// 443 < 512.
bool CopyPath(const QByteArray& aPath, char* aTarget, size_t aReserve)
{
    if (static_cast<size_t>(aPath.size()) + aReserve >= PathCapacity || aPath.contains('\0')) {
        return false;
    }
    std::memcpy(aTarget, aPath.constData(), static_cast<size_t>(aPath.size()));
    aTarget[aPath.size()] = '\0';
    return true;
}

} // namespace

bool KhCrashHandler::Install(const QString& aReportFolder, const QString& aMarkerFile)
{
    // cleanPath drops any trailing slash, so exactly one is appended below. The path is in the
    // file-system encoding that the handler passes to open().
    QByteArray folder = QFile::encodeName(QDir::cleanPath(aReportFolder));
    if (!folder.endsWith('/')) {
        folder.append('/');
    }
    // The report name has a fixed length, so the name for time 0 measures the room every later
    // name needs. Reserving that room plus the terminator keeps the handler's path Line from being
    // cut.
    Line name;
    AppendReportName(name, 0);
    const size_t nameLength = std::strlen(name.Terminated());
    if (!CopyPath(folder, sFolder, nameLength + 1)) {
        return false;
    }
    sFolderLength = static_cast<size_t>(folder.size());
    // Cleared first, so a reinstall without a marker path writes no marker.
    sMarker[0] = '\0';
    if (!aMarkerFile.isEmpty()) {
        // The marker's folder is created now, so that the handler's open() of the marker can
        // succeed.
        QDir().mkpath(QFileInfo(aMarkerFile).absolutePath());
        if (!CopyPath(QFile::encodeName(aMarkerFile), sMarker, 1)) {
            return false;
        }
    }

    // The first backtrace() loads the unwinder, which allocates: do it now.
    void* frames[4];
    ::backtrace(frames, 4);

    // A separate stack, so that a stack overflow can still be reported.
    stack_t stack {};
    // sigaltstack applies to the calling thread only.
    stack.ss_sp = sAlternateStack;
    stack.ss_size = sizeof(sAlternateStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &Handler;
    // SA_SIGINFO selects the three-argument handler that receives si_addr; SA_ONSTACK runs it on
    // the alternate stack where one is set.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : HandledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

// Falls back to the home folder when no desktop location is known or when it is not an existing
// folder.
QString KhCrashHandler::DefaultReportFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) {
        return desktop;
    }
    return QDir::homePath();
}

QString KhCrashHandler::DefaultMarkerFile()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data + QStringLiteral("/Tavrix/KestroHost/crash-report-pending");
}

void KhCrashHandler::SetVersionText(const QString& aText)
{
    // push_back and store happen under the lock, so two callers cannot interleave; each call's
    // text is kept for the rest of the process.
    const std::lock_guard<std::mutex> lock(sVersionMutex);
    sVersionTexts->push_back(aText.toStdString());
    sVersionText.store(&sVersionTexts->back());
}

QString KhCrashHandler::TakePendingReport(const QString& aMarkerFile)
{
    QFile marker(aMarkerFile);
    if (!marker.open(QIODevice::ReadOnly)) {
        return {};
    }
    // At most PathCapacity bytes are read, the most the handler could have written.
    const QString path = QFile::decodeName(marker.read(PathCapacity));
    marker.close();
    // The marker is removed before the path is checked, so a marker that names no valid report is
    // never read again.
    marker.remove();

    // Only a report file of ours is ever offered (and possibly deleted).
    const QFileInfo report(path);
    const QString name = report.fileName();
    if (!report.isAbsolute() || !report.isFile() || report.isSymLink()
        || !name.startsWith(QLatin1String(ReportBaseName) + QLatin1String("__"))
        || !name.endsWith(QLatin1String(ReportSuffix))) {
        return {};
    }
    return report.absoluteFilePath();
}

int KhCrashHandler::ReportedSignal(const QString& aReport)
{
    QFile report(aReport);
    if (!report.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The second line of a report: "Signal: <number> (<name>)".
    report.readLine(PathCapacity);
    // Example: "Signal: 11 (SIGSEGV)\n" leaves "11 (SIGSEGV)\n" after the prefix, "11" as the
    // first space-separated piece, and the result 11. A zero, negative or unreadable number gives
    // 0.
    const QByteArray line = report.readLine(PathCapacity);
    static const QByteArray prefix("Signal: ");
    if (!line.startsWith(prefix)) {
        return 0;
    }
    const QByteArray digits = line.mid(prefix.size()).split(' ').value(0).trimmed();
    bool ok = false;
    const int signal = digits.toInt(&ok);
    return ok && signal > 0 ? signal : 0;
}

void KhCrashHandler::PromptPendingReport(QWidget* aParent, const QString& aMarkerFile)
{
    const QString report = TakePendingReport(aMarkerFile);
    if (report.isEmpty()) {
        return;
    }
    const int signal = ReportedSignal(report);
    const QString stopped = signal > 0
        ? QObject::tr("The program stopped unexpectedly (signal %1) during its last run.").arg(signal)
        : QObject::tr("The program stopped unexpectedly during its last run.");
    // Any answer other than Yes deletes the report file.
    const auto answer = QMessageBox::critical(
        aParent, QObject::tr("Program Stopped Unexpectedly"),
        stopped + QLatin1Char(' ')
            + QObject::tr("A crash report was written in %1 for troubleshooting purposes:\n%2\nDo you want to keep "
                          "it? Send it to technical support.")
                  .arg(QDir::toNativeSeparators(QFileInfo(report).absolutePath()),
                       QDir::toNativeSeparators(report)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes) {
        QFile::remove(report);
    }
}

// Uses the handler's own Line formatter, so names match exactly those written after a crash.
QString KhCrashHandler::ReportFileName(std::time_t aUtcTime)
{
    Line name;
    AppendReportName(name, aUtcTime);
    return QString::fromLatin1(name.Terminated());
}
