/*
 * Qt Test cases for the free helpers declared in core/TxUtilities.h: command-line lookup, CRC-16,
 * time conversion and formatting, list extraction from text, coded exception texts, angle ranges,
 * layout clearing, database host lookup and save-dialog suffixes. Most cases are data-driven: a
 * _data slot fills rows, and the matching slot fetches them with QFETCH and compares. Two
 * file-local helpers support them. ThrownText turns a thrown exception into its message, and
 * ScopedEnv sets an environment variable and restores it on destruction. QTEST_MAIN builds the
 * application object and runs every private slot in declaration order.
 */
#include "core/TxUtilities.h"

#include "SettingsIsolation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cerrno>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

// Builds a UTC QDateTime so expected values do not depend on the machine's time zone; omitted time
// parts default to zero, so Utc(2000, 1, 1, 5) is 05:00:00.000 UTC.
QDateTime Utc(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0, int aSecond = 0, int aMs = 0)
{
    return QDateTime(QDate(aYear, aMonth, aDay), QTime(aHour, aMinute, aSecond, aMs), QTimeZone::utc());
}

// Runs aCall and returns what() of a caught Exception decoded as UTF-8, or "<nothing thrown>" if
// the call returns normally; an exception of any other type is not caught here and leaves the test
// slot.
template <typename Exception, typename Call>
QString ThrownText(Call aCall)
{
    try {
        aCall();
    } catch (const Exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<nothing thrown>");
}

// An environment variable set for the lifetime of the object.
class ScopedEnv
{
public:
    // Records whether the variable was set and its old value before overwriting it, because
    // qgetenv alone cannot tell an unset variable from one set to an empty value.
    ScopedEnv(const char* aName, const QByteArray& aValue)
        : mName(aName)
        , mHad(qEnvironmentVariableIsSet(aName))
        , mOld(qgetenv(aName))
    {
        qputenv(aName, aValue);
    }
    ~ScopedEnv()
    {
        // Restores the old value, or removes the variable if it did not exist before. mName is
        // kept as a pointer, so the name passed in must outlive the object; the tests pass string
        // literals.
        if (mHad) {
            qputenv(mName, mOld);
        } else {
            qunsetenv(mName);
        }
    }

private:
    const char* mName;
    bool mHad;
    QByteArray mOld;
};

} // namespace

class TxUtilitiesTest : public QObject
{
    Q_OBJECT

private slots:
    void CommandLineOptions();
    void Crc16_data();
    void Crc16();
    void PersistenceTime();
    void FileTime_data();
    void FileTime();
    void WeekOfYear_data();
    void WeekOfYear();
    void ElapsedTime_data();
    void ElapsedTime();
    void ExtractList();
    void ExtractException_data();
    void ExtractException();
    void CodedExceptions();
    void ToInt();
    void SystemErrors_data();
    void SystemErrors();
    void AngleRange_data();
    void AngleRange();
    void ClearLayoutDeletesEverything();
    void DatabaseServers();
    void DefaultSuffix_data();
    void DefaultSuffix();

private:
    KestroTest::SettingsIsolation mSettings;
};

void TxUtilitiesTest::CommandLineOptions()
{
    // Writable char arrays give argv the char* elements the helpers take, as main() would receive
    // them.
    char a0[] = "KestroHost", a1[] = "-p", a2[] = "Kestro", a3[] = "-p", a4[] = "Other", a5[] = "-f";
    char* argv[] = {a0, a1, a2, a3, a4, a5};
    // end points one past the last argument, so "-f" is the final entry with nothing after it.
    char** end = argv + 6;
    QVERIFY(TxCmdOptionExists(argv, end, "-p"));
    QVERIFY(TxCmdOptionExists(argv, end, "-f"));
    // Option names match exactly and case-sensitively: "-P" and the bare prefix "-" are not found.
    QVERIFY(!TxCmdOptionExists(argv, end, "-P"));
    QVERIFY(!TxCmdOptionExists(argv, end, "-"));
    QCOMPARE(TxGetCmdOption(argv, end, "-p"), a2); // first match only
    QCOMPARE(TxGetCmdOption(argv, end, "-f"), static_cast<char*>(nullptr)); // last entry
    QCOMPARE(TxGetCmdOption(argv, end, "-x"), static_cast<char*>(nullptr));
    // An empty range, with end equal to begin, finds nothing.
    QCOMPARE(TxGetCmdOption(argv, argv, "-p"), static_cast<char*>(nullptr));
}

