#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"
#include "ui/views/KsTraceWidget.h"

#include <cstdint>

class KsSensorBase;
class QAction;
class QMenu;
class QMenuBar;
class QVBoxLayout;

// The window "Trace Display" (window 3): the menus Actions and Settings above
// the trace widget of a sensor. The sensor controller creates it, gives it
// the trace kinds to show (SetFlags) and the sensor (SetSensor), and later
// widens or narrows the kinds. The shortcut texts of the menus name the keys
// that the trace widget handles itself.
class KESTRO_EXPORT KsTraceForm : public KsDockWidget
{
    Q_OBJECT

public:
    explicit KsTraceForm(QWidget* aParent);
    ~KsTraceForm() override;

    unsigned PermanentId() const override { return 3; }
    // The dock's flags, then the trace widget's.
    void SetFlags(unsigned aFlags) override;
    // Puts the sensor's trace choices (if any) above the traces and binds the
    // trace widget. A sensor without the timebase delays property (0x12A)
    // throws the lookup's std::runtime_error before anything is bound.
    virtual void SetSensor(KsSensorBase* aSensor);

    KsTraceWidget* TraceWidget() { return &mTrace; }

private slots:
    void MIActionsSetOffsetsTriggered();
    void MIActionsResetOffsetsTriggered();
    void MIActionsAutoSetOffsetsTriggered();
    void MIActionsZoomAllTriggered();
    void MIActionsZoomPreviousTriggered();
    void MIActionsZoomNextTriggered();
    void MISettingsIncreaseWidthTriggered();
    void MISettingsDecreaseWidthTriggered();
    void MISettingsIncreaseOffsetTriggered();
    void MISettingsDecreaseOffsetTriggered();
    void MISettingsMarkerNoneTriggered();
    void MISettingsMarkerXTriggered();
    void MISettingsMarkerCrossTriggered();
    void MISettingsMarkerSquareTriggered();
    void MISettingsMarkerCircleTriggered();
    void MISettingsReverseVideoTriggered();
    void MISettingsViewGridTriggered();
    void MISettingsShowDetectionsTriggered();
    void MIActionsShowHideTriggered();

private:
    // Checks the marker entry of the kind alone and sets the marker.
    void SelectMarker(uint16_t aKind);
    void Step(int aMode, int aDelta);

    QWidget* mContent = nullptr;
    QVBoxLayout* mLayout = nullptr;
    KsTraceWidget mTrace;
    KsSensorBase* mSensor = nullptr;
    QMenuBar* mMenuBar = nullptr;
    QMenu* mActionsMenu = nullptr;
    QMenu* mZoomMenu = nullptr;
    QMenu* mSettingsMenu = nullptr;
    QMenu* mMarkersMenu = nullptr;
    QAction* mSetOffsets = nullptr;
    QAction* mResetOffsets = nullptr;
    QAction* mAutoSetOffsets = nullptr;
    QAction* mZoomAll = nullptr;
    QAction* mZoomPrevious = nullptr;
    QAction* mZoomNext = nullptr;
    QAction* mShowHide = nullptr;
    QAction* mIncreaseWidth = nullptr;
    QAction* mDecreaseWidth = nullptr;
    QAction* mIncreaseOffset = nullptr;
    QAction* mDecreaseOffset = nullptr;
    QAction* mMarkers[5] = {};
    QAction* mReverseVideo = nullptr;
    QAction* mViewGrid = nullptr;
    QAction* mShowDetections = nullptr;
    QAction* mTimebaseDelays = nullptr;
};
