/*
 * Tests how the plugin-wide controller, reached through KsStaticUi::Singleton, loads its recording
 * and logging preferences from the SETTINGS_RECORDING settings group, and how TxPreferencesDialog
 * edits them. Restart shuts the controller down and re-initialises it with a new host, so stored
 * values are read again. Each test begins with cleared settings followed by a restart. The
 * dialog's widgets are found by their properties rather than by object names: spin boxes by
 * maximum, radio buttons by text, and folder edits by whether their parent holds a spin box.
 * Cancel must leave both the controller and the settings untouched, while Ok must update both.
 */
#include "ui/core/KestroPlugin.h"
#include "ui/core/KsStaticUi.h"

#include "dialogs/TxPreferencesDialog.h"

#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <memory>

// The recording and logging preferences of the plugin-wide controller.
class KsRecordingPreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void LoadedValues_data();
    void LoadedValues();
    void PageLimitsAndRecordType();
    void CancelKeepsValues();
    void AcceptStoresValues();

private:
    // The controller rebuilt, so it reads the settings again.
    void Restart();
    static QSpinBox* Spin(TxPreferencesDialog& aDialog, int aMaximum);
    static QRadioButton* Radio(TxPreferencesDialog& aDialog, const QString& aText);
    static void Close(TxPreferencesDialog& aDialog, QDialogButtonBox::StandardButton aButton);
    // The recording folder's edit, then the logging folder's.
    static QList<QLineEdit*> FolderEdits(TxPreferencesDialog& aDialog);

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
};

void KsRecordingPreferencesTest::initTestCase()
{
    // Called once for the whole run, before any dialog is built.
    TxPreferencesDialog::Initialize();
}

void KsRecordingPreferencesTest::init()
{
    QSettings().clear();
    Restart();
}

void KsRecordingPreferencesTest::cleanup()
{
    KsShutdown();
    mHost.reset();
}

void KsRecordingPreferencesTest::Restart()
{
    // The old controller is shut down before a new host exists, so the next KsInit reads the
    // settings afresh.
    KsShutdown();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsInit(mHost.get()));
}

void KsRecordingPreferencesTest::LoadedValues_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<unsigned>("size");
    QTest::addColumn<unsigned>("time");
    QTest::addColumn<int>("type");

    // The defaults are 500 MB, 60 minutes and record type 0, which is the binary type
    // (KsStaticUi::eBinary in CancelKeepsValues).
    QTest::newRow("empty") << QVariantMap {} << 500u << 60u << 0;
    QTest::newRow("stored") << QVariantMap {{"SETTINGS_RECORDMAXSIZE", 25}, {"SETTINGS_RECORDMAXTIME", 5},
                                            {"SETTINGS_RECORDTYPE", 1}}
                            << 25u << 5u << 1;
    // Zero or non-numeric limits would split recordings at every tick.
    QTest::newRow("zero limits") << QVariantMap {{"SETTINGS_RECORDMAXSIZE", 0}, {"SETTINGS_RECORDMAXTIME", 0}}
                                 << 500u << 60u << 0;
    // Values that are not positive numbers fall back to the defaults, including "-3" for the time.
    QTest::newRow("text limits") << QVariantMap {{"SETTINGS_RECORDMAXSIZE", "big"},
                                                 {"SETTINGS_RECORDMAXTIME", "-3"}, {"SETTINGS_RECORDTYPE", "x"}}
                                 << 500u << 60u << 0;
    // A record type outside the known values falls back to 0.
    QTest::newRow("unknown type") << QVariantMap {{"SETTINGS_RECORDTYPE", 7}} << 500u << 60u << 0;
    // Not range-checked beyond that: the page bounds what the operator enters.
    QTest::newRow("above page range") << QVariantMap {{"SETTINGS_RECORDMAXSIZE", 20000}} << 20000u << 60u << 0;
}

