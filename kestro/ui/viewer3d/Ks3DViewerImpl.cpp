/*
 * Shows a sensor's echo frames as a VTK point, plane or cube cloud inside a Qt facade widget, with
 * an option panel below that controls shape, sensor pose, colouring, display limits, guides and
 * axis options. Construction builds four renderers that share one camera (background, cloud,
 * guides, FPS overlay), restores per-sensor-type settings, reads the pose and field-of-view
 * properties, then connects new-data notifications and starts a refresh timer for live sensors or
 * a hover-info timer otherwise. Each notification passes the freeze, full-frame and rate checks
 * before DrawFrame rebuilds the cloud from the echo buffer and renders. RebuildScene redraws the
 * guides when their options change, and the destructor writes the settings back.
 */
#include "ui/viewer3d/Ks3DViewerImpl.h"

#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsUnits.h"
#include "ui/viewer3d/Ks3DInteractor.h"
#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerSeams.h"
#include "ui/viewer3d/KsVtkRenderWidget.h"
#include "ui/widgets/KsDetectionFilterWidget.h"
#include "ui/widgets/KsDoubleSpinBox.h"
#include "ui/widgets/KsFlagColorPicker.h"

#include "core/KsBoolProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellPicker.h>
#include <vtkDataSetMapper.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkHexahedron.h>
#include <vtkLine.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkQuad.h>
#include <vtkRegularPolygonSource.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkVectorText.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

using namespace Ks3DGeometry;

namespace {

// Sensor property ids used below: the counts and maximum amplitude are read as integer properties,
// the fields of view, region widths and region angles as float properties, kZoneChannelsId is only
// checked for elements, and kFrameCompleteId is looked up in the echo buffer's own properties
// rather than the sensor's.
constexpr unsigned kHorizontalCountId = 0x1020;
constexpr unsigned kVerticalCountId = 0x1021;
constexpr unsigned kMaxAmplitudeId = 0x1026;
constexpr unsigned kZoneChannelsId = 0x1028;
constexpr unsigned kFrameCompleteId = 0x1795;
constexpr unsigned kHorizontalFovId = 0x200003;
constexpr unsigned kVerticalFovId = 0x200004;
constexpr unsigned kRegionWidthsId = 0x200006;
constexpr unsigned kRegionAnglesId = 0x200008;
// Read in order as X, Y, Z, yaw, pitch and roll by UpdateSensorPose, and bound to the six pose
// spin boxes in the same order; the three angles are in degrees and converted to radians when the
// pose is built.
constexpr unsigned kPoseIds[6] = {0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};

// Unit type handed to KsUnits for every distance; kMetres and kFeet are the unit codes that
// CurrentUnit and the Changed signal report for this type.
constexpr int kDistanceUnitType = 1;
constexpr int kMetres = 1;
constexpr int kFeet = 2;
constexpr double kFeetPerMetre = 3.2808399;
// The distance display limit: 300 m in the display unit.
constexpr double kDistanceLimitMetres = 300.0;

// Multiplier from metres to the given unit: 3.2808399 for feet, 1 for metres or any other code.
// Example: 10 m in feet is 10 × 3.2808399 ≈ 32.81.
double DistanceFactor(int aUnit)
{
    return aUnit == kFeet ? kFeetPerMetre : 1.0;
}

// Upper bound of the distance spin boxes in the unit shown now: in feet KsUnits converts the 300 m
// limit, in any other unit it stays 300.
double DistanceLimit()
{
    if (KsUnits::CurrentUnit(kDistanceUnitType) == kFeet) {
        return KsUnits::Convert(kDistanceUnitType, kDistanceLimitMetres);
    }
    return kDistanceLimitMetres;
}

// Reads element 0 of a float property, holding the property's lock only for that read.
float FloatElement(KsSensorBase& aSensor, unsigned aId)
{
    auto* property = aSensor.GetFloatProperty(aId);
    auto lock = property->Lock();
    return property->Value(0);
}

// Reads element 0 of an integer property as an unsigned 32-bit value under the property's lock.
unsigned UnsignedElement(KsSensorBase& aSensor, unsigned aId)
{
    auto* property = aSensor.GetIntProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint32_t>(0);
}

// Copies every element as a double under a single lock, so the list comes from one consistent
// state; an empty property gives an empty vector.
std::vector<double> FloatElements(KestroCore::KsFloatProperty& aProperty)
{
    auto lock = aProperty.Lock();
    std::vector<double> values;
    const size_t count = aProperty.Count();
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        values.push_back(aProperty.Value(i));
    }
    return values;
}

// Builds an actor drawing straight segments; each pair holds two indices into aPoints, so every
// index must be below aPoints.size(). Example: points {O, X, Y} with pairs {0,1} and {0,2} draw
// two segments starting at O.
vtkSmartPointer<vtkActor> LinesActor(const std::vector<Vector3>& aPoints,
                                     const std::vector<std::pair<vtkIdType, vtkIdType>>& aLines)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    for (const Vector3& point : aPoints) {
        points->InsertNextPoint(point[0], point[1], point[2]);
    }
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    for (const auto& [from, to] : aLines) {
        auto line = vtkSmartPointer<vtkLine>::New();
        line->GetPointIds()->SetId(0, from);
        line->GetPointIds()->SetId(1, to);
        cells->InsertNextCell(line);
    }
    auto data = vtkSmartPointer<vtkPolyData>::New();
    data->SetPoints(points);
    data->SetLines(cells);
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(data);
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    return actor;
}

QCheckBox* NewCheckBox(const QString& aText, QWidget* aParent, bool aChecked)
{
    auto* box = new QCheckBox(aText, aParent);
    box->setChecked(aChecked);
    return box;
}

} // namespace

// ---- Construction -----------------------------------------------------------

Ks3DViewerImpl::Ks3DViewerImpl(KsSensorBase* aSensor, QWidget* aFacade)
    : QObject(nullptr)
    , mFacade(aFacade)
    , mSensor(aSensor)
{
    // Single-shot and precise: it fires once after the rest of the minimum frame interval so that
    // the last throttled frame still gets drawn.
    mTrailingTimer.setSingleShot(true);
    mTrailingTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTrailingTimer, &QTimer::timeout, this, &Ks3DViewerImpl::TrailingRedraw);

    // The widgets must exist first: LoadSettings, UpdatePoints and the guide drawing all read the
    // option panel.
    BuildUi();
    // Everything in this block reads sensor properties; on any exception the subscription is
    // undone and the exception rethrown, so the sensor keeps no subscriber pointing at a
    // half-built object.
    try {
        mSubscription.SetMask(2, false);
        mSensor->Subscribe(&mSubscription);
        // Settings come before the pose and sensor parameters: they restore the options that
        // RebuildScene (reached through UpdateSensorParams) reads, and a stored camera sets
        // mViewPreset to -1 so the first frame does not move it.
        LoadSettings();
        UpdateSensorPose();
        // Fields of view are passed in degrees; UpdateSensorParams converts them, computes the
        // channel geometry and redraws the guides.
        UpdateSensorParams(FloatElement(*mSensor, kHorizontalFovId), FloatElement(*mSensor, kVerticalFovId),
                           UnsignedElement(*mSensor, kHorizontalCountId),
                           UnsignedElement(*mSensor, kVerticalCountId));
        mRenderWidget->update();

        // Frames arrive through the SDK callback of result provider 2; without a provider
        // EchoesNewData is never connected and no frame is drawn from new data.
        KsKCResultProvider* provider = mSensor->GetResultProvider(2);
        mSensor->Subscribe(&mSubscription);
        if (provider) {
            connect(provider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                    &Ks3DViewerImpl::EchoesNewData);
        }

        // A live sensor gets a one-second timer that redraws the FPS overlay and renders even
        // without frames; DrawFrame restarts it, so it fires only after a second with no frame.
        // Otherwise the hover text is refreshed every 200 ms so the tooltip follows the mouse over
        // a still frame.
        if (mSensor->IsLive()) {
            connect(&mRefreshTimer, &QTimer::timeout, this, [this]() {
                UpdateFps();
                UpdateView();
            });
            mRefreshTimer.start(1000);
        } else {
            mReplayTimer = new QTimer(this);
            connect(mReplayTimer, &QTimer::timeout, this, &Ks3DViewerImpl::UpdatePointInfo);
            mReplayTimer->start(200);
        }
        RebuildScene();
    } catch (...) {
        // A sensor without the properties the view reads: nothing stays
        // subscribed.
        if (mSubscription.IsAttached()) {
            mSensor->Unsubscribe(&mSubscription);
        }
        throw;
    }
}

