#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>

class KsPluginManager;
class MainWindow;

// The host program's start-up sequence and the pieces of it that other parts
// of the host share: identity, language, translation folder, resources.
class KhApplication
{
public:
    KhApplication() = delete;

    static constexpr const char* HostVersion = "4.0.0.142";
    static constexpr const char* OrganizationName = "Tavrix";
    static constexpr const char* ApplicationName = "KestroHost";
    // Top-level setting: 0 English (C locale), 1 system language, 2 French.
    static constexpr const char* LanguageKey = "Global_KC_Language";
    enum eLanguage : int
    {
        eEnglish = 0,
        eSystemLanguage = 1,
        eFrench = 2
    };

    // Called once the main window is shown, before a record file named on the
    // command line is opened and before the event loop runs.
    using WindowShownHook = std::function<void(MainWindow& aWindow)>;

    // The whole program: crash handler, application object, identity,
    // language and translators, then the console mode (which ends the
    // program) or the main window and the event loop. Returns the program's
    // exit code.
    static int Main(int& aArgc, char** aArgv, const WindowShownHook& aWindowShown = {});

    // Without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the
    // console mode runs on the offscreen platform, and a windowed start is
    // refused (false). Before the application object exists.
    static bool PrepareDisplay(int aArgc, char** aArgv);
    // Organisation and application names, window icon, and the meta types
    // "size_t" and "std::exception_ptr". Needs the application object.
    static void SetIdentity();
    // Makes the default locale follow the language setting: 0 the C locale;
    // French/France for 2 and whenever the default locale's language is
    // French; otherwise the system locale stays.
    static void ApplyLanguage(int aSetting);
    // "translations" inside the program's folder.
    static QString TranslationFolder();
    // Version lines of the program and of the plugin libraries, for crash reports.
    static QString VersionText(const KsPluginManager* aManager);

    // Registers the host's resource bundle (idempotent).
    static void InitResources();
    static QIcon WindowIcon();
    static QPixmap LogoResource();
};
