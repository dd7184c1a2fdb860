#pragma once

// The seven identity entry points every plugin library exports (TxGetName,
// TxGetVersionMajor/Minor/Patch/BuildNumber, TxGetVersionFull,
// TxGetDependencies), defined once for all of them. C entry points cannot come
// from a template, hence the macros. Free of Qt, so a plugin library that does
// not link the shared UI library can use it too.
//
//   TX_PLUGIN_IDENTITY("Name", 1, 0, 0, 114, "1.0.0.114", {});
//
// defines all seven; the last argument is the dependency list (anything that
// converts to std::span<const TxPluginIdentity::Dependency>, evaluated on each
// call). TX_PLUGIN_NAME, TX_PLUGIN_VERSION and TX_PLUGIN_DEPENDENCIES define
// the parts alone, for a library that deliberately lacks one of them.

#include <cstdint>
#include <span>

class TxPluginIdentity
{
public:
    // The record the caller hands in, in the layout of TxLibrary::Dependency:
    // name, required minor version, a reserved field that is never written.
    struct Dependency
    {
        const char* mName;
        int32_t mMinorVersion;
        int32_t mReserved;
    };

    // Answers a dependency query. aCount holds the capacity of aBuffer on
    // entry. An empty list always fits: the count becomes 0. Otherwise the
    // list is written, and the count set to its length, only when it is
    // shorter than the capacity; when it does not fit the count stays as it
    // was, which tells the caller so.
    static void WriteDependencies(Dependency* aBuffer, int32_t* aCount, std::span<const Dependency> aList)
    {
        if (!aCount) {
            return;
        }
        if (aList.empty()) {
            *aCount = 0;
            return;
        }
        const auto count = static_cast<int32_t>(aList.size());
        if (!aBuffer || count >= *aCount) {
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            aBuffer[i].mName = aList[static_cast<size_t>(i)].mName;
            aBuffer[i].mMinorVersion = aList[static_cast<size_t>(i)].mMinorVersion;
        }
        *aCount = count;
    }
};

static_assert(sizeof(void*) != 8 || sizeof(TxPluginIdentity::Dependency) == 16, "Dependency is a 16-byte C record");

#define TX_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

#define TX_PLUGIN_NAME(NAME)                                                                                           \
    TX_PLUGIN_ENTRY const char* TxGetName()                                                                            \
    {                                                                                                                  \
        return NAME;                                                                                                   \
    }                                                                                                                  \
    static_assert(true, "")

#define TX_PLUGIN_VERSION(MAJOR, MINOR, PATCH, BUILD, FULL)                                                            \
    TX_PLUGIN_ENTRY unsigned TxGetVersionMajor()                                                                       \
    {                                                                                                                  \
        return MAJOR;                                                                                                  \
    }                                                                                                                  \
    TX_PLUGIN_ENTRY unsigned TxGetVersionMinor()                                                                       \
    {                                                                                                                  \
        return MINOR;                                                                                                  \
    }                                                                                                                  \
    TX_PLUGIN_ENTRY unsigned TxGetVersionPatch()                                                                       \
    {                                                                                                                  \
        return PATCH;                                                                                                  \
    }                                                                                                                  \
    TX_PLUGIN_ENTRY unsigned TxGetVersionBuildNumber()                                                                 \
    {                                                                                                                  \
        return BUILD;                                                                                                  \
    }                                                                                                                  \
    TX_PLUGIN_ENTRY const char* TxGetVersionFull()                                                                     \
    {                                                                                                                  \
        return FULL;                                                                                                   \
    }                                                                                                                  \
    static_assert(true, "")

// The list may contain commas (a braced list), hence the variadic argument.
#define TX_PLUGIN_DEPENDENCIES(...)                                                                                    \
    TX_PLUGIN_ENTRY void TxGetDependencies(TxPluginIdentity::Dependency* aDependencies, int32_t* aCount)               \
    {                                                                                                                  \
        TxPluginIdentity::WriteDependencies(aDependencies, aCount, __VA_ARGS__);                                       \
    }                                                                                                                  \
    static_assert(true, "")

#define TX_PLUGIN_IDENTITY(NAME, MAJOR, MINOR, PATCH, BUILD, FULL, ...)                                                \
    TX_PLUGIN_NAME(NAME);                                                                                              \
    TX_PLUGIN_VERSION(MAJOR, MINOR, PATCH, BUILD, FULL);                                                               \
    TX_PLUGIN_DEPENDENCIES(__VA_ARGS__)
