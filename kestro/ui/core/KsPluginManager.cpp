#include "ui/core/KsPluginManager.h"

#include "ui/core/KsHost.h"
#include "ui/core/KsRefusedReply.h"

#include "core/TxLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QTranslator>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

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

// The name under which the dynamic loader knows a shared object (its
// DT_SONAME), read from the file without loading it; empty when the file is
// no shared object of this platform or carries no such name.
QByteArray SharedObjectName(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() < qint64(sizeof(ElfW(Ehdr)))) {
        return {};
    }
    const auto size = static_cast<uint64_t>(file.size());
    const uchar* data = file.map(0, file.size());
    if (!data) {
        return {};
    }
    const auto inside = [size](uint64_t aOffset, uint64_t aLength) {
        return aOffset <= size && aLength <= size - aOffset;
    };

    ElfW(Ehdr) header;
    std::memcpy(&header, data, sizeof(header));
    const int nativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    const int nativeData = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != nativeClass
        || header.e_ident[EI_DATA] != nativeData
        || header.e_phentsize != sizeof(ElfW(Phdr))
        || !inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(ElfW(Phdr)))) {
        return {};
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    std::memcpy(segments.data(), data + header.e_phoff, segments.size() * sizeof(ElfW(Phdr)));

    // File offset of an address of a loaded segment.
    const auto fileOffset = [&segments](uint64_t aAddress, uint64_t* aOffset) {
        for (const ElfW(Phdr)& segment : segments) {
            if (segment.p_type == PT_LOAD && aAddress >= segment.p_vaddr
                && aAddress - segment.p_vaddr < segment.p_filesz) {
                *aOffset = segment.p_offset + (aAddress - segment.p_vaddr);
                return true;
            }
        }
        return false;
    };

    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type != PT_DYNAMIC || !inside(segment.p_offset, segment.p_filesz)) {
            continue;
        }
        uint64_t nameOffset = 0;
        uint64_t tableAddress = 0;
        uint64_t tableSize = 0;
        bool hasName = false;
        for (uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= segment.p_filesz; at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) entry;
            std::memcpy(&entry, data + segment.p_offset + at, sizeof(entry));
            if (entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag == DT_SONAME) {
                nameOffset = entry.d_un.d_val;
                hasName = true;
            } else if (entry.d_tag == DT_STRTAB) {
                tableAddress = entry.d_un.d_ptr;
            } else if (entry.d_tag == DT_STRSZ) {
                tableSize = entry.d_un.d_val;
            }
        }
        uint64_t table = 0;
        if (!hasName || nameOffset >= tableSize || !fileOffset(tableAddress, &table) || !inside(table, tableSize)) {
            return {};
        }
        const char* begin = reinterpret_cast<const char*>(data + table + nameOffset);
        const auto length = static_cast<qsizetype>(::strnlen(begin, tableSize - nameOffset));
        return QByteArray(begin, length);
    }
    return {};
}

// Files the plugin managers of this process have loaded themselves, as the
// dynamic loader names them. They were loaded without adding their symbols
// to the program's global scope, so another copy of one of them binds to its
// own objects when it is loaded.
std::set<QByteArray>& LoadedByPluginManager()
{
    static std::set<QByteArray> files;
    return files;
}

bool IsLoaded(const QString& aPath)
{
    void* handle = ::dlopen(QFile::encodeName(aPath).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

void RememberLoaded(TxLibrary* aLibrary)
{
    Dl_info info {};
    const QFunctionPointer function = aLibrary->resolve(TxLibrary::mFunctionsNames.at(TxLibrary::eName));
    if (function && ::dladdr(reinterpret_cast<void*>(function), &info) != 0 && info.dli_fname) {
        LoadedByPluginManager().insert(QByteArray(info.dli_fname));
    }
}

// A library that is already in the process under the same shared-object
// name as aPath but from another file, and whose symbols the program uses:
// the path it was loaded from and its plugin name (empty for an ordinary
// library). Loading aPath as well would bind the new copy's references to
// the objects of the first one, whose static objects would then be
// constructed and destroyed twice.
struct LoadedCopy
{
    QString mPath;
    QString mName;
};

std::optional<LoadedCopy> FindLoadedCopy(const QString& aPath)
{
    const QByteArray soname = SharedObjectName(aPath);
    if (soname.isEmpty() || soname.contains('/')) {
        return std::nullopt;
    }
    void* handle = ::dlopen(soname.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        return std::nullopt;
    }
    std::optional<LoadedCopy> copy;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0] != '\0') {
        const QByteArray loaded(map->l_name);
        if (!SameFile(loaded, QFile::encodeName(aPath)) && LoadedByPluginManager().count(loaded) == 0) {
            copy = LoadedCopy {QFile::decodeName(loaded), QString()};
            using NameFunction = const char* (*)();
            void* symbol = ::dlsym(handle, TxLibrary::mFunctionsNames.at(TxLibrary::eName));
            Dl_info info {};
            if (symbol && ::dladdr(symbol, &info) != 0 && info.dli_fname && QByteArray(info.dli_fname) == loaded) {
                const char* name = reinterpret_cast<NameFunction>(symbol)();
                copy->mName = QString::fromUtf8(name ? name : "");
            }
        }
    }
    ::dlclose(handle);
    return copy;
}

} // namespace

