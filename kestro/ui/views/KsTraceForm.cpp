/*
 * Builds the Trace Display dock: a menu bar with Actions and Settings menus above a KsTraceWidget
 * member, with most menu entries forwarding to that widget. Checkable entries take their state
 * from the trace widget when built and read it back after each toggle, so the menus follow the
 * widget. The five marker entries act as one group through SelectMarker. SetSensor comes after
 * construction: it adds the sensor's trace selector and hides the timebase delays entry when the
 * sensor has no such values. Show / Hide opens a separate window that sets the visible channels
 * once its list parses.
 */
#include "ui/views/KsTraceForm.h"

#include "ui/core/KsSensorBase.h"

#include "widgets/TxChannelSelector.h"

#include "core/KsFloatProperty.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Id of the float property whose values decide whether the timebase delays entry stays visible.
constexpr unsigned kTimebaseDelaysId = 0x12A;
constexpr int kWidth = 500;
constexpr int kHeight = 500;
} // namespace

KsTraceForm::KsTraceForm(QWidget* aParent)
    : KsDockWidget(aParent)
    , mContent(new QWidget(this))
    , mLayout(new QVBoxLayout())
    , mTrace(nullptr)
    , mMenuBar(new QMenuBar(nullptr))
{
    mActionsMenu = new QMenu(tr("Actions"), mMenuBar);
    // The text after the tab only fills the menu's shortcut column; no shortcut is bound to these
    // actions here.
    mSetOffsets = new QAction(tr("Set Offsets") + QStringLiteral("\tAlt-S"), this);
    mResetOffsets = new QAction(tr("Traces at Their Normal Position") + QStringLiteral("\tAlt-T"), this);
    mAutoSetOffsets = new QAction(tr("Separate Traces") + QStringLiteral("\tAlt-A"), this);
    mZoomMenu = new QMenu(tr("Zoom"), mActionsMenu);
    mZoomAll = new QAction(tr("All") + QStringLiteral("\tAlt-A"), this);
    mZoomPrevious = new QAction(tr("Previous") + QStringLiteral("\tAlt-Left"), this);
    mZoomNext = new QAction(tr("Next") + QStringLiteral("\tAlt-Right"), this);
    mShowHide = new QAction(tr("Show / Hide traces"), this);
    mSettingsMenu = new QMenu(tr("Settings"), mMenuBar);
    mIncreaseWidth = new QAction(tr("Increase Trace Width") + QStringLiteral("\tW+"), this);
    mDecreaseWidth = new QAction(tr("Decrease Trace Width") + QStringLiteral("\tW-"), this);
    mIncreaseOffset = new QAction(tr("Increase Trace Spacing") + QStringLiteral("\tO+"), this);
    mDecreaseOffset = new QAction(tr("Decrease Trace Spacing") + QStringLiteral("\tO-"), this);
    mMarkersMenu = new QMenu(tr("Markers"), mSettingsMenu);
    mMarkers[0] = new QAction(tr("None"), this);
    mMarkers[1] = new QAction(QStringLiteral("X"), this);
    mMarkers[2] = new QAction(QStringLiteral("+"), this);
    mMarkers[3] = new QAction(tr("Square"), this);
    mMarkers[4] = new QAction(tr("Circle"), this);
    mReverseVideo = new QAction(tr("Invert Colors"), this);
    mViewGrid = new QAction(tr("View Grid"), this);
    mShowDetections = new QAction(tr("Show Detections"), this);
    mTimebaseDelays = new QAction(tr("Display time base delays offset"), this);
    setWindowTitle(tr("Trace Display"));

    // Grid and detections are switched on in the widget first, and each checkable entry then takes
    // its checked state from the widget, so menu and widget agree from the start.
    for (QAction* marker : mMarkers)
        marker->setCheckable(true);
    mViewGrid->setCheckable(true);
    mShowDetections->setCheckable(true);
    mTrace.ShowGrid(true);
    mViewGrid->setChecked(mTrace.IsShowGrid());
    mTrace.SetShowDetections(true);
    mShowDetections->setChecked(true);
    mTimebaseDelays->setCheckable(true);
    mTimebaseDelays->setChecked(mTrace.ShowTimebaseDelays());

    mActionsMenu->addAction(mSetOffsets);
    mActionsMenu->addAction(mResetOffsets);
    mActionsMenu->addAction(mAutoSetOffsets);
    mActionsMenu->addMenu(mZoomMenu);
    mZoomMenu->addAction(mZoomAll);
    mZoomMenu->addAction(mZoomPrevious);
    mZoomMenu->addAction(mZoomNext);
    mActionsMenu->addAction(mShowHide);
    mSettingsMenu->addAction(mIncreaseWidth);
    mSettingsMenu->addAction(mDecreaseWidth);
    mSettingsMenu->addAction(mIncreaseOffset);
    mSettingsMenu->addAction(mDecreaseOffset);
    mSettingsMenu->addMenu(mMarkersMenu);
    for (QAction* marker : mMarkers)
        mMarkersMenu->addAction(marker);
    mSettingsMenu->addAction(mReverseVideo);
    mSettingsMenu->addAction(mViewGrid);
    mSettingsMenu->addAction(mShowDetections);
    mSettingsMenu->addAction(mTimebaseDelays);
    mMenuBar->addMenu(mActionsMenu);
    mMenuBar->addMenu(mSettingsMenu);

    connect(mSetOffsets, &QAction::triggered, this, &KsTraceForm::MIActionsSetOffsetsTriggered);
    connect(mResetOffsets, &QAction::triggered, this, &KsTraceForm::MIActionsResetOffsetsTriggered);
    connect(mAutoSetOffsets, &QAction::triggered, this, &KsTraceForm::MIActionsAutoSetOffsetsTriggered);
    connect(mZoomAll, &QAction::triggered, this, &KsTraceForm::MIActionsZoomAllTriggered);
    connect(mZoomPrevious, &QAction::triggered, this, &KsTraceForm::MIActionsZoomPreviousTriggered);
    connect(mZoomNext, &QAction::triggered, this, &KsTraceForm::MIActionsZoomNextTriggered);
    connect(mShowHide, &QAction::triggered, this, &KsTraceForm::MIActionsShowHideTriggered);
    connect(mIncreaseWidth, &QAction::triggered, this, &KsTraceForm::MISettingsIncreaseWidthTriggered);
    connect(mDecreaseWidth, &QAction::triggered, this, &KsTraceForm::MISettingsDecreaseWidthTriggered);
    connect(mIncreaseOffset, &QAction::triggered, this, &KsTraceForm::MISettingsIncreaseOffsetTriggered);
    connect(mDecreaseOffset, &QAction::triggered, this, &KsTraceForm::MISettingsDecreaseOffsetTriggered);
    connect(mMarkers[0], &QAction::triggered, this, &KsTraceForm::MISettingsMarkerNoneTriggered);
    connect(mMarkers[1], &QAction::triggered, this, &KsTraceForm::MISettingsMarkerXTriggered);
    connect(mMarkers[2], &QAction::triggered, this, &KsTraceForm::MISettingsMarkerCrossTriggered);
    connect(mMarkers[3], &QAction::triggered, this, &KsTraceForm::MISettingsMarkerSquareTriggered);
    connect(mMarkers[4], &QAction::triggered, this, &KsTraceForm::MISettingsMarkerCircleTriggered);
    connect(mReverseVideo, &QAction::triggered, this, &KsTraceForm::MISettingsReverseVideoTriggered);
    connect(mViewGrid, &QAction::triggered, this, &KsTraceForm::MISettingsViewGridTriggered);
    connect(mShowDetections, &QAction::triggered, this, &KsTraceForm::MISettingsShowDetectionsTriggered);
    // This entry passes its new checked state straight to the trace widget, unlike the grid and
    // detections entries, which read the state back from the widget.
    connect(mTimebaseDelays, &QAction::triggered, this, [this](bool aChecked) {
        mTrace.SetShowTimebaseDelays(aChecked);
        mTimebaseDelays->setChecked(aChecked);
    });

    // Only the None entry is checked at first; no marker is sent to the trace widget until one is
    // chosen.
    mMarkers[0]->setChecked(true);
    // The menu bar and layout were created without parents and get their owner here: setMenuBar
    // puts the bar in the layout and setLayout gives the layout to mContent.
    mLayout->setMenuBar(mMenuBar);
    mLayout->addWidget(&mTrace);
    mContent->setLayout(mLayout);
    setWidget(mContent);
    resize(kWidth, kHeight);
}

