// The trace display dock: its menus, the Show / Hide window, and the trace
// window that the sensor controller opens, widens, narrows and closes.
#include "KsTestHost.h"
#include "KsTestSensorType.h"
#include "KsTraceSensorFixture.h"

#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsTraceWidget.h"

#include "errorlog/TxErrorLogForm.h"
#include "widgets/TxChannelSelector.h"

#include "ErrorLogProbe.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using Frame = std::vector<KsTestTraceProducer::sTrace>;

// Matches the whole text, the shortcut after the tab included, and returns the first match or
// nullptr; callers that dereference the result at once assume the entry exists.
QAction* Entry(QWidget& aForm, const QString& aText)
{
    for (QAction* action : aForm.findChildren<QAction*>()) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

// One trace per channel; the last Ramp argument grows by 40 per channel (100, 140, 180, 220 for
// four), so the channels differ.
Frame Ramps(unsigned aChannels)
{
    Frame frame;
    for (unsigned c = 0; c < aChannels; ++c)
        frame.push_back({KsTestTraceProducer::Ramp(128, 0, 100 + 40 * static_cast<int>(c))});
    return frame;
}

// A form bound to a fixture's model, showing aFlags.
struct BoundForm
{
    // 8 | 16 = 24 shows both kinds; TraceWindowFollowsTheKinds treats 8 as raw and 16 as filtered.
    explicit BoundForm(const KsTraceSensorOptions& aOptions = {}, unsigned aFlags = 8 | 16)
        : fixture(aOptions)
        , form(nullptr)
    {
        form.SetFlags(aFlags);
        form.SetSensor(&fixture.Model());
        // A fixed size gives each BoundForm the same area to lay its traces on.
        form.TraceWidget()->resize(600, 400);
    }
    // Declared before form, so the fixture is built first and destroyed after the form that points
    // at its model.
    KsTraceSensorFixture fixture;
    KsTraceForm form;
};

} // namespace

class KsTraceFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void MenusAndFirstState();
    void AltAAndSeparateTracesAgree();
    void MarkersAreExclusiveOnTheFirstKind();
    void TimebaseDelayEntryNeedsElements();
    void ShowHideWindow();
    void ShowHideWindowClosesWithTheDock();

    void TraceWindowFollowsTheKinds();
    void TraceWindowOfASensorWithoutDelays();

private:
    KsTestSensorUi* MakeController(const KsTraceSensorOptions& aOptions);

    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
    // The host parents the trace windows the controller opens; KsStaticUi holds it from
    // initTestCase until cleanupTestCase.
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTraceSensorFixture> mFixture;
    std::unique_ptr<KsTestSensorUi> mUi;
};