KsPluginManager::KsPluginManager(QObject* aHost, const QString& aProgramFolder)
    : mHost(aHost)
    , mNetwork(new QNetworkAccessManager(aHost))
    , mProgramFolder(aProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : aProgramFolder)
{
    LoadPlugins();
}

KsPluginManager::~KsPluginManager() = default;

QString KsPluginManager::ProgramFolder() const
{
    return mProgramFolder;
}

QNetworkAccessManager* KsPluginManager::NetworkAccessManager() const
{
    return mNetwork;
}

std::optional<QUrl> KsPluginManager::ServerAddress(QString* aError)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(sServerSettingsGroup));
    const QString text = settings.value(QLatin1String(sServerAddressKey)).toString().trimmed();
    if (text.isEmpty()) {
        if (aError) {
            // Nothing in the program sets it: the operator is told where.
            *aError = tr("No plugin server address is set: write the key %1 in the group [%2] of %3, "
                         "for example %1=https://plugins.example.com:8443 (https, a host and an optional port, "
                         "no path)")
                          .arg(QLatin1String(sServerAddressKey), QLatin1String(sServerSettingsGroup),
                               QDir::toNativeSeparators(settings.fileName()));
        }
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        if (aError) {
            *aError = tr("Invalid plugin server address");
        }
        return std::nullopt;
    }
    return url;
}

QNetworkReply* KsPluginManager::Get(const QString& aPath)
{
    QString reason;
    const std::optional<QUrl> base = ServerAddress(&reason);
    if (!base) {
        return new KsRefusedReply(QUrl(), reason, mNetwork);
    }
    const std::optional<QUrl> url = KsPluginRelease::ResolveServerPath(*base, aPath);
    if (!url) {
        return new KsRefusedReply(*base, tr("Invalid data received"), mNetwork);
    }
    QNetworkRequest request(*url);
    // A redirect may not take the request to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return mNetwork->get(request);
}

QNetworkReply* KsPluginManager::RequestLatestPlugins()
{
    return Get(QStringLiteral("/kestroconfigurator/plugins"));
}

QNetworkReply* KsPluginManager::GetAllReleasesForPlugin(int aType)
{
    return Get(QStringLiteral("/kestroconfigurator/plugins?plugin_type=%1").arg(aType));
}

QNetworkReply* KsPluginManager::GetPluginInfo(int aId)
{
    return Get(QStringLiteral("/kestroconfigurator/plugins?id=%1").arg(aId));
}

QNetworkReply* KsPluginManager::GetCustom(const QString& aPath)
{
    return Get(aPath);
}

std::vector<KsPluginManager::sPluginInfo> KsPluginManager::ParseAnswer(const QByteArray& aAnswer)
{
    return KsPluginRelease::Parse(aAnswer);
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

    // Second copies of a library in use: never initialised, listed last.
    std::vector<TxLibrary*> setAside;
    const auto putAside = [this, &setAside](std::unique_ptr<TxLibrary> aLibrary, const QString& aName,
                                            const QString& aLoadedFrom) {
        const QString reason = tr("%1: a library named %2 is already loaded from %3")
                                   .arg(QDir::toNativeSeparators(aLibrary->fileName()), aName,
                                        QDir::toNativeSeparators(QDir::cleanPath(aLoadedFrom)));
        qWarning().noquote() << reason;
        aLibrary->SetAside(aName, reason);
        aLibrary->setParent(mHost);
        setAside.push_back(aLibrary.release());
    };

    bool productive = true;
    while (productive && !worklist.empty()) {
        productive = false;
        for (auto it = worklist.begin(); it != worklist.end();) {
            auto library = std::make_unique<TxLibrary>(*it);
            if (const std::optional<LoadedCopy> copy = FindLoadedCopy(*it)) {
                // Not even examined: loading it would already do the harm.
                // A copy of an ordinary library is no plugin either.
                if (!copy->mName.isEmpty()) {
                    putAside(std::move(library), copy->mName, copy->mPath);
                }
                it = worklist.erase(it);
                continue;
            }
            const bool loadedBefore = IsLoaded(*it);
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
            if (!loadedBefore) {
                RememberLoaded(library.get());
            }
            if (TxLibrary* first = FindValid(library->Name())) {
                putAside(std::move(library), first->Name(), first->fileName());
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
    mPluginsValid.insert(mPluginsValid.end(), setAside.begin(), setAside.end());
}

TxLibrary* KsPluginManager::FindValid(const QString& aName) const
{
    for (TxLibrary* library : mPluginsValid) {
        if (library->Name() == aName) {
            return library;
        }
    }
    return nullptr;
}

void KsPluginManager::InitializePlugin(TxLibrary* aLibrary)
{
    // Translations come from the program folder only. The translator is in
    // place before "InitW16", so the menus, actions and labels the library
    // makes there are already in the operator's language.
    auto* translator = new QTranslator(mHost);
    const QString folder = QDir(mProgramFolder).absoluteFilePath(QStringLiteral("translations"));
    if (translator->load(QLocale(), aLibrary->Name(), QStringLiteral("_"), folder, QStringLiteral(".qm"))) {
        QCoreApplication::installTranslator(translator);
    }

    if (const auto init = reinterpret_cast<InitFunction>(ResolveOwn(aLibrary, "InitW16"))) {
        init(qobject_cast<KsHost*>(mHost));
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
