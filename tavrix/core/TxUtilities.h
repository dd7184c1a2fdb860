#pragma once

#include "core/TavrixGlobal.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

class QLayout;

// Free helpers shared by the host, the plugin library and sensor plugins.
// None of them keeps state; all but ClearLayout may run in any thread.

// Command-line options: an argv entry matches when it equals the option exactly.
TAVRIX_EXPORT bool TxCmdOptionExists(char** aBegin, char** aEnd, const std::string& aOption);
// The entry after the first one equal to the option; null when the option is
// absent or is the last entry.
TAVRIX_EXPORT char* TxGetCmdOption(char** aBegin, char** aEnd, const std::string& aOption);

// CRC-16/MODBUS (initial value 0xFFFF, reflected polynomial 0xA001, no final
// xor), bit by bit. An empty input gives 0xFFFF.
TAVRIX_EXPORT uint16_t TxComputeCRC16(const uint8_t* aData, size_t aLength);

// Persistence time: microseconds since 2000-01-01 05:00:00 UTC.
inline constexpr int64_t TxPersistenceEpochMs = 946702800000LL;
// Stamps up to this value are read as milliseconds since the same epoch.
inline constexpr uint64_t TxPersistenceMillisecondsLimit = 100000000000000ULL;

TAVRIX_EXPORT uint64_t TxToPersistence(const QDateTime& aDateTime);
TAVRIX_EXPORT QDateTime TxFromPersistence(uint64_t aStamp);
// A file time (100 ns units since 1601-01-01 00:00:00 UTC) as local date-time.
TAVRIX_EXPORT QDateTime TxFromFiletime(uint64_t aFileTime);

// Week number, weeks starting on Sunday, the week holding 1 January being week 1.
TAVRIX_EXPORT int TxToWeekOfYear(const QDateTime& aDateTime);
// "<days> hh:mm:ss".
TAVRIX_EXPORT QString TxToElapsedTimeString(unsigned aMilliseconds);

// The items that follow "<key> =" in a text, separated by the separator, each
// matching the item pattern. The list ends at the first item that does not
// match; an empty list when the key is absent or the pattern's capture count
// (item pattern wrapped in one group) differs from the expected group count.
TAVRIX_EXPORT QList<QString> TxExtractList(const QString& aText, const QString& aKey,
                                           const QString& aItemPattern, const QString& aSeparator,
                                           size_t aExpectedGroupCount);

// Splits an exception text "<decimal code> <message>" into code and message;
// a text without such a prefix gives code 0 and the whole text.
TAVRIX_EXPORT void TxExtractException(const std::exception& aException, unsigned* aCode, QString* aText);

// Throw coded exceptions ("<code> <text>").
[[noreturn]] TAVRIX_EXPORT void TxFileFormatError(int aCode);
[[noreturn]] TAVRIX_EXPORT void TxLogicError(int aCode);
[[noreturn]] TAVRIX_EXPORT void TxNotImplemented(int aCode);
[[noreturn]] TAVRIX_EXPORT void TxInvalidArgument(const QString& aArgumentName, const QString& aValue, int aLocation);
// A system error number (errno): returns for 0, otherwise throws
// std::runtime_error "<code> <the system's text for it>", or "0 System
// Failure" when the system has no text for that number.
TAVRIX_EXPORT void TxWindowsError(unsigned aCode);

// File dialogs' default suffix. The suffix of the first name filter of a
// filter list ("Name (*.ext);;..."), without its dot, when that filter names
// exactly one pattern "*.ext" with a plain suffix; empty otherwise.
TAVRIX_EXPORT QString TxDefaultSuffix(const QString& aNameFilters);
// The path with "." + the suffix appended when its file name has no suffix
// (no dot), as QFileDialog::setDefaultSuffix does; unchanged otherwise and
// for an empty suffix or path.
TAVRIX_EXPORT QString TxWithDefaultSuffix(const QString& aPath, const QString& aSuffix);

// Checked narrowing; a value above INT_MAX throws std::invalid_argument.
TAVRIX_EXPORT int TxToInt(uint64_t aValue);

// True when the angle lies on the arc running counter-clockwise from aFrom to
// aTo, both ends included (radians).
TAVRIX_EXPORT bool AngleInRange(double aAngle, double aFrom, double aTo);

// Removes and deletes every item of the layout, its widgets and nested
// layouts, recursively; the layout itself stays. GUI thread only.
TAVRIX_EXPORT void ClearLayout(QLayout* aLayout);

// Host names of the two database servers; "QUANDEL_DATABASE" and
// "TAVRIX_DATABASE" override them.
TAVRIX_EXPORT QString TxGetQuandelDatabaseServer();
TAVRIX_EXPORT QString TxGetTavrixDatabaseServer();
