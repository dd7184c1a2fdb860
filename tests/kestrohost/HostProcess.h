#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the test build of the host program (beside the fixture plugins) in a
// private home: its settings, data and desktop folders lie in a temporary
// folder, and the locale comes from LANG only.
struct HostProcess
{
    QTemporaryDir mHome;
    QString mLanguage = QStringLiteral("en_US.UTF-8");
    QProcessEnvironment mExtra;
    QStringList mRemoved; // variables taken out after the above are set
    QString mProgram = QStringLiteral(KH_HOST_RUNNER); // the host program to start

    QString ConfigFolder() const { return mHome.filePath(QStringLiteral("config")); }
    QString DataFolder() const { return mHome.filePath(QStringLiteral("data")); }
    QString SettingsFile() const { return ConfigFolder() + QStringLiteral("/Tavrix/KestroHost.conf"); }

    struct Result
    {
        bool mFinished = false;
        QProcess::ExitStatus mStatus = QProcess::NormalExit;
        int mExitCode = -1;
        QString mOut;
        QString mErr;
    };

    Result Run(const QStringList& aArguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "XDG_DESKTOP_DIR"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), mHome.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigFolder());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), DataFolder());
        environment.insert(QStringLiteral("LANG"), mLanguage);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A private runtime folder (mode 0700, as the temporary folder).
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), mHome.path());
        for (const QString& key : mExtra.keys()) {
            environment.insert(key, mExtra.value(key));
        }
        for (const QString& key : mRemoved) {
            environment.remove(key);
        }

        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(mHome.path());
        process.start(mProgram, aArguments);
        Result result;
        result.mFinished = process.waitForFinished(120000);
        if (!result.mFinished) {
            process.kill();
            process.waitForFinished();
        }
        result.mStatus = process.exitStatus();
        result.mExitCode = process.exitCode();
        result.mOut = QString::fromUtf8(process.readAllStandardOutput());
        result.mErr = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
};