void TxUtilitiesTest::Crc16_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // Expected CRCs are stored as int in the rows and narrowed to uint16_t in the test slot before
    // comparing.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("check string") << QByteArray("123456789") << 0x4B37;
    QTest::newRow("modbus read request") << QByteArray::fromHex("010300000001") << 0x0A84;
}

void TxUtilitiesTest::Crc16()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(TxComputeCRC16(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())),
             static_cast<uint16_t>(crc));
}

void TxUtilitiesTest::PersistenceTime()
{
    // Persistence stamps count from 2000-01-01 05:00 UTC. So that instant maps to 0, and one
    // second plus one millisecond later maps to 1001000, a count of microseconds.
    QCOMPARE(TxToPersistence(Utc(2000, 1, 1, 5)), uint64_t(0));
    QCOMPARE(TxToPersistence(Utc(2000, 1, 1, 5, 0, 1, 1)), uint64_t(1001000));

    // Small stamps are read as milliseconds, large ones as microseconds.
    QCOMPARE(TxFromPersistence(1001).toUTC(), Utc(2000, 1, 1, 5, 0, 1, 1));
    // 946702800000 is the Unix-millisecond value of the persistence epoch. 100000000000000 is
    // still read as milliseconds, but one more is read as microseconds and adds only 100000000000
    // ms, so the cut-off between the readings is 10^14.
    QCOMPARE(TxFromPersistence(100000000000000ULL).toMSecsSinceEpoch(), 946702800000LL + 100000000000000LL);
    QCOMPARE(TxFromPersistence(100000000000001ULL).toMSecsSinceEpoch(), 946702800000LL + 100000000000LL);
    // Results come back in local time, so the checks convert with toUTC or compare epoch
    // milliseconds.
    QCOMPARE(TxFromPersistence(0).timeSpec(), Qt::LocalTime);

    // A round trip keeps the millisecond after 2003-03-03 14:46:40 UTC.
    const QDateTime later = Utc(2024, 2, 29, 23, 59, 59, 999);
    // The 2024 stamp is far above 10^14, so it is read back as microseconds and the .999 survives.
    QCOMPARE(TxFromPersistence(TxToPersistence(later)).toUTC(), later);
}

void TxUtilitiesTest::FileTime_data()
{
    QTest::addColumn<quint64>("fileTime");
    QTest::addColumn<QDateTime>("expected");
    // File times count 100-nanosecond ticks from 1601-01-01 UTC, as on Windows; 116444736000000000
    // ticks reach the Unix epoch.
    QTest::newRow("unix epoch") << quint64(116444736000000000ULL) << Utc(1970, 1, 1);
    QTest::newRow("2000-01-01 00:00 UTC") << quint64(125911584000000000ULL) << Utc(2000, 1, 1);
    // 19999 ticks past 2000-01-01 are 1.9999 ms, which becomes 1 ms: the conversion truncates
    // instead of rounding.
    QTest::newRow("sub-millisecond truncated") << quint64(125911584000019999ULL) << Utc(2000, 1, 1, 0, 0, 0, 1);
    QTest::newRow("file-time epoch") << quint64(0) << Utc(1601, 1, 1);
}

