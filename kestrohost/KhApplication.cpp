/*
 * Runs the host program's start-up in a fixed order: crash handler, display check, application
 * object, identity, language, translators, then either the console mode or the main window and the
 * event loop. The steps are split into static helpers because some of them must run before the
 * QApplication exists (PrepareDisplay) and others need it (SetIdentity, translators). The resource
 * bundle is registered lazily, so the icon and logo can be requested from any caller.
 */
#include "KhApplication.h"

#include "KhConsoleMode.h"
#include "KhCrashHandler.h"
#include "MainWindow.h"

#include "core/TxLibrary.h"
#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsStaticUi.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMetaType>
#include <QSettings>
#include <QTranslator>

#include <cstddef>
#include <exception>
#include <iostream>

// Outside any namespace: the macro declares the resource bundle's initialiser.
static void InitHostResources()
{
    Q_INIT_RESOURCE(KestroHost);
}

namespace {

// QTranslator::load tries files of the form base_language.qm that match the default locale's UI
// languages, e.g. qt_fr.qm for French. The translator must outlive its installation; Main keeps
// both translators alive until exec returns.
void LoadTranslator(QTranslator& aTranslator, const QString& aBaseName, const QString& aFolder)
{
    // A missing translation is skipped: the texts stay in English.
    if (aTranslator.load(QLocale(), aBaseName, QStringLiteral("_"), aFolder, QStringLiteral(".qm"))) {
        QCoreApplication::installTranslator(&aTranslator);
    }
}

// Exceptions raised by the replay are logged and also shown in an error box parented to the main
// window.
void OpenRecordFile(MainWindow& aWindow, QString aPath)
{
    KsStaticUi* ui = KsStaticUi::Singleton();
    if (!ui) {
        return; // no plugin core, nothing can replay the record
    }
    try {
        ui->DragAndDropOpenReplay(aPath);
    } catch (const std::exception& exception) {
        TxErrorLogForm::LogError(exception, QString());
        TxMessageBox::ShowError(&aWindow, exception);
    }
}

} // namespace

int KhApplication::Main(int& aArgc, char** aArgv, const WindowShownHook& aWindowShown)
{
    // Installed first so that faults during start-up are caught. The version text holds no plugins
    // yet and is replaced once the window has its plugin manager.
    KhCrashHandler::Install(KhCrashHandler::DefaultReportFolder(), KhCrashHandler::DefaultMarkerFile());
    KhCrashHandler::SetVersionText(VersionText(nullptr));

    // Must run before QApplication is constructed, because the platform plugin is chosen at
    // construction from QT_QPA_PLATFORM.
    if (!PrepareDisplay(aArgc, aArgv)) {
        std::cerr << "KestroHost needs a display (X11 or Wayland). On a machine without one, run it under Xvfb: "
                     "xvfb-run -a ./scripts/run.sh"
                  << std::endl;
        return 1;
    }

    // aArgc is passed by reference because QApplication keeps it and may strip the Qt options it
    // recognises from argv, so the checks below see the stripped argument list.
    QApplication application(aArgc, aArgv);
    SetIdentity();

    QSettings settings;
    // The language is applied before the translators load, because they choose their files from
    // the default locale. With no stored setting the system language is used.
    ApplyLanguage(settings.value(QLatin1String(LanguageKey), int(eSystemLanguage)).toInt());

    const QString folder = TranslationFolder();
    QTranslator qtTranslator;
    LoadTranslator(qtTranslator, QStringLiteral("qt"), folder);
    QTranslator hostTranslator;
    LoadTranslator(hostTranslator, QLatin1String(ApplicationName), folder);

    bool openRecord = false;
    // First argument starts with '-': with -p the console mode runs and the program ends here,
    // without a window; without -p the usage is printed and the window still opens. Any other
    // first argument, e.g. a record path, is opened after the window is shown.
    if (KhConsoleMode::IsConsoleRequest(aArgc, aArgv)) {
        if (KhConsoleMode::HasPluginOption(aArgc, aArgv)) {
            return KhConsoleMode::Run(&application, aArgc, aArgv);
        }
        KhConsoleMode::PrintUsage(std::cout);
    } else if (aArgc >= 2) {
        openRecord = true;
    }

    TxErrorLogForm::Init();
    MainWindow window;
    window.show();
    KhCrashHandler::SetVersionText(VersionText(window.PluginManager()));
    KhCrashHandler::PromptPendingReport(&window, KhCrashHandler::DefaultMarkerFile());
    if (aWindowShown) {
        aWindowShown(window);
    }
    if (openRecord) {
        // Reads the path from Qt's argument list, after Qt's own options have been removed.
        OpenRecordFile(window, QCoreApplication::arguments().value(1));
    }
    return application.exec();
}

bool KhApplication::PrepareDisplay(int aArgc, char** aArgv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    if (KhConsoleMode::IsConsoleRequest(aArgc, aArgv) && KhConsoleMode::HasPluginOption(aArgc, aArgv)) {
        // The console mode shows no window: it also runs from a plain shell.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    return false;
}

void KhApplication::SetIdentity()
{
    QCoreApplication::setOrganizationName(QLatin1String(OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));
    QApplication::setWindowIcon(WindowIcon());
    // Registered by these names so that the types can travel through queued connections.
    qRegisterMetaType<size_t>("size_t");
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
}

// Examples: setting 0 gives the C locale, whose language is not French, so it stays. Setting 1 on
// a French system gives French/France, and on any other system leaves the locale unchanged.
// Setting 2 always gives French/France.
void KhApplication::ApplyLanguage(int aSetting)
{
    if (aSetting == eEnglish) {
        QLocale::setDefault(QLocale::c());
    }
    if (QLocale().language() == QLocale::French || aSetting == eFrench) {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    }
}

QString KhApplication::TranslationFolder()
{
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()) + QStringLiteral("/translations");
}

QString KhApplication::VersionText(const KsPluginManager* aManager)
{
    QString text = QStringLiteral("Program: %1 %2\n").arg(QLatin1String(ApplicationName), QLatin1String(HostVersion));
    if (aManager) {
        text += QStringLiteral("Plugins:\n");
        for (TxLibrary* library : aManager->GetPluginsValid()) {
            text += QStringLiteral("  %1 %2\n").arg(library->Name(), library->FullVersion());
        }
    }
    return text;
}

void KhApplication::InitResources()
{
    // A function-local static is initialised once, even with concurrent callers, so the bundle is
    // registered only once.
    static const bool initialised = [] {
        InitHostResources();
        return true;
    }();
    Q_UNUSED(initialised);
}

QIcon KhApplication::WindowIcon()
{
    InitResources();
    return QIcon(QStringLiteral(":/icons/Kestro.ico"));
}

QPixmap KhApplication::LogoResource()
{
    InitResources();
    return QPixmap(QStringLiteral(":/icons/Logo.png"));
}
