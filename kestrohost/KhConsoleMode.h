#pragma once

#include <QString>
#include <QStringList>

#include <iosfwd>
#include <vector>

class QObject;
class TxLibrary;

// The console scripting mode of the host: "-p PluginName" prints the
// scripting functions a plugin library declares (its TxCommandLineHelp text),
// "-p PluginName -f FunctionName" calls one of them with the host's argument
// count and vector and prints its result text; the program then ends.
//
// Only a function that the plugin declares in its help text can be called: a
// line of the help text that begins (after blanks) with the function's name
// declares it. The name must be a C identifier starting with a letter, and the
// plugin entry points (identity, InitW16, Shutdown, KsInit, KsShutdown and
// TxCommandLineHelp itself) are never called, declared or not.
class KhConsoleMode
{
public:
    KhConsoleMode() = delete;

    // The signature of a scripting function.
    using ScriptingFunction = const char* (*)(int, char**);
    using HelpFunction = const char* (*)();

    // True when the arguments ask for the console mode rather than a window
    // or a record file: the first argument after the program is an option
    // (it begins with '-').
    static bool IsConsoleRequest(int aArgc, char** aArgv);
    // True when "-p" is among the arguments.
    static bool HasPluginOption(int aArgc, char** aArgv);
    // The two usage lines, written when the console mode is asked for
    // without "-p"; they name the program as it was started.
    static void PrintUsage(std::ostream& aOut);
    // The file name the program was started as (the base name of its first
    // argument), or the application name when there is none.
    static QString ProgramFileName();

    // Loads the plugins of the program folder without a window (every
    // InitW16 gets a null host) and runs the console request. Returns the
    // program's result: 0 after a help text or a successful call, -1 after an
    // error. aApplication is the application object.
    static int Run(QObject* aApplication, int aArgc, char** aArgv);
    // The console request against the given libraries, writing to the given
    // streams.
    static int Run(const std::vector<TxLibrary*>& aValid, const std::vector<TxLibrary*>& aFailed, int aArgc,
                   char** aArgv, std::ostream& aOut, std::ostream& aErr);

    // The function names a help text declares, in order.
    static QStringList DeclaredFunctions(const QString& aHelpText);
    static bool IsValidFunctionName(const QString& aName);
    static bool IsReservedEntryPoint(const QString& aName);

private:
    static int CallFunction(TxLibrary* aLibrary, const QString& aName, int aArgc, char** aArgv, std::ostream& aOut,
                            std::ostream& aErr);
};
