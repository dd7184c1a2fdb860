/*
 * Turns the plugin server's JSON list into release records and gathers the checks made on server
 * data: version ordering, keeping a download path on the server's own origin, plain library file
 * names and SHA-256 text. Every function is static and keeps no state.
 */
#include "ui/core/KsPluginRelease.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

std::vector<KsPluginRelease> KsPluginRelease::Parse(const QByteArray& aAnswer)
{
    // An absent key gives -1, and a value that is present but not a whole number gives 0, so only
    // -1 means missing.
    const auto integer = [](const QJsonObject& aObject, const char* aKey) {
        const QJsonValue value = aObject.value(QLatin1String(aKey));
        return value.isUndefined() ? -1 : value.toInt(0);
    };
    const auto text = [](const QJsonObject& aObject, const char* aKey) {
        const QJsonValue value = aObject.value(QLatin1String(aKey));
        return value.isString() ? value.toString() : QString();
    };
    std::vector<KsPluginRelease> records;
    const QJsonDocument document = QJsonDocument::fromJson(aAnswer);
    // array() of an invalid or non-array document is empty, so such input gives no records.
    const QJsonArray array = document.array();
    records.reserve(static_cast<size_t>(array.size()));
    // A non-object element becomes an empty object, giving a record of defaults.
    for (const QJsonValue element : array) {
        const QJsonObject object = element.toObject();
        KsPluginRelease record;
        record.mId = integer(object, "plugins_id");
        record.mTypeId = integer(object, "plugin_type_id");
        record.mReleaseType = integer(object, "plugins_release_type");
        record.mVersion = text(object, "plugins_version");
        record.mDate = text(object, "plugins_date");
        record.mTypeDescription = text(object, "plugin_type_description");
        record.mTypeName = text(object, "plugin_type_name");
        record.mDownloadPath = text(object, "path_x64_win");
        record.mSha256 = text(object, "plugins_sha256");
        records.push_back(record);
    }
    return records;
}

bool KsPluginRelease::CompareVersion(const QString& aInstalled, const QString& aAvailable)
{
    // An empty installed text means nothing is installed, so the release is always offered.
    if (aInstalled.isEmpty()) {
        return true;
    }
    const QStringList installed = aInstalled.split(QLatin1Char('.'));
    const QStringList available = aAvailable.split(QLatin1Char('.'));
    // Missing parts count as 0, so 1.2 against 1.2.0 offers nothing. Text parts convert to 0 as
    // well.
    const qsizetype parts = std::max(installed.size(), available.size());
    for (qsizetype i = 0; i < parts; ++i) {
        const qlonglong have = i < installed.size() ? installed[i].toLongLong() : 0;
        const qlonglong offered = i < available.size() ? available[i].toLongLong() : 0;
        if (have != offered) {
            // The first differing part decides the result: 1.9 against 1.10 is offered, because 10
            // is greater than 9.
            return offered > have;
        }
    }
    // Equal versions are not offered.
    return false;
}

std::optional<QUrl> KsPluginRelease::ResolveServerPath(const QUrl& aBase, const QString& aPath)
{
    // Text checks before parsing: the path must start with one slash, not two (a host reference),
    // and must contain no backslash.
    if (!aPath.startsWith(QLatin1Char('/')) || aPath.startsWith(QLatin1String("//"))
        || aPath.contains(QLatin1Char('\\'))) {
        return std::nullopt;
    }
    const QUrl relative(aPath, QUrl::StrictMode);
    // After parsing, the path must still be relative and name no host.
    if (!relative.isValid() || !relative.isRelative() || !relative.host().isEmpty()) {
        return std::nullopt;
    }
    const QUrl url = aBase.resolved(relative);
    // Resolving keeps the base's origin and replaces only its path. Any change of scheme, host or
    // port, or any user info, is refused.
    if (url.scheme() != aBase.scheme() || url.host() != aBase.host() || url.port() != aBase.port()
        || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

bool KsPluginRelease::IsPlainLibraryName(const QString& aName)
{
    // The length check rejects a bare ".so".
    if (aName.size() <= 3 || !aName.endsWith(QLatin1String(".so"))) {
        return false;
    }
    return std::none_of(aName.begin(), aName.end(), [](QChar aChar) {
        // With no separator, the name stays a single file name in whatever folder it is joined to.
        return aChar == QLatin1Char('/') || aChar == QLatin1Char('\\') || aChar.category() == QChar::Other_Control;
    });
}

bool KsPluginRelease::IsSha256Text(const QString& aText)
{
    // Exactly 64 characters, with hex digits in either case.
    return aText.size() == 64 && std::all_of(aText.begin(), aText.end(), [](QChar aChar) {
               return (aChar >= QLatin1Char('0') && aChar <= QLatin1Char('9'))
                   || (aChar >= QLatin1Char('a') && aChar <= QLatin1Char('f'))
                   || (aChar >= QLatin1Char('A') && aChar <= QLatin1Char('F'));
           });
}