Ks3DViewerImpl::~Ks3DViewerImpl()
{
    // Timers stop first so no slot runs during teardown; settings are saved while the widgets and
    // the camera still exist.
    mRefreshTimer.stop();
    mTrailingTimer.stop();
    if (mReplayTimer) {
        mReplayTimer->stop();
    }
    SaveSettings();
    if (mSubscription.IsAttached()) {
        // Errors are logged rather than thrown, since an exception must not leave a destructor.
        try {
            mSensor->Unsubscribe(&mSubscription);
        } catch (const std::exception& aError) {
            mSensor->AddErrorLog(QString::fromStdString(aError.what()));
        }
    }
    // The style outlives this object inside the interactor: it must not
    // reach the view any more.
    if (mStyle) {
        mStyle->ForgetViewer();
    }
}

void Ks3DViewerImpl::BuildUi()
{
    // The facade gets a vertical layout: the render view on top, then the toggle button and the
    // initially hidden option scroll area.
    mFacade->setWindowTitle(tr("3D Viewer"));
    auto* layout = new QVBoxLayout(mFacade);
    mFacade->setLayout(layout);
    CreateRenderView();
    layout->addWidget(mRenderWidget);
    CreateOptionPanel(layout);
}

// Four renderers over three layers: key 0 on layer 0 only paints the background, keys 1 and 2
// share layer 1 for the echo cloud and the guides, key 3 on layer 2 holds the FPS text. All use
// the camera of key 0, so the cloud, guides and background move together when the user turns the
// view.
void Ks3DViewerImpl::CreateRenderView()
{
    mRenderWidget = new KsVtkRenderWidget();
    mRenderWidget->setMinimumSize(400, 200);
    vtkGenericOpenGLRenderWindow* window = mRenderWidget->RenderWindow();
    const int layers[4] = {0, 1, 1, 2};
    for (int key = 0; key < 4; ++key) {
        auto renderer = vtkSmartPointer<vtkRenderer>::New();
        renderer->SetLayer(layers[key]);
        mRenderers.insert(key, renderer);
    }
    mRenderers[0]->SetBackgroundAlpha(1.0);
    // Renderer 2 is added after renderer 1 in the same layer and keeps its depth buffer, so guide
    // lines and cloud shapes hide each other by depth.
    mRenderers[2]->PreserveDepthBufferOn();
    window->SetNumberOfLayers(3);
    for (int key = 0; key < 4; ++key) {
        window->AddRenderer(mRenderers[key]);
    }
    vtkCamera* camera = mRenderers[0]->GetActiveCamera();
    for (int key = 1; key < 4; ++key) {
        mRenderers[key]->SetActiveCamera(camera);
    }
    // The style gets the facade so it can call back into the view; the destructor calls
    // ForgetViewer because the interactor can keep the style alive longer.
    mStyle = vtkSmartPointer<Ks3DInteractor>::New();
    mRenderWidget->Interactor()->SetInteractorStyle(mStyle);
    mStyle->SetViewer(mFacade);
}

vtkRenderer* Ks3DViewerImpl::Renderer(int aKey) const
{
    // Keys 0 to 3 exist; any other key yields a default, null renderer from value().
    return mRenderers.value(aKey);
}

KestroConnection::KsResultEchoes* Ks3DViewerImpl::Echoes()
{
    // Null when the sensor has no SDK sensor; SkipIncompleteFrame, UpdatePoints and
    // CreateOtherGroup treat that as having no frame.
    KestroDevice::KsSensor* sensor = mSensor->GetSDKSensor();
    return sensor ? sensor->GetResultEchoes() : nullptr;
}

Ks3DGeometry::AxisOptions Ks3DViewerImpl::AxisOptions() const
{
    // A snapshot of the six axis check boxes, taken once per frame or guide rebuild so that all
    // geometry of one pass uses the same choices.
    Ks3DGeometry::AxisOptions options;
    options.mInvertX = mWidgets.mInvertX->isChecked();
    options.mInvertY = mWidgets.mInvertY->isChecked();
    options.mInvertZ = mWidgets.mInvertZ->isChecked();
    options.mSwapXY = mWidgets.mSwapXY->isChecked();
    options.mSwapXZ = mWidgets.mSwapXZ->isChecked();
    options.mSwapYZ = mWidgets.mSwapYZ->isChecked();
    return options;
}

// ---- Frames -----------------------------------------------------------------

void Ks3DViewerImpl::EchoesNewData()
{
    // While frozen no frame is drawn; holding Alt still refreshes the hover text, so the points of
    // the frozen frame can be inspected.
    if (mWidgets.mFreeze->isChecked()) {
        if (Ks3DViewerSeams::AltHeld()) {
            UpdatePointInfo();
        }
        return;
    }
    if (SkipIncompleteFrame()) {
        return;
    }
    const uint64_t now = Ks3DViewerSeams::NowNanoseconds();
    // Milliseconds since the last drawn frame. Example: if the minimum interval were 50 ms and 20
    // ms have passed, the frame is held back and the trailing timer is started for 30 ms.
    const auto elapsed = static_cast<int64_t>(static_cast<double>(now - mLastRefresh) / 1e9 * 1000.0);
    if (elapsed < sMinimumFrameInterval) {
        // Too close to the last refresh: this frame (or a later one) is
        // drawn once the window is over, so the view never stays behind.
        if (!mTrailingTimer.isActive()) {
            // At least 1 ms, so an interval that has just run out still schedules a draw; a
            // running timer is left alone, so a burst of frames ends in a single trailing draw of
            // the newest one.
            mTrailingTimer.start(static_cast<int>(std::max<int64_t>(1, sMinimumFrameInterval - elapsed)));
        }
        return;
    }
    // A frame drawn now makes a pending trailing draw redundant.
    mTrailingTimer.stop();
    DrawFrame(now);
}

void Ks3DViewerImpl::TrailingRedraw()
{
    // Applies the same freeze and full-frame checks as EchoesNewData to whatever frame is in the
    // buffer when the throttle window ends.
    if (mWidgets.mFreeze->isChecked() || SkipIncompleteFrame()) {
        return;
    }
    DrawFrame(Ks3DViewerSeams::NowNanoseconds());
}

bool Ks3DViewerImpl::SkipIncompleteFrame()
{
    // True only when Full frames only is checked and the frame carries a boolean complete flag
    // whose first element is false; no echoes, no such property, a non-boolean property or an
    // empty flag all let the frame through.
    if (!mWidgets.mFullFramesOnly->isChecked()) {
        return false;
    }
    KestroConnection::KsResultEchoes* echoes = Echoes();
    if (!echoes) {
        return false;
    }
    auto* buffer = echoes->GetBuffer();
    // The buffer's read lock spans both finding and reading the flag, so the frame cannot be
    // replaced between the two.
    auto readLock = buffer->GetReadLock(false);
    auto* complete = buffer->GetProperties(1)->FindProperty(kFrameCompleteId);
    if (!complete) {
        return false;
    }
    auto* flag = dynamic_cast<KestroCore::KsBoolProperty*>(complete);
    if (!flag) {
        return false;
    }
    auto lock = flag->Lock();
    return flag->Count() >= 1 && !flag->Value(0);
}

void Ks3DViewerImpl::DrawFrame(uint64_t aNow)
{
    // Order matters: points are rebuilt before the hover text, which indexes mPointInfo, and
    // before rendering. The first frame calls ResetCamera unless a stored camera set mViewPreset
    // to -1, and restarting the one-second timer keeps it quiet while frames keep arriving.
    UpdatePoints();
    if (Ks3DViewerSeams::AltHeld()) {
        UpdatePointInfo();
    }
    UpdateFps();
    UpdateView();
    if (mFirstFrame && mViewPreset != -1) {
        ResetCamera();
    }
    mFirstFrame = false;
    mLastRefresh = aNow;
    mRefreshTimer.start(1000);
}

