/*
 * Tests the plugin manager form through its widgets, settings and network traffic. Each test
 * builds a temporary program folder holding links to the two core libraries, copies of fixture
 * libraries and, optionally, a file that is not a library. It then creates a KsTestHost, a
 * KsPluginManager over that folder and a shown form over the manager. A loopback HTTPS server
 * answers chosen paths with canned JSON, and init writes its origin into the settings as the
 * plugin server address. QTest runs init before each test and cleanup after it; cleanup tears
 * everything down in the reverse order of construction.
 */
#include "KsTestHost.h"
#include "SettingsIsolation.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include "ui/core/KestroPlugin.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsPluginManagerForm.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QHeaderView>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using KestroTest::TestHttpsServer;

namespace {

// Maps a fixture target to its built library, e.g. "ksfixture_explorer" gives
// KS_FIXTURE_DIR/libksfixture_explorer.so; OpenForm copies it under the same file name.
QString Fixture(const QString& aTarget)
{
    return QDir(QStringLiteral(KS_FIXTURE_DIR)).filePath(QStringLiteral("lib%1.so").arg(aTarget));
}

// Serialises the records as one compact JSON array and sets mPieces, which most routes leave at 1;
// the download in InstallFromTheVersionsWindow uses 3 and WindowsClosedBeforeTheirAnswers uses 5.
TestHttpsServer::Response Json(const QJsonArray& aRecords, int aPieces = 1)
{
    TestHttpsServer::Response response;
    response.mBody = QJsonDocument(aRecords).toJson(QJsonDocument::Compact);
    response.mPieces = aPieces;
    return response;
}

// Builds one server record with the keys the form reads; plugins_id and plugin_type_id are the
// values the per-id and per-type routes query with (id=5, plugin_type=3), and the description is
// derived from the name, e.g. "Txm_Explorer sensors".
QJsonObject Release(int aId, int aType, const QString& aName, const QString& aVersion)
{
    QJsonObject record;
    record.insert(QStringLiteral("plugins_id"), aId);
    record.insert(QStringLiteral("plugin_type_id"), aType);
    record.insert(QStringLiteral("plugin_type_name"), aName);
    record.insert(QStringLiteral("plugin_type_description"), aName + QStringLiteral(" sensors"));
    record.insert(QStringLiteral("plugins_version"), aVersion);
    record.insert(QStringLiteral("plugins_date"), QStringLiteral("2026-11-02"));
    return record;
}

// Collects the first-column text of the direct children only, in tree order, so comparisons also
// check the order of rows.
QStringList Texts(const QTreeWidgetItem* aParent)
{
    QStringList texts;
    for (int i = 0; i < aParent->childCount(); ++i) {
        texts << aParent->child(i)->text(0);
    }
    return texts;
}

// Exact, non-recursive match on the first column of top-level rows; returns null when absent, and
// callers dereference the result, so a missing category fails by crashing rather than by a
// comparison.
QTreeWidgetItem* TopLevel(QTreeWidget* aTree, const QString& aText)
{
    const auto found = aTree->findItems(aText, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// An https address on loopback where nothing listens: a port that was just
// free.
QString UnreachableAddress()
{
    // Port 0 lets the system pick a free port; closing the probe leaves it unused, so a connection
    // to it is expected to be refused. An empty result means listening failed, and the caller
    // checks for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

// Empty when the whole text of the top-level row's first column is in view:
// wrapped to the width of the cell where the tree draws it (less the text's
// margins), every line within the cell, the cell within the tree's viewport.
QString WholeTextInView(QTreeWidget* aTree, QTreeWidgetItem* aRow)
{
    // The cell of column 0 in viewport coordinates, which is also where the row's text is drawn.
    const QRect cell = aTree->visualRect(aTree->model()->index(aTree->indexOfTopLevelItem(aRow), 0));
    // The horizontal text margin a Qt item delegate leaves on each side, taken from the tree's own
    // style so the measured width matches the drawn width.
    const int margin = aTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, aTree) + 1;
    const int width = cell.width() - 2 * margin;
    // The very tall bounding box lets only the width limit the wrap; for a three-line wrap the
    // needed height is about three line spacings, and that must fit within the cell's height.
    const QRect needed = aTree->fontMetrics().boundingRect(QRect(0, 0, width, 100000),
                                                           Qt::AlignLeft | Qt::TextWordWrap, aRow->text(0));
    if (needed.width() > width || needed.height() > cell.height())
        return QStringLiteral("the text needs %1 x %2 in a cell of %3 x %4")
            .arg(needed.width())
            .arg(needed.height())
            .arg(width)
            .arg(cell.height());
    // Even a tall enough cell fails if part of it lies outside the viewport, e.g. scrolled off or
    // wider than the visible area.
    if (!aTree->viewport()->rect().contains(cell))
        return QStringLiteral("the cell %1,%2 %3 x %4 leaves the viewport of %5 x %6")
            .arg(cell.left())
            .arg(cell.top())
            .arg(cell.width())
            .arg(cell.height())
            .arg(aTree->viewport()->width())
            .arg(aTree->viewport()->height());
    return {};
}

} // namespace

class KsPluginManagerFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void CoreOnly();
    void CategoriesAndErrors();
    void FilterHidesCategoriesWithoutMatches();
    void UntickingWritesTheFlag();
    void VersionsWindowOffersNewerReleases();
    void ReleasesRequestedOnceAndErrorsShown();
    void FailedListIsOneErrorRow_data();
    void FailedListIsOneErrorRow();
    void InstallFromTheVersionsWindow();
    void WindowsClosedBeforeTheirAnswers();

private:
    // A program folder with the core pair (links to the loaded libraries)
    // and the given fixtures, and a form over its plugin manager.
    KsPluginManagerForm* OpenForm(const QStringList& aFixtures, bool aBroken = false);
    // Returns the first tree found among the form's descendants, which the tests take to be the
    // plugin list.
    QTreeWidget* PluginTree() const { return mForm->findChild<QTreeWidget*>(); }
    // Returns the tree inside the last dock window found under the form, the window the latest
    // "Install plugin" click opened, or null when no window exists.
    QTreeWidget* VersionsTree();
    bool ClickInstallPlugin();

    KestroTest::SettingsIsolation mSettings;
    // Recreated by each OpenForm and removed in cleanup only after the form, manager and host that
    // use the folder are gone.
    std::unique_ptr<QTemporaryDir> mFolder;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsPluginManager> mManager;
    // Becomes null when the form is deleted, so cleanup's delete does nothing after
    // WindowsClosedBeforeTheirAnswers has already deleted the form.
    QPointer<KsPluginManagerForm> mForm;
    std::unique_ptr<TestHttpsServer> mServer;
};

void KsPluginManagerFormTest::initTestCase()
{
    // Runs once for the whole run; if the certificates cannot be made, every test is skipped and
    // the error text is reported.
    const auto& certificates = KestroTest::TestCertificates::Instance();
    QVERIFY2(certificates.Ok(), qPrintable(certificates.Error()));
    certificates.Trust();
}

void KsPluginManagerFormTest::init()
{
    // Each test starts with no settings keys, which CoreOnly relies on when it checks that opening
    // the form writes nothing under SETTINGS_PLUGIN_MANAGER.
    QSettings().clear();
    mServer = std::make_unique<TestHttpsServer>(QHostAddress(QStringLiteral("127.0.0.1")),
                                                KestroTest::TestCertificates::Instance().ServerConfiguration(true));
    QVERIFY(mServer->Listen());
    QSettings settings;
    // Points the form at this test's server; FailedListIsOneErrorRow overwrites or removes the key
    // before opening the form.
    settings.setValue(QStringLiteral("SETTINGS_PLUGIN_SERVER/SETTINGS_BASE_ADDRESS"), mServer->Origin());
}

void KsPluginManagerFormTest::cleanup()
{
    // The form refers to the manager and the manager to the host, so they go in that order;
    // KsShutdown runs between the manager and the host, and the folder is removed last.
    delete mForm;
    mManager.reset();
    KsShutdown();
    mHost.reset();
    mServer.reset();
    mFolder.reset();
}

KsPluginManagerForm* KsPluginManagerFormTest::OpenForm(const QStringList& aFixtures, bool aBroken)
{
    // A fresh folder per call; the core pair is linked, not copied, so the manager loads the
    // libraries the test binary was built against.
    mFolder = std::make_unique<QTemporaryDir>();
    QFile::link(QStringLiteral(KS_KESTRO_FILE), mFolder->filePath(QStringLiteral("libKestro.so")));
    QFile::link(QStringLiteral(KS_TAVRIX_FILE), mFolder->filePath(QStringLiteral("libTavrix.so")));
    for (const QString& fixture : aFixtures) {
        QFile::copy(Fixture(fixture), mFolder->filePath(QStringLiteral("lib%1.so").arg(fixture)));
    }
    if (aBroken) {
        QFile broken(mFolder->filePath(QStringLiteral("libbroken.so")));
        broken.open(QIODevice::WriteOnly);
        broken.write("not a library");
    }
    mHost = std::make_unique<KsTestHost>();
    mManager = std::make_unique<KsPluginManager>(mHost.get(), mFolder->path());
    // The form has no parent, and mForm plus cleanup own it; showing it gives the trees real
    // geometry, which the layout checks depend on.
    mForm = new KsPluginManagerForm(mManager.get(), nullptr);
    mForm->show();
    return mForm;
}

QTreeWidget* KsPluginManagerFormTest::VersionsTree()
{
    const auto windows = mForm->findChildren<QDockWidget*>();
    return windows.isEmpty() ? nullptr : windows.last()->findChild<QTreeWidget*>();
}

bool KsPluginManagerFormTest::ClickInstallPlugin()
{
    // Matches the exact caption; returns false when no such button exists so callers can wrap the
    // click in QVERIFY.
    for (QPushButton* button : mForm->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Install plugin")) {
            button->click();
            return true;
        }
    }
    return false;
}