void KsTraceFormTest::initTestCase()
{
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    KsUnits::SetUnit(1, 1);
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

void KsTraceFormTest::cleanupTestCase()
{
    // The controller and fixture go before KsStaticUi shuts down, and the host goes last.
    mUi.reset();
    mFixture.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void KsTraceFormTest::init()
{
    // Menu entries are compared with their defaults, and some of them change stored settings, so
    // each test starts from an empty store.
    QSettings().clear();
    KsTestControllerModel::ResetBehaviour();
}

void KsTraceFormTest::cleanup()
{
    mUi.reset();
    mFixture.reset();
}

KsTestSensorUi* KsTraceFormTest::MakeController(const KsTraceSensorOptions& aOptions)
{
    // The fixture hands its sensor to this callback, which builds the controller that mUi owns;
    // the return value is whatever the callback stored.
    mFixture = std::make_unique<KsTraceSensorFixture>(aOptions, [this](std::unique_ptr<KsModelTestSensor> aSensor) {
        mUi = std::make_unique<KsTestSensorUi>(new KsTestControllerModel(std::move(aSensor)));
    });
    return mUi.get();
}

void KsTraceFormTest::MenusAndFirstState()
{
    BoundForm bound;
    KsTraceForm& form = bound.form;
    QCOMPARE(form.PermanentId(), 3u);
    QCOMPARE(form.windowTitle(), QStringLiteral("Trace Display"));
    QCOMPARE(form.size(), QSize(500, 500));
    // 24 = 8 | 16, the BoundForm default.
    QCOMPARE(form.Flags(), 24u);
    QCOMPARE(form.TraceWidget()->Flags(), 24u);
    QCOMPARE(form.TraceWidget()->Sensor(), &bound.fixture.Model());

    auto* bar = form.findChild<QMenuBar*>();
    QVERIFY(bar != nullptr);
    QStringList menus;
    for (QAction* action : bar->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({QStringLiteral("Actions"), QStringLiteral("Settings")}));

    struct Row
    {
        const char* text;
        bool checkable;
        bool checked;
    };
    // Each row gives the full entry text, with the shortcut after the tab, and whether the entry
    // is checkable and checked at first; among the markers only None starts checked.
    const Row rows[] = {{"Set Offsets\tAlt-S", false, false},
                        {"Traces at Their Normal Position\tAlt-T", false, false},
                        {"Separate Traces\tAlt-A", false, false},
                        {"All\tAlt-A", false, false},
                        {"Previous\tAlt-Left", false, false},
                        {"Next\tAlt-Right", false, false},
                        {"Show / Hide traces", false, false},
                        {"Increase Trace Width\tW+", false, false},
                        {"Decrease Trace Width\tW-", false, false},
                        {"Increase Trace Spacing\tO+", false, false},
                        {"Decrease Trace Spacing\tO-", false, false},
                        {"None", true, true},
                        {"X", true, false},
                        {"+", true, false},
                        {"Square", true, false},
                        {"Circle", true, false},
                        {"Invert Colors", false, false},
                        {"View Grid", true, true},
                        {"Show Detections", true, true},
                        {"Display time base delays offset", true, true}};
    for (const Row& row : rows) {
        QAction* action = Entry(form, QString::fromUtf8(row.text));
        QVERIFY2(action != nullptr, row.text);
        QVERIFY2(action->isCheckable() == row.checkable, row.text);
        QVERIFY2(action->isChecked() == row.checked, row.text);
    }

    // View Grid and Show Detections toggle their setting.
    Entry(form, QStringLiteral("View Grid"))->trigger();
    QVERIFY(!form.TraceWidget()->IsShowGrid());
    QVERIFY(!Entry(form, QStringLiteral("View Grid"))->isChecked());
    Entry(form, QStringLiteral("Show Detections"))->trigger();
    QVERIFY(!form.TraceWidget()->ShowDetections());
    Entry(form, QStringLiteral("Display time base delays offset"))->trigger();
    QVERIFY(!form.TraceWidget()->ShowTimebaseDelays());
    QVERIFY(!Entry(form, QStringLiteral("Display time base delays offset"))->isChecked());

    // Increase Trace Spacing starts the spacing steps: 11, then + gives 12.
    Entry(form, QStringLiteral("Increase Trace Spacing\tO+"))->trigger();
    QCOMPARE(form.TraceWidget()->TraceSpacing(), 11.0f);
    QCOMPARE(form.TraceWidget()->Traces()[5]->mYOffset, 11.0f);
    // The plus key on the trace widget takes the same step, from 11 to 12.
    QTest::keyClick(form.TraceWidget(), Qt::Key_Plus);
    QCOMPARE(form.TraceWidget()->TraceSpacing(), 12.0f);
    Entry(form, QStringLiteral("Increase Trace Width\tW+"))->trigger();
    // One width step gives layer 3 a pen of width 2.
    QCOMPARE(form.TraceWidget()->Context().Layer(3).Pen().width(), 2);
    Entry(form, QStringLiteral("Invert Colors"))->trigger();
    // Inverting the colours makes layer 15 opaque black.
    QCOMPARE(form.TraceWidget()->Context().Layer(15).Color(), QColor::fromRgba(0xff000000u));
}

void KsTraceFormTest::AltAAndSeparateTracesAgree()
{
    BoundForm byKey;
    BoundForm byMenu;
    // Both forms get the same four-channel raw and filtered frames, with events processed so the
    // widgets take them in before the layouts are compared.
    for (BoundForm* bound : {&byKey, &byMenu}) {
        bound->fixture.Raw().Publish(Ramps(4));
        bound->fixture.Filtered().Publish(Ramps(4));
        QCoreApplication::processEvents();
    }
    QTest::keyClick(byKey.form.TraceWidget(), Qt::Key_A, Qt::AltModifier);
    Entry(byMenu.form, QStringLiteral("Separate Traces\tAlt-A"))->trigger();
    const auto& keyTraces = byKey.form.TraceWidget()->Traces();
    const auto& menuTraces = byMenu.form.TraceWidget()->Traces();
    // With four channels, trace 3 sits at offset 420 and the Y range ends at 640.
    QCOMPARE(keyTraces[3]->mYOffset, 420.0f);
    for (size_t t = 0; t < keyTraces.size(); ++t)
        QCOMPARE(menuTraces[t]->mYOffset, keyTraces[t]->mYOffset);
    const TxGrafContext& key = byKey.form.TraceWidget()->Context();
    const TxGrafContext& menu = byMenu.form.TraceWidget()->Context();
    QCOMPARE(menu.MinY(), key.MinY());
    QCOMPARE(menu.MaxY(), key.MaxY());
    QCOMPARE(key.MaxY(), 640.0f);

    // Zoom Next and Previous move the current channel like Alt+Right / Left.
    Entry(byMenu.form, QStringLiteral("Next\tAlt-Right"))->trigger();
    // Next moves from channel 0 to 1; Previous twice goes back to 0 and then wraps to 3, the last
    // of four.
    QCOMPARE(byMenu.form.TraceWidget()->CurrentChannel(), 1u);
    Entry(byMenu.form, QStringLiteral("Previous\tAlt-Left"))->trigger();
    Entry(byMenu.form, QStringLiteral("Previous\tAlt-Left"))->trigger();
    QCOMPARE(byMenu.form.TraceWidget()->CurrentChannel(), 3u);
}

void KsTraceFormTest::MarkersAreExclusiveOnTheFirstKind()
{
    BoundForm bound;
    // Square, at index 3, sets marker kind 3, and None, at index 0, sets 0.
    QAction* markers[] = {Entry(bound.form, QStringLiteral("None")), Entry(bound.form, QStringLiteral("X")),
                          Entry(bound.form, QStringLiteral("+")), Entry(bound.form, QStringLiteral("Square")),
                          Entry(bound.form, QStringLiteral("Circle"))};
    markers[2]->trigger();
    markers[3]->trigger();
    for (int k = 0; k < 5; ++k)
        QCOMPARE(markers[k]->isChecked(), k == 3);
    const auto& traces = bound.form.TraceWidget()->Traces();
    // Only the first four traces take the marker; the others keep kind 0.
    for (size_t t = 0; t < traces.size(); ++t)
        QCOMPARE(traces[t]->mMarkerKind, uint16_t(t < 4 ? 3 : 0));
    // The checked entry chosen again stays the only one checked.
    markers[3]->trigger();
    for (int k = 0; k < 5; ++k)
        QCOMPARE(markers[k]->isChecked(), k == 3);
    // None clears the marker of trace 0 and unchecks Square.
    markers[0]->trigger();
    QCOMPARE(traces[0]->mMarkerKind, uint16_t{0});
    QVERIFY(!markers[3]->isChecked());
}

void KsTraceFormTest::TimebaseDelayEntryNeedsElements()
{
    KsTraceSensorOptions empty;
    // With no delay elements the entry is hidden and delay display is off.
    empty.mDelays = std::vector<float>{};
    BoundForm without(empty);
    QVERIFY(!Entry(without.form, QStringLiteral("Display time base delays offset"))->isVisible());
    QVERIFY(!without.form.TraceWidget()->ShowTimebaseDelays());
    without.fixture.Raw().Publish(Ramps(4));
    QCoreApplication::processEvents();
    // Without delays, trace 2's first point stays at x 0.
    QCOMPARE(without.form.TraceWidget()->Traces()[2]->mPoints.front().x, 0.0f);

    BoundForm with;
    QVERIFY(Entry(with.form, QStringLiteral("Display time base delays offset"))->isVisible());
    QVERIFY(with.form.TraceWidget()->ShowTimebaseDelays());
}

void KsTraceFormTest::ShowHideWindow()
{
    BoundForm bound;
    bound.fixture.Raw().Publish(Ramps(4));
    QCoreApplication::processEvents();
    Entry(bound.form, QStringLiteral("Show / Hide traces"))->trigger();
    auto* window = bound.form.findChild<QWidget*>(QStringLiteral("TraceShowHideWindow"));
    QVERIFY(window != nullptr);
    QVERIFY(window->isWindow());
    QVERIFY(window->isVisible());
    auto* selector = window->findChild<TxChannelSelector*>();
    auto* error = window->findChild<QLabel*>(QStringLiteral("TraceShowHideError"));
    auto* ok = window->findChild<QPushButton*>();
    QVERIFY(selector != nullptr && error != nullptr && ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(error->isHidden());
    QVERIFY(window->findChild<QLabel*>() != nullptr);

    QSignalSpy errors(selector, &TxChannelSelector::ParsingError);
    // A descending range is rejected: the selector signals one error, the label shows that error's
    // text and OK is disabled.
    selector->setText(QStringLiteral("3-1"));
    QCOMPARE(errors.count(), 1);
    QVERIFY(!error->isHidden());
    QCOMPARE(error->text(), errors.first().first().toString());
    QVERIFY(!ok->isEnabled());

    // Zero-based channels, pairs through the sensor's mapping (4 x 1).
    selector->setText(QStringLiteral("0;2,0"));
    QVERIFY(error->isHidden());
    QVERIFY(ok->isEnabled());
    // The guard notes when the window goes away after OK.
    QPointer<QWidget> guard(window);
    ok->click();
    const auto& traces = bound.form.TraceWidget()->Traces();
    // The list shows traces 0, 2 and 6 and hides 1 and 7.
    QVERIFY(traces[0]->mVisible);
    QVERIFY(!traces[1]->mVisible);
    QVERIFY(traces[2]->mVisible);
    QVERIFY(traces[6]->mVisible);
    QVERIFY(!traces[7]->mVisible);
    // The window goes away after OK; QTRY lets pending events run until it has.
    QTRY_VERIFY(guard.isNull());

    // An empty list shows every trace.
    Entry(bound.form, QStringLiteral("Show / Hide traces"))->trigger();
    // A new window is opened for the second round, so it is looked up again by name.
    window = bound.form.findChild<QWidget*>(QStringLiteral("TraceShowHideWindow"));
    window->findChild<TxChannelSelector*>()->setText(QString());
    window->findChild<QPushButton*>()->click();
    for (const auto& trace : traces)
        QVERIFY(trace->mVisible);
}

void KsTraceFormTest::ShowHideWindowClosesWithTheDock()
{
    auto bound = std::make_unique<BoundForm>();
    Entry(bound->form, QStringLiteral("Show / Hide traces"))->trigger();
    // The window is a child of the form, so destroying the form destroys it and its selector at
    // once, with no event processing.
    QPointer<QWidget> window = bound->form.findChild<QWidget*>(QStringLiteral("TraceShowHideWindow"));
    QVERIFY(!window.isNull());
    QPointer<TxChannelSelector> selector = window->findChild<TxChannelSelector*>();
    bound.reset();
    QVERIFY(window.isNull());
    QVERIFY(selector.isNull());
}

void KsTraceFormTest::TraceWindowFollowsTheKinds()
{
    KsTestSensorUi* ui = MakeController({});
    const unsigned raw = 8;
    const unsigned filtered = 16;
    // With no window yet, toggling the raw kind opens one showing flag 8.
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES);
    auto* form = qobject_cast<KsTraceForm*>(ui->GetWindowUi(3));
    QVERIFY(form != nullptr);
    QCOMPARE(form->Flags(), raw);
    QCOMPARE(form->TraceWidget()->Flags(), raw);
    QCOMPARE(form->TraceWidget()->Sensor(), ui->GetSensor());
    // Floating, visible, parented to the host and named after PermanentId 3.
    QCOMPARE(form->parentWidget(), static_cast<QWidget*>(mHost.get()));
    QVERIFY(form->isFloating());
    QVERIFY(form->isVisible());
    QCOMPARE(form->objectName(), QStringLiteral("3"));
    QVERIFY(ui->mRawTracesAction->isChecked());
    QCOMPARE(form->AssociatedAction(filtered), ui->mFilteredTracesAction);

    // Filtered on the same window gives 8 | 16 = 24; raw again leaves 16; filtered again leaves no
    // kind, so the window closes.
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    QCOMPARE(ui->GetWindowUi(3), form);
    QCOMPARE(form->TraceWidget()->Flags(), raw | filtered);
    QVERIFY(ui->mFilteredTracesAction->isChecked());
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES);
    QCOMPARE(form->TraceWidget()->Flags(), filtered);
    QVERIFY(!ui->mRawTracesAction->isChecked());
    QPointer<KsTraceForm> guard(form);
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    QVERIFY(ui->GetWindowUi(3) == nullptr);
    QVERIFY(!ui->mFilteredTracesAction->isChecked());
    QTRY_VERIFY(guard.isNull());

    // Through the window request: opened with the kind, closed whatever the
    // kind of the next request.
    QCOMPARE(ui->Request(3, raw), 0);
    form = qobject_cast<KsTraceForm*>(ui->GetWindowUi(3));
    QVERIFY(form != nullptr);
    QCOMPARE(form->Flags(), raw);
    guard = form;
    QCOMPARE(ui->Request(3, filtered), 0);
    QVERIFY(ui->GetWindowUi(3) == nullptr);
    QTRY_VERIFY(guard.isNull());
}

void KsTraceFormTest::TraceWindowOfASensorWithoutDelays()
{
    KsTraceSensorOptions options;
    options.mWithDelays = false;
    KsTestSensorUi* ui = MakeController(options);
    // Counts before and after, so the check is on exactly one new entry whatever earlier tests
    // logged.
    const int before = KestroTest::ErrorLogCount(QStringLiteral("Property id not found"));
    const int windows = static_cast<int>(mHost->findChildren<KsTraceForm*>().size());
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES);
    // A sensor without delay properties gets no window, one logged error, an unchecked action and
    // no extra KsTraceForm under the host.
    QVERIFY(ui->GetWindowUi(3) == nullptr);
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Property id not found")), before + 1);
    QVERIFY(!ui->mRawTracesAction->isChecked());
    QCOMPARE(static_cast<int>(mHost->findChildren<KsTraceForm*>().size()), windows);
}

QTEST_MAIN(KsTraceFormTest)
#include "KsTraceFormTest.moc"