void KsRecordingPreferencesTest::LoadedValues()
{
    QFETCH(QVariantMap, stored);
    QFETCH(unsigned, size);
    QFETCH(unsigned, time);
    QFETCH(int, type);

    QSettings settings;
    settings.beginGroup(QStringLiteral("SETTINGS_RECORDING"));
    // The keys are written inside the SETTINGS_RECORDING group. sync flushes them before Restart,
    // so the new controller sees them.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    settings.sync();
    Restart();

    const KsStaticUi* ui = KsStaticUi::Singleton();
    // Both folders default to the Data folder under the home path whatever the row stores, because
    // no row sets them.
    QCOMPARE(ui->GetLoggingDirectory(), QDir::homePath() + QStringLiteral("/Data"));
    QCOMPARE(ui->GetRecordingDirectory(), QDir::homePath() + QStringLiteral("/Data"));
    QCOMPARE(ui->IsRecordingDebug(), false);
    QCOMPARE(ui->GetMaxRecordSizeMb(), size);
    QCOMPARE(ui->GetMaxRecordTimeMin(), time);
    QCOMPARE(static_cast<int>(ui->GetRecordType()), type);
}

QSpinBox* KsRecordingPreferencesTest::Spin(TxPreferencesDialog& aDialog, int aMaximum)
{
    // Returns the first spin box with that maximum: 10000 picks the size limit and 14400 the time
    // limit.
    for (QSpinBox* spin : aDialog.findChildren<QSpinBox*>()) {
        if (spin->maximum() == aMaximum) {
            return spin;
        }
    }
    return nullptr;
}

QRadioButton* KsRecordingPreferencesTest::Radio(TxPreferencesDialog& aDialog, const QString& aText)
{
    for (QRadioButton* button : aDialog.findChildren<QRadioButton*>()) {
        if (button->text() == aText) {
            return button;
        }
    }
    return nullptr;
}

void KsRecordingPreferencesTest::Close(TxPreferencesDialog& aDialog, QDialogButtonBox::StandardButton aButton)
{
    // The dialog must hold a button box containing that button; clicking it runs the same path as
    // the operator would.
    aDialog.findChild<QDialogButtonBox*>()->button(aButton)->click();
}

QList<QLineEdit*> KsRecordingPreferencesTest::FolderEdits(TxPreferencesDialog& aDialog)
{
    QLineEdit* recording = nullptr;
    QLineEdit* logging = nullptr;
    for (QLineEdit* edit : aDialog.findChildren<QLineEdit*>()) {
        // Each QSpinBox owns an internal QLineEdit; these are skipped so that only the folder
        // edits remain.
        if (qobject_cast<QAbstractSpinBox*>(edit->parent())) {
            continue;
        }
        // The recorder page also holds the limits.
        (edit->parentWidget()->findChild<QSpinBox*>() ? recording : logging) = edit;
    }
    // Always two entries, with nullptr where no matching edit was found.
    return {recording, logging};
}

void KsRecordingPreferencesTest::PageLimitsAndRecordType()
{
    TxPreferencesDialog dialog;
    QSpinBox* size = Spin(dialog, 10000);
    QSpinBox* time = Spin(dialog, 14400);
    QVERIFY(size && time);
    // The page bounds are 10 to 10000 MB and 1 to 14400 minutes.
    QCOMPARE(size->minimum(), 10);
    QCOMPARE(time->minimum(), 1);
    QCOMPARE(size->value(), 500);
    QCOMPARE(time->value(), 60);
    size->setValue(5);
    time->setValue(20000);
    // Out-of-range entries are clamped: 5 becomes 10, and 20000 becomes 14400.
    QCOMPARE(size->value(), 10);
    QCOMPARE(time->value(), 14400);

    // Debug information only for binary records.
    QCheckBox* debug = dialog.findChild<QCheckBox*>();
    QVERIFY(debug->isEnabled());
    Radio(dialog, QStringLiteral("kjr (text)"))->click();
    QVERIFY(!debug->isEnabled());
    Radio(dialog, QStringLiteral("txl (binary)"))->click();
    QVERIFY(debug->isEnabled());
    Close(dialog, QDialogButtonBox::Cancel);

    // Opened with the text record type: disabled from the start.
    QSettings().setValue(QStringLiteral("SETTINGS_RECORDING/SETTINGS_RECORDTYPE"), 1);
    Restart();
    TxPreferencesDialog second;
    QVERIFY(Radio(second, QStringLiteral("kjr (text)"))->isChecked());
    QVERIFY(!second.findChild<QCheckBox*>()->isEnabled());
    Close(second, QDialogButtonBox::Cancel);
}