void KsPluginManagerFormTest::CoreOnly()
{
    OpenForm({});
    // With no fixtures only Core is listed, with Tavrix before Kestro; its rows are ticked but not
    // user-checkable, and column 1 carries the library pointer under Qt::UserRole.
    QVERIFY(mForm->windowTitle().isEmpty());
    QTreeWidget* tree = PluginTree();
    QCOMPARE(tree->columnCount(), 4);
    QCOMPARE(tree->headerItem()->text(3), QStringLiteral("Infos"));
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* core = tree->topLevelItem(0);
    QCOMPARE(core->text(0), QStringLiteral("Core"));
    QCOMPARE(Texts(core), QStringList({QStringLiteral("Tavrix"), QStringLiteral("Kestro")}));
    for (int i = 0; i < core->childCount(); ++i) {
        QCOMPARE(core->child(i)->checkState(1), Qt::Checked);
        QVERIFY(!(core->child(i)->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(core->child(i)->data(1, Qt::UserRole).value<TxLibrary*>() != nullptr);
    }
    QVERIFY(QSettings().allKeys().filter(QStringLiteral("SETTINGS_PLUGIN_MANAGER")).isEmpty());
}

void KsPluginManagerFormTest::CategoriesAndErrors()
{
    OpenForm({QStringLiteral("ksfixture_explorer"), QStringLiteral("ksfixture_lowercase")}, true);
    QTreeWidget* tree = PluginTree();
    QStringList categories;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        categories << tree->topLevelItem(i)->text(0);
    }
    // Categories appear in this fixed order; the fixture named in mixed case lands under Sensors,
    // the lowercase one under Other, and the file that fails to load under Errors.
    QCOMPARE(categories, QStringList({QStringLiteral("Core"), QStringLiteral("Sensors"), QStringLiteral("Other"),
                                      QStringLiteral("Errors")}));
    QCOMPARE(Texts(TopLevel(tree, QStringLiteral("Sensors"))), QStringList {QStringLiteral("Txm_Explorer")});
    QCOMPARE(Texts(TopLevel(tree, QStringLiteral("Other"))), QStringList {QStringLiteral("txm_lowercase")});
    QTreeWidgetItem* failed = TopLevel(tree, QStringLiteral("Errors"))->child(0);
    QCOMPARE(failed->text(0), QStringLiteral("??"));
    QCOMPARE(failed->background(0).color(), QColor(Qt::red));
    QCOMPARE(failed->background(0).style(), Qt::SolidPattern);
    QVERIFY(!failed->text(3).isEmpty());
}

void KsPluginManagerFormTest::FilterHidesCategoriesWithoutMatches()
{
    OpenForm({QStringLiteral("ksfixture_explorer"), QStringLiteral("ksfixture_lowercase")});
    QTreeWidget* tree = PluginTree();
    // "ORE" matches Txm_Explorer regardless of case, but Core is hidden although its own title
    // contains "ore": the filter tests plugin rows, and a category stays visible only while one of
    // its children matches.
    mForm->findChild<QLineEdit*>()->setText(QStringLiteral("ORE"));
    QVERIFY(TopLevel(tree, QStringLiteral("Core"))->isHidden());
    QVERIFY(!TopLevel(tree, QStringLiteral("Sensors"))->isHidden());
    QVERIFY(TopLevel(tree, QStringLiteral("Other"))->isHidden());
    mForm->findChild<QLineEdit*>()->setText(QString());
    // Clearing the filter must reveal every item, children included, not just the categories.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QVERIFY(!(*it)->isHidden());
    }
}

