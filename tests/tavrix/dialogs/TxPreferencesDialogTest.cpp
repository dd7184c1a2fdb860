/*
 * Qt Test cases for TxPreferencesDialog, which gathers its pages from listeners while it is being
 * built. Initialize replaces the shared TxPreferenceSignaler, whose Open signal is emitted as each
 * dialog is built. Connected slots add pages through AddPage, either as a category and title or as
 * a ':'-separated path. Pages go into a QStackedLayout, and selecting an item in the dialog's
 * QTreeWidget shows the page bound to it; the helpers below reach both through findChild. init
 * connects a slot that forwards Open to mBuild, which a test may set and cleanup clears.
 */
#include "dialogs/TxDialog.h"
#include "dialogs/TxPreferenceSignaler.h"
#include "dialogs/TxPreferencesDialog.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

QTreeWidget* Tree(TxPreferencesDialog& aDialog)
{
    return aDialog.findChild<QTreeWidget*>();
}

QWidget* ShownPage(TxPreferencesDialog& aDialog)
{
    return aDialog.findChild<QStackedLayout*>()->currentWidget();
}

// Selecting an item switches the stacked layout before setCurrentItem returns, so the shown page
// can be read straight after.
QWidget* PageOf(TxPreferencesDialog& aDialog, QTreeWidgetItem* aItem)
{
    Tree(aDialog)->setCurrentItem(aItem);
    return ShownPage(aDialog);
}

// Creates a label with no parent, ready to be handed to AddPage.
QLabel* Page(const QString& aName)
{
    return new QLabel(aName);
}

} // namespace

class TxPreferencesDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void NoPagesGivesEmptyDialog();
    void ListenersAddPagesWhenBuilt();
    void EmptyCategoryIsGeneral();
    void CategoryWithTitles();
    void SameCategoryWithoutTitleRepointsItem();
    void SameTitleTwiceGivesTwoItems();
    void Paths();
    void ClosedSignal_data();
    void ClosedSignal();
    void NotCountedAsTxDialog();

private:
    // Pages added by the test's listener while the dialog is being built.
    std::function<void(TxPreferencesDialog*)> mBuild;
    KestroTest::SettingsIsolation mSettings;
};

void TxPreferencesDialogTest::initTestCase()
{
    // A dialog built before Initialize simply has no listeners.
    TxPreferencesDialog early;
    QCOMPARE(Tree(early)->topLevelItemCount(), 0);

    // After Initialize, Signaler is non-null, so later dialogs have a signaler to emit Open on.
    TxPreferencesDialog::Initialize();
    QVERIFY(TxPreferencesDialog::Signaler());
}

void TxPreferencesDialogTest::init()
{
    // A fresh signaler drops the connections of the previous test.
    TxPreferencesDialog::Initialize();
    // The slot is tied to this test object and forwards each dialog being built to mBuild when one
    // is set.
    connect(TxPreferencesDialog::Signaler(), &TxPreferenceSignaler::Open, this, [this](TxPreferencesDialog* aForm) {
        if (mBuild) {
            mBuild(aForm);
        }
    });
}

void TxPreferencesDialogTest::cleanup()
{
    // Clearing mBuild keeps a closure that captures a finished test's locals from running for a
    // later dialog.
    mBuild = nullptr;
}

void TxPreferencesDialogTest::NoPagesGivesEmptyDialog()
{
    TxPreferencesDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Preferences"));
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 0);
    QCOMPARE(dialog.findChild<QStackedLayout*>()->count(), 0);
}

