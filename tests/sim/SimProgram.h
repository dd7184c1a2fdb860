#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// kestro-sim started as a child with its standard output on a pipe; it runs
// until Stop() or the end of the scope.
class SimProgram
{
public:
    explicit SimProgram(std::vector<std::string> aArguments);
    ~SimProgram();
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    // One line of the program's output with its newline, empty at the end.
    std::string ReadLine();
    // Sends SIGTERM, waits and returns the exit code (-1 when it did not exit).
    int Stop();

private:
    pid_t mPid = -1;
    FILE* mOutput = nullptr;
};
