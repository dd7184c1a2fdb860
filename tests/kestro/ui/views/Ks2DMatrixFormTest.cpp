// The 2D matrix dock: its option panel, the options kept per sensor type and
// the error paths of its construction.
#include "KsMatrixSensorFixture.h"

#include "ui/core/KsUnits.h"
#include "ui/views/Ks2DMatrixForm.h"
#include "ui/views/Ks2DMatrixWidget.h"
#include "ui/widgets/KsDetectionFilterWidget.h"
#include "ui/widgets/KsFlagColorPicker.h"

#include "errorlog/TxErrorLogForm.h"

#include "ModalAnswerer.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Settings group for the fixture's sensor type: StoredKeys reads it, and the clamping test writes
// values into it before a form is built, so it must match the group the form uses.
const QString kGroup = QStringLiteral("2DMATRIXVIEWER_Test sensor");

// findChild returns nullptr when no child of type T has this object name, so every name passed
// here must match the form's object name exactly.
template <typename T>
T* Control(Ks2DMatrixForm& aForm, const char* aName)
{
    return aForm.findChild<T*>(QLatin1String(aName));
}

// A fresh QSettings on each call sees what a form has just written in its destructor; childKeys
// lists only the group's direct keys, not its subgroups.
QStringList StoredKeys()
{
    QSettings settings;
    settings.beginGroup(kGroup);
    return settings.childKeys();
}

} // namespace

// Qt Test runs each private slot as a test, with init before every test function and initTestCase
// once before all of them.
class Ks2DMatrixFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void PanelAndControls();
    void ShowHideTexts();
    void FullFramesOnlyNeedsTheProperty_data();
    void FullFramesOnlyNeedsTheProperty();
    void OptionsKeptPerSensorType();
    void StoredValuesAreClampedByTheRanges_data();
    void StoredValuesAreClampedByTheRanges();
    void ZoneCornersStayApart();
    void NewSensorParameters();
    void InvalidCountsWriteNothing();

private:
    // Both members are created in initTestCase and held until the test object is destroyed, so
    // they span every test of the run.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void Ks2DMatrixFormTest::initTestCase()
{
    // Registration lets Qt queue signals that carry a std::exception_ptr.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    // The C locale keeps number formatting fixed, so texts such as "7.5°" and the spin box values
    // compare the same on any machine.
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    // Units are set once for the whole run, before any form is built.
    KsUnits::SetUnit(1, 1);
}

void Ks2DMatrixFormTest::init()
{
    // Clearing before every test keeps options stored by one test out of the next;
    // OptionsKeptPerSensorType relies on an empty group at its start.
    QSettings().clear();
}

void Ks2DMatrixFormTest::PanelAndControls()
{
    // Default fixture options give the 4 x 2 grid and the missing detection range that the checks
    // below expect.
    KsMatrixSensorFixture fixture({});
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    QCOMPARE(form.PermanentId(), 7u);
    QCOMPARE(form.windowTitle(), QStringLiteral("2D Matrix Viewer"));
    QVERIFY(form.Matrix() != nullptr);
    QVERIFY(form.Matrix()->minimumWidth() >= 200);
    QCOMPARE(form.Matrix()->minimumHeight(), 200);
    QVERIFY(form.Matrix()->hasMouseTracking());
    QVERIFY(form.findChild<KsDetectionFilterWidget*>() != nullptr);
    QVERIFY(form.findChild<KsFlagColorPicker*>() != nullptr);

    // Colour map: distance mode over the detection range (500 without a
    // value), amplitude over the maximum amplitude (1024 by default).
    QVERIFY(Control<QRadioButton>(form, "RBColorModeDistance")->isChecked());
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMaxDistance")->maximum(), 500.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMaxDistance")->value(), 500.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMaxAmplitude")->value(), 1024.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMinAmplitude")->decimals(), 2);
    // Zone: the whole grid of 4 x 2 channels.
    QCOMPARE(Control<QSpinBox>(form, "SBZOIStart")->value(), 1);
    // The corners are kept at least one channel apart: with 8 channels the end can go no lower
    // than 2 and the start no higher than 7.
    QCOMPARE(Control<QSpinBox>(form, "SBZOIEnd")->value(), 8);
    QCOMPARE(Control<QSpinBox>(form, "SBZOIEnd")->minimum(), 2);
    QCOMPARE(Control<QSpinBox>(form, "SBZOIStart")->maximum(), 7);
    QVERIFY(!Control<QGroupBox>(form, "GBZoneOfInterest")->isChecked());
    QVERIFY(!Control<QGroupBox>(form, "GBFilters")->isChecked());
    QVERIFY(!Control<QRadioButton>(form, "RBFilterAmplitude")->isChecked());
    QVERIFY(!Control<QRadioButton>(form, "RBFilterDistance")->isChecked());
    // The amplitude filter's upper bound is the int maximum, 2147483647.
    QCOMPARE(Control<QSpinBox>(form, "SBFilterAmpMax")->maximum(), 2147483647);
    QCOMPARE(Control<QLabel>(form, "HFovLabel")->text(), QStringLiteral("40°"));
    QCOMPARE(Control<QLabel>(form, "VFovLabel")->text(), QStringLiteral("10°"));
    QVERIFY(Control<QPushButton>(form, "PBFreeze")->isCheckable());
    // The matrix subscribed to the echoes.
    QCOMPARE(fixture.Model().GetDataMask() & 2u, 2u);
}