void TxPreferencesDialogTest::ListenersAddPagesWhenBuilt()
{
    QList<QString> order;
    // This is connected after init's slot, so it runs second, because directly connected slots run
    // in the order they were connected.
    connect(TxPreferencesDialog::Signaler(), &TxPreferenceSignaler::Open, this,
            [&](TxPreferencesDialog* aForm) {
                order << QStringLiteral("second");
                aForm->AddPage(QStringLiteral("Units"), QString(), Page(QStringLiteral("units")));
            });
    mBuild = [&](TxPreferencesDialog* aForm) {
        order << QStringLiteral("first");
        aForm->AddPage(QStringLiteral("Recording"), QString(), Page(QStringLiteral("recording")));
    };
    TxPreferencesDialog dialog;
    // Both listeners ran inside the constructor, before the dialog is used.
    QCOMPARE(order, (QList<QString> {QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 2);
    // The first top-level item is current and shows its page.
    QCOMPARE(Tree(dialog)->currentItem(), Tree(dialog)->topLevelItem(0));
    QCOMPARE(qobject_cast<QLabel*>(ShownPage(dialog))->text(), QStringLiteral("recording"));
}

void TxPreferencesDialogTest::EmptyCategoryIsGeneral()
{
    TxPreferencesDialog dialog;
    QLabel* page = Page(QStringLiteral("p"));
    dialog.AddPage(QString(), QString(), page);
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 1);
    // An empty category is shown as "General".
    QCOMPARE(Tree(dialog)->topLevelItem(0)->text(0), QStringLiteral("General"));
    QCOMPARE(PageOf(dialog, Tree(dialog)->topLevelItem(0)), page);
}

void TxPreferencesDialogTest::CategoryWithTitles()
{
    TxPreferencesDialog dialog;
    QLabel* recorder = Page(QStringLiteral("recorder"));
    QLabel* logging = Page(QStringLiteral("logging"));
    // Pages with a title become children of one category item, in the order they were added.
    dialog.AddPage(QStringLiteral("Recording"), QStringLiteral("Recorder"), recorder);
    dialog.AddPage(QStringLiteral("Recording"), QStringLiteral("Data Logging"), logging);

    QCOMPARE(Tree(dialog)->topLevelItemCount(), 1);
    QTreeWidgetItem* category = Tree(dialog)->topLevelItem(0);
    QCOMPARE(category->childCount(), 2);
    QCOMPARE(category->child(0)->text(0), QStringLiteral("Recorder"));
    QCOMPARE(category->child(1)->text(0), QStringLiteral("Data Logging"));
    QCOMPARE(PageOf(dialog, category->child(1)), logging);
    // The category item itself shows the page of its first title.
    QCOMPARE(PageOf(dialog, category), recorder);
    QCOMPARE(PageOf(dialog, category->child(0)), recorder);
}

void TxPreferencesDialogTest::SameCategoryWithoutTitleRepointsItem()
{
    TxPreferencesDialog dialog;
    QLabel* first = Page(QStringLiteral("first"));
    QLabel* second = Page(QStringLiteral("second"));
    dialog.AddPage(QStringLiteral("Units"), QString(), first);
    dialog.AddPage(QStringLiteral("Units"), QString(), second);
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 1);
    QCOMPARE(Tree(dialog)->topLevelItem(0)->childCount(), 0);
    // A second untitled page in the same category takes the item over, but both pages remain in
    // the stacked layout.
    QCOMPARE(PageOf(dialog, Tree(dialog)->topLevelItem(0)), second);
    QCOMPARE(dialog.findChild<QStackedLayout*>()->count(), 2);
    // Category names compare case-sensitively.
    dialog.AddPage(QStringLiteral("units"), QString(), Page(QStringLiteral("third")));
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 2);
}

void TxPreferencesDialogTest::SameTitleTwiceGivesTwoItems()
{
    TxPreferencesDialog dialog;
    QLabel* first = Page(QStringLiteral("first"));
    QLabel* second = Page(QStringLiteral("second"));
    dialog.AddPage(QStringLiteral("View"), QStringLiteral("Colours"), first);
    // Equal titles are not merged: each call adds its own child and page.
    dialog.AddPage(QStringLiteral("View"), QStringLiteral("Colours"), second);
    QTreeWidgetItem* category = Tree(dialog)->topLevelItem(0);
    QCOMPARE(category->childCount(), 2);
    QCOMPARE(PageOf(dialog, category->child(0)), first);
    QCOMPARE(PageOf(dialog, category->child(1)), second);
}

