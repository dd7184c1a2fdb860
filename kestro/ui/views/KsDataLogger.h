#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsResultSubscription.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

class KsSensorBase;

// Writes every echo of the sensor's frames as one fixed-width text line into
// a new file of the logging folder, from construction to destruction:
//   timestamp (9) channel (8) amplitude, distance, x, y, z (10 each, 2
//   decimals) flag (2) and a line feed padded to 2,
// fields right-aligned without separator, numbers with a decimal point and
// no group separator whatever the operator's language, so a log reads back
// the same everywhere. The channel is "h" or, for sensors with several
// vertical channels, "h,v" (1-based). A field longer than its width shifts
// the rest of the line.
//
// Each frame reaches the file with one write. The first write that fails (a
// full disk, a file size limit, a removed device) is reported once in the
// error log; nothing more is written, and Failed() and Failure() tell the
// controller to stop logging and what to show. GUI thread only.
class KESTRO_EXPORT KsDataLogger : public QObject
{
    Q_OBJECT

public:
    // Creates the folder and the file and subscribes to the echoes. Throws
    // std::runtime_error "0 Failed to create logging destination folder."
    // or "<file error number> <error text>: <file name>".
    explicit KsDataLogger(KsSensorBase* aSensor);
    ~KsDataLogger() override;

    KsDataLogger(const KsDataLogger&) = delete;
    KsDataLogger& operator=(const KsDataLogger&) = delete;

    // Milliseconds since the file was opened.
    uint32_t ElapsedTime() const;
    QString FileName() const { return mFile.fileName(); }
    // A write failed; the logger writes nothing more.
    bool Failed() const { return mFailed; }
    // What the error log was told of the failure: "Data logging stopped,
    // cannot write <file>: <reason>"; empty before.
    const QString& Failure() const { return mFailure; }

    // Appends one line to aLine (no conversion of units).
    static void AppendLine(std::string& aLine, uint32_t aTimestamp, unsigned aH, unsigned aV, bool aTwoDimensional,
                           float aAmplitude, float aDistance, float aX, float aY, float aZ, uint32_t aFlags);
    // The sensor name as it appears in file names: "/", ":" and "\" become "_".
    static QString FileNamePart(const QString& aSensorName);

private:
    void EchoesNewData();

    QFile mFile;
    KsSensorBase* mSensor = nullptr;
    bool mTwoDimensional = false;
    KsResultSubscription mSubscription;
    QDateTime mStart;
    bool mWriting = false;
    bool mFailed = false;
    QString mFailure;
    std::string mFrame;
};
