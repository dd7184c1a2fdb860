/*
 * Checks SimCommandLine::Parse's refusals and help handling, the messages of
 * DefinitionFileProblem, and the exit codes and output of the kestro-sim binary itself. Refusal
 * rows feed a parameterized suite, and each row expects Parse to throw std::invalid_argument with
 * exactly that text. RunProgram runs the binary through popen with standard error merged into
 * standard output, so a message and the usage text after it can be checked as one string.
 */
#include "SimCommandLine.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using KestroSim::SimCommandLine;

namespace {

// One argument list and the exact exception text Parse must give for it.
struct Refusal
{
    std::vector<std::string> mArguments;
    std::string mText;
};

class SimCommandLineRefusalTest : public testing::TestWithParam<Refusal>
{
};

// Output and exit code of kestro-sim with the given arguments (standard
// error after standard output).
struct ProgramResult
{
    int mExitCode = -1;
    std::string mOutput;
};

// The program path is single-quoted but aArguments are appended as they are, so the shell splits
// them at spaces into separate arguments. If popen fails, the result keeps mExitCode -1 and empty
// output. A child that ends on a signal also reports -1.
ProgramResult RunProgram(const std::string& aArguments)
{
    ProgramResult result;
    const std::string command = std::string("'") + KESTRO_SIM_PROGRAM + "' " + aArguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 512> buffer {};
    size_t count = 0;
    // Reads until end of file, which comes when the child closes its output, and only then
    // collects the status with pclose.
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.mOutput.append(buffer.data(), count);
    }
    const int status = ::pclose(pipe);
    result.mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

// FAIL returns from the test body at once, so an accepted argument list ends the case there.
TEST_P(SimCommandLineRefusalTest, SaysWhatIsWrong)
{
    const Refusal& refusal = GetParam();
    try {
        SimCommandLine::Parse(refusal.mArguments);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), refusal.mText);
    }
}

// The --bogus 1 row shows that only the option is named, not its value. The --bind row shows that
// a missing value is still found at the end of the list after a valid pair.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SimCommandLineRefusalTest,
    testing::Values(Refusal {{"--bogus"}, "Unknown option: --bogus"},
                    Refusal {{"--bogus", "1"}, "Unknown option: --bogus"},
                    Refusal {{"-x"}, "Unknown option: -x"},
                    Refusal {{"stray"}, "Unknown argument: stray"},
                    Refusal {{"--port"}, "Missing value for --port"},
                    Refusal {{"--bind", "127.0.0.1", "--definition"}, "Missing value for --definition"},
                    Refusal {{"--port", "70000"}, "Invalid value for --port: 70000"}));

// Both -h and --help set mHelp and stop the parsing, so the --bogus after -h is never refused.
TEST(SimCommandLineTest, HelpEndsTheParsing)
{
    EXPECT_TRUE(SimCommandLine::Parse({"--help"}).mHelp);
    EXPECT_TRUE(SimCommandLine::Parse({"--port", "4000", "-h", "--bogus"}).mHelp);
    EXPECT_FALSE(SimCommandLine::Parse({"--port", "4000"}).mHelp);
}

// An empty string means the file opens. Otherwise the message carries the path and the system's
// reason, here for a missing file and for a directory.
TEST(SimCommandLineTest, DefinitionFileProblemNamesPathAndReason)
{
    KestroTest::TempDir dir;
    const std::string readable = dir.File("sensor.json").string();
    std::ofstream(readable) << "{}";

    EXPECT_EQ(SimCommandLine::DefinitionFileProblem(readable), "");
    EXPECT_EQ(SimCommandLine::DefinitionFileProblem(dir.File("missing.json").string()),
              "Cannot open definition file " + dir.File("missing.json").string() + ": No such file or directory");
    EXPECT_EQ(SimCommandLine::DefinitionFileProblem(dir.Path().string()),
              "Cannot open definition file " + dir.Path().string() + ": Is a directory");
}

// rfind with position 0 tests that the output starts with the text. Help exits with 0. An unknown
// option exits with 2 and prints its message before the usage. A definition file that cannot be
// opened exits with 1 and a kestro-sim: prefix.
TEST(SimCommandLineTest, ProgramAnswers)
{
    ProgramResult help = RunProgram("--help");
    EXPECT_EQ(help.mExitCode, 0);
    EXPECT_EQ(help.mOutput.rfind("Usage: ", 0), 0u) << help.mOutput;

    ProgramResult unknown = RunProgram("--bogus");
    EXPECT_EQ(unknown.mExitCode, 2);
    EXPECT_EQ(unknown.mOutput.rfind("Unknown option: --bogus\nUsage: ", 0), 0u) << unknown.mOutput;

    ProgramResult missing = RunProgram("--definition /nonexistent/sensor.json");
    EXPECT_EQ(missing.mExitCode, 1);
    EXPECT_EQ(missing.mOutput,
              "kestro-sim: Cannot open definition file /nonexistent/sensor.json: No such file or directory\n");
}
