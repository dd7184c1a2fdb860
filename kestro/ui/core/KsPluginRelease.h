#pragma once

#include "ui/core/KestroGlobal.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// One release as the plugin server lists it, and the checks made on what the
// server says before anything is requested, written or loaded. Qt Core only,
// so that the answer handling can be fuzzed on its own.
struct KESTRO_EXPORT KsPluginRelease
{
    int mId = -1;              // "plugins_id"
    int mTypeId = -1;          // "plugin_type_id"
    int mReleaseType = -1;     // "plugins_release_type"
    QString mVersion;          // "plugins_version"
    QString mDate;             // "plugins_date"
    QString mTypeDescription;  // "plugin_type_description"
    QString mTypeName;         // "plugin_type_name", the library's Name()
    QString mDownloadPath;     // "path_x64_win", a path on the server
    QString mSha256;           // "plugins_sha256", the release file's hash

    // The records of a list answer; anything that is not a JSON array gives
    // none, a non-object element a record of defaults. A key that is absent
    // gives -1 or an empty text; a number that is not whole gives 0, a value
    // that is not a text an empty text.
    static std::vector<KsPluginRelease> Parse(const QByteArray& aAnswer);

    // True when aAvailable is to be offered over aInstalled (nothing
    // installed: always). Dot-separated numbers; a part that is not a
    // number, or that only one text has, counts as 0.
    static bool CompareVersion(const QString& aInstalled, const QString& aAvailable);

    // aPath resolved against aBase when it is a path on that server (one
    // leading "/", no scheme, host or "//"); nothing otherwise.
    static std::optional<QUrl> ResolveServerPath(const QUrl& aBase, const QString& aPath);

    // A plain library file name: a base name ending in ".so", without
    // separators or control characters.
    static bool IsPlainLibraryName(const QString& aName);

    // 64 hexadecimal digits.
    static bool IsSha256Text(const QString& aText);
};