void KsPluginManagerFormTest::UntickingWritesTheFlag()
{
    OpenForm({QStringLiteral("ksfixture_explorer")});
    QTreeWidgetItem* row = TopLevel(PluginTree(), QStringLiteral("Sensors"))->child(0);
    // Unticking stores false under SETTINGS_PLUGIN_MANAGER/<plugin name>, and ticking again stores
    // true instead of removing the key.
    row->setCheckState(1, Qt::Unchecked);
    QCOMPARE(QSettings().value(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Txm_Explorer")), QVariant(false));
    row->setCheckState(1, Qt::Checked);
    QCOMPARE(QSettings().value(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Txm_Explorer")), QVariant(true));
}

void KsPluginManagerFormTest::VersionsWindowOffersNewerReleases()
{
    // Three cases in one list: an installed plugin with a newer release, an installed plugin at
    // its listed version, and a plugin that is not installed.
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins"),
                   Json({Release(5, 3, QStringLiteral("Txm_Explorer"), QStringLiteral("1.10.0")),
                         Release(6, 4, QStringLiteral("txm_lowercase"), QStringLiteral("0.0.0.1")),
                         Release(8, 9, QStringLiteral("Txm_New"), QStringLiteral("0.1"))}));
    OpenForm({QStringLiteral("ksfixture_explorer"), QStringLiteral("ksfixture_lowercase")});
    QVERIFY(ClickInstallPlugin());
    QTreeWidget* tree = VersionsTree();
    QVERIFY(tree);
    // The versions tree lives in a floating dock window with an empty title that cannot be docked
    // anywhere.
    auto* window = qobject_cast<QDockWidget*>(tree->window());
    QVERIFY(window && window->isFloating());
    QVERIFY(window->windowTitle().isEmpty());
    QCOMPARE(window->allowedAreas(), Qt::NoDockWidgetArea);
    // Rows arrive only after the HTTPS reply, so the count is polled for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);

    QTreeWidgetItem* explorer = tree->topLevelItem(0);
    QCOMPARE(explorer->text(2), QStringLiteral("0.0.0.1"));
    auto* offer = qobject_cast<QPushButton*>(tree->itemWidget(explorer, 3));
    QVERIFY(offer);
    QCOMPARE(offer->text(), QStringLiteral("Install: 1.10.0"));
    QCOMPARE(explorer->childCount(), 1); // the placeholder

    QTreeWidgetItem* same = tree->topLevelItem(1);
    QVERIFY(!tree->itemWidget(same, 3));
    QCOMPARE(same->text(3), QStringLiteral("0.0.0.1"));

    QTreeWidgetItem* fresh = tree->topLevelItem(2);
    QCOMPARE(fresh->text(2), QString());
    QVERIFY(qobject_cast<QPushButton*>(tree->itemWidget(fresh, 3)));
}

void KsPluginManagerFormTest::ReleasesRequestedOnceAndErrorsShown()
{
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins"),
                   Json({Release(5, 3, QStringLiteral("Txm_Explorer"), QStringLiteral("1.10.0")),
                         Release(6, 4, QStringLiteral("Txm_Broken"), QStringLiteral("2.0"))}));
    // Only type 3 has a per-type route, so expanding Txm_Explorer lists two releases while
    // expanding Txm_Broken (type 4) gets a 404.
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins?plugin_type=3"),
                   Json({Release(5, 3, QStringLiteral("Txm_Explorer"), QStringLiteral("1.10.0")),
                         Release(4, 3, QStringLiteral("Txm_Explorer"), QStringLiteral("1.9.0"))}));
    OpenForm({});
    QVERIFY(ClickInstallPlugin());
    QTreeWidget* tree = VersionsTree();
    QVERIFY(tree);
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 2, 10000);

    QTreeWidgetItem* explorer = tree->topLevelItem(0);
    // Expanding fetches the releases of that type; the collapse, second expand and 200 ms wait
    // check that the fetch is not repeated, so the server log holds one plugin_type=3 request.
    tree->expandItem(explorer);
    QTRY_COMPARE_WITH_TIMEOUT(explorer->childCount(), 2, 10000);
    tree->collapseItem(explorer);
    tree->expandItem(explorer);
    QTest::qWait(200);
    QCOMPARE(mServer->Requests().filter(QStringLiteral("plugin_type=3")).size(), 1);
    QCOMPARE(explorer->child(1)->text(3), QStringLiteral("1.9.0"));
    // Each release row keeps its plugins_id under Qt::UserRole in column 0 (4 for 1.9.0) and has
    // an Install button in column 2.
    QCOMPARE(explorer->child(1)->data(0, Qt::UserRole).toInt(), 4);
    auto* button = qobject_cast<QPushButton*>(tree->itemWidget(explorer->child(1), 2));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Install"));

    // No route: the server answers 404; the placeholder stays.
    QTreeWidgetItem* broken = tree->topLevelItem(1);
    tree->expandItem(broken);
    // After the 404 the empty-named placeholder stays first, and a second row carries the error
    // text.
    QTRY_COMPARE_WITH_TIMEOUT(broken->childCount(), 2, 10000);
    QCOMPARE(broken->child(0)->text(0), QString());
    QVERIFY(!broken->child(1)->text(0).isEmpty());
}

