/*
 * Free helpers of the library: command-line lookup, a CRC-16, time-stamp conversions, text
 * formatting and extraction, angle ranges and layout teardown. The throwing helpers build what()
 * as a number, a blank and a translated message through CodedText, and TxExtractException splits
 * such a text back into its code and message. The database server helpers fall back to a fixed
 * host name when their environment variable is unset or empty.
 */
#include "core/TxUtilities.h"

#include <QCoreApplication>
#include <QDate>
#include <QLayout>
#include <QLayoutItem>
#include <QLocale>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace {

// 1601-01-01 00:00:00 UTC lies this many milliseconds before the Unix epoch.
constexpr int64_t FileTimeToUnixEpochMs = 11644473600000LL;

QString Tr(const char* aText)
{
    return QCoreApplication::translate("QObject", aText);
}

std::string CodedText(int aCode, const QString& aText)
{
    // The uint32_t cast prints a negative code as its unsigned value, so -1 becomes 4294967295,
    // which TxExtractException still reads as a number.
    return (QString::number(static_cast<uint32_t>(aCode)) + QLatin1Char(' ') + aText).toStdString();
}

double NormalizeAngle(double aAngle)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    // fmod keeps the sign of its argument, so r lies in (-2π, 2π). One shift of 2π brings it into
    // [-π, π]; for example, 5.0 becomes -1.283.
    double r = std::fmod(aAngle, twoPi);
    if (r > std::numbers::pi) {
        r -= twoPi;
    } else if (r < -std::numbers::pi) {
        r += twoPi;
    }
    return r;
}

QString DatabaseServer(const char* aVariable, const char* aDefault)
{
    const QString value = QString::fromUtf8(qgetenv(aVariable));
    return value.isEmpty() ? QString::fromLatin1(aDefault) : value;
}

} // namespace

bool TxCmdOptionExists(char** aBegin, char** aEnd, const std::string& aOption)
{
    return std::find_if(aBegin, aEnd, [&](const char* aEntry) { return aEntry && aOption == aEntry; }) != aEnd;
}

char* TxGetCmdOption(char** aBegin, char** aEnd, const std::string& aOption)
{
    char** it = std::find_if(aBegin, aEnd, [&](const char* aEntry) { return aEntry && aOption == aEntry; });
    // Returns the entry after the first exact match. An option given as the last entry yields
    // nullptr.
    if (it != aEnd && ++it != aEnd) {
        return *it;
    }
    return nullptr;
}

uint16_t TxComputeCRC16(const uint8_t* aData, size_t aLength)
{
    // This is a reflected CRC with initial value 0xFFFF and no final XOR. Each byte is XORed into
    // the low byte, then eight right shifts each apply 0xA001 when a 1 bit falls out. Empty input
    // returns 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < aLength; ++i) {
        crc ^= aData[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 1u) != 0;
            crc >>= 1;
            if (carry) {
                crc ^= 0xA001;
            }
        }
    }
    return crc;
}

uint64_t TxToPersistence(const QDateTime& aDateTime)
{
    // Milliseconds after TxPersistenceEpochMs are multiplied by 1000, so stored stamps count
    // microseconds.
    return static_cast<uint64_t>(aDateTime.toMSecsSinceEpoch() - TxPersistenceEpochMs) * 1000u;
}

QDateTime TxFromPersistence(uint64_t aStamp)
{
    // Stamps up to TxPersistenceMillisecondsLimit are read as milliseconds; larger ones are read
    // as microseconds and divided by 1000.
    const uint64_t ms = aStamp <= TxPersistenceMillisecondsLimit ? aStamp : aStamp / 1000u;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms + static_cast<uint64_t>(TxPersistenceEpochMs)));
}