void Ks3DViewerImpl::UpdateChannelTable()
{
    // The per-channel cache is cleared only when the channel counts differ from those it was
    // filled for; ChannelIndicesOf refills entries lazily.
    const unsigned horizontal = mSensor->HChannelCount();
    const unsigned vertical = mSensor->VChannelCount();
    if (horizontal == mTableHorizontalCount && vertical == mTableVerticalCount) {
        return;
    }
    // Filled per channel on first use: the sensor's own mapping, asked once.
    mChannelTable.clear();
    mTableHorizontalCount = horizontal;
    mTableVerticalCount = vertical;
}

const Ks3DViewerImpl::ChannelIndices& Ks3DViewerImpl::ChannelIndicesOf(uint16_t aChannel)
{
    // Grows the table to hold aChannel and asks the sensor only the first time a channel is seen.
    // Example: channel 7 on an empty table resizes it to 8 entries and fills only entry 7. The
    // returned reference stays valid only until a call grows the table again, so callers copy what
    // they need at once.
    if (aChannel >= mChannelTable.size()) {
        mChannelTable.resize(size_t{aChannel} + 1);
    }
    ChannelIndices& indices = mChannelTable[aChannel];
    if (!indices.mKnown) {
        indices.mH = static_cast<int>(mSensor->ToHChannelIndex(aChannel));
        indices.mV = static_cast<int>(mSensor->ToVChannelIndex(aChannel));
        indices.mKnown = true;
    }
    return indices;
}

void Ks3DViewerImpl::UpdatePoints()
{
    // Every option is read once per frame. Echoes are kept when they pass the detection flag
    // filter, the distance limits and the amplitude limits; each kept echo adds one PointInfo, the
    // shape's vertices and three colour bytes, so entry k of mPointInfo, colour k and vertex block
    // k all describe the same echo.
    const int shape = mWidgets.mShapeGroup->checkedId();
    const Ks3DGeometry::AxisOptions options = AxisOptions();
    const double distanceMin = mWidgets.mDistanceMin->value();
    const double distanceMax = mWidgets.mDistanceMax->value();
    const double amplitudeMin = mWidgets.mAmplitudeMin->value();
    const double amplitudeMax = mWidgets.mAmplitudeMax->value();
    // The colour rule of the frame, read once.
    const int colorMode = mWidgets.mColorModeGroup->checkedId();
    const bool logScale = mWidgets.mLogScale->isChecked();
    // Mode 1 colours by the distance range, every other mode by the amplitude range; mode 2 then
    // ignores both and uses flag colours.
    const double colorMin = colorMode == 1 ? mWidgets.mDistanceColorMin->value() : mWidgets.mAmplitudeColorMin->value();
    const double colorMax = colorMode == 1 ? mWidgets.mDistanceColorMax->value() : mWidgets.mAmplitudeColorMax->value();
    UpdateChannelTable();

    // Cleared even when no echoes are available, so an empty cloud is drawn then.
    mVertices.clear();
    mColors.clear();
    mPointInfo.clear();

    if (KestroConnection::KsResultEchoes* echoes = Echoes()) {
        // The frame may not change while it is read; VTK's objects are filled
        // after the lock is gone.
        auto readLock = echoes->GetBuffer()->GetReadLock(false);
        const uint32_t count = echoes->GetEchoCount(1);
        const auto& frame = echoes->GetEchoes(1);
        mPointInfo.reserve(count);
        mVertices.reserve(static_cast<size_t>(count) * VerticesPerEcho(shape));
        mColors.reserve(static_cast<size_t>(count) * 3);
        // The flag filter's answer for the last flags seen: echoes of a frame
        // mostly share their flags.
        std::optional<uint32_t> filteredFlags;
        bool passes = false;
        for (uint32_t i = 0; i < count; ++i) {
            const KestroConnection::KsEcho& echo = frame.At(i);
            // The filter is asked again only when the flags differ from the previous echo's; the
            // optional starts empty, so the first echo always asks.
            if (filteredFlags != echo.mFlags) {
                passes = mSensor->DetectionFlagsFilter(echo.mFlags);
                filteredFlags = echo.mFlags;
            }
            if (!passes) {
                continue;
            }
            // Distances are converted to the display unit before the comparison, matching the spin
            // boxes; both limits are inclusive.
            const float distance = KsUnits::Convert(kDistanceUnitType, echoes->GetEchoDistance(i));
            if (distanceMin > distance || distance > distanceMax) {
                continue;
            }
            const float amplitude = echoes->GetEchoAmplitude(i);
            if (amplitudeMin > amplitude || amplitude > amplitudeMax) {
                continue;
            }
            const ChannelIndices& channel = ChannelIndicesOf(echo.mChannelIndex);
            PointInfo info;
            info.mZ = echo.mZ;
            info.mY = echo.mY;
            info.mX = echo.mX;
            info.mTimestamp = echo.mTimestamp;
            info.mAmplitude = amplitude;
            info.mDistance = distance;
            info.mVIndex = channel.mV;
            info.mHIndex = channel.mH;
            mPointInfo.push_back(info);
            // Must append exactly VerticesPerEcho(shape) vertices per echo, since FillCloud builds
            // each cell from that many consecutive vertices; the pose and axis options are applied
            // here.
            AppendEchoVertices(shape, options, mPose, echo.mX, echo.mY, echo.mZ, mGeometry.mHorizontalHalfStep,
                               mGeometry.mVerticalHalfStep, mVertices);
            Rgb rgb{};
            if (colorMode == 2) {
                const QColor color = mWidgets.mFlagColorPicker->GetFlagColor(echo.mFlags);
                rgb = {static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                       static_cast<unsigned char>(color.blue())};
            } else {
                const double value = colorMode == 1 ? distance : amplitude;
                // Hue places the value between the colour limits, on a log scale when checked, and
                // HueRgb turns that hue into three bytes.
                rgb = HueRgb(static_cast<float>(Hue(value, colorMin, colorMax, logScale)));
            }
            mColors.insert(mColors.end(), rgb.begin(), rgb.end());
        }
    }
    FillCloud(shape);
    ++mDrawnFrames;
}

void Ks3DViewerImpl::FillCloud(int aShape)
{
    // Points become vertex cells with point colours, planes polygons and cubes hexahedra, both
    // with cell colours. Cell k uses vertices corners·k to corners·k + corners − 1, so the cells
    // only depend on the echo count. Example: 3 cubes with 8 corners use ids 0–7, 8–15 and 16–23.
    const auto echoCount = static_cast<vtkIdType>(mPointInfo.size());
    const vtkIdType corners = static_cast<vtkIdType>(VerticesPerEcho(aShape));
    // The shape's data set, mapper and actor are kept while the shape stays;
    // the cells while the echo count stays too.
    if (!mCloud.mActor || mCloud.mShape != aShape) {
        // A new shape discards every kept object, including mCellEchoes, so the cells are rebuilt
        // below.
        mCloud = Cloud{};
        mCloud.mShape = aShape;
        mCloud.mPoints = vtkSmartPointer<vtkPoints>::New();
        mCloud.mColors = vtkSmartPointer<vtkUnsignedCharArray>::New();
        mCloud.mColors->SetName("colors");
        mCloud.mColors->SetNumberOfComponents(3);
        mCloud.mActor = vtkSmartPointer<vtkActor>::New();
        if (aShape == eCubes) {
            auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
            grid->SetPoints(mCloud.mPoints);
            grid->GetCellData()->SetScalars(mCloud.mColors);
            auto mapper = vtkSmartPointer<vtkDataSetMapper>::New();
            mapper->SetInputData(grid);
            mCloud.mActor->SetMapper(mapper);
            mCloud.mData = grid;
        } else {
            auto data = vtkSmartPointer<vtkPolyData>::New();
            data->SetPoints(mCloud.mPoints);
            if (aShape == ePlanes) {
                data->GetCellData()->SetScalars(mCloud.mColors);
            } else {
                data->GetPointData()->SetScalars(mCloud.mColors);
                // Vertex cells draw single pixels; a size of 3 keeps them visible.
                mCloud.mActor->GetProperty()->SetPointSize(3);
            }
            auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
            mapper->SetInputData(data);
            mCloud.mActor->SetMapper(mapper);
            mCloud.mData = data;
        }
    }

    // Vertices and colours into the kept arrays (single precision, as
    // vtkPoints stores them).
    const auto vertexCount = static_cast<vtkIdType>(mVertices.size());
    mCloud.mPoints->SetNumberOfPoints(vertexCount);
    // Writes straight into the storage of vtkPoints, which relies on New() creating points of
    // VTK's default float type.
    auto* points = static_cast<float*>(mCloud.mPoints->GetVoidPointer(0));
    for (size_t k = 0; k < mVertices.size(); ++k) {
        points[k * 3 + 0] = static_cast<float>(mVertices[k][0]);
        points[k * 3 + 1] = static_cast<float>(mVertices[k][1]);
        points[k * 3 + 2] = static_cast<float>(mVertices[k][2]);
    }
    mCloud.mPoints->Modified();
    mCloud.mColors->SetNumberOfTuples(echoCount);
    // Three bytes per echo, matching the three components set on the array.
    std::copy(mColors.begin(), mColors.end(), mCloud.mColors->GetPointer(0));
    mCloud.mColors->Modified();

    if (mCloud.mCellEchoes != echoCount) {
        // One cell per echo over its own vertices: a vertex, a quad or a
        // hexahedron.
        auto cells = vtkSmartPointer<vtkCellArray>::New();
        // Exactly echoCount cells of corners ids each are reserved, so the loop below needs no
        // reallocation.
        cells->AllocateExact(echoCount, echoCount * corners);
        std::array<vtkIdType, 8> ids{};
        for (vtkIdType k = 0; k < echoCount; ++k) {
            for (vtkIdType j = 0; j < corners; ++j) {
                ids[static_cast<size_t>(j)] = corners * k + j;
            }
            cells->InsertNextCell(corners, ids.data());
        }
        if (auto* grid = vtkUnstructuredGrid::SafeDownCast(mCloud.mData)) {
            grid->SetCells(VTK_HEXAHEDRON, cells);
        } else if (auto* data = vtkPolyData::SafeDownCast(mCloud.mData)) {
            if (aShape == ePlanes) {
                data->SetPolys(cells);
            } else {
                data->SetVerts(cells);
            }
        }
        mCloud.mCellEchoes = echoCount;
    }
    // Marked modified every frame so the mapper rereads points and colours even when the cells
    // were kept.
    mCloud.mData->Modified();

    vtkRenderer* cloud = mRenderers[1];
    // The cloud renderer holds exactly this actor; after a shape change the old actor is removed
    // and the new one added.
    if (!cloud->HasViewProp(mCloud.mActor) || cloud->GetViewProps()->GetNumberOfItems() != 1) {
        cloud->RemoveAllViewProps();
        cloud->AddActor(mCloud.mActor);
    }
}

