#pragma once

#include "core/TavrixGlobal.h"

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// One plugin library file and its identity. A plugin library exports seven C
// entry points (name, four version numbers, full version text, dependencies);
// a library lacking any of them is not a plugin. Every accessor resolves its
// entry point anew (loading the library on first use); nothing is cached and
// the library is never unloaded by this class.
//
// A library can be set aside (SetAside): a second copy of a library that is
// already in use, which must never be loaded or called into. It then keeps
// the name it was set aside under and answers as if none of its entry points
// existed.
class TAVRIX_EXPORT TxLibrary : public QLibrary
{
    Q_OBJECT

public:
    // A library this one needs: its name (as its TxGetName answers) and the
    // minor version required. C layout, 16 bytes on 64-bit platforms.
    struct Dependency
    {
        const char* mName;
        int32_t mMinorVersion;
        int32_t mReserved; // not read; zero in the buffer handed to the library
    };

    enum eTxLibraryFunctions
    {
        eVersionMajor = 0,
        eVersionMinor = 1,
        eVersionPatch = 2,
        eVersionBuildNumber = 3,
        eVersionFull = 4,
        eName = 5,
        eDependencies = 6
    };

    // Capacity of the dependency buffer; a library may declare at most one less.
    static constexpr int DependencyCapacity = 50;

    // Entry-point name of each identity function, walked in key order.
    static const std::map<eTxLibraryFunctions, const char*> mFunctionsNames;

    explicit TxLibrary(const QString& aFileName, QObject* aParent = nullptr);
    ~TxLibrary() override;

    // True when all seven identity entry points are exported by this file.
    // Otherwise the info text becomes "Invalid plugin library".
    bool IsValidPluginLibrary();

    QString Name();        // "??" when TxGetName is missing
    QString FullVersion(); // "??" when TxGetVersionFull is missing
    unsigned VersionMajor();
    unsigned VersionMinor();
    unsigned VersionPatch();
    unsigned VersionBuildNumber();

    // The declared dependencies. Throws std::runtime_error "Too much
    // dependencies" when the list does not fit the buffer, and
    // "Invalid plugin library" when the library has no dependency entry point
    // or answers a count outside the buffer.
    std::vector<Dependency> Dependencies();

    QString GetInfo() const;
    void SetInfo(const QString& aInfo);

    // Takes the file out of use: from now on load() fails, resolve() finds
    // nothing, Name() answers aName, the other identity accessors their
    // defaults ("??", 0, no dependencies), and the info text is aReason. A
    // file that is already loaded stays loaded but is never called into.
    void SetAside(const QString& aName, const QString& aReason);
    bool IsSetAside() const;

    // QLibrary's, unless the library is set aside. Every lookup of this class
    // goes through them.
    bool load();
    QFunctionPointer resolve(const char* aSymbol);

private:
    // The entry point, only when this very file exports it (not a library it
    // depends on, which the dynamic loader would also search).
    QFunctionPointer ResolveEntryPoint(eTxLibraryFunctions aFunction);
    unsigned VersionNumber(eTxLibraryFunctions aFunction);
    QString Text(eTxLibraryFunctions aFunction);

    QString mInfo;
    bool mSetAside = false;
    QString mSetAsideName;
};

static_assert(sizeof(void*) != 8 || sizeof(TxLibrary::Dependency) == 16, "Dependency is a 16-byte C record");
