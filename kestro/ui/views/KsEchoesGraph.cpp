/*
 * Draws a top view of a sensor's echoes. SetSensor binds the sensor, sizes the boundary arrays,
 * then fits the axes, fills the boundary directions and adds the Fan, which draws the rays into
 * the cached background. PaintGraph draws each echo of the frame as an arc over the fan and
 * records what it drew in mDrawn, which CheckToolTip searches for the echo under the cursor. A new
 * frame only triggers a repaint, and distances go from metres to the current distance unit before
 * they meet the axes.
 */
#include "ui/views/KsEchoesGraph.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsUnits.h"

#include "core/TxUtilities.h"
#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"
#include "graph/TxGrafContext.h"

#include "core/KsFloatProperty.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Ids of the detection range, the horizontal field of view in degrees, and the property that Reset
// View sets to zero.
constexpr unsigned kDetectionRangeId = 0x200000;
constexpr unsigned kHFovId = 0x200003;
constexpr unsigned kYawId = 0xA8;
constexpr int kDistanceUnit = 1;
constexpr float kRangeWithoutValue = 500.0f;
constexpr int kRayLayer = 0;
constexpr int kArcLayer = 1;
// Starting size of mDrawn; PaintGraph resizes it to each frame.
constexpr size_t kInitialRecords = 100;
constexpr float kPi = std::numbers::pi_v<float>;

float Converted(float aMetres)
{
    return KsUnits::Convert(kDistanceUnit, aMetres);
}

} // namespace

// ---- Fan ------------------------------------------------------------------------------------

KsEchoesGraph::Fan::Fan(KsEchoesGraph* aGraph)
    : mGraph(aGraph)
{
}

KsEchoesGraph::Fan::~Fan() = default;

void KsEchoesGraph::Fan::UpdateSelection(TxGrafSelection&) {}

// Draws segments + 1 rays from the sensor to the detection range, one per boundary, so 4 segments
// give 5 rays.
void KsEchoesGraph::Fan::Draw(TxGrafContext& aContext)
{
    const KsSensorBase* sensor = mGraph->Sensor();
    if (sensor == nullptr)
        return;
    const float range = Converted(DetectionRange(*sensor));
    const float sx = Converted(mGraph->SensorX());
    const float sy = Converted(mGraph->SensorY());
    mPosX = static_cast<int>(aContext.XToPixel(sx));
    mPosY = static_cast<int>(aContext.YToPixel(sy));
    const unsigned segments = mGraph->SegmentCount();
    QPainter* painter = aContext.Painter();
    if (segments == 0 || painter == nullptr)
        return;
    painter->setPen(aContext.Layer(kRayLayer).Pen());
    const float* xs = mGraph->Xs();
    const float* ys = mGraph->Ys();
    for (unsigned i = 0; i <= segments; ++i) {
        painter->drawLine(mPosX, mPosY, static_cast<int>(aContext.XToPixel(sx + range * xs[i])),
                          static_cast<int>(aContext.YToPixel(sy + range * ys[i])));
    }
}

// ---- Graph ----------------------------------------------------------------------------------

KsEchoesGraph::KsEchoesGraph(QWidget* aParent)
    : TxGrafEditWidget(aParent)
    , mDrawn(kInitialRecords)
{
    mContext.SetLayerColor(0, QColor::fromRgba(0xffffffffu));
    mContext.SetLayerColor(1, QColor::fromRgba(0xff00ff00u));
    mContext.SetLayerColor(2, QColor(255, 0, 0, 144));
    mContext.SetLayerColor(3, QColor(160, 160, 160, 144));
    mContext.SetLayerBrushStyle(3, Qt::DiagCrossPattern);

    // Tab-separated label and value lines; CheckToolTip fills in the 1-based segment, the distance
    // and the amplitude.
    mToolTipFormat = tr("Segment") + QStringLiteral("\t%1\n") + tr("Distance") + QStringLiteral("\t%2\n")
                     + tr("Amplitude") + QStringLiteral("\t%3");

    connect(KsUnits::Singleton(), &KsUnits::Changed, this, &KsEchoesGraph::UnitsChanged);

    setContextMenuPolicy(Qt::CustomContextMenu);
    mMenu = new QMenu(this);
    mResetView = mMenu->addAction(tr("Reset View"));
    connect(this, &QWidget::customContextMenuRequested, this, &KsEchoesGraph::ContextMenuRequested);
    connect(mResetView, &QAction::triggered, this, &KsEchoesGraph::ResetFanView);
}