QDateTime TxFromFiletime(uint64_t aFileTime)
{
    // Based on the file-time epoch itself, so the result is the instant the
    // file time names (every uint64 value fits once divided by 10000).
    const int64_t ms = static_cast<int64_t>(aFileTime / 10000u) - FileTimeToUnixEpochMs;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

int TxToWeekOfYear(const QDateTime& aDateTime)
{
    const QDate date = aDateTime.date();
    // Weeks start on Sunday, counted from the Sunday on or before January 1. If that day is a
    // Wednesday (3), January 1 gives days 4 and week 1, and the following Sunday gives days 8 and
    // week 2.
    QDate firstSunday(date.year(), 1, 1);
    const int dayOfWeek = firstSunday.dayOfWeek(); // Monday 1 .. Sunday 7
    if (dayOfWeek != Qt::Sunday) {
        firstSunday = firstSunday.addDays(-dayOfWeek);
    }
    const qint64 days = firstSunday.daysTo(date) + 1;
    return static_cast<int>(std::ceil(static_cast<float>(days) / 7.0f));
}

QString TxToElapsedTimeString(unsigned aMilliseconds)
{
    const QLatin1Char zero('0');
    // Days are neither padded nor wrapped, while hours, minutes and seconds are always two digits.
    // 90061000 ms gives "1 01:01:01".
    return QStringLiteral("%1 %2:%3:%4")
        .arg(aMilliseconds / 86400000u)
        .arg(aMilliseconds / 3600000u % 24u, 2, 10, zero)
        .arg(aMilliseconds / 60000u % 60u, 2, 10, zero)
        .arg(aMilliseconds / 1000u % 60u, 2, 10, zero);
}

QList<QString> TxExtractList(const QString& aText, const QString& aKey, const QString& aItemPattern,
                             const QString& aSeparator, size_t aExpectedGroupCount)
{
    QList<QString> result;
    // The first item follows the key and an equals sign anywhere in the text, in any case. The
    // capture count (the outer group plus any groups inside aItemPattern) must equal
    // aExpectedGroupCount, or the result stays empty.
    const QRegularExpression first(aKey + QStringLiteral("\\s*=\\s*(") + aItemPattern + QLatin1Char(')'),
                                   QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch firstMatch = first.match(aText);
    if (!firstMatch.hasMatch() || static_cast<size_t>(first.captureCount()) != aExpectedGroupCount) {
        return result;
    }
    result.append(firstMatch.captured(1));
    qsizetype position = firstMatch.capturedEnd(0);

    const QRegularExpression next(QStringLiteral("\\s*") + aSeparator + QStringLiteral("\\s*(") + aItemPattern
                                      + QLatin1Char(')'),
                                  QRegularExpression::CaseInsensitiveOption);
    if (static_cast<size_t>(next.captureCount()) != aExpectedGroupCount) {
        return result;
    }
    for (;;) {
        const QRegularExpressionMatch match = next.match(aText, position);
        // Each further item must start exactly where the previous one ended and must consume text,
        // so the list stops at the first gap and an empty match cannot loop forever. With key ids,
        // item \d+ and separator ",", "ids = 1, 2, 3 x" gives 1, 2 and 3.
        if (!match.hasMatch() || match.capturedStart(0) != position || match.capturedEnd(0) == position) {
            break;
        }
        result.append(match.captured(1));
        position = match.capturedEnd(0);
    }
    return result;
}

void TxExtractException(const std::exception& aException, unsigned* aCode, QString* aText)
{
    const char* what = aException.what();
    const QString text = QString::fromUtf8(what ? what : "");
    unsigned code = 0;
    QString message = text;

    // A code needs one or more digits before the first blank. "42 Logic error" gives 42 and "Logic
    // error". A text without a numeric prefix, or with one too large for unsigned, keeps code 0
    // and the whole text.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 1) {
        const QStringView prefix = QStringView(text).left(blank);
        const bool allDigits = std::all_of(prefix.begin(), prefix.end(),
                                           [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        bool ok = false;
        const unsigned value = allDigits ? prefix.toUInt(&ok, 10) : 0u;
        if (ok) {
            code = value;
            message = text.mid(blank + 1);
        }
    }
    if (aCode) {
        *aCode = code;
    }
    if (aText) {
        *aText = message;
    }
}

void TxFileFormatError(int aCode)
{
    throw std::runtime_error(CodedText(aCode, Tr(QT_TRANSLATE_NOOP("QObject", "File format error"))));
}

void TxLogicError(int aCode)
{
    throw std::logic_error(CodedText(aCode, Tr(QT_TRANSLATE_NOOP("QObject", "Logic error"))));
}

void TxNotImplemented(int aCode)
{
    throw std::logic_error(CodedText(aCode, Tr(QT_TRANSLATE_NOOP("QObject", "Not implemented!"))));
}

void TxInvalidArgument(const QString& aArgumentName, const QString& aValue, int aLocation)
{
    const QString text = Tr(QT_TRANSLATE_NOOP("QObject", "Argument %1 received an invalid value (%2), location: %3"))
                             .arg(aArgumentName, aValue, QString::number(aLocation));
    throw std::invalid_argument(CodedText(aLocation, text));
}

void TxWindowsError(unsigned aCode)
{
    if (aCode == 0) {
        return;
    }
    // Only numbers the system knows have a text of their own; for the others
    // strerror_r would make one up ("Unknown error N").
    if (aCode > static_cast<unsigned>(INT_MAX) || ::strerrorname_np(static_cast<int>(aCode)) == nullptr) {
        throw std::runtime_error(CodedText(0, QStringLiteral("System Failure")));
    }
    char buffer[1024];
    QString text = QString::fromLocal8Bit(::strerror_r(static_cast<int>(aCode), buffer, sizeof(buffer)));
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) {
        text.chop(1);
    }
    throw std::runtime_error(CodedText(static_cast<int>(aCode), text));
}

QString TxDefaultSuffix(const QString& aNameFilters)
{
    const QString first = aNameFilters.section(QStringLiteral(";;"), 0, 0);
    // Only a first filter that ends in a single "(*.ext)" pattern has a default. "Images
    // (*.png);;All (*)" gives png, while "Images (*.png *.jpg)" gives an empty string.
    static const QRegularExpression sOnePattern(QStringLiteral("\\(\\s*\\*\\.([A-Za-z0-9_]+)\\s*\\)\\s*$"));
    const QRegularExpressionMatch match = sOnePattern.match(first);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString TxWithDefaultSuffix(const QString& aPath, const QString& aSuffix)
{
    if (aPath.isEmpty() || aSuffix.isEmpty())
        return aPath;
    const qsizetype slash = aPath.lastIndexOf(QLatin1Char('/'));
    const QString name = aPath.mid(slash + 1);
    // The suffix is added only when the last path component is non-empty and has no dot.
    // "dir.v2/report" becomes "dir.v2/report.png", while "a/b.txt" and "a/" stay unchanged.
    if (name.isEmpty() || name.contains(QLatin1Char('.')))
        return aPath;
    return aPath + QLatin1Char('.') + aSuffix;
}

int TxToInt(uint64_t aValue)
{
    if (aValue > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        TxInvalidArgument(QStringLiteral("aValue"), QString::number(aValue), 7);
    }
    return static_cast<int>(aValue);
}

bool AngleInRange(double aAngle, double aFrom, double aTo)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    double angle = NormalizeAngle(aAngle);
    const double from = NormalizeAngle(aFrom);
    double to = NormalizeAngle(aTo);
    // When the normalized range wraps past π (from is above to), the end moves up by 2π, and so
    // does an angle below the start. From 3 to -3 then becomes 3 to 3.283, and angle -3.1 becomes
    // 3.183, which is inside. Both ends are inclusive.
    if (from > to) {
        to += twoPi;
    }
    if (from > angle) {
        angle += twoPi;
    }
    return to >= angle;
}

void ClearLayout(QLayout* aLayout)
{
    if (!aLayout) {
        return;
    }
    // takeAt(0) is called until it returns null, which empties the layout. A nested layout is
    // itself the item, so deleting it after clearing frees both. A spacer has no widget, so only
    // the item is deleted.
    while (QLayoutItem* item = aLayout->takeAt(0)) {
        if (QLayout* nested = item->layout()) {
            ClearLayout(nested);
            delete nested;
        } else {
            delete item->widget();
            delete item;
        }
    }
}

QString TxGetQuandelDatabaseServer()
{
    return DatabaseServer("QUANDEL_DATABASE", "quandel-database.invalid");
}

QString TxGetTavrixDatabaseServer()
{
    return DatabaseServer("TAVRIX_DATABASE", "tavrix-database.invalid");
}
