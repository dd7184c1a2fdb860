/*
 * Checks the host's about dialog against the fixture plugins: its window flags, white palette and
 * fixed size, the order and alignment of its six widgets, the version list it builds from a
 * KsPluginManager, the effect of disabling a plugin, and that the Help menu's last action runs it
 * as a modal dialog. Each test builds its own manager over the fixture folder, and settings are
 * isolated and cleared before every test, so each starts from empty settings whatever an earlier
 * one stored.
 */
#include "KhAboutForm.h"
#include "MainWindow.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "core/TxLibrary.h"
#include "ui/core/KsPluginManager.h"

#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

class KhAboutFormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void ContentAndLook();
    void DisabledPluginIsNotListed();
    void AboutActionRunsItModally();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KhAboutFormTest::init()
{
    // Runs before every test, so a plugin disabled in one test cannot stay disabled in the next.
    QSettings().clear();
}

void KhAboutFormTest::ContentAndLook()
{
    QObject host;
    KsPluginManager manager(&host, QStringLiteral(KH_FIXTURE_DIR));
    // The count is read first, so the check asks only that building the form raises it by exactly
    // one, whatever its starting value.
    const TxU32 before = TxDialog::ActiveCount();
    KhAboutForm form(&manager, nullptr);
    QCOMPARE(TxDialog::ActiveCount(), before + 1);

    QCOMPARE(form.windowTitle(), QStringLiteral("About "));
    QVERIFY(!(form.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(form.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    QCOMPARE(form.layout()->sizeConstraint(), QLayout::SetFixedSize);
    QCOMPARE(form.palette().color(QPalette::Active, QPalette::Window), QColor(Qt::white));
    QCOMPARE(form.palette().color(QPalette::Inactive, QPalette::Window), QColor(Qt::white));

    // Top to bottom: logo, title, part number, versions, notice, Qt.
    QLayout* layout = form.layout();
    QCOMPARE(layout->count(), 6);
    // Indexes 1, 2, 4 and 5 hold labels; index 3 is the QTextEdit, for which qobject_cast yields
    // null, so the alignment loop skips it.
    auto label = [layout](int aIndex) { return qobject_cast<QLabel*>(layout->itemAt(aIndex)->widget()); };
    QVERIFY(label(0) && !label(0)->pixmap().isNull());
    QCOMPARE(label(1)->text(), QString::fromUtf8("Kestro™ Configurator"));
    QVERIFY(label(2)->text().startsWith(QStringLiteral("Part number: ")));
    auto* versions = qobject_cast<QTextEdit*>(layout->itemAt(3)->widget());
    QVERIFY(versions && versions->isReadOnly());
    QVERIFY(!label(4)->text().isEmpty());
    QCOMPARE(label(5)->text(), QStringLiteral("Powered by Qt " QT_VERSION_STR));
    for (int i = 1; i < 6; ++i) {
        if (i != 3) {
            QCOMPARE(label(i)->alignment(), Qt::AlignCenter);
        }
    }

    // The host's own version comes first, then one line per valid fixture plugin in the order
    // shown, joined by newlines with none after the last.
    QCOMPARE(versions->toPlainText(),
             QStringLiteral("KestroHost - 4.0.0.142\nKhPlain - 0.9.0.1\nKhScript - 1.2.3.4"));
}

void KhAboutFormTest::DisabledPluginIsNotListed()
{
    QObject host;
    KsPluginManager manager(&host, QStringLiteral(KH_FIXTURE_DIR));
    for (TxLibrary* library : manager.GetPluginsValid()) {
        if (library->Name() == QStringLiteral("KhPlain")) {
            // The plugin is disabled before the form is built; the form then leaves it out, while
            // the host line stays.
            manager.EnablePlugin(library, false);
        }
    }
    KhAboutForm form(&manager, nullptr);
    QCOMPARE(form.findChild<QTextEdit*>()->toPlainText(), QStringLiteral("KestroHost - 4.0.0.142\nKhScript - 1.2.3.4"));
}

void KhAboutFormTest::AboutActionRunsItModally()
{
    MainWindow window(QStringLiteral(KH_FIXTURE_DIR));
    QAction* about = nullptr;
    // Finds the top-level Help menu by its text and takes its last action; if no menu is named
    // Help, about stays null and the QVERIFY below fails.
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->text() == QStringLiteral("Help")) {
            about = menu->menu()->actions().last();
        }
    }
    QVERIFY(about);
    QCOMPARE(about->text(), QStringLiteral("About"));

    KestroTest::ModalAnswerer answerer;
    QString listed;
    // The callback gets the open modal; accepting it ends the dialog's event loop, which lets
    // trigger() return.
    answerer.Answer([&listed](QWidget* aModal) {
        QCOMPARE(aModal->metaObject()->className(), "KhAboutForm");
        listed = aModal->findChild<QTextEdit*>()->toPlainText();
        qobject_cast<QDialog*>(aModal)->accept();
    });
    about->trigger();
    QCOMPARE(answerer.Unexpected(), 0);
    QCOMPARE(listed, QStringLiteral("KestroHost - 4.0.0.142\nKhPlain - 0.9.0.1\nKhScript - 1.2.3.4"));
    // Once accepted, no about form may remain among the window's children.
    QVERIFY(!window.findChild<KhAboutForm*>());
}

QTEST_MAIN(KhAboutFormTest)
#include "KhAboutFormTest.moc"