void TxPreferencesDialogTest::Paths()
{
    TxPreferencesDialog dialog;
    const std::unique_ptr<QLabel> notAdded(Page(QStringLiteral("lost")));
    // A path without ':' is ignored. No item is made and the page is not reparented, so the
    // unique_ptr still owns it.
    dialog.AddPage(QStringLiteral("NoSeparator"), notAdded.get());
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 0);
    QCOMPARE(notAdded->parent(), nullptr); // the caller keeps it

    QLabel* first = Page(QStringLiteral("first"));
    QLabel* second = Page(QStringLiteral("second"));
    QLabel* third = Page(QStringLiteral("third"));
    // "Sensor:Network" makes a top item "Sensor" with one child, and both show the page.
    dialog.AddPage(QStringLiteral("Sensor:Network"), first);
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 1);
    QTreeWidgetItem* top = Tree(dialog)->topLevelItem(0);
    QCOMPARE(top->text(0), QStringLiteral("Sensor"));
    QCOMPARE(top->childCount(), 1);
    QCOMPARE(PageOf(dialog, top), first);
    QCOMPARE(PageOf(dialog, top->child(0)), first);

    // A new child under an existing top item does not rebind that top item.
    dialog.AddPage(QStringLiteral("Sensor:Display"), second);
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 1);
    QCOMPARE(top->childCount(), 2);
    QCOMPARE(PageOf(dialog, top), first); // existing items keep their pages
    QCOMPARE(PageOf(dialog, top->child(1)), second);

    // A path that exists already makes no item show the new page.
    dialog.AddPage(QStringLiteral("Sensor:Display"), third);
    QCOMPARE(top->childCount(), 2);
    QCOMPARE(PageOf(dialog, top->child(1)), second);

    // Empty parts are kept as items.
    dialog.AddPage(QStringLiteral(":Empty"), Page(QStringLiteral("empty")));
    // ":Empty" gives a new top item with empty text.
    QCOMPARE(Tree(dialog)->topLevelItemCount(), 2);
    QCOMPARE(Tree(dialog)->topLevelItem(1)->text(0), QString());
}

void TxPreferencesDialogTest::ClosedSignal_data()
{
    QTest::addColumn<int>("action"); // 0 Ok, 1 Cancel, 2 Escape
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<bool>>("emitted");
    // Ok emits Closed(false), Cancel emits Closed(true), and Escape rejects without emitting
    // Closed.
    QTest::newRow("ok") << 0 << int(QDialog::Accepted) << QList<bool> {false};
    QTest::newRow("cancel") << 1 << int(QDialog::Rejected) << QList<bool> {true};
    QTest::newRow("escape") << 2 << int(QDialog::Rejected) << QList<bool> {};
}

void TxPreferencesDialogTest::ClosedSignal()
{
    QFETCH(int, action);
    QFETCH(int, result);
    QFETCH(QList<bool>, emitted);

    TxPreferencesDialog dialog;
    QList<bool> seen;
    bool visibleWhenClosed = false;
    connect(&dialog, &TxPreferencesDialog::Closed, this, [&](bool aCancel) {
        seen << aCancel;
        // Visibility is read inside the slot, because only there can it show when Closed was
        // emitted.
        visibleWhenClosed = dialog.isVisible();
    });
    KestroTest::ModalAnswerer answerer;
    answerer.Answer([action](QWidget* aModal) {
        if (action == 0) {
            KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
        } else if (action == 1) {
            KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Cancel);
        } else {
            QTest::keyClick(aModal, Qt::Key_Escape);
        }
    });
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(seen, emitted);
    if (!emitted.isEmpty()) {
        QVERIFY(visibleWhenClosed); // emitted before the dialog closes
    }
}

void TxPreferencesDialogTest::NotCountedAsTxDialog()
{
    // The preferences dialog, built and alive, leaves the TxDialog count unchanged.
    const TxU32 before = TxDialog::ActiveCount();
    TxPreferencesDialog dialog;
    QCOMPARE(TxDialog::ActiveCount(), before);
}

QTEST_MAIN(TxPreferencesDialogTest)
#include "TxPreferencesDialogTest.moc"