void TxUtilitiesTest::FileTime()
{
    QFETCH(quint64, fileTime);
    QFETCH(QDateTime, expected);
    const QDateTime result = TxFromFiletime(fileTime);
    QCOMPARE(result.timeSpec(), Qt::LocalTime);
    // Comparing epoch milliseconds checks the instant, whatever local zone the result carries.
    QCOMPARE(result.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void TxUtilitiesTest::WeekOfYear_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("week");
    // 2023 begins on a Sunday.
    QTest::newRow("2023-01-01") << QDate(2023, 1, 1) << 1;
    // Weeks start on Sunday, and week 1 holds January 1 however few days it has. 2023's first week
    // is Jan 1-7, and Sunday Jan 8 starts week 2.
    QTest::newRow("2023-01-07") << QDate(2023, 1, 7) << 1;
    QTest::newRow("2023-01-08") << QDate(2023, 1, 8) << 2;
    // 2000 is a leap year beginning on a Saturday.
    QTest::newRow("2000-01-01") << QDate(2000, 1, 1) << 1;
    // With 2000 starting on a Saturday, week 1 is that single day and Sunday Jan 2 opens week 2.
    // Sunday Dec 31 of the 366-day year then falls in week 54, so these are not ISO week numbers.
    QTest::newRow("2000-01-02") << QDate(2000, 1, 2) << 2;
    QTest::newRow("2000-12-31") << QDate(2000, 12, 31) << 54;
}

void TxUtilitiesTest::WeekOfYear()
{
    QFETCH(QDate, date);
    QFETCH(int, week);
    QCOMPARE(TxToWeekOfYear(QDateTime(date, QTime(12, 0))), week);
}

void TxUtilitiesTest::ElapsedTime_data()
{
    QTest::addColumn<unsigned>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << QStringLiteral("0 00:00:00");
    // Output is whole days, then hours, minutes and seconds padded to two digits. Milliseconds are
    // dropped, so 86399999 shows 23:59:59 rather than rounding up to a day.
    QTest::newRow("just under a day") << 86399999u << QStringLiteral("0 23:59:59");
    QTest::newRow("one of each") << 90061000u << QStringLiteral("1 01:01:01");
    // 4000000000 ms is 4000000 s: 46 days take 3974400 s, leaving 25600 s, which is 7 h 6 min 40
    // s.
    QTest::newRow("many days") << 4000000000u << QStringLiteral("46 07:06:40");
}

void TxUtilitiesTest::ElapsedTime()
{
    QFETCH(unsigned, ms);
    QFETCH(QString, text);
    QCOMPARE(TxToElapsedTimeString(ms), text);
}

void TxUtilitiesTest::ExtractList()
{
    const QString text = QStringLiteral("name=x; Channels = 12, 7 ,300 ; rest");
    const QString digits = QStringLiteral("\\d+");
    const QString comma = QStringLiteral(",");
    // The key matches case-insensitively, blanks around '=' and around each separator are skipped,
    // and the list stops at ';'. With a last argument of 2 instead of 1, the same text gives an
    // empty list.
    QCOMPARE(TxExtractList(text, QStringLiteral("CHANNELS"), digits, comma, 1),
             (QList<QString> {QStringLiteral("12"), QStringLiteral("7"), QStringLiteral("300")}));
    QVERIFY(TxExtractList(text, QStringLiteral("channels"), digits, comma, 2).isEmpty());
    QVERIFY(TxExtractList(text, QStringLiteral("absent"), digits, comma, 1).isEmpty());
    // The list ends before the first item that does not match.
    QCOMPARE(TxExtractList(QStringLiteral("k=1, 2, x, 4"), QStringLiteral("k"), digits, comma, 1),
             (QList<QString> {QStringLiteral("1"), QStringLiteral("2")}));
    // An item pattern that may match nothing cannot loop forever.
    QCOMPARE(TxExtractList(QStringLiteral("k=1"), QStringLiteral("k"), QStringLiteral("\\d*"), QString(), 1),
             (QList<QString> {QStringLiteral("1")}));
}

void TxUtilitiesTest::ExtractException_data()
{
    QTest::addColumn<QByteArray>("what");
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<QString>("text");
    // A code is leading decimal digits followed by a space. Only that one space is removed, so the
    // double space inside the message stays.
    QTest::newRow("coded") << QByteArray("404 Not found  here") << 404u << QStringLiteral("Not found  here");
    QTest::newRow("uncoded") << QByteArray("File format error") << 0u << QStringLiteral("File format error");
    // Text that starts with a blank or a sign, or whose number exceeds 4294967295 (the largest
    // 32-bit unsigned), gets code 0 and is returned whole.
    QTest::newRow("leading blank") << QByteArray(" 12 x") << 0u << QStringLiteral(" 12 x");
    QTest::newRow("too large") << QByteArray("4294967296 big") << 0u << QStringLiteral("4294967296 big");
    QTest::newRow("largest") << QByteArray("4294967295 big") << 4294967295u << QStringLiteral("big");
    QTest::newRow("signed") << QByteArray("+5 x") << 0u << QStringLiteral("+5 x");
    QTest::newRow("utf-8") << QByteArray("7 Größe") << 7u << QString::fromUtf8("Größe");
    QTest::newRow("empty") << QByteArray() << 0u << QString();
}

void TxUtilitiesTest::ExtractException()
{
    QFETCH(QByteArray, what);
    QFETCH(unsigned, code);
    QFETCH(QString, text);
    const std::runtime_error error(what.toStdString());
    // 99 must be overwritten, so the uncoded rows prove that code 0 is written rather than the
    // output being left untouched.
    unsigned gotCode = 99;
    QString gotText;
    TxExtractException(error, &gotCode, &gotText);
    QCOMPARE(gotCode, code);
    QCOMPARE(gotText, text);
    TxExtractException(error, nullptr, nullptr); // outputs are optional
}

void TxUtilitiesTest::CodedExceptions()
{
    QCOMPARE(ThrownText<std::runtime_error>([] { TxFileFormatError(3); }), QStringLiteral("3 File format error"));
    QCOMPARE(ThrownText<std::logic_error>([] { TxLogicError(4); }), QStringLiteral("4 Logic error"));
    QCOMPARE(ThrownText<std::logic_error>([] { TxNotImplemented(5); }), QStringLiteral("5 Not implemented!"));
    // A negative code is kept as its 32-bit unsigned value: -1 becomes 4294967295.
    QCOMPARE(ThrownText<std::runtime_error>([] { TxFileFormatError(-1); }),
             QStringLiteral("4294967295 File format error"));
    // The message is built from the argument name, the value text and the location. The location
    // -2 stays signed in the text, while the code becomes 4294967294.
    QCOMPARE(ThrownText<std::invalid_argument>(
                 [] { TxInvalidArgument(QStringLiteral("aUnit"), QStringLiteral("9"), -2); }),
             QStringLiteral("4294967294 Argument aUnit received an invalid value (9), location: -2"));

    // The texts split again into code and message.
    try {
        TxFileFormatError(12);
    } catch (const std::exception& e) {
        unsigned code = 0;
        QString text;
        TxExtractException(e, &code, &text);
        QCOMPARE(code, 12u);
        QCOMPARE(text, QStringLiteral("File format error"));
    }
}

void TxUtilitiesTest::SystemErrors_data()
{
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<QString>("text");
    // Code 0 makes TxWindowsError return without throwing.
    QTest::newRow("success returns") << 0u << QStringLiteral("<nothing thrown>");
    // The expected text puts the errno value before the system's message for it.
    QTest::newRow("no such file") << unsigned(ENOENT) << QStringLiteral("2 No such file or directory");
    QTest::newRow("connection refused") << unsigned(ECONNREFUSED) << QStringLiteral("111 Connection refused");
    // A code with no system text and a code beyond the int range both give code 0 with "System
    // Failure".
    QTest::newRow("no text") << 100000u << QStringLiteral("0 System Failure");
    QTest::newRow("beyond int") << 4294967295u << QStringLiteral("0 System Failure");
}

void TxUtilitiesTest::SystemErrors()
{
    QFETCH(unsigned, code);
    QFETCH(QString, text);
    QCOMPARE(ThrownText<std::runtime_error>([code] { TxWindowsError(code); }), text);
}

void TxUtilitiesTest::ToInt()
{
    QCOMPARE(TxToInt(0), 0);
    QCOMPARE(TxToInt(2147483647ULL), 2147483647);
    // 2147483648 is one above the largest int, so it throws invalid_argument in the
    // TxInvalidArgument format, with code 7 and location 7.
    QCOMPARE(ThrownText<std::invalid_argument>([] { TxToInt(2147483648ULL); }),
             QStringLiteral("7 Argument aValue received an invalid value (2147483648), location: 7"));
}

void TxUtilitiesTest::AngleRange_data()
{
    constexpr double pi = std::numbers::pi;
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("inRange");
    // When from is greater than to, the arc wraps through 0: from 3π/2 to π/2 holds 0 but not π.
    QTest::newRow("arc across zero") << 0.0 << 3 * pi / 2 << pi / 2 << true;
    QTest::newRow("outside arc across zero") << pi << 3 * pi / 2 << pi / 2 << false;
    // Both ends of the arc are inclusive.
    QTest::newRow("equals from") << 0.25 << 0.25 << 1.0 << true;
    QTest::newRow("equals to") << 1.0 << 0.25 << 1.0 << true;
    QTest::newRow("plain inside") << 0.5 << 0.25 << 1.0 << true;
    QTest::newRow("plain outside") << 1.5 << 0.25 << 1.0 << false;
    // Angles are compared modulo full turns: 0.5 + 4π against a start of 0.25 - 2π reduces to 0.5
    // inside [0.25, 1].
    QTest::newRow("full turns") << 0.5 + 4 * pi << 0.25 - 2 * pi << 1.0 << true;
    // NaN is never in range.
    QTest::newRow("not a number") << std::nan("") << 0.0 << 1.0 << false;
}

void TxUtilitiesTest::AngleRange()
{
    QFETCH(double, angle);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, inRange);
    QCOMPARE(AngleInRange(angle, from, to), inRange);
}