void Ks2DMatrixFormTest::ShowHideTexts()
{
    KsMatrixSensorFixture fixture({});
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    auto* button = Control<QPushButton>(form, "PBShowHide");
    auto* area = form.findChild<QScrollArea*>();
    auto* menu = form.findChild<QMenu*>();
    QVERIFY(button != nullptr && area != nullptr && menu != nullptr);
    // The context menu holds a single action, which toggles the same info state as the button.
    QCOMPARE(menu->actions().size(), 1);
    QAction* action = menu->actions().first();
    QCOMPARE(form.contextMenuPolicy(), Qt::CustomContextMenu);

    QVERIFY(area->isHidden());
    QCOMPARE(button->text(), QStringLiteral("∆∆∆"));
    QCOMPARE(action->text(), QStringLiteral("Show Info"));

    button->click();
    QVERIFY(!area->isHidden());
    QCOMPARE(button->text(), QStringLiteral("∇∇∇"));
    QCOMPARE(action->text(), QStringLiteral("Hide Info"));
    // Once shown, the area is capped at its content's size hint plus 25.
    QCOMPARE(area->maximumHeight(), area->widget()->sizeHint().height() + 25);

    // Triggering the menu action hides the area again and swaps both texts back, so button and
    // action stay in step whichever one is used.
    action->trigger();
    QVERIFY(area->isHidden());
    QCOMPARE(button->text(), QStringLiteral("∆∆∆"));
    QCOMPARE(action->text(), QStringLiteral("Show Info"));
}

void Ks2DMatrixFormTest::FullFramesOnlyNeedsTheProperty_data()
{
    QTest::addColumn<bool>("property");
    // Each row builds the fixture with or without the property, and the check runs once per row.
    QTest::newRow("without 0x1795") << false;
    QTest::newRow("with 0x1795") << true;
}

void Ks2DMatrixFormTest::FullFramesOnlyNeedsTheProperty()
{
    QFETCH(bool, property);
    KsMatrixSensorFixture::Options options;
    options.mFrameComplete = property;
    KsMatrixSensorFixture fixture(options);
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    // The full-frames checkbox is hidden exactly when the sensor lacks the property.
    QCOMPARE(Control<QCheckBox>(form, "CBFullFrames")->isHidden(), !property);
}