KsTraceForm::~KsTraceForm() = default;

void KsTraceForm::SetFlags(unsigned aFlags)
{
    KsDockWidget::SetFlags(aFlags);
    mTrace.SetFlags(aFlags);
}

void KsTraceForm::SetSensor(KsSensorBase* aSensor)
{
    mSensor = aSensor;
    // A null sensor unbinds the trace widget and skips the selector and the delays check, so the
    // delays entry keeps whatever visibility it had.
    if (mSensor == nullptr) {
        mTrace.SetSensor(nullptr);
        return;
    }
    // The selector goes in at index 0, above the trace widget; the menu bar is held apart by
    // setMenuBar and stays on top.
    if (QLayout* selector = mSensor->GetTracesSelector())
        mLayout->insertLayout(0, selector);
    {
        // The block limits the lock, so it is released before the trace widget is bound. The entry
        // is hidden when the property has no values or a stride of 0; for example, 4 values with
        // stride 0 still hide it.
        const auto* delays = std::as_const(*mSensor).GetFloatProperty(kTimebaseDelaysId);
        auto lock = delays->Lock();
        if (delays->Count() == 0 || delays->Stride() == 0)
            mTimebaseDelays->setVisible(false);
    }
    mTrace.SetSensor(mSensor);
}

void KsTraceForm::MIActionsSetOffsetsTriggered()
{
    mTrace.SetOffsets();
}

void KsTraceForm::MIActionsResetOffsetsTriggered()
{
    mTrace.ResetOffsets();
}

