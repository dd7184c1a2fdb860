/*
 * Writes each frame of one sensor's echoes as fixed-width text lines to a new file in the plugin's
 * logging directory. The constructor creates the folder and the file, subscribes to echoes and
 * connects the provider's new-data signal to EchoesNewData. Each call formats the latest frame
 * into mFrame under the echo buffer's read lock and writes it only after the lock is released. The
 * first incomplete write closes the file, records a message and ends logging for good. mWriting
 * marks a frame in progress, and the destructor waits on it.
 */
#include "ui/views/KsDataLogger.h"

#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"

#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QDir>
#include <QThread>

#include <charconv>
#include <stdexcept>

namespace {

// The same mask selects the subscription and the result provider whose signal is connected.
constexpr uint32_t kEchoesMask = 2;

// Appends aText right-aligned in aWidth characters (whole when longer).
void AppendField(std::string& aLine, const char* aText, size_t aLength, size_t aWidth)
{
    // Example: "3.14" in width 10 gets 6 spaces before it; a 12-character text is appended whole
    // and pushes later columns right.
    if (aLength < aWidth)
        aLine.append(aWidth - aLength, ' ');
    aLine.append(aText, aLength);
}

void AppendUnsigned(std::string& aLine, uint64_t aValue, size_t aWidth)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof(text), aValue);
    AppendField(aLine, text, static_cast<size_t>(result.ptr - text), aWidth);
}

void AppendFixed(std::string& aLine, float aValue, size_t aWidth)
{
    char text[64];
    // Two decimals in fixed form, e.g. 12.5 becomes "12.50".
    const auto result =
        std::to_chars(text, text + sizeof(text), static_cast<double>(aValue), std::chars_format::fixed, 2);
    if (result.ec != std::errc()) {
        // A failed conversion still fills its column, with the text nan.
        AppendField(aLine, "nan", 3, aWidth);
        return;
    }
    AppendField(aLine, text, static_cast<size_t>(result.ptr - text), aWidth);
}

} // namespace

KsDataLogger::KsDataLogger(KsSensorBase* aSensor)
    : mSensor(aSensor)
    , mTwoDimensional(aSensor->VChannelCount() > 1)
    , mSubscription(kEchoesMask)
{
    KsStaticUi* plugin = KsStaticUi::Singleton();
    if (plugin == nullptr)
        throw std::logic_error("The plugin library is not initialised.");
    const QString folder = plugin->GetLoggingDirectory();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("0 " + tr("Failed to create logging destination folder.").toStdString());

    const QString name = FileNamePart(mSensor->GetSensorName());
    // The stamp goes down to milliseconds, and Truncate empties any file of the same name.
    mFile.setFileName(folder + QLatin1Char('/') + name + QLatin1Char('-') +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz")) +
                      QStringLiteral(".txt"));
    // Unbuffered: each frame goes to the system in one write, so a failure
    // shows at that frame and nothing waits in a buffer for a crash to lose.
    if (!mFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered)) {
        throw std::runtime_error(
            (QString::number(static_cast<int>(mFile.error())) + QLatin1Char(' ') + mFile.errorString() +
             QStringLiteral(": ") + mFile.fileName())
                .toStdString());
    }
    // Taken after the file opened, so ElapsedTime counts from the start of logging.
    mStart = QDateTime::currentDateTime();
    mSensor->Subscribe(&mSubscription);
    if (KsKCResultProvider* provider = mSensor->GetResultProvider(kEchoesMask))
        connect(provider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                &KsDataLogger::EchoesNewData);
}

KsDataLogger::~KsDataLogger()
{
    // Disconnecting first keeps new frames from starting; the loop then waits in 10 ms steps until
    // a frame already being written ends.
    if (KsKCResultProvider* provider = mSensor->GetResultProvider(kEchoesMask))
        disconnect(provider->GetSDKCallbackNewData(), nullptr, this, nullptr);
    while (mWriting)
        QThread::msleep(10);
}

