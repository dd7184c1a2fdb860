// The language preference, as an operator meets it: the host program starts
// in a program folder holding the plugin libraries and the translations the
// build made, with "Global_KC_Language" set, and the texts read from its
// windows are those of the chosen language.

#include "HostProcess.h"

#include "core/KsConfigurationFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

class LanguageTest : public QObject
{
    Q_OBJECT

private slots:
    void WindowTexts_data();
    void WindowTexts();
    void WithoutTranslationsTheProgramStaysEnglish();
    void EveryCatalogueLoadsForFrench_data();
    void EveryCatalogueLoadsForFrench();
    void SensorLayerTextsAreTranslated();

private:
    // A program folder: a copy of the test host, links to the plugin
    // libraries and, when asked, to the build's translations folder.
    static std::unique_ptr<QTemporaryDir> ProgramFolder(bool aTranslations);
    // The lines the test host printed, for the given settings value (none
    // when invalid) and system language.
    static QStringList Run(const QString& aFolder, const QVariant& aSetting, const QString& aLanguage);
};

namespace {

const char* const sLibraries[] = {LANGUAGE_KESTRO_FILE, LANGUAGE_TAVRIX_FILE, LANGUAGE_DEMO_FILE};

QString Line(const char* aKey, const QString& aText)
{
    return QString::fromLatin1(aKey) + QLatin1Char('\t') + aText;
}

QStringList Lines(const char* aKey, const QStringList& aTexts)
{
    QStringList lines;
    for (const QString& text : aTexts)
        lines << Line(aKey, text);
    return lines;
}

} // namespace

std::unique_ptr<QTemporaryDir> LanguageTest::ProgramFolder(bool aTranslations)
{
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        return nullptr;
    const QString program = folder->filePath(QStringLiteral("KestroHost"));
    if (!QFile::copy(QStringLiteral(KH_HOST_RUNNER), program)
        || !QFile::setPermissions(program, QFile::permissions(QStringLiteral(KH_HOST_RUNNER))))
        return nullptr;
    // Links, so the libraries the program links and those the plugin
    // manager examines are the same files.
    for (const char* library : sLibraries) {
        const QString path = QString::fromUtf8(library);
        if (!QFile::link(path, folder->filePath(QFileInfo(path).fileName())))
            return nullptr;
    }
    if (aTranslations
        && !QFile::link(QStringLiteral(LANGUAGE_TRANSLATION_DIR), folder->filePath(QStringLiteral("translations"))))
        return nullptr;
    return folder;
}