void TxUtilitiesTest::ClearLayoutDeletesEverything()
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    QPointer<QLabel> first = new QLabel(QStringLiteral("a"));
    layout->addWidget(first);
    layout->addItem(new QSpacerItem(10, 10));
    auto* nested = new QHBoxLayout;
    QPointer<QLabel> second = new QLabel(QStringLiteral("b"));
    QPointer<QLabel> third = new QLabel(QStringLiteral("c"));
    nested->addWidget(second);
    nested->addWidget(third);
    QPointer<QHBoxLayout> nestedGuard = nested;
    layout->addLayout(nested);
    // One widget item, one spacer and one nested layout make three items.
    QCOMPARE(layout->count(), 3);

    // A QPointer becomes null only once its object is destroyed, and no events run before the
    // checks. ClearLayout must therefore delete the widgets, including those of the nested layout,
    // and the nested layout itself at once.
    ClearLayout(layout);
    QCOMPARE(layout->count(), 0);
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    QVERIFY(third.isNull());
    QVERIFY(nestedGuard.isNull());
    QCOMPARE(host.layout(), layout); // the layout itself stays
    ClearLayout(layout);             // nothing left to clear
}

void TxUtilitiesTest::DatabaseServers()
{
    {
        // Empty values make both getters fall back to their defaults. The inner block restores
        // both variables before the outer objects set them again.
        ScopedEnv quandel("QUANDEL_DATABASE", QByteArray());
        ScopedEnv tavrix("TAVRIX_DATABASE", QByteArray());
        // The defaults cannot resolve to any host.
        QVERIFY(TxGetQuandelDatabaseServer().endsWith(QStringLiteral(".invalid")));
        QVERIFY(TxGetTavrixDatabaseServer().endsWith(QStringLiteral(".invalid")));
    }
    ScopedEnv quandel("QUANDEL_DATABASE", QByteArray("db1.example.test"));
    // The value is stored as UTF-8 bytes and must come back decoded, with the umlaut intact.
    ScopedEnv tavrix("TAVRIX_DATABASE", QString::fromUtf8("bäse.example.test").toUtf8());
    QCOMPARE(TxGetQuandelDatabaseServer(), QStringLiteral("db1.example.test"));
    QCOMPARE(TxGetTavrixDatabaseServer(), QString::fromUtf8("bäse.example.test"));
}