void KsTraceForm::MIActionsAutoSetOffsetsTriggered()
{
    // Separate Traces calls AutoSetOffsets with 0, and the Previous and Next zoom entries call the
    // same method with -1 and +1.
    mTrace.AutoSetOffsets(0);
}

void KsTraceForm::MIActionsZoomAllTriggered()
{
    mTrace.ZoomAll();
}

void KsTraceForm::MIActionsZoomPreviousTriggered()
{
    mTrace.AutoSetOffsets(-1);
}

void KsTraceForm::MIActionsZoomNextTriggered()
{
    mTrace.AutoSetOffsets(+1);
}

// Sets the widget's step mode, then steps that setting by aDelta. The callers pass the characters
// 'W' and 'O', matching the menu texts W+/W- and O+/O-.
void KsTraceForm::Step(int aMode, int aDelta)
{
    mTrace.SetStepMode(aMode);
    mTrace.StepSetting(aDelta);
}

void KsTraceForm::MISettingsIncreaseWidthTriggered()
{
    Step('W', +1);
}

void KsTraceForm::MISettingsDecreaseWidthTriggered()
{
    Step('W', -1);
}

void KsTraceForm::MISettingsIncreaseOffsetTriggered()
{
    Step('O', +1);
}

void KsTraceForm::MISettingsDecreaseOffsetTriggered()
{
    Step('O', -1);
}

// QAction flips a checkable entry before triggered fires, so clicking the already checked Square
// entry unchecks it; the loop checks it again and clears the other four, leaving only index 3
// checked for aKind 3. A kind of 5 or more leaves no entry checked but still reaches SetMarker.
void KsTraceForm::SelectMarker(uint16_t aKind)
{
    for (uint16_t k = 0; k < 5; ++k)
        mMarkers[k]->setChecked(k == aKind);
    mTrace.SetMarker(aKind);
    mTrace.update();
}

void KsTraceForm::MISettingsMarkerNoneTriggered()
{
    SelectMarker(0);
}

void KsTraceForm::MISettingsMarkerXTriggered()
{
    SelectMarker(1);
}

void KsTraceForm::MISettingsMarkerCrossTriggered()
{
    SelectMarker(2);
}

void KsTraceForm::MISettingsMarkerSquareTriggered()
{
    SelectMarker(3);
}

void KsTraceForm::MISettingsMarkerCircleTriggered()
{
    SelectMarker(4);
}

void KsTraceForm::MISettingsReverseVideoTriggered()
{
    mTrace.ReverseVideo();
}

void KsTraceForm::MISettingsViewGridTriggered()
{
    // Toggles from the widget's state rather than the action's, then copies the widget's state
    // back so the check mark follows it.
    mTrace.ShowGrid(!mTrace.IsShowGrid());
    mViewGrid->setChecked(mTrace.IsShowGrid());
    mTrace.update();
}

void KsTraceForm::MISettingsShowDetectionsTriggered()
{
    // Same read-back pattern as the grid entry.
    mTrace.SetShowDetections(!mTrace.ShowDetections());
    mShowDetections->setChecked(mTrace.ShowDetections());
    mTrace.update();
}

void KsTraceForm::MIActionsShowHideTriggered()
{
    // A window of its own, but a child of the dock: it closes with the dock,
    // so its OK never reaches a deleted trace widget or sensor.
    auto* window = new QWidget(this, Qt::Window);
    // The window is deleted on close, so each trigger builds a fresh window, and the connections
    // below, all tied to the window, go with it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("TraceShowHideWindow"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(tr("Choose which segment to display."), window));
    layout->addWidget(new QLabel(tr("List of channels or range (see tooltip for more info)"), window));
    // The selector's callback maps the pair (aH, aV) to a global channel index through the sensor,
    // and returns aH unchanged while no sensor is bound.
    auto* selector = new TxChannelSelector(
        true,
        [this](unsigned aH, unsigned aV) { return mSensor != nullptr ? mSensor->ToGlobalChannelIndex(aH, aV) : aH; },
        window);
    layout->addWidget(selector);
    auto* error = new QLabel(window);
    error->setObjectName(QStringLiteral("TraceShowHideError"));
    error->hide();
    layout->addWidget(error);
    auto* ok = new QPushButton(tr("OK"), window);
    layout->addWidget(ok);
    // A parse error shows its text and disables OK, and the next successful parse hides the text
    // and enables OK again, so OK stays off while the list does not parse.
    connect(selector, &TxChannelSelector::ParsingError, window, [error, ok](const QString& aText) {
        error->setText(aText);
        error->show();
        ok->setEnabled(false);
    });
    connect(selector, &TxChannelSelector::NewChannelsLists, window, [error, ok]() {
        error->hide();
        ok->setEnabled(true);
    });
    // OK applies the selector's current set to the trace widget, repaints, and closes the window,
    // which also deletes it.
    connect(ok, &QPushButton::clicked, window, [this, selector, window]() {
        mTrace.SetVisibleChannels(selector->GetCurrentSet());
        mTrace.update();
        window->close();
    });
    window->show();
}
