// The plugin manager window in the running host on an X server: Help >
// Plugin Manager lists the demonstration plugin under Sensors, and with the
// server address pointed at a local HTTPS server, "Install plugin" lists the
// server's plugin type with its offer and installs one release; with a server
// that cannot be reached, and with no address, the versions window shows the
// error in its tree. The host runs over a temporary program folder (links to
// the built libraries), so an install never writes into the build's folder.
// Screenshots of every window are kept.

#include "HostHarness.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include "MainWindow.h"

#include "ui/core/KsPluginManagerForm.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using KestroTest::HostHarness;
using KestroTest::TestHttpsServer;

class KsPluginManagerHostTest : public QObject
{
    Q_OBJECT

private slots:
    void ListsAndInstalls();
};

void KsPluginManagerHostTest::ListsAndInstalls()
{
    if (!HostHarness::HasScreen()) {
        QSKIP("needs an X server (xvfb-run)");
    }
    const auto& certificates = KestroTest::TestCertificates::Instance();
    QVERIFY2(certificates.Ok(), qPrintable(certificates.Error()));
    certificates.Trust();

    HostHarness harness;
    QTemporaryDir program;
    const QDir built(HostHarness::ProgramDir());
    for (const QString& name : built.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        QVERIFY(QFile::link(built.filePath(name), program.filePath(name)));
    }

    TestHttpsServer server(QHostAddress(QStringLiteral("127.0.0.1")), certificates.ServerConfiguration(true));
    QVERIFY(server.Listen());
    QFile fixture(QDir(QStringLiteral(KS_FIXTURE_DIR)).filePath(QStringLiteral("libksfixture_explorer.so")));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    QJsonObject record;
    record.insert(QStringLiteral("plugins_id"), 5);
    record.insert(QStringLiteral("plugin_type_id"), 3);
    record.insert(QStringLiteral("plugin_type_name"), QStringLiteral("Txm_Explorer"));
    record.insert(QStringLiteral("plugin_type_description"), QStringLiteral("Explorer sensors"));
    record.insert(QStringLiteral("plugins_version"), QStringLiteral("1.10.0"));
    record.insert(QStringLiteral("path_x64_win"), QStringLiteral("/files/dl?file_name=libTxm_Explorer.so"));
    record.insert(QStringLiteral("plugins_sha256"),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    TestHttpsServer::Response list;
    list.mBody = QJsonDocument(QJsonArray {record}).toJson(QJsonDocument::Compact);
    server.Route(QStringLiteral("/kestroconfigurator/plugins"), list);
    server.Route(QStringLiteral("/kestroconfigurator/plugins?id=5"), list);
    TestHttpsServer::Response download;
    download.mBody = bytes;
    download.mPieces = 3;
    server.Route(QStringLiteral("/files/dl?file_name=libTxm_Explorer.so"), download);
    QSettings().setValue(QStringLiteral("SETTINGS_PLUGIN_SERVER/SETTINGS_BASE_ADDRESS"), server.Origin());

    QVERIFY2(harness.StartHost(program.path()), qPrintable(harness.Error()));
    QAction* open = harness.FindAction(QStringLiteral("Help"), QStringLiteral("Plugin Manager"));
    QVERIFY(open);
    open->trigger();
    KsPluginManagerForm* form = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        form = form ? form : qobject_cast<KsPluginManagerForm*>(widget);
    }
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowExposed(form));
    auto* tree = form->findChild<QTreeWidget*>();
    const auto sensors = tree->findItems(QStringLiteral("Sensors"), Qt::MatchExactly);
    QCOMPARE(sensors.size(), 1);
    QCOMPARE(sensors.first()->child(0)->text(0), QStringLiteral("Txm_Demo"));
    QVERIFY(HostHarness::IsDrawn(harness.Screenshot(form, QStringLiteral("plugin-manager")),
                                 HostHarness::AreaOf(tree)));

    QPushButton* install = nullptr;
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        install = button->text() == QLatin1String("Install plugin") ? button : install;
    }
    QVERIFY(install);
    install->click();
    auto* window = form->findChild<QDockWidget*>();
    QVERIFY(window);
    auto* versions = window->findChild<QTreeWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(versions->topLevelItemCount(), 1, 15000);
    QTreeWidgetItem* row = versions->topLevelItem(0);
    auto* offer = qobject_cast<QPushButton*>(versions->itemWidget(row, 3));
    QVERIFY(offer);
    QCOMPARE(offer->text(), QStringLiteral("Install: 1.10.0"));
    offer->click();
    const QString installed = program.filePath(QStringLiteral("libTxm_Explorer.so"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installed), 15000);
    QVERIFY(!QFile::exists(built.filePath(QStringLiteral("libTxm_Explorer.so"))));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QProgressBar*>(versions->itemWidget(row, 2)) != nullptr, 5000);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(HostHarness::IsDrawn(harness.Screenshot(window, QStringLiteral("plugin-versions")),
                                 HostHarness::AreaOf(versions)));

    // A server where nothing answers, then no server address at all: each
    // new window keeps its tree with its headers and shows one row with the
    // request's error across every column, the whole text in view
    // (plugin-versions-unreachable, plugin-versions-no-address; without an
    // address the text says where to write it).
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    const struct
    {
        QString mAddress;
        QString mShot;
    } failures[] = {{QStringLiteral("https://127.0.0.1:%1").arg(closed), QStringLiteral("plugin-versions-unreachable")},
                    {QString(), QStringLiteral("plugin-versions-no-address")}};
    for (const auto& failure : failures) {
        if (failure.mAddress.isEmpty()) {
            QSettings().remove(QStringLiteral("SETTINGS_PLUGIN_SERVER/SETTINGS_BASE_ADDRESS"));
        } else {
            QSettings().setValue(QStringLiteral("SETTINGS_PLUGIN_SERVER/SETTINGS_BASE_ADDRESS"), failure.mAddress);
        }
        const auto before = form->findChildren<QDockWidget*>();
        install->click();
        QDockWidget* failed = form->findChildren<QDockWidget*>().last();
        QVERIFY(!before.contains(failed));
        auto* list = failed->findChild<QTreeWidget*>();
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 15000);
        QVERIFY(QTest::qWaitForWindowExposed(failed));
        QVERIFY(list->isVisible());
        QCOMPARE(list->headerItem()->text(2), QStringLiteral("Installed Version"));
        QTreeWidgetItem* error = list->topLevelItem(0);
        QVERIFY(error->isFirstColumnSpanned());
        if (failure.mAddress.isEmpty()) {
            QVERIFY(error->text(0).startsWith(QStringLiteral("No plugin server address is set")));
            QVERIFY(error->text(0).endsWith(QStringLiteral("no path)")));
        } else {
            QCOMPARE(error->text(0), QStringLiteral("Connection refused"));
        }
        // The text wrapped to its cell fits in it, and the cell in the tree.
        const QRect cell = list->visualRect(list->model()->index(0, 0));
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, cell.width() - 2 * margin, 100000),
                                                              Qt::AlignLeft | Qt::TextWordWrap, error->text(0));
        QVERIFY(needed.width() <= cell.width() - 2 * margin && needed.height() <= cell.height());
        QVERIFY(list->viewport()->rect().contains(cell));
        QVERIFY(HostHarness::IsDrawn(harness.Screenshot(failed, failure.mShot), HostHarness::AreaOf(list)));
    }
    form->close();
}

QTEST_MAIN(KsPluginManagerHostTest)
#include "KsPluginManagerHostTest.moc"
