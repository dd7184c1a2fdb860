#include "ui/core/KsPluginManager.h"

#include "ui/core/KsHost.h"

#include "core/TxLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <dlfcn.h>
#include <sys/stat.h>

#include <list>
#include <memory>
#include <stdexcept>

namespace {

using InitFunction = bool (*)(KsHost*);
using ShutdownFunction = void (*)();

// Plugin libraries on this platform.
const char* const LibraryNameFilter = "*.so";

bool SameFile(const QByteArray& aFirst, const QByteArray& aSecond)
{
    struct stat first {};
    struct stat second {};
    if (aFirst.isEmpty() || aSecond.isEmpty() || ::stat(aFirst.constData(), &first) != 0
        || ::stat(aSecond.constData(), &second) != 0) {
        return false;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// An entry point of the library only when the library itself defines it. A
// lookup through a library handle also searches the libraries it depends on,
// which would otherwise run another plugin's InitW16 or Shutdown.
QFunctionPointer ResolveOwn(TxLibrary* aLibrary, const char* aName)
{
    const QFunctionPointer function = aLibrary->resolve(aName);
    if (!function) {
        return nullptr;
    }
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(function), &info) == 0 || !info.dli_fname) {
        return nullptr;
    }
    return SameFile(QByteArray(info.dli_fname), QFile::encodeName(aLibrary->fileName())) ? function : nullptr;
}

} // namespace

KsPluginManager::KsPluginManager(QObject* aHost, const QString& aProgramFolder)
    : mHost(aHost)
    , mProgramFolder(aProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : aProgramFolder)
{
    LoadPlugins();
}

KsPluginManager::~KsPluginManager() = default;

QString KsPluginManager::ProgramFolder() const
{
    return mProgramFolder;
}

std::vector<TxLibrary*> KsPluginManager::GetPluginsValid() const
{
    return mPluginsValid;
}

std::vector<TxLibrary*> KsPluginManager::GetPluginsError() const
{
    return mPluginsError;
}

std::vector<TxLibrary*> KsPluginManager::GetPluginsEnabled() const
{
    std::vector<TxLibrary*> enabled;
    for (TxLibrary* library : mPluginsValid) {
        if (IsPluginEnabled(library)) {
            enabled.push_back(library);
        }
    }
    return enabled;
}

void KsPluginManager::LoadPlugins()
{
    // Only the program folder is listed, and every library is opened by its
    // absolute path there: nothing is looked up through the library search
    // path or the working folder.
    const QDir folder(mProgramFolder);
    QStringList names = folder.entryList(QStringList {QString::fromLatin1(LibraryNameFilter)});
    std::list<QString> worklist;
    for (const QString& name : names) {
        worklist.push_back(folder.absoluteFilePath(name));
    }

    bool productive = true;
    while (productive && !worklist.empty()) {
        productive = false;
        for (auto it = worklist.begin(); it != worklist.end();) {
            auto library = std::make_unique<TxLibrary>(*it);
            if (!library->IsValidPluginLibrary()) {
                if (!library->load()) {
                    library->setParent(mHost);
                    library->SetInfo(library->errorString());
                    mPluginsError.push_back(library.release());
                }
                // A library that loads but lacks the identity is no plugin.
                it = worklist.erase(it);
                continue;
            }
            if (!IsDependencyFilled(library.get())) {
                ++it; // try again in the next pass
                continue;
            }
            library->setParent(mHost);
            TxLibrary* accepted = library.release();
            if (IsPluginEnabled(accepted)) {
                InitializePlugin(accepted);
                productive = true;
            }
            mPluginsValid.push_back(accepted);
            it = worklist.erase(it);
        }
    }

    // Dependencies never met: listed with the reason, never initialised.
    for (const QString& path : worklist) {
        auto* library = new TxLibrary(path, mHost);
        IsDependencyFilled(library);
        mPluginsValid.push_back(library);
    }
}

void KsPluginManager::InitializePlugin(TxLibrary* aLibrary)
{
    if (const auto init = reinterpret_cast<InitFunction>(ResolveOwn(aLibrary, "InitW16"))) {
        init(qobject_cast<KsHost*>(mHost));
    }

    // Translations come from the program folder only.
    auto* translator = new QTranslator(mHost);
    const QString folder = QDir(mProgramFolder).absoluteFilePath(QStringLiteral("translations"));
    if (translator->load(QLocale(), aLibrary->Name(), QStringLiteral("_"), folder, QStringLiteral(".qm"))) {
        QCoreApplication::installTranslator(translator);
    }
}

bool KsPluginManager::IsDependencyFilled(TxLibrary* aLibrary)
{
    std::vector<TxLibrary::Dependency> dependencies;
    try {
        dependencies = aLibrary->Dependencies();
    } catch (const std::runtime_error& error) {
        aLibrary->SetInfo(QString::fromStdString(error.what()));
        return false;
    }

    for (const TxLibrary::Dependency& dependency : dependencies) {
        const QString name = QString::fromUtf8(dependency.mName ? dependency.mName : "");
        TxLibrary* match = nullptr;
        for (TxLibrary* candidate : mPluginsValid) {
            if (candidate->Name() == name && IsPluginEnabled(candidate)) {
                match = candidate;
                break;
            }
        }
        if (!match) {
            aLibrary->SetInfo(tr("Missing dependency: ") + name);
            return false;
        }
        if (match->VersionMajor() != aLibrary->VersionMajor()) {
            aLibrary->SetInfo(tr("Wrong dependency major version: %1 ≠ %2")
                                  .arg(match->VersionMajor())
                                  .arg(aLibrary->VersionMajor()));
            return false;
        }
        if (static_cast<qint64>(match->VersionMinor()) != static_cast<qint64>(dependency.mMinorVersion)) {
            aLibrary->SetInfo(tr("Wrong dependency minor version: %1 ≠ %2")
                                  .arg(match->VersionMinor())
                                  .arg(dependency.mMinorVersion));
            return false;
        }
    }
    return true;
}

bool KsPluginManager::IsPluginEnabled(TxLibrary* aLibrary) const
{
    const QString name = aLibrary->Name();
    if (name == QLatin1String("Tavrix") || name == QLatin1String("Kestro")) {
        return true;
    }
    QSettings settings;
    settings.beginGroup(QLatin1String(sSettingsGroup));
    return settings.value(name, true).toBool();
}

void KsPluginManager::EnablePlugin(TxLibrary* aLibrary, bool aEnable)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(sSettingsGroup));
    settings.setValue(aLibrary->Name(), aEnable);
}

void KsPluginManager::UnloadPlugins()
{
    for (TxLibrary* library : mPluginsValid) {
        if (const auto shutdown = reinterpret_cast<ShutdownFunction>(ResolveOwn(library, "Shutdown"))) {
            shutdown();
        }
    }
    mPluginsValid.clear();
}