void KsPluginManagerFormTest::FailedListIsOneErrorRow_data()
{
    // One data column: true removes the server address, false points it at a closed port.
    QTest::addColumn<bool>("unset");
    // A server address where nothing answers, and none at all (the text
    // then says where to write it).
    QTest::newRow("unreachable server") << false;
    QTest::newRow("no server address") << true;
}

// The latest plugins cannot be had: the versions tree keeps its headers and
// shows one row whose first column holds the reply's error text, spanning
// every column, the whole text in view at the window's size.
void KsPluginManagerFormTest::FailedListIsOneErrorRow()
{
    QFETCH(bool, unset);
    if (unset) {
        QSettings().remove(QStringLiteral("SETTINGS_PLUGIN_SERVER/SETTINGS_BASE_ADDRESS"));
    } else {
        const QString address = UnreachableAddress();
        QVERIFY(!address.isEmpty());
        QSettings().setValue(QStringLiteral("SETTINGS_PLUGIN_SERVER/SETTINGS_BASE_ADDRESS"), address);
    }
    OpenForm({});
    QVERIFY(ClickInstallPlugin());
    QTreeWidget* tree = VersionsTree();
    QVERIFY(tree);
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, 10000);
    auto* window = qobject_cast<QDockWidget*>(tree->window());
    QVERIFY(window);
    // Waiting for exposure and then processing events lets the dock window lay out before sizes
    // are measured.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();

    QVERIFY(tree->isVisible());
    QCOMPARE(tree->columnCount(), 4);
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(tree->headerItem()->text(3), QStringLiteral("Available Version"));
    QTreeWidgetItem* row = tree->topLevelItem(0);
    // The single error row spans all columns and has no placeholder child, unlike release rows.
    QVERIFY(row->isFirstColumnSpanned());
    QCOMPARE(row->childCount(), 0);
    const QString text = row->text(0);
    if (unset) {
        QVERIFY2(text.startsWith(QStringLiteral("No plugin server address is set: write the key "
                                                "SETTINGS_BASE_ADDRESS")),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("(https, a host and an optional port, no path)")), qPrintable(text));
        // The message names the native path of the settings file the key must be written to.
        QVERIFY(text.contains(QDir::toNativeSeparators(QSettings().fileName())));
    } else {
        QCOMPARE(text, QStringLiteral("Connection refused"));
    }
    for (int column = 1; column < 4; ++column)
        QCOMPARE(row->text(column), QString());
    // The tooltip repeats the full text, whatever fits in the cell.
    QCOMPARE(row->toolTip(0), text);
    const QString cut = WholeTextInView(tree, row);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));

    // The row follows the width of the tree: wider, then back.
    const int opened = tree->viewport()->width();
    // First the window widens by 300, then it changes by opened minus the current width, e.g. 600
    // − 900 = −300, so the loop ends back at the opening width.
    for (const int more : {300, 0}) {
        const int before = tree->viewport()->width();
        window->resize(window->width() + (more > 0 ? more : opened - before), window->height());
        QTRY_VERIFY_WITH_TIMEOUT(tree->viewport()->width() != before, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tree->header()->length(), tree->viewport()->width(), 10000);
        QString after;
        // The assignment inside the polled condition keeps the last failure text for the message
        // on the next line.
        QTRY_VERIFY_WITH_TIMEOUT((after = WholeTextInView(tree, row)).isEmpty(), 10000);
        QVERIFY2(after.isEmpty(), qPrintable(after));
    }
    QCOMPARE(tree->viewport()->width(), opened);
}

