/*
 * Implements the command-line scripting mode. Run finds the plugin named after -p among the loaded
 * libraries, prints its help text when -f is absent, and otherwise calls the named function with
 * the program's argc and argv and prints the string it returns. A function is called only if its
 * name is an identifier of at most 128 characters, is not reserved, appears as the leading word of
 * a line in the plugin's help text, and is defined in the plugin's own file. Run returns 0 after
 * help or a successful call and -1 in every other case.
 */
#include "KhConsoleMode.h"

#include "core/TxLibrary.h"
#include "core/TxUtilities.h"
#include "ui/core/KsPluginManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QThread>

#include <dlfcn.h>

#include <exception>
#include <iostream>
#include <memory>

namespace {

const char* const PluginOption = "-p";
const char* const FunctionOption = "-f";
// Resolved as KhConsoleMode::HelpFunction: takes no arguments and returns the help text as a C
// string.
const char* const HelpEntryPoint = "TxCommandLineHelp";
constexpr int MaxFunctionNameLength = 128;

// Entry points with a fixed meaning for the plugin manager and the host; none
// has the signature of a scripting function.
const char* const ReservedEntryPoints[] = {"InitW16", "Shutdown", "KsInit", "KsShutdown", HelpEntryPoint};

void WriteLine(std::ostream& aStream, const QString& aText)
{
    // std::endl flushes after every line, so lines written to the output and error streams appear
    // in the order they were written.
    aStream << aText.toStdString() << std::endl;
}

// The symbol only when the library itself defines it: a lookup through a
// library handle also searches the libraries it depends on.
QFunctionPointer ResolveOwn(TxLibrary* aLibrary, const QString& aName)
{
    const QByteArray name = aName.toUtf8();
    const QFunctionPointer function = aLibrary->resolve(name.constData());
    if (!function) {
        return nullptr;
    }
    // dladdr returns 0 when the address lies in no loaded object. Its file name is then compared
    // by canonical path, so symlinks or relative paths to the same file still match.
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(function), &info) == 0 || !info.dli_fname) {
        return nullptr;
    }
    const QFileInfo defining(QFile::decodeName(info.dli_fname));
    const QFileInfo library(aLibrary->fileName());
    return defining.canonicalFilePath() == library.canonicalFilePath() ? function : nullptr;
}

QString HelpText(TxLibrary* aLibrary, bool* aFound)
{
    const auto help = reinterpret_cast<KhConsoleMode::HelpFunction>(ResolveOwn(aLibrary, QString::fromLatin1(HelpEntryPoint)));
    *aFound = help != nullptr;
    if (!help) {
        return {};
    }
    const char* text = help();
    return QString::fromUtf8(text ? text : "");
}

} // namespace

bool KhConsoleMode::IsConsoleRequest(int aArgc, char** aArgv)
{
    // Only the first argument is checked: "prog -p X" is a console request, while "prog file -p X"
    // is not.
    return aArgc >= 2 && aArgv[1] && aArgv[1][0] == '-';
}

bool KhConsoleMode::HasPluginOption(int aArgc, char** aArgv)
{
    return TxCmdOptionExists(aArgv, aArgv + aArgc, PluginOption);
}

