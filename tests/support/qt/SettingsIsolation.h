#pragma once

#include <QTemporaryDir>

namespace KestroTest {

// Points QSettings (native and ini formats, every scope) and the standard
// paths at a private temporary folder for the lifetime of the object, so
// tests never read or write the user's real settings.
class SettingsIsolation
{
public:
    SettingsIsolation();
    ~SettingsIsolation();
    SettingsIsolation(const SettingsIsolation&) = delete;
    SettingsIsolation& operator=(const SettingsIsolation&) = delete;

    QString Path() const { return mDir.path(); }

private:
    QTemporaryDir mDir;
};

} // namespace KestroTest