void KsPluginManagerFormTest::InstallFromTheVersionsWindow()
{
    // The fixture's bytes serve both as the download body and as the source of the SHA-256 hex
    // digest in the record.
    QFile fixture(Fixture(QStringLiteral("ksfixture_explorer")));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    QJsonObject record = Release(5, 3, QStringLiteral("Txm_Explorer"), QStringLiteral("1.10.0"));
    record.insert(QStringLiteral("path_x64_win"), QStringLiteral("/files/dl?file_name=libexplorer.so"));
    record.insert(QStringLiteral("plugins_sha256"),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins"), Json({record}));
    // The same record also answers the query by id 5.
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins?id=5"), Json({record}));
    TestHttpsServer::Response download;
    download.mBody = bytes;
    download.mPieces = 3;
    // The body is sent in three pieces, so the progress bar sees more than one step.
    mServer->Route(QStringLiteral("/files/dl?file_name=libexplorer.so"), download);

    OpenForm({});
    QVERIFY(ClickInstallPlugin());
    QTreeWidget* tree = VersionsTree();
    QVERIFY(tree);
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, 10000);
    QTreeWidgetItem* row = tree->topLevelItem(0);
    auto* offer = qobject_cast<QPushButton*>(tree->itemWidget(row, 3));
    QVERIFY(offer);
    offer->click();
    // The download is saved in the program folder under the file name from the path, and the
    // progress bar in column 2 ends with value and maximum equal to the byte count.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mFolder->filePath(QStringLiteral("libexplorer.so"))), 10000);
    auto* bar = qobject_cast<QProgressBar*>(tree->itemWidget(row, 2));
    QVERIFY(bar);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), int(bytes.size()), 5000);
    QCOMPARE(bar->maximum(), int(bytes.size()));
}

void KsPluginManagerFormTest::WindowsClosedBeforeTheirAnswers()
{
    // The list is answered in five pieces, so replies are still due when the windows close.
    mServer->Route(QStringLiteral("/kestroconfigurator/plugins"),
                   Json({Release(5, 3, QStringLiteral("Txm_Explorer"), QStringLiteral("1.10.0"))}, 5));
    OpenForm({});
    QVERIFY(ClickInstallPlugin());
    QVERIFY(VersionsTree());
    // One window is closed, two more are opened, and then the form itself is deleted with their
    // requests outstanding; the wait lets the answers arrive afterwards, and the test passes if
    // that does not crash and the server saw at least one request.
    QVERIFY(VersionsTree()->window()->close());
    QVERIFY(ClickInstallPlugin());
    QVERIFY(ClickInstallPlugin());
    // The form goes with its versions windows open and their answers due.
    delete mForm;
    QTest::qWait(400);
    QTRY_VERIFY_WITH_TIMEOUT(mServer->Requests().size() >= 1, 5000);
}

// The Q_OBJECT test class is declared in this source file, so its moc output has to be included
// here.
QTEST_MAIN(KsPluginManagerFormTest)
#include "KsPluginManagerFormTest.moc"