QColor Ks3DViewerImpl::GetPointColor(unsigned aIndex)
{
    // Colour of echo aIndex under the same rules as UpdatePoints: the flag colour in mode 2,
    // otherwise a fully saturated hue from the active range. aIndex counts echoes in the buffer,
    // not entries of mPointInfo, which leaves out filtered echoes.
    KestroConnection::KsResultEchoes* echoes = Echoes();
    const int mode = mWidgets.mColorModeGroup->checkedId();
    if (mode == 2) {
        return mWidgets.mFlagColorPicker->GetFlagColor(echoes->GetEchoes(1).At(aIndex).mFlags);
    }
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    if (mode == 1) {
        value = KsUnits::Convert(kDistanceUnitType, echoes->GetEchoDistance(aIndex));
        minimum = mWidgets.mDistanceColorMin->value();
        maximum = mWidgets.mDistanceColorMax->value();
    } else {
        value = echoes->GetEchoAmplitude(aIndex);
        minimum = mWidgets.mAmplitudeColorMin->value();
        maximum = mWidgets.mAmplitudeColorMax->value();
    }
    QColor color;
    color.setHsvF(static_cast<float>(Hue(value, minimum, maximum, mWidgets.mLogScale->isChecked())), 1.0f, 1.0f,
                  1.0f);
    return color;
}

void Ks3DViewerImpl::UpdatePointInfo()
{
    // Outside the render widget nothing is picked and the last text stays.
    if (!mRenderWidget->testAttribute(Qt::WA_UnderMouse)) {
        return;
    }
    const int* position = mRenderWidget->Interactor()->GetEventPosition();
    auto picker = vtkSmartPointer<vtkCellPicker>::New();
    // The cell id of the pick equals the index in mPointInfo because FillCloud makes one cell per
    // kept echo in order; a miss or an id beyond the list clears the text.
    picker->SetTolerance(0.005);
    picker->Pick(position[0], position[1], 0, mRenderers[1]);
    const vtkIdType id = picker->GetCellId();
    if (id < 0 || id >= static_cast<vtkIdType>(mPointInfo.size())) {
        mTooltipText.clear();
    } else {
        const PointInfo& info = mPointInfo[static_cast<size_t>(id)];
        // Channel indices are shown counting from 1.
        QString text = tr("H Channel:  %1").arg(static_cast<unsigned>(info.mHIndex + 1));
        unsigned verticalCount = 0;
        {
            auto* property = mSensor->GetIntProperty(kVerticalCountId);
            auto lock = property->Lock();
            verticalCount = property->ValueT<uint32_t>(0);
        }
        // The V channel line appears only for sensors with more than one vertical channel.
        if (verticalCount > 1) {
            text += tr("<br/>V Channel:  %1").arg(static_cast<unsigned>(info.mVIndex + 1));
        }
        const QLocale locale;
        text += tr("<br/>Distance: ") + locale.toString(info.mDistance, 'f', 3);
        text += tr("<br/>Amplitude: ") + locale.toString(info.mAmplitude, 'f', 1);
        // Coordinates are converted to the display unit here; the distance was already converted
        // when the info was recorded.
        text += tr("<br/>Coordinates: %L1, %L2, %L3")
                    .arg(KsUnits::Convert(kDistanceUnitType, info.mX), 0, 'f', 2)
                    .arg(KsUnits::Convert(kDistanceUnitType, info.mY), 0, 'f', 2)
                    .arg(KsUnits::Convert(kDistanceUnitType, info.mZ), 0, 'f', 2);
        // A zero timestamp counts as absent and is left out.
        if (info.mTimestamp != 0) {
            text += tr("<br/>Timestamp: ") + locale.toString(static_cast<qulonglong>(info.mTimestamp));
        }
        mTooltipText = text;
    }
    // Only a tooltip already on screen is refreshed; DisplayPointInfo decides when it appears.
    if (QToolTip::isVisible()) {
        QToolTip::showText(QCursor::pos(), mTooltipText);
    }
}

void Ks3DViewerImpl::DisplayPointInfo(bool aShow)
{
    if (aShow) {
        // A timeout of -1 lets Qt derive the display time from the text length.
        QToolTip::showText(QCursor::pos(), mTooltipText, nullptr, QRect(), -1);
    } else {
        QToolTip::hideText();
    }
}

void Ks3DViewerImpl::UpdateFps()
{
    // The overlay is emptied every call, so a style that turns FPS off removes the text. Example:
    // 40 ms since the last frame gives 1000 / 40 = 25, and under 1 ms gives 0 instead of dividing
    // by zero.
    vtkRenderer* overlay = mRenderers[3];
    overlay->RemoveAllViewProps();
    if (!mStyle || !mStyle->ShowFps()) {
        return;
    }
    const uint64_t milliseconds = (Ks3DViewerSeams::NowNanoseconds() - mLastRefresh) / 1000000;
    const uint64_t fps = milliseconds == 0 ? 0 : 1000 / milliseconds;
    auto text = vtkSmartPointer<vtkTextActor>::New();
    text->SetInput((QStringLiteral("FPS : ") + QString::number(fps)).toUtf8().constData());
    text->GetTextProperty()->SetColor(1.0, 1.0, 1.0);
    overlay->AddActor2D(text);
}

void Ks3DViewerImpl::UpdateSensorPose()
{
    float values[6] = {};
    for (int k = 0; k < 6; ++k) {
        values[k] = FloatElement(*mSensor, kPoseIds[k]);
    }
    // The pose matrix is shared by the cloud, the field-of-view pyramids, the sensor axes and
    // camera preset 0.
    mPose = BuildPoseMatrix(values[0], values[1], values[2], values[3] * sDegreesToRadians,
                            values[4] * sDegreesToRadians, values[5] * sDegreesToRadians);
}

Ks3DGeometry::PoseMatrix Ks3DViewerImpl::BuildPoseMatrix(double aX, double aY, double aZ, double aYaw, double aPitch,
                                                         double aRoll)
{
    return Ks3DGeometry::BuildPoseMatrix(aX, aY, aZ, aYaw, aPitch, aRoll);
}

