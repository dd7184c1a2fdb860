#pragma once

#include <string>
#include <vector>

namespace KestroConnection {

// Opens an adapter library that may be absent, by absolute path only.
//
// A bare file name given to dlopen would search LD_LIBRARY_PATH, the run path
// and the working folder, where a planted file would run with the user's
// rights. The libraries of the adapters are therefore looked for in a fixed
// list of absolute folders: by default the program folder (the folder of the
// running executable) and then the system library folder
// (/usr/lib/<multiarch triplet>).
class KsLibraryLoader
{
public:
    // The program folder and the system library folder, in that order. The
    // program folder is left out when /proc/self/exe cannot be read.
    static std::vector<std::string> DefaultFolders();

    // The folder of the running executable, or "" when it cannot be read.
    static std::string ProgramFolder();

    // /usr/lib/<multiarch triplet>, or /usr/lib when the triplet is unknown.
    static std::string SystemLibraryFolder();

    // Throws std::invalid_argument when a folder is empty or not absolute.
    static void CheckFolders(const std::vector<std::string>& aFolders);

    // Tries aFileName (a plain file name, no folder part) in each folder in
    // order and returns the handle of the first that opens (RTLD_NOW |
    // RTLD_LOCAL, or RTLD_GLOBAL with aGlobal, for a library whose symbols
    // another library loaded later needs), or null. aPath receives the file
    // opened; aTried lists every path tried with the loader's reason when it
    // failed. std::invalid_argument for a file name with a folder part or a
    // relative folder.
    static void* Open(const std::string& aFileName, const std::vector<std::string>& aFolders, std::string& aPath,
                      std::string& aTried, bool aGlobal = false);
};

} // namespace KestroConnection
