/*
 * Runs the Python FTP test script as a child process and learns its port from the first line the
 * script prints. Spawn wires the child's stdout to a pipe and passes the user and password through
 * the environment, Interpreter picks and caches a python that imports pyftpdlib, and the
 * constructor waits for the port line before returning. A port line that does not parse ends the
 * child at once; otherwise the destructor ends it with SIGTERM and reaps it.
 */
#include "PyFtpServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KestroTest {

namespace {

std::filesystem::path ScriptPath()
{
    return std::filesystem::path(KESTRO_TEST_SUPPORT_DIR) / "ftp_test_server.py";
}

// Starts aArguments with stdout into a pipe and the extra environment
// entries; the child's pid, the pipe's read end in aOutput.
pid_t Spawn(const std::vector<std::string>& aArguments, const std::vector<std::string>& aEnvironment, int& aOutput)
{
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of the child after exec; the dup2 onto stdout gives the child
    // its own descriptor, which survives exec.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);

    std::vector<char*> argv;
    for (const auto& argument : aArguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // The extra entries are placed ahead of the inherited ones in the child's environment.
    std::vector<std::string> environment(aEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (result != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error(std::string("posix_spawnp: ") + std::strerror(result));
    }
    aOutput = pipeEnds[0];
    return pid;
}

// The exit status of a finished child, -1 when it did not end normally.
int WaitFor(pid_t aPid)
{
    int status = 0;
    // A failed wait and a child killed by a signal both give -1, so callers treat them like a
    // failed exit.
    if (::waitpid(aPid, &status, 0) != aPid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The first Python interpreter that can import pyftpdlib (Debian's package
// installs it for the system interpreter, which may not be the first
// python3 on the PATH); empty when there is none.
const std::string& Interpreter()
{
    // Chosen once per process on first use; every later call returns the cached result, including
    // an empty one.
    static const std::string sInterpreter = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            int output = -1;
            try {
                const pid_t pid = Spawn({candidate, "-c", "import pyftpdlib"}, {}, output);
                ::close(output);
                if (WaitFor(pid) == 0) {
                    return std::string(candidate);
                }
            } catch (const std::exception&) {
                // Try the next one.
            }
        }
        return std::string();
    }();
    return sInterpreter;
}

void Stop(pid_t aPid)
{
    if (aPid <= 0) {
        return;
    }
    ::kill(aPid, SIGTERM);
    int status = 0;
    ::waitpid(aPid, &status, 0);
}

} // namespace

PyFtpServer::PyFtpServer(const Options& aOptions)
    : mAddress(aOptions.mAddress)
{
    int output = -1;
    if (Interpreter().empty()) {
        throw std::runtime_error("No Python interpreter with pyftpdlib");
    }
    mPid = Spawn({Interpreter(), ScriptPath().string(), "--address", aOptions.mAddress, "--root",
                  aOptions.mRoot.string(), "--rate", std::to_string(aOptions.mRate)},
                 {"KESTRO_FTP_TEST_USER=" + aOptions.mUser, "KESTRO_FTP_TEST_PASSWORD=" + aOptions.mPassword},
                 output);
    std::string line;
    // Reads until a line feed arrives, the pipe reaches end of file, or idle polls add up to 20000
    // ms; time spent reading data does not count, so for example 200 empty 100 ms polls end the
    // wait.
    for (int waited = 0; waited < 20000 && line.find('\n') == std::string::npos;) {
        pollfd entry{output, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char chunk[64];
        const ssize_t count = ::read(output, chunk, sizeof(chunk));
        if (count <= 0) {
            break;
        }
        line.append(chunk, static_cast<size_t>(count));
    }
    ::close(output);
    // atoi takes the leading digits, so "2121\n" gives 2121; no line, or text that does not start
    // with digits, gives 0, which the range check rejects.
    const int port = std::atoi(line.c_str());
    if (port <= 0 || port > 65535) {
        Stop(mPid);
        mPid = -1;
        throw std::runtime_error("The pyftpdlib test server did not start");
    }
    mPort = static_cast<uint16_t>(port);
}

PyFtpServer::~PyFtpServer()
{
    Stop(mPid);
}

bool PyFtpServer::Available()
{
    return !Interpreter().empty();
}

} // namespace KestroTest