void Ks3DViewerImpl::ResetCamera()
{
    // Each call moves to the next of three presets, so -1 becomes 0: preset 0 looks from behind
    // and above the sensor towards its front, 1 looks straight down with X up on screen, 2 looks
    // along +X.
    mViewPreset = (mViewPreset + 1) % 3;
    vtkCamera* camera = mRenderers[0]->GetActiveCamera();
    switch (mViewPreset) {
    case 0: {
        const Vector3 position = ApplyPose(mPose, {-2.0, -1.0, 2.0});
        const Vector3 focal = ApplyPose(mPose, {1.0, 0.0, 0.0});
        camera->SetPosition(position.data());
        camera->SetFocalPoint(focal.data());
        camera->SetViewUp(0.0, 0.0, 1.0);
        break;
    }
    case 1:
        camera->SetPosition(0.0, 0.0, 1.0);
        camera->SetFocalPoint(0.0, 0.0, -1.0);
        camera->SetViewUp(1.0, 0.0, 0.0);
        break;
    default:
        camera->SetPosition(-1.0, 0.0, 0.0);
        camera->SetFocalPoint(1.0, 0.0, 0.0);
        camera->SetViewUp(0.0, 0.0, 1.0);
        break;
    }
    // All renderers share this camera, so fitting it to the cloud's bounds keeps the preset's
    // direction and moves the guides' view too.
    mRenderers[1]->ResetCamera();
    UpdateView();
}

void Ks3DViewerImpl::UpdateView()
{
    // The clipping range is fitted to the guides, except in background mode 3 with the field of
    // view hidden, where only axes remain among the guides and the cloud's bounds are used
    // instead.
    if (mBackgroundMode != 3 || mWidgets.mDisplayFov->isChecked()) {
        mRenderers[2]->ResetCameraClippingRange();
    } else {
        mRenderers[1]->ResetCameraClippingRange();
    }
    mRenderers[0]->SetBackground(mBackgroundColor.red() / 256.0, mBackgroundColor.green() / 256.0,
                                 mBackgroundColor.blue() / 256.0);
    mRenderWidget->RenderWindow()->Render();
}

void Ks3DViewerImpl::ZoomIn()
{
    // Zooming reuses the style's wheel handlers, so the buttons and the mouse wheel zoom by the
    // same step.
    mStyle->OnMouseWheelForward();
}

void Ks3DViewerImpl::ZoomOut()
{
    mStyle->OnMouseWheelBackward();
}

void Ks3DViewerImpl::UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                                        unsigned aVerticalCount)
{
    mHorizontalCount = aHorizontalCount;
    mVerticalCount = aVerticalCount;
    // Fields of view are kept in radians; the vertical one is passed through VerticalFieldOfView
    // together with the horizontal before the channel geometry and the guides are recomputed.
    mHorizontalFov = aHorizontalFov * sDegreesToRadians;
    mVerticalFov = VerticalFieldOfView(mHorizontalFov, aVerticalFov);
    ComputeChannelGeometry();
    RebuildScene();
}

// ---- Guides -----------------------------------------------------------------

void Ks3DViewerImpl::ComputeChannelGeometry()
{
    // Region widths are passed only when the kZoneChannelsId property exists and has at least one
    // element; otherwise the geometry comes from the fields of view and channel counts alone.
    std::optional<std::vector<double>> widths;
    KestroCore::KsProperty* zones = mSensor->FindProperty(kZoneChannelsId);
    size_t zoneCount = 0;
    if (zones) {
        auto lock = zones->Lock();
        zoneCount = zones->Count();
    }
    if (zoneCount >= 1) {
        widths = FloatElements(*mSensor->GetFloatProperty(kRegionWidthsId));
    }
    mGeometry = Ks3DGeometry::ComputeChannelGeometry(mHorizontalFov, mVerticalFov, mHorizontalCount, mVerticalCount,
                                                     widths);
}

double Ks3DViewerImpl::DisplayMaximumOfGuides() const
{
    // The guides reach the distance display maximum, so a smaller maximum shrinks rings, grid and
    // pyramids on the next rebuild.
    return mWidgets.mDistanceMax->value();
}

void Ks3DViewerImpl::RebuildScene()
{
    // Clears the guides renderer and redraws ground, field of view and sensor axes from the
    // current options and pose, then renders.
    mRenderers[2]->RemoveAllViewProps();
    DrawGround();
    DrawFieldOfView();
    DrawSensorAxes();
    UpdateView();
}

void Ks3DViewerImpl::DrawGround()
{
    vtkRenderer* guides = mRenderers[2];
    // Background modes: 0 draws rings and grid, 1 grid only, 2 rings only, 3 neither; modes 0 to 2
    // also draw distance labels. Rings lie every 10 units plus one at radius 1. Example: 3 steps
    // give rings at 1, 10, 20 and 30 and a grid from −30 to 30.
    const int steps = GuideSteps(DisplayMaximumOfGuides());

    if (mWidgets.mDisplayAxis->isChecked()) {
        // World axes from the origin: unit segments along X, Y and Z, coloured red, green and blue
        // as cell colours in line order.
        auto actor = LinesActor({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1}, {0, 2}, {0, 3}});
        auto colors = vtkSmartPointer<vtkUnsignedCharArray>::New();
        colors->SetNumberOfComponents(3);
        const unsigned char axes[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        for (const auto& color : axes) {
            colors->InsertNextTypedTuple(color);
        }
        vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput())->GetCellData()->SetScalars(colors);
        actor->GetProperty()->SetLineWidth(5);
        guides->AddActor(actor);
    }

    if (mBackgroundMode == 0 || mBackgroundMode == 2) {
        const auto ring = [&](double aRadius) {
            auto source = vtkSmartPointer<vtkRegularPolygonSource>::New();
            source->GeneratePolygonOff();
            source->SetNumberOfSides(50);
            source->SetRadius(aRadius);
            source->SetCenter(0.0, 0.0, 0.0);
            auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
            mapper->SetInputConnection(source->GetOutputPort());
            auto actor = vtkSmartPointer<vtkActor>::New();
            actor->SetMapper(mapper);
            actor->GetProperty()->SetColor(0.5, 0.5, 0.5);
            guides->AddActor(actor);
        };
        ring(1.0);
        for (int i = 1; i <= steps; ++i) {
            ring(10.0 * i);
        }
    }

    if (mBackgroundMode == 0 || mBackgroundMode == 1) {
        std::vector<Vector3> points;
        std::vector<std::pair<vtkIdType, vtkIdType>> lines;
        // Each k adds one line parallel to Y and one parallel to X at 10·k, both spanning the full
        // extent, so there are 2·steps + 1 lines each way.
        const double extent = 10.0 * steps;
        for (int k = -steps; k <= steps; ++k) {
            const double at = 10.0 * k;
            const auto first = static_cast<vtkIdType>(points.size());
            points.push_back({at, -extent, 0.0});
            points.push_back({at, extent, 0.0});
            points.push_back({-extent, at, 0.0});
            points.push_back({extent, at, 0.0});
            lines.emplace_back(first, first + 1);
            lines.emplace_back(first + 2, first + 3);
        }
        auto actor = LinesActor(points, lines);
        actor->GetProperty()->SetColor(0.5, 0.5, 0.5);
        guides->AddActor(actor);
    }

    if (mBackgroundMode != 3) {
        // Each label is placed twice, along X and along Y just off the axis line, and scaled with
        // its distance so far labels stay readable.
        const auto labels = [&](const QString& aText, double aAt, double aScale) {
            auto text = vtkSmartPointer<vtkVectorText>::New();
            text->SetText(aText.toUtf8().constData());
            text->Update();
            auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
            mapper->SetInputConnection(text->GetOutputPort());
            for (const Vector3& position : {Vector3{aAt, 0.1, 0.0}, Vector3{0.1, aAt, 0.0}}) {
                auto actor = vtkSmartPointer<vtkActor>::New();
                actor->SetMapper(mapper);
                actor->SetPosition(position[0], position[1], position[2]);
                actor->SetScale(aScale);
                actor->GetProperty()->SetColor(1.0, 1.0, 1.0);
                guides->AddActor(actor);
            }
        };
        labels(QStringLiteral("1"), 1.0, 0.15);
        for (int i = 1; i <= steps; ++i) {
            labels(QString::number(10 * i), 10.0 * i, 0.15 * i);
        }
    }
}