void Ks2DMatrixFormTest::OptionsKeptPerSensorType()
{
    KsMatrixSensorFixture fixture({});
    {
        Ks2DMatrixForm form(&fixture.Model(), nullptr);
        // Nothing is written while the form is alive; the check at the end of the scope proves
        // that changing the controls stores nothing yet.
        QVERIFY(StoredKeys().isEmpty());
        for (const char* name : {"CBInvH", "CBInvV", "CBRotate", "CBOutboundBW", "CBLogScale", "CBExpand",
                                 "CBFullFrames"})
            Control<QCheckBox>(form, name)->setChecked(true);
        Control<QRadioButton>(form, "RBColorModeAmplitude")->setChecked(true);
        Control<QDoubleSpinBox>(form, "SBMinAmplitude")->setValue(12.5);
        Control<QDoubleSpinBox>(form, "SBMaxAmplitude")->setValue(800.0);
        Control<QDoubleSpinBox>(form, "SBMinDistance")->setValue(1.25);
        Control<QDoubleSpinBox>(form, "SBMaxDistance")->setValue(75.5);
        Control<QSpinBox>(form, "SBZOIStart")->setValue(3);
        Control<QSpinBox>(form, "SBZOIEnd")->setValue(6);
        Control<QSpinBox>(form, "SBFilterAmpMin")->setValue(7);
        Control<QSpinBox>(form, "SBFilterAmpMax")->setValue(900);
        Control<QDoubleSpinBox>(form, "SBFilterDistMin")->setValue(2.5);
        Control<QDoubleSpinBox>(form, "SBFilterDistMax")->setValue(1234.5);
        Control<QPushButton>(form, "PBFreeze")->setChecked(true);
        Control<QGroupBox>(form, "GBZoneOfInterest")->setChecked(true);
        Control<QGroupBox>(form, "GBFilters")->setChecked(true);
        Control<QRadioButton>(form, "RBFilterDistance")->setChecked(true);
        QVERIFY(StoredKeys().isEmpty());
    }
    // The form has now been destroyed, and its options are stored only at this point.
    QStringList keys = StoredKeys();
    keys.sort();
    // Several stored keys differ from the object names: CBExpand is stored as "mCBExpand", and the
    // zone and filter spin boxes lose their "SB" prefix. CBFullFrames, PBFreeze, both group boxes
    // and the filter mode are not stored, and only the amplitude colour mode is.
    QStringList expected{"CBInvH",        "CBInvV",        "CBRotate",       "CBOutboundBW",   "RBColorModeAmplitude",
                         "CBLogScale",    "mCBExpand",     "SBMinAmplitude", "SBMaxAmplitude", "SBMinDistance",
                         "SBMaxDistance", "ZOIStart",      "ZOIEnd",         "FilterAmpMin",   "FilterAmpMax",
                         "FilterDistMin", "FilterDistMax"};
    // Both lists are sorted so the comparison does not depend on the order in which childKeys
    // returns the keys.
    expected.sort();
    QCOMPARE(keys, expected);

    // A new form for the same sensor type reads back what the first form stored.
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    for (const char* name : {"CBInvH", "CBInvV", "CBRotate", "CBOutboundBW", "CBLogScale", "CBExpand"})
        QVERIFY2(Control<QCheckBox>(form, name)->isChecked(), name);
    QVERIFY(Control<QRadioButton>(form, "RBColorModeAmplitude")->isChecked());
    QVERIFY(!Control<QRadioButton>(form, "RBColorModeDistance")->isChecked());
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMinAmplitude")->value(), 12.5);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMaxAmplitude")->value(), 800.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMinDistance")->value(), 1.25);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMaxDistance")->value(), 75.5);
    QCOMPARE(Control<QSpinBox>(form, "SBZOIStart")->value(), 3);
    QCOMPARE(Control<QSpinBox>(form, "SBZOIEnd")->value(), 6);
    QCOMPARE(Control<QSpinBox>(form, "SBFilterAmpMin")->value(), 7);
    QCOMPARE(Control<QSpinBox>(form, "SBFilterAmpMax")->value(), 900);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBFilterDistMin")->value(), 2.5);
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBFilterDistMax")->value(), 1234.5);
    // Not kept.
    QVERIFY(!Control<QCheckBox>(form, "CBFullFrames")->isChecked());
    QVERIFY(!Control<QPushButton>(form, "PBFreeze")->isChecked());
    QVERIFY(!Control<QGroupBox>(form, "GBZoneOfInterest")->isChecked());
    QVERIFY(!Control<QGroupBox>(form, "GBFilters")->isChecked());
    QVERIFY(!Control<QRadioButton>(form, "RBFilterDistance")->isChecked());
}

void Ks2DMatrixFormTest::StoredValuesAreClampedByTheRanges_data()
{
    QTest::addColumn<QVariant>("range");
    QTest::addColumn<double>("stored");
    QTest::addColumn<double>("maximum");

    // Columns give the sensor's detection range (invalid means none), the stored SBMaxDistance and
    // the expected maximum. A range below 1 falls back to 500, like no range at all. With a range
    // of 80, a stored 900 is clamped to 80 and a stored 60 stays.
    QTest::newRow("no detection range: 500") << QVariant() << 900.0 << 500.0;
    QTest::newRow("range below 1: 500") << QVariant(0.5f) << 900.0 << 500.0;
    QTest::newRow("range of the sensor") << QVariant(80.0f) << 900.0 << 80.0;
    QTest::newRow("inside the range") << QVariant(80.0f) << 60.0 << 80.0;
}

