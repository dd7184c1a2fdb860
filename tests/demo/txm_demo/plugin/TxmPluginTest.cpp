// The demonstration plugin as the host finds it: listed valid and
// initialised after Kestro, with its sensor type and connection kind
// registered and the Connect and Replay commands enabled.

#include "ui/core/KestroPlugin.h"
#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"

#include "core/TxLibrary.h"

#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Keeps the order of the vector, so comparisons also check the order in which the manager lists
// the plugins.
QStringList Names(const std::vector<TxLibrary*>& aLibraries)
{
    QStringList names;
    for (TxLibrary* library : aLibraries)
        names << library->Name();
    return names;
}

// Looks only inside the menu-bar's top-level menus, ignoring actions without a menu. It strips "&"
// mnemonics before comparing.
QAction* FindAction(QWidget* aHost, const QString& aText)
{
    for (QAction* menu : aHost->findChild<QMenuBar*>()->actions()) {
        if (menu->menu() == nullptr)
            continue;
        for (QAction* action : menu->menu()->actions())
            if (action->text().remove(QLatin1Char('&')) == aText)
                return action;
    }
    return nullptr;
}

} // namespace

class TxmPluginTest : public QObject
{
    Q_OBJECT

private slots:
    void ListedValidAndInitialisedAfterKestro()
    {
        KestroTest::SettingsIsolation settings;
        // Zero types before loading proves the single type checked later comes from the plugin.
        QCOMPARE(KsConnectionBaseV2::GetTypeCount(), size_t{0});
        auto host = std::make_unique<KsTestHost>();

        // Links to the libraries already loaded, so no second copy is mapped.
        QTemporaryDir folder;
        QVERIFY(QFile::link(QStringLiteral(TXM_KESTRO_FILE), folder.filePath(QStringLiteral("libKestro.so"))));
        QVERIFY(QFile::link(QStringLiteral(TXM_TAVRIX_FILE), folder.filePath(QStringLiteral("libTavrix.so"))));
        QVERIFY(QFile::link(QStringLiteral(TXM_PLUGIN_FILE), folder.filePath(QStringLiteral("libTxm_Demo.so"))));
        {
            // Loads every library in the folder and lists them Tavrix, Kestro, Txm_Demo, so the
            // demo plugin initialises after Kestro.
            KsPluginManager manager(host.get(), folder.path());

            QCOMPARE(Names(manager.GetPluginsValid()), QStringList({"Tavrix", "Kestro", "Txm_Demo"}));
            QCOMPARE(Names(manager.GetPluginsEnabled()), QStringList({"Tavrix", "Kestro", "Txm_Demo"}));
            // Index 2 is Txm_Demo by the order checked above.
            TxLibrary* plugin = manager.GetPluginsValid()[2];
            // An empty info string means the plugin reported no problem; any text is printed on
            // failure.
            QVERIFY2(plugin->GetInfo().isEmpty(), qPrintable(plugin->GetInfo()));
            QCOMPARE(plugin->VersionMajor(), 1u);
            QVERIFY(manager.GetPluginsError().empty());

            // Its InitW16 registered the sensor type and the connection kind.
            QCOMPARE(KsSensorBase::GetSensorTypeFromId(21), QStringLiteral("KestroEngineDemo"));
            QCOMPARE(KsConnectionBaseV2::GetTypeCount(), size_t{1});
            QCOMPARE(KsConnectionBaseV2::GetTypeName(0), QStringLiteral("Ethernet"));
            QVERIFY(KsStaticUi::Singleton());

            QAction* connect = FindAction(host.get(), QStringLiteral("Connect"));
            QAction* replay = FindAction(host.get(), QStringLiteral("Replay"));
            QVERIFY(connect != nullptr && replay != nullptr);
            QVERIFY(connect->isEnabled());
            QVERIFY(replay->isEnabled());

            // Shutdown comes before the unload, and both come before the manager leaves scope and
            // before the host is released.
            KsShutdown();
            manager.UnloadPlugins();
        }
        host.reset();
    }
};

QTEST_MAIN(TxmPluginTest)
#include "TxmPluginTest.moc"