void Ks3DViewerImpl::DrawFieldOfView()
{
    // One pyramid per region from FieldOfViewPyramids, each of five points: apex 0 joined to the
    // four corners, and the corners joined in the loop 1-2, 2-4, 4-3, 3-1. The length equals the
    // outermost ring radius; a missing or non-float angles property gives an empty list.
    if (!mWidgets.mDisplayFov->isChecked()) {
        return;
    }
    const double length = 10.0 * GuideSteps(DisplayMaximumOfGuides());
    std::vector<double> angles;
    if (auto* property = mSensor->FindProperty(kRegionAnglesId)) {
        if (auto* regionAngles = dynamic_cast<KestroCore::KsFloatProperty*>(property)) {
            angles = FloatElements(*regionAngles);
        }
    }
    const std::vector<Pyramid> pyramids = FieldOfViewPyramids(AxisOptions(), mPose, length, mHorizontalFov,
                                                              mVerticalFov, mGeometry.mRegionWidths, angles);
    for (const Pyramid& pyramid : pyramids) {
        mRenderers[2]->AddActor(LinesActor(std::vector<Vector3>(pyramid.begin(), pyramid.end()),
                                           {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {2, 4}, {3, 4}}));
    }
}

void Ks3DViewerImpl::DrawSensorAxes()
{
    std::vector<Vector3> points;
    for (const Vector3& point : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}}) {
        // The unit axes moved by the pose and drawn uncoloured, unlike the world axes of
        // DrawGround.
        points.push_back(ApplyPose(mPose, point));
    }
    mRenderers[2]->AddActor(LinesActor(points, {{0, 1}, {0, 2}, {0, 3}}));
}

// ---- Option panel -----------------------------------------------------------

void Ks3DViewerImpl::CreateOptionPanel(QBoxLayout* aLayout)
{
    mWidgets.mToggleButton = new QPushButton(QStringLiteral("∆∆∆"), mFacade);
    mWidgets.mToggleButton->setFlat(true);
    // The toggle button is cut to two thirds of its natural height.
    mWidgets.mToggleButton->setFixedHeight(static_cast<int>(mWidgets.mToggleButton->sizeHint().height() / 1.5));
    aLayout->addWidget(mWidgets.mToggleButton);

    mOptionScrollArea = new QScrollArea(mFacade);
    mOptionScrollArea->hide();
    aLayout->addWidget(mOptionScrollArea);

    // Owned by the scroll area from the start: a group that cannot be built
    // for the sensor must not leave it behind.
    mWidgets.mContent = new QWidget(mOptionScrollArea);
    auto* contentLayout = new QHBoxLayout(mWidgets.mContent);
    // SetFixedSize makes the content keep its size hint, so the scroll area scrolls instead of
    // squashing the groups.
    contentLayout->setSizeConstraint(QLayout::SetFixedSize);
    contentLayout->setAlignment(Qt::AlignHCenter);

    const QString titles[4] = {tr("Points Shape"), tr("Sensor Position"), tr("Color Options"), tr("Other Options")};
    QGroupBox* boxes[4] = {};
    for (int k = 0; k < 4; ++k) {
        boxes[k] = new QGroupBox(titles[k], mWidgets.mContent);
        contentLayout->addWidget(boxes[k]);
    }
    // The groups are filled only after all four boxes exist; several of them read sensor
    // properties and can throw.
    CreateShapeGroup(boxes[0]);
    CreateSensorPositionGroup(boxes[1]);
    CreateColorGroup(boxes[2]);
    CreateOtherGroup(boxes[3]);

    mOptionScrollArea->setWidget(mWidgets.mContent);
    mOptionScrollArea->setAlignment(Qt::AlignHCenter);
    connect(mWidgets.mToggleButton, &QPushButton::clicked, this, &Ks3DViewerImpl::ToggleOptionPanel);
}

void Ks3DViewerImpl::ToggleOptionPanel()
{
    if (mOptionScrollArea->isVisible()) {
        mOptionScrollArea->hide();
        mWidgets.mToggleButton->setText(QStringLiteral("∆∆∆"));
    } else {
        mOptionScrollArea->show();
        // The panel is capped at its content height plus a 25 px margin, so it takes no more room
        // from the render view than it needs.
        mOptionScrollArea->setMaximumHeight(mWidgets.mContent->sizeHint().height() + 25);
        mWidgets.mToggleButton->setText(QStringLiteral("∇∇∇"));
    }
}

void Ks3DViewerImpl::CreateShapeGroup(QWidget* aBox)
{
    // Button ids 0 to 2 are the shape ids that UpdatePoints and FillCloud read through checkedId;
    // cubes start checked.
    auto* layout = new QVBoxLayout(aBox);
    layout->setAlignment(Qt::AlignVCenter);
    mWidgets.mShapeGroup = new QButtonGroup(this);
    const QString names[3] = {tr("Points"), tr("Planes"), tr("Cubes")};
    for (int id = 0; id < 3; ++id) {
        auto* button = new QRadioButton(names[id], aBox);
        mWidgets.mShapeGroup->addButton(button, id);
        layout->addWidget(button);
    }
    mWidgets.mShapeGroup->button(eCubes)->setChecked(true);
}

void Ks3DViewerImpl::CreateSensorPositionGroup(QWidget* aBox)
{
    auto* layout = new QGridLayout(aBox);
    layout->setAlignment(Qt::AlignVCenter);
    const QString labels[6] = {tr("X:"), tr("Y:"), tr("Z:"), tr("Yaw:"), tr("Pitch:"), tr("Roll:")};
    for (int row = 0; row < 6; ++row) {
        layout->addWidget(new QLabel(labels[row], aBox), row, 0);
        auto* box = new KsDoubleSpinBox(aBox);
        if (row < 3) {
            box->setDecimals(1);
        }
        layout->addWidget(box, row, 1);
        mWidgets.mPose[row] = box;
        // Each box is bound to element 0 of the matching pose property through AddKCProperty.
        box->SetProperty(mSensor->AddKCProperty(mSensor->GetFloatProperty(kPoseIds[row])), 0);
        // After the binding: the box writes the property first, so the pose
        // is built from the value just entered.
        connect(box, &QDoubleSpinBox::valueChanged, this, [this](double) { UpdateSensorPose(); });
    }
}

