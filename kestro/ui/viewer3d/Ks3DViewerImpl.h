#pragma once

// Internal to the library: includes VTK.

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/viewer3d/Ks3DGeometry.h"
#include "ui/viewer3d/Ks3DInteractor.h"

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <climits>
#include <cstdint>
#include <vector>

class KsDetectionFilterWidget;
class KsDoubleSpinBox;
class KsFlagColorPicker;
class KsSensorBase;
class KsVtkRenderWidget;
class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class QScrollArea;
class QWidget;
class vtkActor;
class vtkDataSet;
class vtkPoints;
class vtkRenderer;
class vtkUnsignedCharArray;

namespace KestroConnection {
class KsResultEchoes;
}

// The work behind Ks3DViewer: the VTK render widget with its four renderers
// (0 background and camera, 1 the echo cloud, 2 the guides, 3 the frame
// rate; renderers 1 to 3 share renderer 0's camera), the option panel below
// it, the subscription to the sensor's echoes and the cloud refilled for
// each new frame: its VTK data set, mapper and actor stay while the shape
// does (its cells while the echo count does too), and channel indices come
// from a table kept while the sensor's channel counts stay. GUI thread only.
class KESTRO_EXPORT Ks3DViewerImpl : public QObject
{
    Q_OBJECT

public:
    // One per echo drawn in the last frame, in drawing order (the cell id of
    // a picked echo is its index).
    struct PointInfo
    {
        float mZ = 0.0f;
        float mY = 0.0f;
        float mX = 0.0f;
        uint64_t mTimestamp = 0;
        float mAmplitude = 0.0f;
        float mDistance = 0.0f; // display unit
        int mVIndex = 0;
        int mHIndex = 0;
    };

    // The widgets of the option panel that the view reads when it draws.
    struct OptionWidgets
    {
        QPushButton* mToggleButton = nullptr;
        QWidget* mContent = nullptr;
        QButtonGroup* mShapeGroup = nullptr;
        KsDoubleSpinBox* mPose[6] = {};
        QButtonGroup* mColorModeGroup = nullptr;
        QWidget* mLogScalePanel = nullptr;
        QCheckBox* mLogScale = nullptr;
        QWidget* mAmplitudePanel = nullptr;
        QWidget* mDistancePanel = nullptr;
        QWidget* mFlagPanel = nullptr;
        QDoubleSpinBox* mAmplitudeColorMin = nullptr;
        QDoubleSpinBox* mAmplitudeColorMax = nullptr;
        QDoubleSpinBox* mAmplitudeMin = nullptr;
        QDoubleSpinBox* mAmplitudeMax = nullptr;
        QDoubleSpinBox* mDistanceColorMin = nullptr;
        QDoubleSpinBox* mDistanceColorMax = nullptr;
        QDoubleSpinBox* mDistanceMin = nullptr;
        QDoubleSpinBox* mDistanceMax = nullptr;
        KsFlagColorPicker* mFlagColorPicker = nullptr;
        KsDetectionFilterWidget* mDetectionFilter = nullptr;
        QCheckBox* mDisplayAxis = nullptr;
        QCheckBox* mDisplayFov = nullptr;
        QCheckBox* mInvertX = nullptr;
        QCheckBox* mInvertY = nullptr;
        QCheckBox* mInvertZ = nullptr;
        QCheckBox* mSwapXY = nullptr;
        QCheckBox* mSwapXZ = nullptr;
        QCheckBox* mSwapYZ = nullptr;
        QCheckBox* mFullFramesOnly = nullptr;
        QPushButton* mFreeze = nullptr;
        QPushButton* mBackgroundColorButton = nullptr;
        QPushButton* mBackgroundGridButton = nullptr;
    };

    // Frames closer than this to the last refresh wait for the end of the
    // window (milliseconds).
    static constexpr int sMinimumFrameInterval = 10;

    Ks3DViewerImpl(KsSensorBase* aSensor, QWidget* aFacade);
    ~Ks3DViewerImpl() override;

    Ks3DViewerImpl(const Ks3DViewerImpl&) = delete;
    Ks3DViewerImpl& operator=(const Ks3DViewerImpl&) = delete;