void KsRecordingPreferencesTest::CancelKeepsValues()
{
    {
        TxPreferencesDialog dialog;
        Spin(dialog, 10000)->setValue(42);
        FolderEdits(dialog).front()->setText(QStringLiteral("/elsewhere"));
        Radio(dialog, QStringLiteral("kjr (text)"))->click();
        Close(dialog, QDialogButtonBox::Cancel);
    }
    const KsStaticUi* ui = KsStaticUi::Singleton();
    QCOMPARE(ui->GetMaxRecordSizeMb(), 500u);
    QCOMPARE(ui->GetRecordType(), KsStaticUi::eBinary);
    QCOMPARE(ui->GetRecordingDirectory(), QDir::homePath() + QStringLiteral("/Data"));
    // Cancel wrote nothing at all: not even an empty group was created in the settings.
    QVERIFY(QSettings().childGroups().isEmpty());
}

void KsRecordingPreferencesTest::AcceptStoresValues()
{
    {
        TxPreferencesDialog dialog;
        const auto edits = FolderEdits(dialog);
        QCOMPARE(edits.size(), 2);
        edits[0]->setText(QStringLiteral("/data/records"));
        edits[1]->setText(QStringLiteral("/data/logs"));
        Spin(dialog, 10000)->setValue(42);
        Spin(dialog, 14400)->setValue(7);
        dialog.findChild<QCheckBox*>()->setChecked(true);
        Close(dialog, QDialogButtonBox::Ok);
    }
    const KsStaticUi* ui = KsStaticUi::Singleton();
    QCOMPARE(ui->GetRecordingDirectory(), QStringLiteral("/data/records"));
    QCOMPARE(ui->GetLoggingDirectory(), QStringLiteral("/data/logs"));
    QCOMPARE(ui->GetMaxRecordSizeMb(), 42u);
    QCOMPARE(ui->GetMaxRecordTimeMin(), 7u);
    QVERIFY(ui->IsRecordingDebug());

    QSettings settings;
    settings.beginGroup(QStringLiteral("SETTINGS_RECORDING"));
    // Ok stored each value under the same key the controller reads at start-up. The record type
    // stays 0 because it was left untouched.
    QCOMPARE(settings.value(QStringLiteral("SETTINGS_RECORDMAXSIZE")).toUInt(), 42u);
    QCOMPARE(settings.value(QStringLiteral("SETTINGS_RECORDMAXTIME")).toUInt(), 7u);
    QCOMPARE(settings.value(QStringLiteral("SETTINGS_RECORDDEBUG")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("SETTINGS_RECORDTYPE")).toInt(), 0);
    QCOMPARE(settings.value(QStringLiteral("SETTINGS_RECORDDIR")).toString(), QStringLiteral("/data/records"));
    QCOMPARE(settings.value(QStringLiteral("SETTINGS_LOGDIR")).toString(), QStringLiteral("/data/logs"));

    // A new controller reads them back.
    Restart();
    QCOMPARE(KsStaticUi::Singleton()->GetMaxRecordSizeMb(), 42u);
    QCOMPARE(KsStaticUi::Singleton()->GetMaxRecordTimeMin(), 7u);
}

QTEST_MAIN(KsRecordingPreferencesTest)
#include "KsRecordingPreferencesTest.moc"