void Ks3DViewerImpl::CreateColorGroup(QWidget* aBox)
{
    auto* layout = new QVBoxLayout(aBox);
    layout->setAlignment(Qt::AlignVCenter);
    // Mode ids 0 amplitude, 1 distance and 2 flag are the values tested by UpdatePoints,
    // GetPointColor and ShowColorPanel.
    mWidgets.mColorModeGroup = new QButtonGroup(this);
    const QString modes[3] = {tr("Amplitude"), tr("Distance"), tr("Flag")};
    for (int id = 0; id < 3; ++id) {
        auto* button = new QRadioButton(modes[id], aBox);
        mWidgets.mColorModeGroup->addButton(button, id);
        layout->addWidget(button);
    }
    mWidgets.mColorModeGroup->button(0)->setChecked(true);

    // Amplitude boxes range from 0 to the sensor's maximum amplitude, distance boxes from 0 to 300
    // m in the current unit; colour range and display limits start at the full range, so nothing
    // is filtered and the hue spans all values.
    const double amplitudeLimit = UnsignedElement(*mSensor, kMaxAmplitudeId);
    const double distanceLimit = DistanceLimit();
    // A panel of colour range and display limits, each from 0 to aLimit.
    const auto rangePanel = [aBox](const QString& aLimitsText, double aLimit, QDoubleSpinBox*& aColorMin,
                                   QDoubleSpinBox*& aColorMax, QDoubleSpinBox*& aMin, QDoubleSpinBox*& aMax) {
        auto* panel = new QWidget(aBox);
        auto* grid = new QGridLayout(panel);
        const auto spinBox = [panel, aLimit](double aValue) {
            auto* box = new QDoubleSpinBox(panel);
            box->setRange(0.0, aLimit);
            box->setValue(aValue);
            return box;
        };
        aColorMin = spinBox(0.0);
        aColorMax = spinBox(aLimit);
        aMin = spinBox(0.0);
        aMax = spinBox(aLimit);
        grid->addWidget(new QLabel(tr("Min color:"), panel), 0, 0);
        grid->addWidget(aColorMin, 0, 1);
        grid->addWidget(new QLabel(tr("Max color:"), panel), 1, 0);
        grid->addWidget(aColorMax, 1, 1);
        grid->addWidget(new QLabel(aLimitsText, panel), 2, 0, 1, 2);
        grid->addWidget(aMin, 3, 0);
        grid->addWidget(aMax, 3, 1);
        return panel;
    };

    mWidgets.mLogScalePanel = new QWidget(aBox);
    auto* logLayout = new QHBoxLayout(mWidgets.mLogScalePanel);
    mWidgets.mLogScale = new QCheckBox(tr("Log scale"), mWidgets.mLogScalePanel);
    logLayout->addWidget(mWidgets.mLogScale);

    mWidgets.mAmplitudePanel =
        rangePanel(tr("Amplitude display limits:"), amplitudeLimit, mWidgets.mAmplitudeColorMin,
                   mWidgets.mAmplitudeColorMax, mWidgets.mAmplitudeMin, mWidgets.mAmplitudeMax);
    // The distance colour range spans distances (0 to 300 m in the display
    // unit), like the distance display limits.
    mWidgets.mDistancePanel = rangePanel(tr("Distance display limits:"), distanceLimit, mWidgets.mDistanceColorMin,
                                         mWidgets.mDistanceColorMax, mWidgets.mDistanceMin, mWidgets.mDistanceMax);

    mWidgets.mFlagPanel = new QWidget(aBox);
    auto* flagLayout = new QHBoxLayout(mWidgets.mFlagPanel);
    mWidgets.mFlagColorPicker = new KsFlagColorPicker(mSensor, mWidgets.mFlagPanel);
    flagLayout->addWidget(mWidgets.mFlagColorPicker);

    layout->addWidget(mWidgets.mLogScalePanel);
    layout->addWidget(mWidgets.mAmplitudePanel);
    layout->addWidget(mWidgets.mDistancePanel);
    layout->addWidget(mWidgets.mFlagPanel);

    // idClicked fires on user clicks only; LoadSettings calls ShowColorPanel itself after
    // restoring the mode.
    connect(mWidgets.mColorModeGroup, &QButtonGroup::idClicked, this, &Ks3DViewerImpl::ShowColorPanel);
    ShowColorPanel(0);
    // The distance limit follows unit changes only when the KsUnits singleton exists at this
    // point.
    if (KsUnits* units = KsUnits::Singleton()) {
        connect(units, &KsUnits::Changed, this, &Ks3DViewerImpl::DistanceUnitChanged);
    }
}

void Ks3DViewerImpl::ShowColorPanel(int aColorMode)
{
    // Log scale only applies to amplitude and distance colouring, so it is hidden in flag mode.
    mWidgets.mLogScalePanel->setVisible(aColorMode == 0 || aColorMode == 1);
    mWidgets.mAmplitudePanel->setVisible(aColorMode == 0);
    mWidgets.mDistancePanel->setVisible(aColorMode == 1);
    mWidgets.mFlagPanel->setVisible(aColorMode == 2);
}

void Ks3DViewerImpl::CreateOtherGroup(QWidget* aBox)
{
    auto* layout = new QGridLayout(aBox);
    layout->setAlignment(Qt::AlignVCenter);
    mWidgets.mDetectionFilter = new KsDetectionFilterWidget(mSensor, aBox);
    layout->addWidget(mWidgets.mDetectionFilter, 0, 0, 1, -1);

    mWidgets.mDisplayAxis = NewCheckBox(tr("Display axis"), aBox, true);
    mWidgets.mDisplayFov = NewCheckBox(tr("Display FOV"), aBox, true);
    mWidgets.mInvertX = NewCheckBox(tr("Invert X"), aBox, false);
    mWidgets.mInvertY = NewCheckBox(tr("Invert Y"), aBox, false);
    mWidgets.mInvertZ = NewCheckBox(tr("Invert Z"), aBox, false);
    mWidgets.mSwapXY = NewCheckBox(tr("Swap X & Y"), aBox, false);
    mWidgets.mSwapXZ = NewCheckBox(tr("Swap X & Z"), aBox, false);
    mWidgets.mSwapYZ = NewCheckBox(tr("Swap Y & Z"), aBox, false);
    mWidgets.mFullFramesOnly = NewCheckBox(tr("Full frames only"), aBox, false);
    QCheckBox* boxes[9] = {mWidgets.mDisplayAxis, mWidgets.mDisplayFov, mWidgets.mInvertX,
                           mWidgets.mInvertY,     mWidgets.mInvertZ,    mWidgets.mSwapXY,
                           mWidgets.mSwapXZ,      mWidgets.mSwapYZ,     mWidgets.mFullFramesOnly};
    for (int k = 0; k < 9; ++k) {
        layout->addWidget(boxes[k], k + 1, 0, 1, 2);
    }

    // Checkable and without a slot: EchoesNewData and TrailingRedraw read its state.
    mWidgets.mFreeze = new QPushButton(tr("Freeze"), aBox);
    mWidgets.mFreeze->setCheckable(true);
    mWidgets.mBackgroundColorButton = new QPushButton(tr("Background Color"), aBox);
    mWidgets.mBackgroundGridButton = new QPushButton(tr("Background Grid"), aBox);
    layout->addWidget(mWidgets.mFreeze, 10, 0, 1, -1);
    layout->addWidget(mWidgets.mBackgroundColorButton, 11, 0, 1, -1);
    layout->addWidget(mWidgets.mBackgroundGridButton, 12, 0, 1, -1);

    bool hasFrameComplete = false;
    if (KestroConnection::KsResultEchoes* echoes = Echoes()) {
        hasFrameComplete = echoes->GetBuffer()->GetProperties(1)->FindProperty(kFrameCompleteId) != nullptr;
    }
    // Enabled only when the echo buffer present at construction carries the frame-complete
    // property.
    mWidgets.mFullFramesOnly->setEnabled(hasFrameComplete);

    // Only these two boxes rebuild the guides at once; the inversion and swap boxes are read by
    // UpdatePoints each frame and by DrawFieldOfView at the next rebuild.
    connect(mWidgets.mDisplayAxis, &QCheckBox::clicked, this, &Ks3DViewerImpl::RebuildScene);
    connect(mWidgets.mDisplayFov, &QCheckBox::clicked, this, &Ks3DViewerImpl::RebuildScene);
    connect(mWidgets.mBackgroundColorButton, &QPushButton::clicked, this, &Ks3DViewerImpl::ChooseBackgroundColor);
    connect(mWidgets.mBackgroundGridButton, &QPushButton::clicked, this, &Ks3DViewerImpl::NextBackgroundMode);
}

void Ks3DViewerImpl::ChooseBackgroundColor()
{
    const QColor color = QColorDialog::getColor(mBackgroundColor, mFacade, tr("Background Color"));
    // A cancelled dialog returns an invalid colour and the old one is kept; the view is rendered
    // either way.
    if (color.isValid()) {
        mBackgroundColor = color;
    }
    UpdateView();
}

void Ks3DViewerImpl::NextBackgroundMode()
{
    // Cycles 0 → 1 → 2 → 3 → 0 and redraws the guides.
    mBackgroundMode = (mBackgroundMode + 1) % 4;
    RebuildScene();
}

void Ks3DViewerImpl::DistanceUnitChanged(int aUnitType, int aPreviousUnit)
{
    // Converts the distance display maximum from the previous unit to the new one through metres
    // and resets its upper limit; mBusy makes a nested call during the update return at once.
    // Example: 100 m switched to feet becomes 100 × 3.2808399 ≈ 328.08.
    if (aUnitType != kDistanceUnitType || mBusy) {
        return;
    }
    mBusy = true;
    const int unit = KsUnits::CurrentUnit(kDistanceUnitType);
    // The new value first: a smaller new limit would cut the old number.
    const double metres = mWidgets.mDistanceMax->value() / DistanceFactor(aPreviousUnit);
    const double value = metres * DistanceFactor(unit);
    const double limit = unit == kMetres ? kDistanceLimitMetres : KsUnits::Convert(kDistanceUnitType, kDistanceLimitMetres);
    mWidgets.mDistanceMax->setMaximum(limit);
    mWidgets.mDistanceMax->setValue(value);
    mBusy = false;
}

// ---- Settings ---------------------------------------------------------------