KsEchoesGraph::~KsEchoesGraph()
{
    disconnect(mNewDataConnection);
}

float KsEchoesGraph::DetectionRange(const KsSensorBase& aSensor)
{
    // The model creates the property without a value; the sensor gives one
    // once it knows its range.
    if (const KsKCProperty* wrapper = aSensor.GetKCProperty(kDetectionRangeId)) {
        if (const auto* range = wrapper->GetSDKFloatProperty()) {
            // The count check and the read happen under one lock, so they see the same values.
            auto lock = range->Lock();
            if (range->Count() > 0)
                return range->Value(0);
        }
    }
    return kRangeWithoutValue;
}

float KsEchoesGraph::HorizontalFov() const
{
    const auto* fov = std::as_const(*mSensor).GetFloatProperty(kHFovId);
    auto lock = fov->Lock();
    return fov->Value(0);
}

void KsEchoesGraph::SetSensor(KsSensorBase* aSensor)
{
    // An exception from unsubscribing the old sensor is logged, and the rebinding goes on.
    if (mSensor != nullptr) {
        disconnect(mNewDataConnection);
        try {
            mSensor->Unsubscribe(&mSubscription);
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
        }
    }
    mSensor = aSensor;
    // Empties DrawnEchoes until the next paint, because its records belong to the old sensor.
    mDrawnCount = 0;
    if (mSensor == nullptr) {
        mContext.InvalidateBackground();
        update();
        return;
    }
    if (KsKCResultProvider* echoes = mSensor->GetResultProvider(2)) {
        mNewDataConnection = connect(echoes->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                                     &KsEchoesGraph::EchoesNewData);
    }
    mSensor->Subscribe(&mSubscription);
    // One boundary more than segments, whatever the sensor's channel count.
    const unsigned segments = mSensor->HChannelCount();
    // These are sized before ResetAxes and ComputeVectors because both call SegmentCount, which
    // reads these sizes; 8 horizontal channels give 9 entries.
    mXs.assign(static_cast<size_t>(segments) + 1, 0.0f);
    mYs.assign(static_cast<size_t>(segments) + 1, 0.0f);
    ResetAxes();
    ComputeVectors();
    CreateObjects();
    mContext.InvalidateBackground();
    update();
}

unsigned KsEchoesGraph::SegmentCount() const
{
    if (mSensor == nullptr || mXs.empty())
        return 0;
    // Capped by the boundary count that SetSensor sized, so indices up to the result stay inside
    // mXs and mYs even if the channel count changes later.
    return std::min<unsigned>(mSensor->HChannelCount(), static_cast<unsigned>(mXs.size() - 1));
}

float KsEchoesGraph::SensorX() const
{
    return 0.0f;
}

float KsEchoesGraph::SensorY() const
{
    return 0.0f;
}

float KsEchoesGraph::SensorAngle() const
{
    return 1.5707964f;
}

// Spaces the n + 1 boundaries evenly over the field of view, centred on SensorAngle and turning
// clockwise as i grows. For example, 90° and 4 segments give a 22.5° step and boundaries at 135°,
// 112.5°, 90°, 67.5° and 45°.
void KsEchoesGraph::ComputeVectors()
{
    const unsigned n = SegmentCount();
    if (n == 0)
        return;
    const float fov = HorizontalFov();
    const float step = (fov * kPi / 180.0f) / static_cast<float>(n);
    const float angle = SensorAngle();
    for (unsigned i = 0; i <= n; ++i) {
        const float theta = angle - (static_cast<float>(i) - static_cast<float>(n) * 0.5f) * step;
        mXs[i] = std::cos(theta);
        mYs[i] = std::sin(theta);
    }
}

void KsEchoesGraph::CreateObjects()
{
    AddEditableObject(new Fan(this));
}