    // ---- Point view -------------------------------------------------------
    void EchoesNewData();
    void UpdatePoints();
    QColor GetPointColor(unsigned aIndex);
    void UpdatePointInfo();
    void DisplayPointInfo(bool aShow);
    void UpdateFps();
    void UpdateSensorPose();
    static Ks3DGeometry::PoseMatrix BuildPoseMatrix(double aX, double aY, double aZ, double aYaw, double aPitch,
                                                    double aRoll);
    void ResetCamera();
    void UpdateView();
    void ZoomIn();
    void ZoomOut();
    // Degrees and channel counts.
    void UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                            unsigned aVerticalCount);

    // ---- Guides -----------------------------------------------------------
    void RebuildScene();
    void DrawGround();
    void DrawFieldOfView();
    void DrawSensorAxes();
    void ComputeChannelGeometry();

    // ---- Option panel and settings ----------------------------------------
    void ToggleOptionPanel();
    void ShowColorPanel(int aColorMode);
    void LoadSettings();
    void SaveSettings();
    void ChooseBackgroundColor();
    void NextBackgroundMode();
    void DistanceUnitChanged(int aUnitType, int aPreviousUnit);

    // ---- State, for the facade and for tests -------------------------------
    KsVtkRenderWidget* GetVTKWidget() const { return mRenderWidget; }
    vtkRenderer* Renderer(int aKey) const;
    Ks3DInteractor* Interactor() const { return mStyle; }
    const OptionWidgets& Widgets() const { return mWidgets; }
    QScrollArea* OptionScrollArea() const { return mOptionScrollArea; }
    const std::vector<PointInfo>& PointInformation() const { return mPointInfo; }
    const QString& TooltipText() const { return mTooltipText; }
    int BackgroundMode() const { return mBackgroundMode; }
    const QColor& BackgroundColor() const { return mBackgroundColor; }
    int ViewPreset() const { return mViewPreset; }
    const Ks3DGeometry::PoseMatrix& Pose() const { return mPose; }
    const Ks3DGeometry::ChannelGeometry& Geometry() const { return mGeometry; }
    double HorizontalFov() const { return mHorizontalFov; }
    double VerticalFov() const { return mVerticalFov; }
    // Frames drawn since construction (each UpdatePoints of a new frame).
    int DrawnFrames() const { return mDrawnFrames; }
    bool TrailingRedrawPending() const { return mTrailingTimer.isActive(); }
    // The settings group of this view's sensor type.
    QString SettingsGroup() const;

private:
    void BuildUi();
    void CreateRenderView();
    void CreateOptionPanel(QBoxLayout* aLayout);
    void CreateShapeGroup(QWidget* aBox);
    void CreateSensorPositionGroup(QWidget* aBox);
    void CreateColorGroup(QWidget* aBox);
    void CreateOtherGroup(QWidget* aBox);
    // Steps 4 to 6 of a new frame: draw, refresh, remember the time.
    void DrawFrame(uint64_t aNow);
    // The horizontal and vertical index of a channel, as the sensor maps it.
    struct ChannelIndices
    {
        int mH = 0;
        int mV = 0;
        bool mKnown = false;
    };
    // Empties the channel table when the sensor's channel counts changed.
    void UpdateChannelTable();
    const ChannelIndices& ChannelIndicesOf(uint16_t aChannel);
    // Puts mVertices and mColors into the cloud's VTK objects.
    void FillCloud(int aShape);
    void TrailingRedraw();
    // The current frame is incomplete and only full frames are wanted.
    bool SkipIncompleteFrame();
    KestroConnection::KsResultEchoes* Echoes();
    Ks3DGeometry::AxisOptions AxisOptions() const;
    double DisplayMaximumOfGuides() const;

    QWidget* mFacade = nullptr;
    KsSensorBase* mSensor = nullptr;
    KsVtkRenderWidget* mRenderWidget = nullptr;
    QScrollArea* mOptionScrollArea = nullptr;
    KsResultSubscription mSubscription;
    QHash<int, vtkSmartPointer<vtkRenderer>> mRenderers;
    std::vector<PointInfo> mPointInfo;
    // The last frame's vertices and colours (RGB per echo), kept for their
    // capacity.
    std::vector<Ks3DGeometry::Vector3> mVertices;
    std::vector<unsigned char> mColors;
    std::vector<ChannelIndices> mChannelTable;
    unsigned mTableHorizontalCount = UINT_MAX;
    unsigned mTableVerticalCount = UINT_MAX;
    // The echo cloud's VTK objects of one shape.
    struct Cloud
    {
        int mShape = -1;
        vtkSmartPointer<vtkPoints> mPoints;
        vtkSmartPointer<vtkUnsignedCharArray> mColors;
        vtkSmartPointer<vtkDataSet> mData;
        vtkSmartPointer<vtkActor> mActor;
        // Echoes the cells were made for; -1 before the first frame.
        vtkIdType mCellEchoes = -1;
    };
    Cloud mCloud;
    QString mTooltipText;
    QTimer mRefreshTimer;
    uint64_t mLastRefresh = 0;
    int mBackgroundMode = 0;
    int mViewPreset = 3;
    bool mFirstFrame = true;
    unsigned mHorizontalCount = 0;
    unsigned mVerticalCount = 0;
    double mHorizontalFov = 0.0;
    double mVerticalFov = 0.0;
    Ks3DGeometry::ChannelGeometry mGeometry;
    Ks3DGeometry::PoseMatrix mPose = Ks3DGeometry::IdentityPose();
    OptionWidgets mWidgets;
    QColor mBackgroundColor;

    vtkSmartPointer<Ks3DInteractor> mStyle;
    QTimer* mReplayTimer = nullptr;
    // Redraws once at the end of the pacing window when a frame was dropped.
    QTimer mTrailingTimer;
    int mDrawnFrames = 0;
    // Slots that move other controls do not re-enter.
    bool mBusy = false;
};