QString KsDataLogger::FileNamePart(const QString& aSensorName)
{
    QString name = aSensorName;
    // Path separators and colons become underscores, e.g. "a/b:c" turns into "a_b_c".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

uint32_t KsDataLogger::ElapsedTime() const
{
    const qint64 start = mStart.toMSecsSinceEpoch();
    if (start <= 0)
        return 0;
    // Milliseconds in 32 bits wrap after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() - start);
}

void KsDataLogger::AppendLine(std::string& aLine, uint32_t aTimestamp, unsigned aH, unsigned aV,
                              bool aTwoDimensional, float aAmplitude, float aDistance, float aX, float aY, float aZ,
                              uint32_t aFlags)
{
    // With no field wider than its column a line is 9 + 8 + 5×10 + 2 + 2 = 71 characters.
    AppendUnsigned(aLine, aTimestamp, 9);
    {
        // Each number gets room for any 64-bit value, the comma its own
        // byte after the first: every write stays inside the array.
        constexpr size_t digits = 20;
        char text[2 * digits + 1];
        // Channels are written 1-based: h 3 and v 0 on a 2D sensor give "4,1".
        char* end = std::to_chars(text, text + digits, uint64_t{aH} + 1).ptr;
        if (aTwoDimensional) {
            *end++ = ',';
            end = std::to_chars(end, end + digits, uint64_t{aV} + 1).ptr;
        }
        AppendField(aLine, text, static_cast<size_t>(end - text), 8);
    }
    AppendFixed(aLine, aAmplitude, 10);
    AppendFixed(aLine, aDistance, 10);
    AppendFixed(aLine, aX, 10);
    AppendFixed(aLine, aY, 10);
    AppendFixed(aLine, aZ, 10);
    // The flags shrink to one digit, 1 when any bit is set.
    aLine.append(aFlags != 0 ? " 1" : " 0");
    aLine.append(" \n");
}

void KsDataLogger::EchoesNewData()
{
    // After a failure the file is closed, and every later frame is dropped.
    if (mFailed)
        return;
    KestroDevice::KsSensor* sensor = mSensor->GetSDKSensor();
    if (sensor == nullptr)
        return;
    KestroConnection::KsResultEchoes* echoes = sensor->GetResultEchoes();
    mFrame.clear();
    {
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        mWriting = true;
        const uint32_t count = echoes->GetEchoCount(1);
        // An empty frame writes nothing to the file.
        if (count == 0) {
            mWriting = false;
            return;
        }
        const uint32_t timestamp = echoes->GetTimestamp(1);
        const auto records = echoes->GetEchoes(1).ValidRecords();
        // 84 bytes per record exceed the 71-character line, so most frames format without
        // reallocating.
        mFrame.reserve(records.size() * 84);
        for (size_t i = 0; i < records.size(); ++i) {
            const KestroConnection::KsEcho& echo = records[i];
            const unsigned h = mSensor->ToHChannelIndex(echo.mChannelIndex);
            // A one-dimensional sensor gets no vertical index, and its lines carry only the
            // horizontal channel.
            const unsigned v = mTwoDimensional ? mSensor->ToVChannelIndex(echo.mChannelIndex) : 0;
            AppendLine(mFrame, timestamp, h, v, mTwoDimensional, echoes->GetEchoAmplitude(i),
                       echoes->GetEchoDistance(i), echo.mX, echo.mY, echo.mZ, echo.mFlags);
        }
    }
    // A write the system takes in part is followed by one for the rest,
    // which then tells why it is refused.
    const auto size = static_cast<qint64>(mFrame.size());
    qint64 done = 0;
    while (done < size) {
        const qint64 written = mFile.write(mFrame.data() + done, size - done);
        if (written <= 0)
            break;
        done += written;
    }
    mWriting = false;
    // Any shortfall counts as a failure. The error text is read before close().
    if (done != size) {
        mFailed = true;
        const QString error = mFile.errorString();
        mFile.close();
        mFailure = tr("Data logging stopped, cannot write %1: %2").arg(mFile.fileName(), error);
        // Without the plugin singleton the message is kept only in mFailure.
        if (KsStaticUi::Singleton() != nullptr)
            mSensor->AddErrorLog(mFailure);
    }
}
