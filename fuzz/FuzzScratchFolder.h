#pragma once

// A private scratch folder for a fuzz target (mkdtemp, "kestro-fuzz-XXXXXX"
// in the temporary folder), removed with everything in it when the process
// ends, however it ends. A watcher process forked at creation waits for the
// end of a pipe whose writing end only this process holds: a normal exit, an
// abort, a sanitizer report, libFuzzer's out-of-memory or time-out exit and
// SIGKILL all close it, and the watcher then runs "rm -rf" on the folder (a
// child of a threaded process may only make system calls before exec). The
// watcher leaves the process group and session of the program, so that
// killing the whole group (timeout -s KILL, a terminal's hang-up) ends the
// program but not the watcher.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace KestroFuzz {

class FuzzScratchFolder
{
public:
    FuzzScratchFolder()
    {
        std::error_code error;
        std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        if (error) {
            temp = "/tmp";
        }
        const std::string pattern = (temp / "kestro-fuzz-XXXXXX").string();
        std::vector<char> folder(pattern.begin(), pattern.end());
        folder.push_back('\0');
        if (::mkdtemp(folder.data()) == nullptr) {
            return;
        }
        mPath = folder.data();
        StartWatcher();
    }
    ~FuzzScratchFolder()
    {
        if (!mPath.empty()) {
            std::error_code error;
            std::filesystem::remove_all(mPath, error);
        }
        if (mWatcherPipe >= 0) {
            ::close(mWatcherPipe);
            ::waitpid(mWatcher, nullptr, 0);
        }
    }
    FuzzScratchFolder(const FuzzScratchFolder&) = delete;
    FuzzScratchFolder& operator=(const FuzzScratchFolder&) = delete;

    // Empty when no folder could be made.
    const std::string& Path() const { return mPath; }

private:
    void StartWatcher()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        // Everything the child needs exists before the fork.
        const char* argv[] = {"rm", "-rf", "--", mPath.c_str(), nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            // Only the reading end stays open (as descriptor 3): the read
            // returns 0 once every copy of the writing end is closed. No
            // output of the program is held open either.
            ::dup2(ends[0], 3);
            ::close_range(4, ~0U, 0);
            for (int fd = 0; fd < 3; ++fd) {
                ::close(fd);
            }
            ::setsid();
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGTERM, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
            char byte = 0;
            ssize_t got = 0;
            do {
                got = ::read(3, &byte, 1);
            } while (got > 0 || (got < 0 && errno == EINTR));
            ::execv("/bin/rm", const_cast<char* const*>(argv));
            ::_exit(1);
        }
        ::close(ends[0]);
        if (child < 0) {
            ::close(ends[1]);
            return;
        }
        mWatcher = child;
        mWatcherPipe = ends[1];
    }

    std::string mPath;
    pid_t mWatcher = -1;
    int mWatcherPipe = -1;
};

} // namespace KestroFuzz