void KsEchoesGraph::ResetAxes()
{
    if (mSensor == nullptr)
        return;
    float range = Converted(DetectionRange(*mSensor));
    // Raised to 1 so the limits never collapse.
    if (range <= 1.0f)
        range = 1.0f;
    const double angle = SensorAngle();
    const float sx = Converted(SensorX());
    const float sy = Converted(SensorY());
    const double half = static_cast<double>(HorizontalFov()) * 0.5 * std::numbers::pi / 180.0;
    const double a0 = angle - half;
    const double a1 = angle + half;
    const double r = range;
    const double pi = std::numbers::pi;
    // A side reaches the full range when AngleInRange reports its axis direction inside the
    // sector; otherwise the farther edge ray sets it. For a 90° fan along +y, where only π/2 lies
    // between a0 and a1, r = 500 gives x from -353.6 to 353.6 and y from 353.6 to 500. Including
    // the sensor lowers y to 0, so the limits are -354, 354, 0 and 500.
    const double xLow = AngleInRange(pi, a0, a1) ? -r : std::min(std::cos(a1), std::cos(a0)) * r;
    const double xHigh = AngleInRange(0.0, a0, a1) ? r : std::max(std::cos(a1), std::cos(a0)) * r;
    const double yLow = AngleInRange(-pi / 2.0, a0, a1) ? -r : std::min(std::sin(a1), std::sin(a0)) * r;
    const double yHigh = AngleInRange(pi / 2.0, a0, a1) ? r : std::max(std::sin(a1), std::sin(a0)) * r;
    SetLimits(static_cast<float>(std::floor(std::min(sx + xLow, static_cast<double>(sx)))),
              static_cast<float>(std::ceil(std::max(sx + xHigh, static_cast<double>(sx)))),
              static_cast<float>(std::floor(std::min(sy + yLow, static_cast<double>(sy)))),
              static_cast<float>(std::ceil(std::max(sy + yHigh, static_cast<double>(sy)))));
    mContext.InvalidateBackground();
    update();
}

void KsEchoesGraph::resizeEvent(QResizeEvent* aEvent)
{
    mCounter = 0;
    TxGraphWidget::resizeEvent(aEvent);
}

void KsEchoesGraph::PaintGraph()
{
    TxGrafEditWidget::PaintGraph();
    if (mSensor == nullptr)
        return;
    const unsigned segments = SegmentCount();
    KestroConnection::KsResultEchoes* echoes = mSensor->GetSDKSensor()->GetResultEchoes();
    // The buffer's reader lock is held for the whole loop, because distances and amplitudes are
    // read from it by index.
    auto lock = echoes->GetBuffer()->GetReadLock(false);
    const auto records = echoes->GetEchoes(1).ValidRecords();
    mDrawn.resize(records.size());
    const float sx = Converted(SensorX());
    const float sy = Converted(SensorY());
    const float minX = mContext.MinX();
    const float minY = mContext.MinY();
    const float xScale = mContext.XScale();
    const float yScale = mContext.YScale();
    const float left = static_cast<float>(mContext.LeftMargin());
    const float bottom = static_cast<float>(mContext.Height() - mContext.BottomMargin());
    QPainter* painter = mContext.Painter();
    painter->setPen(mContext.Layer(kArcLayer).Pen());
    painter->setBrush(Qt::NoBrush);
    uint32_t count = 0;
    for (size_t j = 0; j < records.size(); ++j) {
        const KestroConnection::KsEcho& echo = records[j];
        const unsigned c = echo.mChannelIndex;
        // Skips echoes whose lowest flag bit is clear, and channels that have no segment.
        if ((echo.mFlags & 1u) == 0 || c >= segments)
            continue;
        const float d = Converted(echoes->GetEchoDistance(j));
        mDrawn[count++] = {c, d, echoes->GetEchoAmplitude(j)};
        // Boundary c + 1 is clockwise of c, so the arc starts there. When the segment crosses
        // atan2's ±180° cut, 360° is added to the end to keep the sweep positive.
        const float start = std::atan2(mYs[c + 1], mXs[c + 1]) * 180.0f / kPi;
        float end = std::atan2(mYs[c], mXs[c]) * 180.0f / kPi;
        if (start > end)
            end += 360.0f;
        // Bounding box of the circle of radius d around the sensor, mapped to pixels with the
        // context's scale, minimums and margins.
        const QRect rectangle(static_cast<int>((sx - d - minX) * xScale + left),
                              static_cast<int>(bottom - (sy + d - minY) * yScale), static_cast<int>(xScale * 2.0f * d),
                              static_cast<int>(yScale * 2.0f * d));
        // Angles are in sixteenths of a degree, so a 112.5° start becomes 1800 and a 22.5° sweep
        // becomes 360.
        painter->drawArc(rectangle, static_cast<int>(start * 16.0f), static_cast<int>((end - start) * 16.0f));
    }
    mDrawnCount = count;
}

