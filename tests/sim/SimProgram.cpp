/*
 * Starts kestro-sim with posix_spawn, its standard output on a pipe that the test reads line by
 * line through a FILE stream, and ends it with SIGTERM and waitpid. The pipe is opened
 * close-on-exec, and dup2 gives the child a standard output without that flag. The parent closes
 * the write end, so reading ends once the child exits.
 */
#include "SimProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SimProgram::SimProgram(std::vector<std::string> aArguments)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    aArguments.insert(aArguments.begin(), KESTRO_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : aArguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // On failure mPid becomes -1, so Stop returns -1 without sending a signal.
    if (posix_spawn(&mPid, KESTRO_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
        mPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    mOutput = ::fdopen(ends[0], "r");
}

SimProgram::~SimProgram()
{
    Stop();
    if (mOutput != nullptr) {
        std::fclose(mOutput);
    }
}

std::string SimProgram::ReadLine()
{
    char line[512] = {};
    if (mOutput == nullptr || std::fgets(line, sizeof(line), mOutput) == nullptr) {
        return {};
    }
    return line;
}

int SimProgram::Stop()
{
    if (mPid <= 0) {
        return -1;
    }
    ::kill(mPid, SIGTERM);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