QStringList LanguageTest::Run(const QString& aFolder, const QVariant& aSetting, const QString& aLanguage)
{
    HostProcess host;
    if (!host.mHome.isValid())
        return {QStringLiteral("no home folder")};
    host.mProgram = QDir(aFolder).filePath(QStringLiteral("KestroHost"));
    host.mLanguage = aLanguage;
    if (aSetting.isValid()) {
        QSettings stored(host.SettingsFile(), QSettings::IniFormat);
        stored.setValue(QStringLiteral("Global_KC_Language"), aSetting);
    }
    const HostProcess::Result result = host.Run({});
    if (!result.mFinished || result.mStatus != QProcess::NormalExit || result.mExitCode != 0)
        return {QStringLiteral("the host failed: ") + result.mErr};
    return result.mOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void LanguageTest::WindowTexts_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected");

    const QStringList french = QStringList()
        << Line("locale", "fr_FR")
        // The host's menus, and what the plugin library adds to them.
        << Lines("menu", {"Fichier", "Paramètres", "Aide", "Appareil"})
        << Lines("action", {"Fichier/Quitter", "Fichier/Relecture", "Paramètres/Préférences",
                            "Aide/Gestionnaire de plugins", "Aide/À propos", "Aide/Guide d'utilisation",
                            "Appareil/Connecter"})
        << Line("status", "Non connecté")
        // The shared library's windows: the error log exists before the
        // plugin libraries' translators.
        << Line("errorlog", "Journal des erreurs")
        << Line("dialog", "Préférences")
        << Lines("dialog-page", {"Général", "Unités", "Enregistrement", "Enregistreur", "Journalisation des données"})
        << Lines("dialog-button", {"OK", "Annuler"})
        // The plugin library's replay dock.
        << Line("dock", "Relecture d'enregistrement")
        << Lines("dock-label", {"Position :", "Vitesse de relecture :"})
        << Line("dock-button", "Parcourir")
        << Line("dock-check", "En boucle")
        // Qt's own texts.
        << Lines("box-button", {"&Oui", "&Non", "Annuler", "Enregistrer", "Fermer"})
        << Line("demo", "Graphe des échos");
    const QStringList english = QStringList()
        << Lines("menu", {"File", "Settings", "Help", "Device"})
        << Lines("action", {"File/Quit", "File/Replay", "Settings/Preferences", "Help/Plugin Manager",
                            "Help/About", "Help/User Guide", "Device/Connect"})
        << Line("status", "Not connected") << Line("errorlog", "Error Log") << Line("dialog", "Preferences")
        << Lines("dialog-page", {"General", "Units", "Recording", "Recorder", "Data Logging"})
        << Lines("dialog-button", {"OK", "Cancel"}) << Line("dock", "Record Replay")
        << Lines("dock-label", {"Position:", "Playback speed:"}) << Line("dock-button", "Browse")
        << Line("dock-check", "Loop") << Lines("box-button", {"&Yes", "&No", "Cancel", "Save", "Close"})
        << Line("demo", "Echoes Graph");

    QTest::newRow("French chosen") << QVariant(2) << "en_US.UTF-8" << french;
    QTest::newRow("French system, no choice") << QVariant() << "fr_CA.UTF-8" << french;
    QTest::newRow("English chosen on a French system")
        << QVariant(0) << "fr_FR.UTF-8" << (QStringList(Line("locale", "C")) + english);
    QTest::newRow("English system") << QVariant(1) << "en_GB.UTF-8"
                                    << (QStringList(Line("locale", "en_GB")) + english);
}

void LanguageTest::WindowTexts()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, language);
    QFETCH(QStringList, expected);

    const auto folder = ProgramFolder(true);
    QVERIFY(folder);
    const QStringList lines = Run(folder->path(), setting, language);
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, lines.join('\n'))));
}

void LanguageTest::WithoutTranslationsTheProgramStaysEnglish()
{
    const auto folder = ProgramFolder(false);
    QVERIFY(folder);
    const QStringList lines = Run(folder->path(), QVariant(2), QStringLiteral("en_US.UTF-8"));
    for (const QString& line : {Line("locale", "fr_FR"), Line("menu", "File"), Line("menu", "Device"),
                                Line("dialog", "Preferences"), Line("dock", "Record Replay"),
                                Line("box-button", "&Yes")})
        QVERIFY2(lines.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, lines.join('\n'))));
}

void LanguageTest::EveryCatalogueLoadsForFrench_data()
{
    QTest::addColumn<QString>("name");
    // The base names the host and the plugin manager look up.
    for (const char* name : {"qt", "KestroHost", "Kestro", "Tavrix", "Txm_Demo"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void LanguageTest::EveryCatalogueLoadsForFrench()
{
    QFETCH(QString, name);
    QTranslator translator;
    QVERIFY(translator.load(QLocale(QLocale::French, QLocale::France), name, QStringLiteral("_"),
                            QStringLiteral(LANGUAGE_TRANSLATION_DIR), QStringLiteral(".qm")));
    QVERIFY(!translator.isEmpty());
    QCOMPARE(translator.language(), QStringLiteral("fr"));
}

void LanguageTest::SensorLayerTextsAreTranslated()
{
    // The sensor-access layer words the configuration file's format errors;
    // the plugin library shows them translated.
    QTranslator translator;
    QVERIFY(translator.load(QDir(QStringLiteral(LANGUAGE_TRANSLATION_DIR)).filePath(QStringLiteral("Kestro_fr.qm"))));
    using Kind = KestroCore::KsConfigurationFile::FormatError::Kind;
    for (Kind kind : {Kind::NoSection, Kind::NoHeader, Kind::NoMainSection}) {
        const char* text = KestroCore::KsConfigurationFile::FormatError::Text(kind);
        for (const char* context : {"KsSensorUi", "KsSensorBase"})
            QVERIFY2(!translator.translate(context, text).isEmpty(), text);
    }
}

QTEST_GUILESS_MAIN(LanguageTest)
#include "LanguageTest.moc"
