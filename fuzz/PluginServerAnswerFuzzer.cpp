// Fuzzes what the plugin server answers: the bytes are parsed as a list
// answer, and each record goes through what the installer does with it
// before anything is requested or written: the version comparison against a
// fixed installed version, the download path against the server's address,
// and the file name of that path's "file_name" item.
#include "ui/core/KsPluginRelease.h"

#include <QByteArray>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const QUrl sBase(QStringLiteral("https://127.0.0.1:8443"));
    const auto records =
        KsPluginRelease::Parse(QByteArray(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize)));
    for (const KsPluginRelease& record : records) {
        KsPluginRelease::CompareVersion(QStringLiteral("1.2.0.1"), record.mVersion);
        KsPluginRelease::IsSha256Text(record.mSha256);
        const auto url = KsPluginRelease::ResolveServerPath(sBase, record.mDownloadPath);
        if (!url) {
            continue;
        }
        // A path accepted for the server never leaves it.
        if (url->scheme() != sBase.scheme() || url->host() != sBase.host() || url->port() != sBase.port()) {
            __builtin_trap();
        }
        const QString name = QUrlQuery(*url).queryItemValue(QStringLiteral("file_name"), QUrl::FullyDecoded);
        if (KsPluginRelease::IsPlainLibraryName(name) && (name.contains(QLatin1Char('/')) || name == QLatin1String(".."))) {
            __builtin_trap();
        }
    }
    return 0;
}