QString Ks3DViewerImpl::SettingsGroup() const
{
    // Kept per sensor type name, so sensors of the same type share one set of settings.
    return QStringLiteral("VTKVIEWER_") + mSensor->GetSensorTypeName();
}

void Ks3DViewerImpl::LoadSettings()
{
    QSettings settings;
    settings.beginGroup(SettingsGroup());
    // Missing keys read as 0, which the camera check below relies on.
    const auto number = [&](const char* aKey) { return settings.value(QLatin1String(aKey), 0.0).toDouble(); };
    const double position[3] = {number("CameraPosX"), number("CameraPosY"), number("CameraPosZ")};
    const double focal[3] = {number("CameraFocalPointX"), number("CameraFocalPointY"), number("CameraFocalPointZ")};
    const double viewAngle = number("CameraViewAngle");
    double viewUp[3] = {number("CameraViewUpX"), number("CameraViewUpY"), number("CameraViewUpZ")};

    // An id without a button keeps the current choice; a missing key selects button 0, replacing
    // the cubes default.
    if (QAbstractButton* button = mWidgets.mShapeGroup->button(settings.value(QStringLiteral("Shape"), 0).toInt())) {
        button->setChecked(true);
    }
    const int colorMode = settings.value(QStringLiteral("DistanceChecked"), 0).toInt();
    if (QAbstractButton* button = mWidgets.mColorModeGroup->button(colorMode)) {
        button->setChecked(true);
    }
    // Every range is a double: a stored 2.5 comes back as 2.5.
    const auto restore = [&](const char* aKey, QDoubleSpinBox* aBox) {
        // setValue clamps to the box's range, so a stored value beyond the current limit is cut to
        // it.
        aBox->setValue(settings.value(QLatin1String(aKey), aBox->value()).toDouble());
    };
    restore("ColorRangeMin", mWidgets.mAmplitudeColorMin);
    restore("ColorRangeMax", mWidgets.mAmplitudeColorMax);
    restore("ColorRangeMinDist", mWidgets.mDistanceColorMin);
    restore("ColorRangeMaxDist", mWidgets.mDistanceColorMax);
    restore("AmplitudeMin", mWidgets.mAmplitudeMin);
    restore("AmplitudeMax", mWidgets.mAmplitudeMax);
    restore("DistanceMin", mWidgets.mDistanceMin);
    restore("DistanceMax", mWidgets.mDistanceMax);
    const std::pair<const char*, QCheckBox*> checks[] = {
        {"LogScale", mWidgets.mLogScale}, {"DisplayAxis", mWidgets.mDisplayAxis}, {"DisplayFOV", mWidgets.mDisplayFov},
        {"InvertX", mWidgets.mInvertX},   {"InvertY", mWidgets.mInvertY},         {"InvertZ", mWidgets.mInvertZ},
        {"SwapXY", mWidgets.mSwapXY},     {"SwapXZ", mWidgets.mSwapXZ},           {"SwapYZ", mWidgets.mSwapYZ}};
    for (const auto& [key, box] : checks) {
        // A missing key reads as false, so on first use every box comes back unchecked, including
        // Display axis and Display FOV.
        box->setChecked(settings.value(QLatin1String(key)).toBool());
    }
    mBackgroundMode = settings.value(QStringLiteral("Background"), 0).toInt();
    // A stored mode outside 0 to 3 falls back to 0.
    if (mBackgroundMode < 0 || mBackgroundMode > 3) {
        mBackgroundMode = 0;
    }
    mBackgroundColor = QColor();
    mBackgroundColor.setNamedColor(settings.value(QStringLiteral("BackgroundColor")).toString());
    settings.endGroup();

    // Needed because setChecked does not emit idClicked, which otherwise switches the panels.
    ShowColorPanel(mWidgets.mColorModeGroup->checkedId());

    // A camera counts as stored when any position or focal coordinate is non-zero.
    const bool stored = std::any_of(std::begin(position), std::end(position), [](double v) { return v != 0.0; }) ||
                        std::any_of(std::begin(focal), std::end(focal), [](double v) { return v != 0.0; });
    if (stored) {
        vtkCamera* camera = mRenderers[0]->GetActiveCamera();
        camera->SetPosition(position);
        camera->SetFocalPoint(focal);
        camera->SetViewAngle(viewAngle);
        // The view-up vector is normalised; a zero vector, as with missing keys, falls back to +Y.
        const double length = std::sqrt(viewUp[0] * viewUp[0] + viewUp[1] * viewUp[1] + viewUp[2] * viewUp[2]);
        if (length == 0.0) {
            camera->SetViewUp(0.0, 1.0, 0.0);
        } else {
            camera->SetViewUp(viewUp[0] / length, viewUp[1] / length, viewUp[2] / length);
        }
        mViewPreset = -1;
    }
}

void Ks3DViewerImpl::SaveSettings()
{
    // Writes back every value LoadSettings reads, under the same keys; the colour mode goes under
    // DistanceChecked, and distances are stored in the unit shown at that time.
    QSettings settings;
    settings.beginGroup(SettingsGroup());
    vtkCamera* camera = mRenderers[0]->GetActiveCamera();
    const double* position = camera->GetPosition();
    settings.setValue(QStringLiteral("CameraPosX"), position[0]);
    settings.setValue(QStringLiteral("CameraPosY"), position[1]);
    settings.setValue(QStringLiteral("CameraPosZ"), position[2]);
    const double* focal = camera->GetFocalPoint();
    settings.setValue(QStringLiteral("CameraFocalPointX"), focal[0]);
    settings.setValue(QStringLiteral("CameraFocalPointY"), focal[1]);
    settings.setValue(QStringLiteral("CameraFocalPointZ"), focal[2]);
    settings.setValue(QStringLiteral("CameraViewAngle"), camera->GetViewAngle());
    const double* viewUp = camera->GetViewUp();
    settings.setValue(QStringLiteral("CameraViewUpX"), viewUp[0]);
    settings.setValue(QStringLiteral("CameraViewUpY"), viewUp[1]);
    settings.setValue(QStringLiteral("CameraViewUpZ"), viewUp[2]);
    settings.setValue(QStringLiteral("Shape"), mWidgets.mShapeGroup->checkedId());
    settings.setValue(QStringLiteral("DistanceChecked"), mWidgets.mColorModeGroup->checkedId());
    settings.setValue(QStringLiteral("ColorRangeMin"), mWidgets.mAmplitudeColorMin->value());
    settings.setValue(QStringLiteral("ColorRangeMax"), mWidgets.mAmplitudeColorMax->value());
    settings.setValue(QStringLiteral("ColorRangeMinDist"), mWidgets.mDistanceColorMin->value());
    settings.setValue(QStringLiteral("ColorRangeMaxDist"), mWidgets.mDistanceColorMax->value());
    settings.setValue(QStringLiteral("AmplitudeMin"), mWidgets.mAmplitudeMin->value());
    settings.setValue(QStringLiteral("AmplitudeMax"), mWidgets.mAmplitudeMax->value());
    settings.setValue(QStringLiteral("DistanceMin"), mWidgets.mDistanceMin->value());
    settings.setValue(QStringLiteral("DistanceMax"), mWidgets.mDistanceMax->value());
    settings.setValue(QStringLiteral("LogScale"), mWidgets.mLogScale->isChecked());
    settings.setValue(QStringLiteral("DisplayAxis"), mWidgets.mDisplayAxis->isChecked());
    settings.setValue(QStringLiteral("DisplayFOV"), mWidgets.mDisplayFov->isChecked());
    settings.setValue(QStringLiteral("InvertX"), mWidgets.mInvertX->isChecked());
    settings.setValue(QStringLiteral("InvertY"), mWidgets.mInvertY->isChecked());
    settings.setValue(QStringLiteral("InvertZ"), mWidgets.mInvertZ->isChecked());
    settings.setValue(QStringLiteral("SwapXY"), mWidgets.mSwapXY->isChecked());
    settings.setValue(QStringLiteral("SwapXZ"), mWidgets.mSwapXZ->isChecked());
    settings.setValue(QStringLiteral("SwapYZ"), mWidgets.mSwapYZ->isChecked());
    settings.setValue(QStringLiteral("Background"), mBackgroundMode);
    // name() gives the #RRGGBB form that setNamedColor reads back.
    settings.setValue(QStringLiteral("BackgroundColor"), mBackgroundColor.name());
    settings.endGroup();
}