QString KhConsoleMode::ProgramFileName()
{
    const QString name = QFileInfo(QCoreApplication::arguments().value(0)).fileName();
    // argv[0]'s file name without its folder; if that is empty, the application name is used
    // instead.
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

void KhConsoleMode::PrintUsage(std::ostream& aOut)
{
    const QString program = ProgramFileName();
    WriteLine(aOut,
              QObject::tr("Use: \"%1 -p PluginName\" for the list of available scripting functions").arg(program));
    WriteLine(aOut, QObject::tr("Then use \"%1 -p PluginName -f FunctionName\" to call the function").arg(program));
}

int KhConsoleMode::Run(QObject* aApplication, int aArgc, char** aArgv)
{
    // The application object is no KsHost: every InitW16 receives null.
    const auto manager = std::make_unique<KsPluginManager>(aApplication);
    return Run(manager->GetPluginsValid(), manager->GetPluginsError(), aArgc, aArgv, std::cout, std::cerr);
}

int KhConsoleMode::Run(const std::vector<TxLibrary*>& aValid, const std::vector<TxLibrary*>& aFailed, int aArgc,
                       char** aArgv, std::ostream& aOut, std::ostream& aErr)
{
    char** const end = aArgv + aArgc;
    const char* pluginArgument = TxGetCmdOption(aArgv, end, PluginOption);
    // Without -p the valid plugins are listed and -1 is returned.
    if (!pluginArgument) {
        WriteLine(aOut, QObject::tr("Specify a plugin"));
        WriteLine(aOut, QObject::tr("Available plugins are:"));
        for (TxLibrary* library : aValid) {
            WriteLine(aOut, library->Name());
        }
        return -1;
    }

    const QString pluginName = QString::fromUtf8(pluginArgument);
    TxLibrary* plugin = nullptr;
    for (TxLibrary* library : aValid) {
        if (library->Name() == pluginName) {
            plugin = library;
            break;
        }
    }
    if (!plugin) {
        // Plugin names are compared exactly and case-sensitively. A name that is found only among
        // the failed libraries reports that library's load information.
        for (TxLibrary* library : aFailed) {
            if (library->Name() == pluginName) {
                WriteLine(aErr, QObject::tr("Error while loading plugin: ") + library->GetInfo());
                return -1;
            }
        }
        WriteLine(aErr, QObject::tr("Cannot find plugin ") + pluginName);
        return -1;
    }

    if (!TxCmdOptionExists(aArgv, end, FunctionOption)) {
        bool found = false;
        const QString help = HelpText(plugin, &found);
        if (found) {
            WriteLine(aOut, help);
        } else {
            WriteLine(aOut, QObject::tr("No scripting function available for this plugin"));
        }
        return 0;
    }

    // With -f but no value, the name is empty and the call is refused as an invalid function name.
    const char* functionArgument = TxGetCmdOption(aArgv, end, FunctionOption);
    return CallFunction(plugin, QString::fromUtf8(functionArgument ? functionArgument : ""), aArgc, aArgv, aOut,
                        aErr);
}

int KhConsoleMode::CallFunction(TxLibrary* aLibrary, const QString& aName, int aArgc, char** aArgv,
                                std::ostream& aOut, std::ostream& aErr)
{
    // The name checks run before the plugin's help function is called.
    if (!IsValidFunctionName(aName)) {
        WriteLine(aErr, QObject::tr("Invalid function name: ") + aName);
        return -1;
    }
    if (IsReservedEntryPoint(aName)) {
        WriteLine(aErr, QObject::tr("This entry point is not a scripting function: ") + aName);
        return -1;
    }
    bool hasHelp = false;
    // A plugin with no help entry point yields an empty list, so every one of its functions is
    // refused as not found.
    const QStringList declared = DeclaredFunctions(HelpText(aLibrary, &hasHelp));
    const auto function = declared.contains(aName)
        ? reinterpret_cast<ScriptingFunction>(ResolveOwn(aLibrary, aName))
        : nullptr;
    if (!function) {
        WriteLine(aErr, QObject::tr("Cannot find the requested function: ") + aName);
        return -1;
    }

    // A second thread with its own event loop for the duration of the call.
    // The call itself runs here, in the main thread; it may process events
    // and always returns to the console mode, which then ends the program.
    QThread worker;
    worker.start(QThread::InheritPriority);
    QString error;
    const char* result = nullptr;
    // Every exception is caught here, so quit and wait always run before the QThread is destroyed;
    // destroying a QThread that is still running is a fatal error in Qt.
    try {
        result = function(aArgc, aArgv);
    } catch (const std::exception& exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QObject::tr("Unknown exception");
    }
    worker.quit();
    worker.wait();

    if (!error.isNull()) {
        WriteLine(aErr, QObject::tr("Error: ") + error);
        return -1;
    }
    // A null result prints an empty line and still counts as success.
    WriteLine(aOut, QString::fromUtf8(result ? result : ""));
    return 0;
}

// Collects the first identifier of each line, with leading whitespace allowed, keeping the first
// occurrence and the original order. Example: "  Calibrate - run\nCalibrate again\n2 items" gives
// just Calibrate; the last line starts with a digit and yields nothing.
QStringList KhConsoleMode::DeclaredFunctions(const QString& aHelpText)
{
    static const QRegularExpression leadingName(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9_]*)"));
    QStringList names;
    for (const QString& line : aHelpText.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = leadingName.match(line);
        if (match.hasMatch() && !names.contains(match.captured(1))) {
            names.append(match.captured(1));
        }
    }
    return names;
}

bool KhConsoleMode::IsValidFunctionName(const QString& aName)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    // Example: "Run_2" passes, while "2Run", "Run-2" and the empty string fail; the length counts
    // UTF-16 units.
    return aName.size() <= MaxFunctionNameLength && identifier.match(aName).hasMatch();
}

bool KhConsoleMode::IsReservedEntryPoint(const QString& aName)
{
    for (const char* reserved : ReservedEntryPoints) {
        if (aName == QLatin1String(reserved)) {
            return true;
        }
    }
    // The names of TxLibrary::mFunctionsNames are reserved too; like the list above, they are
    // compared exactly.
    for (const auto& [key, name] : TxLibrary::mFunctionsNames) {
        Q_UNUSED(key);
        if (aName == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}
