#include "core/TxLibrary.h"

#include <QFile>

#include <dlfcn.h>
#include <sys/stat.h>

#include <stdexcept>

namespace {

using VersionFunction = unsigned (*)();
using TextFunction = const char* (*)();
using DependenciesFunction = void (*)(TxLibrary::Dependency*, int32_t*);

// Comparing device and inode rather than path text makes two spellings of one file, such as a
// relative path or a symbolic link, count as the same. An empty path, or one that stat cannot
// read, is never the same file.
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

} // namespace

const std::map<TxLibrary::eTxLibraryFunctions, const char*> TxLibrary::mFunctionsNames = {
    {eVersionMajor, "TxGetVersionMajor"},
    {eVersionMinor, "TxGetVersionMinor"},
    {eVersionPatch, "TxGetVersionPatch"},
    {eVersionBuildNumber, "TxGetVersionBuildNumber"},
    {eVersionFull, "TxGetVersionFull"},
    {eName, "TxGetName"},
    {eDependencies, "TxGetDependencies"},
};

TxLibrary::TxLibrary(const QString& aFileName, QObject* aParent)
    : QLibrary(aFileName, aParent)
{
}

TxLibrary::~TxLibrary() = default;

QFunctionPointer TxLibrary::ResolveEntryPoint(eTxLibraryFunctions aFunction)
{
    // at cannot throw here because every enumerator has an entry in the map. resolve loads the
    // library on first use.
    const QFunctionPointer function = resolve(mFunctionsNames.at(aFunction));
    if (!function) {
        return nullptr;
    }
    // A symbol looked up in a library handle is also searched in the libraries
    // it depends on; only an entry point defined by this file counts.
    Dl_info info {};
    // dladdr names the file that holds the address. Without a file name the symbol's origin is
    // unknown, so it is refused.
    if (::dladdr(reinterpret_cast<void*>(function), &info) == 0 || !info.dli_fname) {
        return nullptr;
    }
    return SameFile(QByteArray(info.dli_fname), QFile::encodeName(fileName())) ? function : nullptr;
}

bool TxLibrary::IsValidPluginLibrary()
{
    if (mSetAside) {
        return false; // its own reason stays the info text
    }
    for (const auto& [key, name] : mFunctionsNames) {
        Q_UNUSED(name);
        if (!ResolveEntryPoint(key)) {
            mInfo = tr("Invalid plugin library");
            return false;
        }
    }
    return true;
}

QString TxLibrary::Text(eTxLibraryFunctions aFunction)
{
    if (mSetAside && aFunction == eName) {
        return mSetAsideName;
    }
    const auto function = reinterpret_cast<TextFunction>(ResolveEntryPoint(aFunction));
    if (!function) {
        return QStringLiteral("??");
    }
    const char* text = function();
    return QString::fromUtf8(text ? text : "");
}

unsigned TxLibrary::VersionNumber(eTxLibraryFunctions aFunction)
{
    const auto function = reinterpret_cast<VersionFunction>(ResolveEntryPoint(aFunction));
    return function ? function() : 0u;
}

QString TxLibrary::Name()
{
    return Text(eName);
}

QString TxLibrary::FullVersion()
{
    return Text(eVersionFull);
}

unsigned TxLibrary::VersionMajor()
{
    return VersionNumber(eVersionMajor);
}

unsigned TxLibrary::VersionMinor()
{
    return VersionNumber(eVersionMinor);
}

unsigned TxLibrary::VersionPatch()
{
    return VersionNumber(eVersionPatch);
}

unsigned TxLibrary::VersionBuildNumber()
{
    return VersionNumber(eVersionBuildNumber);
}

std::vector<TxLibrary::Dependency> TxLibrary::Dependencies()
{
    if (mSetAside) {
        return {};
    }
    const auto function = reinterpret_cast<DependenciesFunction>(ResolveEntryPoint(eDependencies));
    if (!function) {
        throw std::runtime_error(tr("Invalid plugin library").toStdString());
    }
    std::vector<Dependency> dependencies(DependencyCapacity, Dependency {nullptr, 0, 0});
    // The count goes in as the capacity. WriteDependencies writes the list's length back only when
    // the list is shorter than that.
    int32_t count = DependencyCapacity;
    function(dependencies.data(), &count);
    // An unchanged count of 50 is how a list of 50 or more entries is reported, so at most 49
    // entries are ever returned.
    if (count == DependencyCapacity) {
        throw std::runtime_error(tr("Too much dependencies").toStdString());
    }
    // Any other count outside 0..49 is refused before it is used to resize the vector.
    if (count < 0 || count > DependencyCapacity) {
        throw std::runtime_error(tr("Invalid plugin library").toStdString());
    }
    dependencies.resize(static_cast<size_t>(count));
    return dependencies;
}

QString TxLibrary::GetInfo() const
{
    return mInfo;
}

void TxLibrary::SetInfo(const QString& aInfo)
{
    mInfo = aInfo;
}

void TxLibrary::SetAside(const QString& aName, const QString& aReason)
{
    mSetAside = true;
    mSetAsideName = aName;
    mInfo = aReason;
}

bool TxLibrary::IsSetAside() const
{
    return mSetAside;
}

bool TxLibrary::load()
{
    return !mSetAside && QLibrary::load();
}

QFunctionPointer TxLibrary::resolve(const char* aSymbol)
{
    return mSetAside ? nullptr : QLibrary::resolve(aSymbol);
}