void TxUtilitiesTest::DefaultSuffix_data()
{
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    // Of the two ';;'-separated filters, only the first names a concrete suffix, and "txo" is
    // returned.
    const QString configuration = QStringLiteral("Kestro\u2122 Configuration Files (*.txo);;All Files (*.*)");
    QTest::newRow("bare name") << configuration << "txo" << "/data/conf1" << "/data/conf1.txo";
    QTest::newRow("own suffix kept") << configuration << "txo" << "/data/conf1.txo" << "/data/conf1.txo";
    // A name with any suffix is kept as typed; only a name without one gets the default.
    QTest::newRow("other suffix kept") << configuration << "txo" << "/data/conf1.bak" << "/data/conf1.bak";
    // Only the file name is searched for a dot, so "data.d" in the folder does not count as a
    // suffix.
    QTest::newRow("dot in the folder only") << configuration << "txo" << "/data.d/conf1" << "/data.d/conf1.txo";
    QTest::newRow("name alone") << configuration << "txo" << "conf1" << "conf1.txo";
    // An empty name stays empty instead of becoming ".txo".
    QTest::newRow("nothing chosen") << configuration << "txo" << "" << "";
    QTest::newRow("json") << "json file (*.json)" << "json" << "/tmp/cmds" << "/tmp/cmds.json";
    // Several patterns in one filter, the wildcard "*.*" or no filter at all give no default
    // suffix, and names then stay as typed.
    QTest::newRow("two patterns") << "Record Files (*.txl *.kjr)" << "" << "/tmp/rec" << "/tmp/rec";
    QTest::newRow("any file") << "All Files (*.*)" << "" << "/tmp/any" << "/tmp/any";
    QTest::newRow("no filter") << "" << "" << "/tmp/any" << "/tmp/any";
}

// Save dialogs give a bare name the suffix of their filter, so that the
// open dialog's filter does not hide the file afterwards.
void TxUtilitiesTest::DefaultSuffix()
{
    QFETCH(QString, filters);
    QFETCH(QString, suffix);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QCOMPARE(TxDefaultSuffix(filters), suffix);
    QCOMPARE(TxWithDefaultSuffix(typed, TxDefaultSuffix(filters)), saved);
}

QTEST_MAIN(TxUtilitiesTest)
#include "TxUtilitiesTest.moc"