void Ks2DMatrixFormTest::StoredValuesAreClampedByTheRanges()
{
    QFETCH(QVariant, range);
    QFETCH(double, stored);
    QFETCH(double, maximum);

    KsMatrixSensorFixture::Options options;
    // An invalid QVariant leaves the fixture's detection range unset.
    if (range.isValid())
        options.mDetectionRange = range.toFloat();
    KsMatrixSensorFixture fixture(options);
    {
        QSettings settings;
        settings.beginGroup(kGroup);
        settings.setValue(QStringLiteral("SBMaxDistance"), stored);
        // Start 7 and end 3 are stored reversed on purpose: the start of 7 raises the end's
        // minimum to 8, so the stored 3 comes out as 8 on the 8-channel grid.
        settings.setValue(QStringLiteral("ZOIStart"), 7);
        settings.setValue(QStringLiteral("ZOIEnd"), 3);
    }
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    auto* maxDistance = Control<QDoubleSpinBox>(form, "SBMaxDistance");
    QCOMPARE(maxDistance->maximum(), maximum);
    // The stored value is clamped by the spin box maximum, so the expected value is the smaller of
    // the two.
    QCOMPARE(maxDistance->value(), std::min(stored, maximum));
    // The minimum distance shares the same upper bound as the maximum distance.
    QCOMPARE(Control<QDoubleSpinBox>(form, "SBMinDistance")->maximum(), maximum);
    // The start is read first, so the stored end is held above it.
    QCOMPARE(Control<QSpinBox>(form, "SBZOIStart")->value(), 7);
    QCOMPARE(Control<QSpinBox>(form, "SBZOIEnd")->value(), 8);
}

void Ks2DMatrixFormTest::ZoneCornersStayApart()
{
    KsMatrixSensorFixture fixture({});
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    auto* start = Control<QSpinBox>(form, "SBZOIStart");
    auto* end = Control<QSpinBox>(form, "SBZOIEnd");
    // A start of 5 raises the end's minimum to 6, so setting the end to 2 is clamped up to 6.
    start->setValue(5);
    QCOMPARE(end->minimum(), 6);
    end->setValue(2);
    QCOMPARE(end->value(), 6);
    // The start is lowered to 1 first; otherwise the end's minimum would still be 6, and the 5 set
    // next would be clamped back to 6.
    start->setValue(1);
    end->setValue(5);
    // An end of 5 lowers the start's maximum to 4, so setting the start to 7 is clamped down to 4.
    QCOMPARE(start->maximum(), 4);
    start->setValue(7);
    QCOMPARE(start->value(), 4);
}

void Ks2DMatrixFormTest::NewSensorParameters()
{
    KsMatrixSensorFixture fixture({});
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    // A new 8 x 4 grid gives 32 channels, which becomes the zone end's maximum; the fields of view
    // are shown in the labels, with a decimal where one is needed.
    form.UpdateSensorParams(20.0f, 7.5f, 8, 4);
    QCOMPARE(Control<QSpinBox>(form, "SBZOIEnd")->maximum(), 32);
    QCOMPARE(Control<QLabel>(form, "HFovLabel")->text(), QStringLiteral("20°"));
    QCOMPARE(Control<QLabel>(form, "VFovLabel")->text(), QStringLiteral("7.5°"));
    QVERIFY(!form.Matrix()->IsInvalid());
    // A zero vertical count marks the matrix invalid.
    form.UpdateSensorParams(20.0f, 7.5f, 8, 0);
    QVERIFY(form.Matrix()->IsInvalid());
}

void Ks2DMatrixFormTest::InvalidCountsWriteNothing()
{
    KsMatrixSensorFixture::Options options;
    options.mHCount = 0;
    options.mVCount = 0;
    KsMatrixSensorFixture fixture(options);
    {
        // The answerer closes the message box with Ok, so building the form does not block on it.
        KestroTest::ModalAnswerer answerer;
        answerer.AnswerMessageBox(QMessageBox::Ok);
        Ks2DMatrixForm form(&fixture.Model(), nullptr);
        QCOMPARE(answerer.SeenModals().size(), 1);
        // The message names both zero counts of the fixture.
        QCOMPARE(answerer.SeenModals()[0].mText,
                 QStringLiteral("One of these properties is not valid: HChannel Count=0 VChannel Count=0"));
        QVERIFY(form.Matrix()->IsInvalid());
        // An option is changed on the invalid form to show that even a changed option is not
        // written on destruction.
        Control<QCheckBox>(form, "CBRotate")->setChecked(true);
    }
    QVERIFY(StoredKeys().isEmpty());
    // Not even an empty group is created for the sensor type.
    QVERIFY(!QSettings().childGroups().contains(kGroup));
}

QTEST_MAIN(Ks2DMatrixFormTest)
#include "Ks2DMatrixFormTest.moc"