bool KsEchoesGraph::CheckToolTip(int aX, int aY)
{
    if (mSensor == nullptr)
        return false;
    const unsigned n = SegmentCount();
    if (n == 0)
        return false;
    const float sx = Converted(SensorX());
    const float sy = Converted(SensorY());
    // Inverts the pixel mapping to get a world offset from the sensor.
    const float wx = static_cast<float>(aX - mContext.LeftMargin()) / mContext.XScale() + mContext.MinX() - sx;
    const float wy = static_cast<float>(mContext.Height() - mContext.BottomMargin() - aY) / mContext.YScale()
                     + mContext.MinY() - sy;
    const float length = std::hypot(wx, wy);
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    const float ux = wx / length;
    const float uy = wy / length;
    int segment = -1;
    for (unsigned k = 0; k < n; ++k) {
        // The direction lies in segment k when boundary k is counter-clockwise of it (cross
        // product ≥ 0) and boundary k + 1 is clockwise of it (≤ 0); a direction outside the fan
        // matches no segment.
        if (ux * mYs[k] - uy * mXs[k] >= 0.0f && ux * mYs[k + 1] - uy * mXs[k + 1] <= 0.0f) {
            segment = static_cast<int>(k);
            break;
        }
    }
    if (segment < 0)
        return false;
    const DrawnEcho* best = nullptr;
    // Distances are squared pixels, with each echo placed on the cursor's ray at its own distance;
    // an echo is taken only under 10, that is within about 3 pixels.
    int bestDistance = 1000;
    for (uint32_t k = 0; k < mDrawnCount; ++k) {
        const DrawnEcho& record = mDrawn[k];
        if (record.segment != static_cast<uint32_t>(segment))
            continue;
        const int px = static_cast<int>(mContext.XToPixel(sx + record.distance * ux));
        const int py = static_cast<int>(mContext.YToPixel(sy + record.distance * uy));
        const int distance = (px - aX) * (px - aX) + (py - aY) * (py - aY);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &record;
        }
    }
    if (best == nullptr || bestDistance >= 10)
        return false;
    mToolTipText = mToolTipFormat.arg(QStringLiteral("%1").arg(segment + 1, 0, 10, QLatin1Char(' ')),
                                      KsUnits::Format(QStringLiteral("%1"), kDistanceUnit, best->distance, 2, true),
                                      QLocale().toString(best->amplitude, 'f', 2));
    SetToolTipPosition(aX, aY);
    return true;
}

void KsEchoesGraph::EchoesNewData()
{
    update();
}

// Boundary directions are unitless, so only the limits depend on the distance unit.
void KsEchoesGraph::UnitsChanged(int aUnitType, int)
{
    if (aUnitType == kDistanceUnit)
        ResetAxes();
}

void KsEchoesGraph::ContextMenuRequested(const QPoint& aPoint)
{
    mMenu->popup(mapToGlobal(aPoint));
}

void KsEchoesGraph::ResetFanView()
{
    if (mSensor == nullptr)
        return;
    // With no property under that id, or one that is not a float property, there is nothing to
    // reset; a failed write is logged and shown to the operator.
    auto* yaw = dynamic_cast<KestroCore::KsFloatProperty*>(mSensor->FindProperty(kYawId));
    if (yaw == nullptr)
        return;
    try {
        auto lock = yaw->Lock();
        yaw->SetValue(0, 0.0f);
    } catch (const std::exception& e) {
        TxErrorLogForm::LogError(e, QString());
        TxMessageBox::ShowError(this, e);
    }
}
