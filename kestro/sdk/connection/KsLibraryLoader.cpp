/*
 * Builds absolute candidate paths for an adapter library and opens the first one that dlopen
 * accepts, collecting a readable reason for each failure. The default folders are the executable's
 * folder, taken from /proc/self/exe, followed by the multiarch library folder. Open checks both
 * the file name and the folders before it tries anything, so a bare name never reaches dlopen's
 * own search.
 */
#include "connection/KsLibraryLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>

namespace KestroConnection {

namespace {

// The Debian multiarch triplet of the system this was built for.
const char* MultiarchTriplet()
{
#if defined(__x86_64__) && defined(__linux__)
    return "x86_64-linux-gnu";
#elif defined(__aarch64__) && defined(__linux__)
    return "aarch64-linux-gnu";
#elif defined(__i386__) && defined(__linux__)
    return "i386-linux-gnu";
#elif defined(__arm__) && defined(__linux__)
    return "arm-linux-gnueabihf";
#else
    // On an unknown platform SystemLibraryFolder falls back to plain /usr/lib.
    return "";
#endif
}

} // namespace

std::string KsLibraryLoader::ProgramFolder()
{
    // readlink does not add a terminating zero, so the returned length is used to bound the text
    // rather than the end of the buffer.
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    // A failed or empty read leaves the program folder unknown, and DefaultFolders then drops it
    // from the list.
    if (length <= 0) {
        return "";
    }
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    // "/opt/app/bin" gives "/opt/app", while "/prog" gives "/" rather than an empty string that
    // CheckFolders would reject.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string KsLibraryLoader::SystemLibraryFolder()
{
    const std::string triplet = MultiarchTriplet();
    return triplet.empty() ? std::string("/usr/lib") : "/usr/lib/" + triplet;
}

std::vector<std::string> KsLibraryLoader::DefaultFolders()
{
    std::vector<std::string> folders;
    const std::string program = ProgramFolder();
    if (!program.empty()) {
        folders.push_back(program);
    }
    folders.push_back(SystemLibraryFolder());
    return folders;
}

void KsLibraryLoader::CheckFolders(const std::vector<std::string>& aFolders)
{
    for (const std::string& folder : aFolders) {
        if (folder.empty() || folder.front() != '/') {
            throw std::invalid_argument("Library folder must be an absolute path: \"" + folder + "\"");
        }
    }
}

void* KsLibraryLoader::Open(const std::string& aFileName, const std::vector<std::string>& aFolders,
                            std::string& aPath, std::string& aTried, bool aGlobal)
{
    if (aFileName.empty() || aFileName.find('/') != std::string::npos) {
        throw std::invalid_argument("Library file name must not contain a folder: \"" + aFileName + "\"");
    }
    CheckFolders(aFolders);
    aPath.clear();
    aTried.clear();
    for (const std::string& folder : aFolders) {
        // A folder given as "/usr/lib/" is not doubled: it becomes "/usr/lib/" followed by the
        // file name.
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + aFileName;
        // Clears any earlier error text, so the dlerror call after a failed dlopen reports this
        // attempt only.
        dlerror();
        void* handle = dlopen(path.c_str(), RTLD_NOW | (aGlobal ? RTLD_GLOBAL : RTLD_LOCAL));
        if (handle != nullptr) {
            aPath = path;
            return handle;
        }
        const char* reason = dlerror();
        if (!aTried.empty()) {
            aTried += "; ";
        }
        // The loader's reason usually starts with the path already.
        if (reason != nullptr && std::string(reason).find(path) != std::string::npos) {
            aTried += reason;
        } else if (reason != nullptr) {
            aTried += path + " (" + reason + ")";
        } else {
            aTried += path;
        }
    }
    // No folder held a loadable file; aTried now names every attempt, separated by "; ".
    return nullptr;
}

} // namespace KestroConnection
