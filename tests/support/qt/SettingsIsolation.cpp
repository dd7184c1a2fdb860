/*
 * Points QSettings for both formats and both scopes at a private temporary folder, turns on the
 * standard paths' test mode and sets fixed organization and application names so QSettings() has a
 * file. Settings are cleared at construction and destruction.
 */
#include "SettingsIsolation.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace KestroTest {

SettingsIsolation::SettingsIsolation()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrix"));
    QCoreApplication::setApplicationName(QStringLiteral("KestroHost"));
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, mDir.path());
        QSettings::setPath(format, QSettings::SystemScope, mDir.path() + QStringLiteral("/system"));
    }
    QSettings().clear();
}

SettingsIsolation::~SettingsIsolation()
{
    QSettings().clear();
}

} // namespace KestroTest
