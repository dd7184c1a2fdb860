#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsPluginRelease.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class TxLibrary;

// Finds the plugin libraries of the program folder, checks their identity and
// dependencies, initialises the enabled ones in dependency order through
// their "InitW16" entry point and installs their translators. The manager has
// no Qt parent; the libraries it keeps and their translators are Qt children
// of the host object. No examined library is ever unloaded.
//
// Libraries are opened by absolute path inside the program folder only, and
// translations are taken from the program folder's "translations" folder, so
// nothing lying in the working folder is ever loaded.
//
// One process holds one copy of each library: a second file with the name of
// a plugin already accepted, or a copy of a library the program itself uses
// (same shared-object name, another file), is listed among the valid
// libraries after all others, set aside (TxLibrary::SetAside) and never
// initialised; a copy of a library the program uses is not even loaded. The
// reason goes to the library's info text and, as a warning, to the error log.
class KESTRO_EXPORT KsPluginManager : public QObject
{
    Q_OBJECT

public:
    // Settings group holding one enable flag per library name.
    static constexpr const char* sSettingsGroup = "SETTINGS_PLUGIN_MANAGER";
    // The plugin server's base address ("https://host[:port]", no path),
    // empty by default: without it nothing is requested.
    static constexpr const char* sServerSettingsGroup = "SETTINGS_PLUGIN_SERVER";
    static constexpr const char* sServerAddressKey = "SETTINGS_BASE_ADDRESS";

    // One release as the plugin server lists it.
    using sPluginInfo = KsPluginRelease;

    // Discovers, examines and initialises the plugins of the program folder.
    // aHost is the host window (a KsHost) or, in console mode, the
    // application object, in which case every InitW16 receives null.
    // aProgramFolder overrides the folder listed (empty: the folder of the
    // running executable).
    explicit KsPluginManager(QObject* aHost, const QString& aProgramFolder = QString());
    ~KsPluginManager() override;

    KsPluginManager(const KsPluginManager&) = delete;
    KsPluginManager& operator=(const KsPluginManager&) = delete;

    // Plugin libraries in the order they were accepted, then those whose
    // dependencies were never met.
    std::vector<TxLibrary*> GetPluginsValid() const;
    // Libraries that could not be loaded; their info text is the loader's error.
    std::vector<TxLibrary*> GetPluginsError() const;
    // The valid libraries that are enabled, in valid-list order.
    std::vector<TxLibrary*> GetPluginsEnabled() const;

    // True when every dependency is matched by an enabled valid library of the
    // same major and the required minor version; otherwise the reason goes to
    // the library's info text.
    bool IsDependencyFilled(TxLibrary* aLibrary);
    // "Tavrix" and "Kestro" are always enabled; others follow the settings
    // (missing flag: enabled).
    bool IsPluginEnabled(TxLibrary* aLibrary) const;
    // Takes effect at the next start of the host.
    void EnablePlugin(TxLibrary* aLibrary, bool aEnable);

    // Calls every valid library's optional "Shutdown" in acceptance order and
    // empties the valid list. A second call does nothing.
    void UnloadPlugins();

    QString ProgramFolder() const;

    // Requests to the plugin server (plain GET, no credentials); the caller
    // reads the answer and releases the reply. Without a valid base address,
    // or for a download path that would leave the server, the reply finishes
    // at once with the reason as its error and nothing is sent.
    QNetworkReply* RequestLatestPlugins();
    QNetworkReply* GetAllReleasesForPlugin(int aType);
    QNetworkReply* GetPluginInfo(int aId);
    QNetworkReply* GetCustom(const QString& aPath);

    // The records of a list answer; anything that is not a JSON array gives
    // none, a non-object element a record of defaults.
    static std::vector<sPluginInfo> ParseAnswer(const QByteArray& aAnswer);

    // The configured base address, or the reason there is none usable.
    static std::optional<QUrl> ServerAddress(QString* aError = nullptr);
    QNetworkAccessManager* NetworkAccessManager() const;

private:
    QNetworkReply* Get(const QString& aPath);

    void LoadPlugins();
    void InitializePlugin(TxLibrary* aLibrary);
    // The first valid library of that name.
    TxLibrary* FindValid(const QString& aName) const;

    QObject* mHost;
    QNetworkAccessManager* mNetwork = nullptr;
    QString mProgramFolder;
    std::vector<TxLibrary*> mPluginsValid;
    std::vector<TxLibrary*> mPluginsError;
};
