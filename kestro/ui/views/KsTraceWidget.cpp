/*
 * Plots per-channel sample traces from a sensor's result providers in a graph widget, with echo
 * detections marked on top and keyboard and mouse controls for stacking, hiding, zooming and
 * styling them. SetSensor must run first: it reads the channel count and scales, builds one Trace
 * per kind and channel in kind-major order (index = kind * channel count + channel) and connects
 * each provider's new-data signal to StateNewData. StateNewData sets the initial limits from the
 * first usable frame and copies samples into graph points through UpdateTraces. PaintGraph then
 * has each Trace map its points to pixels and draw, and DrawDetections lays out the echo labels.
 * The pixel points and detection positions stored while painting are what HitTrace and
 * DetectionToolTip search for tooltips and for right-button offset dragging.
 */
#include "ui/views/KsTraceWidget.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"

#include "graph/TxLayer.h"

#include "connection/TxComException.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"
#include "private/KsPrvResultTraces.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Property identifiers and provider keys used below; kRawFlag and kFilteredFlag are the keys
// looked up in mProviders for the raw and filtered trace providers.
constexpr unsigned kRawScaleId = 0x1002;
constexpr unsigned kFilteredScaleId = 0x1004;
constexpr unsigned kDistanceOffsetId = 0x1006;
constexpr unsigned kBasePointStepId = 0x1009;
constexpr unsigned kMaxDetectionsPerSegmentId = 0x1024;
constexpr unsigned kTimebaseDelaysId = 0x12A;
constexpr unsigned kRawFlag = 8;
constexpr unsigned kFilteredFlag = 16;

constexpr int kPaletteSize = 16;
// ARGB values for layers 0 to 15, one per trace colour index; the constructor also derives
// translucent copies of them for layers 16 to 31.
constexpr unsigned kPalette[kPaletteSize] = {0xff4a69ff, 0xffff0000, 0xff008000, 0xff800080, 0xff008080, 0xffffff00,
                                             0xff800000, 0xff0000ff, 0xff00ff00, 0xffff00ff, 0xff808000, 0xffff8000,
                                             0xff804000, 0xff00ffff, 0xff808080, 0xffffffff};
// Used by ReverseVideo in place of kPalette; it differs from kPalette only at entries 5 and 15,
// and entry 15 is kBlack where kPalette has kWhite.
constexpr unsigned kReversePalette[kPaletteSize] = {
    0xff4a69ff, 0xffff0000, 0xff008000, 0xff800080, 0xff008080, 0xffb36666, 0xff800000, 0xff0000ff,
    0xff00ff00, 0xffff00ff, 0xff808000, 0xffff8000, 0xff804000, 0xff00ffff, 0xff808080, 0xff000000};
constexpr unsigned kWhite = 0xffffffff;
constexpr unsigned kBlack = 0xff000000;
constexpr float kDetectionFontSize = 7.5f;

// Empty-limit view of ZoomAll.
constexpr float kEmptyXLow = -3.0f;
constexpr float kEmptyXHigh = 93.0f;
constexpr float kEmptyYLow = 0.0f;
constexpr float kEmptyYHigh = 4095.0f;
// Upper x limit of the zoom on one channel.
constexpr float kChannelZoomXHigh = 66.0f;

// Values are 0xAARRGGBB, so the top byte comes through as the colour's alpha.
QColor Argb(unsigned aColor)
{
    return QColor::fromRgba(aColor);
}

// A scale of 0 divides as 1.
float Divisor(unsigned aScale)
{
    // ReadUnsigned yields 0 for a non-positive value, so this keeps the divisions in UpdateTraces
    // and DrawDetections finite.
    return aScale == 0 ? 1.0f : static_cast<float>(aScale);
}

unsigned ReadUnsigned(KsSensorBase& aSensor, unsigned aId)
{
    // Only element 0 is read, under the property's lock; zero and negative values become 0 and
    // larger ones are clamped to the unsigned range, e.g. -5 gives 0 and 5000000000 gives
    // 4294967295.
    const auto* property = std::as_const(aSensor).GetIntProperty(aId);
    auto lock = property->Lock();
    const int64_t value = property->Value(0);
    if (value <= 0)
        return 0;
    return static_cast<unsigned>(std::min<int64_t>(value, std::numeric_limits<unsigned>::max()));
}

} // namespace

// ---- Trace ----------------------------------------------------------------------------------

KsTraceWidget::Trace::Trace(int aColorIndex)
    : mColorIndex(aColorIndex)
{
}

KsTraceWidget::Trace::~Trace() = default;

void KsTraceWidget::Trace::DropMarker()
{
    // Releasing the cached pixmap makes the next Draw rebuild it from the current pen and marker
    // kind.
    mMarker.reset();
}

void KsTraceWidget::Trace::Draw(TxGrafContext& aContext)
{
    // Only as many points as both vectors hold are mapped; UpdateTraces resizes the two together.
    const size_t count = std::min(mPoints.size(), mPixelPoints.size());
    const float minX = aContext.MinX();
    const float minY = aContext.MinY();
    const float xScale = aContext.XScale();
    const float yScale = aContext.YScale();
    const float left = static_cast<float>(aContext.LeftMargin());
    const float bottom = static_cast<float>(aContext.Height() - aContext.BottomMargin());
    for (size_t k = 0; k < count; ++k) {
        const Point& point = mPoints[k];
        // Graph to pixel: x = (x - minX) * xScale + left, so with minX 0, xScale 2 and left 40 a
        // point at x 10 lands on pixel 60; y is flipped from the bottom edge and shifted by the
        // trace's offset.
        mPixelPoints[k].setX((point.x - minX) * xScale + left);
        mPixelPoints[k].setY(bottom - (point.y + mYOffset - minY) * yScale);
    }
    // The pixel points are refreshed before this check, so even a pass without a painter updates
    // what HitTrace searches.
    QPainter* painter = aContext.Painter();
    if (painter == nullptr || count == 0)
        return;
    // The layer chosen by mColorIndex supplies the pen and brush for both the line and the marker.
    const TxLayer& layer = aContext.Layer(mColorIndex);
    painter->setPen(layer.Pen());
    painter->drawPolyline(mPixelPoints.data(), static_cast<int>(count));
    if (mMarkerKind == 0)
        return;
    // A marker reaches at least 4 pixels from its centre, or twice the pen width when that is
    // larger, e.g. width 3 gives 6.
    const int size = std::max(static_cast<int>(layer.Pen().widthF() * 2.0), 4);
    // The pixmap is built once and reused for every point until DropMarker clears it.
    if (!mMarker)
        BuildMarker(layer, size);
    for (size_t k = 0; k < count; ++k) {
        const QPointF& pixel = mPixelPoints[k];
        // Offsetting by size centres the (2 * size + 1)-pixel pixmap on the point.
        painter->drawPixmap(static_cast<int>(pixel.x() - size), static_cast<int>(pixel.y() - size), *mMarker);
    }
}

// Draws one marker into a square pixmap of odd side, so it has a centre pixel: kind 1 a diagonal
// cross, 2 an upright cross, 3 a filled square, 4 a circle; any other kind leaves it blank.
void KsTraceWidget::Trace::BuildMarker(const TxLayer& aLayer, int aSize)
{
    const int side = 2 * aSize + 1;
    mMarker = std::make_unique<QPixmap>(side, side);
    // A newly made QPixmap has undefined content, so it is cleared to transparent before drawing.
    mMarker->fill(Qt::transparent);
    QPainter painter(mMarker.get());
    painter.setPen(aLayer.Pen());
    const int s = aSize;
    switch (mMarkerKind) {
    case 1:
        painter.drawLine(0, 0, 2 * s, 2 * s);
        painter.drawLine(2 * s, 0, 0, 2 * s);
        break;
    case 2:
        painter.drawLine(s, 0, s, 2 * s + 1);
        painter.drawLine(0, s, 2 * s + 1, s);
        break;
    case 3:
        painter.fillRect(QRect(0, 0, 2 * s + 2, 2 * s + 2), aLayer.Brush());
        break;
    case 4:
        painter.drawEllipse(QRect(0, 0, 2 * s, 2 * s));
        break;
    default:
        break;
    }
}

// ---- Construction and binding ----------------------------------------------------------

KsTraceWidget::KsTraceWidget(QWidget* aParent)
    : TxGraphWidget(aParent)
{
    // Layers 0 to 15 take the palette; layers 16 to 31 take the same colours with the alpha byte
    // masked down to 0x40, which makes them translucent.
    for (int k = 0; k < kPaletteSize; ++k) {
        mContext.SetLayerColor(k, Argb(kPalette[k]));
        mContext.SetLayerColor(k + kPaletteSize, Argb(kPalette[k] & 0x40ffffffu));
    }
    mContext.SetLayerColor(sDetectionTextLayer, Argb(kWhite));
    // Layer 1, layer 13 and the detection text layer get the small sans-serif label font.
    for (int layer : {sDetectionTextLayer, 1, 13})
        mContext.SetLayerFont(layer, QString::fromLatin1(TxLayer::GENERIC_SANS_SERIF), kDetectionFontSize);
}

KsTraceWidget::~KsTraceWidget()
{
    // Signal connections go first, so no provider signal reaches this object while it is being
    // destroyed.
    DisconnectProviders();
    if (mSensor != nullptr) {
        try {
            // A destructor must not let an exception escape, so any failure is reported here
            // instead of propagating.
            mSensor->Unsubscribe(&mSubscription);
        } catch (...) {
            ReportUnsubscribeFailure();
        }
    }
}

// Must be called only from inside a catch handler: the bare throw rethrows the exception being
// handled so it can be sorted by type.
void KsTraceWidget::ReportUnsubscribeFailure()
{
    try {
        throw;
    } catch (const KestroException::TxComException& e) {
        // A fatal communication error also disconnects the sensor; a failure of that disconnect is
        // logged before the original error.
        if (e.IsFatal()) {
            try {
                mSensor->Disconnect();
            } catch (const std::exception& disconnect) {
                mSensor->AddErrorLog(QString::fromUtf8(disconnect.what()));
            }
        }
        mSensor->AddErrorLog(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        mSensor->AddErrorLog(QString::fromUtf8(e.what()));
    } catch (...) {
        // Exceptions not derived from std::exception get a generic message.
        mSensor->AddErrorLog(tr("Unhandled error"));
    }
}

void KsTraceWidget::DisconnectProviders()
{
    // Each stored connection is one made per provider in SetSensor; clearing the list leaves
    // nothing for a second call to disconnect.
    for (const QMetaObject::Connection& connection : mConnections)
        disconnect(connection);
    mConnections.clear();
}

void KsTraceWidget::SetSensor(KsSensorBase* aSensor)
{
    // Replacing a sensor first undoes the previous binding: connections, provider and kind lists,
    // the raw scale and the subscription.
    if (mSensor != nullptr) {
        DisconnectProviders();
        mProviders.clear();
        mKinds.clear();
        mRawScale = 0;
        mSensor->Unsubscribe(&mSubscription);
    }
    mSensor = aSensor;
    // A null sensor stops here, after the teardown, leaving the widget unbound.
    if (mSensor == nullptr)
        return;

    {
        // A sensor with no timebase delay values turns the delay display off, so TimebaseDelays
        // then yields zeros.
        const auto* delays = std::as_const(*mSensor).GetFloatProperty(kTimebaseDelaysId);
        auto lock = delays->Lock();
        if (delays->Count() == 0)
            mShowTimebaseDelays = false;
    }
    mChannelCount = mSensor->ChannelCount();
    mFilteredScale = ReadUnsigned(*mSensor, kFilteredScaleId);
    mRawScale = ReadUnsigned(*mSensor, kRawScaleId);
    // One slot per possible detection, the per-segment maximum times the channel count, e.g. 8 and
    // 16 give 128 slots; DrawDetections never fills more.
    mDetections.assign(static_cast<size_t>(ReadUnsigned(*mSensor, kMaxDetectionsPerSegmentId)) * mChannelCount,
                       Detection{});
    mDetectionCount = 0;

    mProviders = mSensor->GetTraceProviders();
    // The kinds are the providers that carry traces: the echoes entry and null providers are left
    // out, and a kind's position in this list is its block in mTraces.
    for (const auto& [key, provider] : mProviders) {
        if (key != sEchoesFlag && provider != nullptr)
            mKinds.push_back(key);
    }
    mTraces.clear();
    // With 2 kinds and 4 channels there are 8 traces, and trace 5 is kind 1, channel 1, with
    // colour index 5.
    const size_t traceCount = static_cast<size_t>(KindCount()) * mChannelCount;
    mTraces.reserve(traceCount);
    for (size_t i = 0; i < traceCount; ++i)
        mTraces.push_back(std::make_unique<Trace>(static_cast<int>(i % kPaletteSize)));

    // Every non-null provider is connected, the echoes one included, and the lambda hands its key
    // to StateNewData as the frame's flag.
    for (const auto& [key, provider] : mProviders) {
        if (provider == nullptr)
            continue;
        const unsigned flag = key;
        mConnections.push_back(connect(provider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                                       [this, flag]() { StateNewData(static_cast<int>(flag)); }));
    }
    // Subscribing comes last, once the traces and connections that incoming frames use are in
    // place.
    mSensor->Subscribe(&mSubscription);
}

// Returns the position of the first kind whose key shares a bit with the flag, e.g. kinds {8, 16}
// and flag 16 give 1; when none matches, the result equals the number of kinds.
unsigned KsTraceWidget::KindIndex(unsigned aFlag) const
{
    unsigned index = 0;
    for (unsigned key : mKinds) {
        if ((key & aFlag) != 0)
            break;
        ++index;
    }
    return index;
}

// Prefers the float property behind the sensor's KC property wrapper and falls back to the
// sensor's own float property; a property with no values gives a step of 0.
float KsTraceWidget::BasePointStep() const
{
    const KestroCore::KsFloatProperty* property = nullptr;
    if (const KsKCProperty* wrapper = mSensor->GetKCProperty(kBasePointStepId))
        property = wrapper->GetSDKFloatProperty();
    if (property == nullptr)
        property = std::as_const(*mSensor).GetFloatProperty(kBasePointStepId);
    auto lock = property->Lock();
    return property->Count() == 0 ? 0.0f : property->Value(0);
}

bool KsTraceWidget::HasTimebaseDelays() const
{
    const auto* delays = std::as_const(*mSensor).GetFloatProperty(kTimebaseDelaysId);
    auto lock = delays->Lock();
    return delays->Count() != 0;
}

// Always returns one value per channel: zeros when the display is off or no sensor is bound,
// otherwise the property's values with missing ones left 0, e.g. 3 delays on 4 channels leave
// channel 3 at 0.
std::vector<float> KsTraceWidget::TimebaseDelays() const
{
    std::vector<float> values(mChannelCount, 0.0f);
    if (!mShowTimebaseDelays || mSensor == nullptr)
        return values;
    const auto* delays = std::as_const(*mSensor).GetFloatProperty(kTimebaseDelaysId);
    auto lock = delays->Lock();
    const size_t count = std::min<size_t>(delays->Count(), values.size());
    for (size_t c = 0; c < count; ++c)
        values[c] = delays->Value(c);
    return values;
}

void KsTraceWidget::SetShowTimebaseDelays(bool aShow)
{
    // Without a sensor the request is kept as given; with one it holds only if the sensor has
    // delay values.
    mShowTimebaseDelays = aShow && (mSensor == nullptr || HasTimebaseDelays());
}

// ---- Frames ---------------------------------------------------------------------------------

void KsTraceWidget::StateNewData(int aFlag)
{
    const auto flag = static_cast<unsigned>(aFlag);
    if (mSensor == nullptr)
        return;
    // Limits are set once, from the first frame that yields both a trace length and a range; the
    // 1.05 factors leave 5 percent headroom.
    if (mLimitsPending) {
        // E.g. a trace range of 4000 gives 4200, truncated to an integer.
        const auto range = static_cast<int64_t>(static_cast<double>(mSensor->GetTraceRange(flag)) * 1.05);
        const float step = BasePointStep();
        // Trace length of the provider under a key, read from GetBuffer(1) under its read lock; 0
        // when the key has no provider or it is not a trace provider.
        auto traceLength = [this](unsigned aKey) -> uint32_t {
            const auto found = mProviders.find(aKey);
            if (found == mProviders.end() || found->second == nullptr)
                return 0;
            auto* traces = dynamic_cast<KestroConnection::KsPrvResultTraces*>(found->second->GetSDKProvider());
            if (traces == nullptr)
                return 0;
            auto lock = traces->GetResultBuffer()->GetReadLock(false);
            return traces->GetBuffer(1)->mTraceLength;
        };
        auto upper = [step](uint32_t aLength) {
            return static_cast<int64_t>(static_cast<double>(aLength) * step * 1.05);
        };
        // The filtered kind sets the x extent when it has a length, else the raw kind: length 1000
        // with step 0.5 gives 525.
        int64_t xUpper = upper(traceLength(kFilteredFlag));
        if (xUpper == 0)
            xUpper = upper(traceLength(kRawFlag));
        // Signedness comes from the raw provider only and decides whether the y range is centred
        // on 0.
        bool isSigned = false;
        if (const auto raw = mProviders.find(kRawFlag); raw != mProviders.end() && raw->second != nullptr) {
            if (auto* traces = dynamic_cast<KestroConnection::KsPrvResultTraces*>(raw->second->GetSDKProvider()))
                isSigned = traces->IsSigned();
        }
        // A frame of a kind without range (the echoes have none) leaves the
        // limits to the next one.
        if (xUpper != 0 && range > 0) {
            // Signed traces get -range/2 to range/2 and unsigned ones 0 to range, e.g. 4200 gives
            // -2100 to 2100 or 0 to 4200; the current x low limit is kept.
            const int64_t half = range / 2;
            SetLimits(mContext.MinX(), static_cast<float>(xUpper), isSigned ? static_cast<float>(-half) : 0.0f,
                      static_cast<float>(isSigned ? half : range));
            mLimitsPending = false;
        }
    }
    // Samples are copied only for kinds enabled in mFlags, into that kind's block of traces;
    // update() runs for every frame, so echo frames still repaint the detections.
    if ((flag & mFlags) != 0) {
        const auto found = mProviders.find(flag);
        if (found != mProviders.end() && found->second != nullptr)
            UpdateTraces(found->second, KindIndex(flag) * mChannelCount);
    }
    update();
}

void KsTraceWidget::UpdateTraces(KsKCResultProvider* aProvider, unsigned aFirst)
{
    // Providers that are not trace providers are ignored.
    auto* traces = dynamic_cast<KestroConnection::KsPrvResultTraces*>(aProvider->GetSDKProvider());
    if (traces == nullptr)
        return;
    const float step = BasePointStep();
    const std::vector<float> delays = TimebaseDelays();
    // Every kind's samples are divided by the raw scale, or by 1 when it is 0.
    const float scale = Divisor(mRawScale);
    const bool isSigned = traces->IsSigned();

    // The read lock is taken before the buffer is fetched and held through the whole copy.
    auto lock = traces->GetResultBuffer()->GetReadLock(false);
    const KestroConnection::TraceList* list = traces->GetBuffer(1);
    const uint32_t length = list->mTraceLength;
    // Only entries present in both the reported count and the vector are read.
    const size_t received = std::min<size_t>(list->mTraceCount, list->mTraces.size());
    for (unsigned i = 0; i < mChannelCount; ++i) {
        Trace* trace = TraceAt(static_cast<size_t>(aFirst) + i);
        if (trace == nullptr)
            break;
        // A frame that holds fewer traces than channels did not bring the rest.
        if (i >= received || !list->mTraces[i].mReceived) {
            // A trace without data is skipped by PaintGraph, ZoomAll, AutoSetOffsets and HitTrace,
            // but keeps its old points.
            trace->mHasData = false;
            continue;
        }
        const std::vector<uint16_t>& samples = list->mTraces[i].mSamples;
        // Samples beyond the reported trace length are dropped.
        const size_t count = std::min<size_t>(length, samples.size());
        trace->mHasData = true;
        trace->mPoints.resize(count);
        trace->mPixelPoints.resize(count);
        // Sample j sits at the channel's delay plus j steps: delay 1.5 and step 0.5 put sample 10
        // at 6.5.
        float x = delays[i];
        Point* points = trace->mPoints.data();
        const uint16_t* source = samples.data();
        if (isSigned) {
            for (size_t j = 0; j < count; ++j) {
                // Signed data reinterprets each 16-bit sample as two's complement, so 0xFFFE
                // becomes -2 before scaling.
                points[j] = {x, static_cast<float>(static_cast<int16_t>(source[j])) / scale};
                x += step;
            }
        } else {
            for (size_t j = 0; j < count; ++j) {
                points[j] = {x, static_cast<float>(source[j]) / scale};
                x += step;
            }
        }
    }
}

// ---- Drawing --------------------------------------------------------------------------------

void KsTraceWidget::PaintGraph()
{
    if (mSensor == nullptr)
        return;
    // Drawing goes channel by channel, and within a channel later kinds are drawn over earlier
    // ones; a trace with empty pixel points, as SetFlags leaves them, is skipped until new data
    // arrives.
    for (unsigned i = 0; i < mChannelCount; ++i) {
        for (unsigned k = 0; k < KindCount(); ++k) {
            if ((mKinds[k] & mFlags) == 0)
                continue;
            Trace* trace = TraceAt(static_cast<size_t>(k) * mChannelCount + i);
            if (trace != nullptr && trace->mHasData && trace->mVisible && !trace->mPixelPoints.empty())
                trace->Draw(mContext);
        }
    }
    // Detections are drawn after the traces so their marks and labels sit on top.
    if (mShowDetections)
        DrawDetections();
    RefreshTooltip();
}

void KsTraceWidget::DrawDetections()
{
    // The distance offset applies only when the property is a float property with a value;
    // otherwise it is 0.
    float distanceOffset = 0.0f;
    if (const auto* property = dynamic_cast<const KestroCore::KsFloatProperty*>(
            std::as_const(*mSensor).FindProperty(kDistanceOffsetId))) {
        auto lock = property->Lock();
        if (property->Count() > 0)
            distanceOffset = property->Value(0);
    }
    // Positions from the previous paint are discarded, so DetectionToolTip sees only what this
    // paint lays out.
    mDetectionCount = 0;
    const float baseScale = Divisor(mFilteredScale);
    {
        KestroConnection::KsResultEchoes* echoes = mSensor->GetSDKSensor()->GetResultEchoes();
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        // Records are copied into mDetections inside this scope, so the echoes lock is released
        // before any drawing.
        const auto records = echoes->GetEchoes(1).ValidRecords();
        for (size_t j = 0; j < records.size(); ++j) {
            // Collection stops once every slot is filled; with no slots, no detection is shown.
            if (mDetectionCount >= mDetections.size())
                break;
            const KestroConnection::KsEcho& echo = records[j];
            const unsigned channel = echo.mChannelIndex;
            if (channel >= mChannelCount)
                continue;
            const Trace* trace = TraceAt(channel);
            // Only echoes whose channel's first-kind trace is visible and has data are kept.
            if (trace == nullptr || !trace->mVisible || !trace->mHasData)
                continue;
            Detection& record = mDetections[mDetectionCount++];
            record.distance = echoes->GetEchoDistance(j);
            // The base is divided by the filtered scale, or by 1 when that is 0.
            record.base = static_cast<float>(echo.mBase) / baseScale;
            record.amplitude = echoes->GetEchoAmplitude(j);
            record.channel = static_cast<int>(channel);
            // Bit 0 of the echo flags marks the record valid, which picks the text layer below.
            record.valid = (echo.mFlags & 1u) != 0;
        }
    }
    if (mDetectionCount == 0)
        return;

    const std::vector<float> delays = TimebaseDelays();
    QPainter* painter = mContext.Painter();
    const QLocale locale;
    const TxLayer& validLayer = mContext.Layer(sDetectionTextLayer);
    const TxLayer& invalidLayer = mContext.Layer(sInvalidDetectionTextLayer);
    const QFont* currentFont = nullptr;
    for (unsigned k = 0; k < mDetectionCount; ++k) {
        Detection& record = mDetections[k];
        const auto channel = static_cast<unsigned>(record.channel);
        // E.g. offset 0.2, distance 12.0 and a delay of 0.5 place the mark at x 11.7; y adds the
        // offset of the channel's first-kind trace so the mark follows the stacked trace.
        const float x = distanceOffset + record.distance - delays[channel];
        const float y = record.base + record.amplitude + mTraces[channel]->mYOffset;
        record.x = static_cast<int>(mContext.XToPixel(x));
        // The pixel positions are kept for DetectionToolTip.
        record.y = static_cast<int>(mContext.YToPixel(y));
        painter->setPen(mContext.Layer(static_cast<int>(channel % kPaletteSize)).Pen());
        // A 5-pixel tick rises from the echo in its channel's colour.
        painter->drawLine(record.x, record.y, record.x, record.y - 5);
        // The distance, its baseline starting left of the mark's top: close
        // echoes write theirs over each other.
        const TxLayer& text = record.valid ? validLayer : invalidLayer;
        painter->setPen(text.Pen());
        // The font is set only when it changes between valid and invalid labels.
        if (text.Font() != nullptr && text.Font() != currentFont) {
            currentFont = text.Font();
            painter->setFont(*currentFont);
        }
        painter->drawText(record.x - 8, record.y - 6, locale.toString(record.distance, 'f', mDistanceDecimals));
    }
}

// ---- Settings -------------------------------------------------------------------------------

void KsTraceWidget::SetFlags(unsigned aFlags)
{
    if (aFlags == mFlags)
        return;
    mFlags = aFlags;
    if (mSensor != nullptr) {
        // Only the first kind's traces lose their pixel points, so they stay undrawn until a later
        // frame refills them.
        for (unsigned i = 0; i < mChannelCount; ++i) {
            if (Trace* trace = TraceAt(i))
                trace->mPixelPoints.clear();
        }
    }
    // The new flags become the subscription mask, and the sensor is then told to refresh its data
    // mask.
    mSubscription.SetMask(aFlags, true);
    if (mSensor != nullptr)
        mSensor->RefreshDataMask();
}

// Clears the cached marker pixmaps of the first kind's traces so that they are rebuilt with the
// current pens.
void KsTraceWidget::DropMarkers()
{
    for (unsigned i = 0; i < mChannelCount; ++i) {
        if (Trace* trace = TraceAt(i))
            trace->DropMarker();
    }
}

void KsTraceWidget::SetTraceWidth(uint16_t aWidth)
{
    // Only layers 0 to 15 change width, not the translucent ones; markers are sized from the pen
    // width, hence the drop.
    for (int k = 0; k < kPaletteSize; ++k)
        mContext.Layer(k).Pen().setWidth(aWidth);
    DropMarkers();
}

void KsTraceWidget::ReverseVideo()
{
    // A white layer 15 means kPalette is active, so the call switches to the reversed palette;
    // otherwise it switches back. Layers 16 to 31 are left as they are.
    const bool toReverse = mContext.Layer(15).Color() == Argb(kWhite);
    const unsigned* palette = toReverse ? kReversePalette : kPalette;
    for (int k = 0; k < kPaletteSize; ++k)
        mContext.SetLayerColor(k, Argb(palette[k]));
    mContext.SetLayerColor(sDetectionTextLayer, Argb(toReverse ? kBlack : kWhite));
    SetReverseVideo(toReverse);
    // The marker pixmaps hold the old colours, so they are dropped.
    DropMarkers();
    update();
}

// ---- Navigation -----------------------------------------------------------------------------

void KsTraceWidget::ZoomAll()
{
    // Without channels, the fixed empty view is used.
    if (mChannelCount == 0) {
        SetLimits(kEmptyXLow, kEmptyXHigh, kEmptyYLow, kEmptyYHigh);
        return;
    }
    bool any = false;
    float xMin = std::numeric_limits<float>::max();
    float xMax = std::numeric_limits<float>::lowest();
    float yMin = std::numeric_limits<float>::max();
    float yMax = std::numeric_limits<float>::lowest();
    for (size_t t = 0; t < mTraces.size(); ++t) {
        const Trace& trace = *mTraces[t];
        if (!trace.mVisible || !trace.mHasData || trace.mPoints.empty())
            continue;
        any = true;
        // The y offset comes from the first-kind trace of the same channel, t % channel count.
        const float offset = mTraces[t % mChannelCount]->mYOffset;
        // The x span is taken from the first and last points only, not scanned.
        xMin = std::min(xMin, trace.mPoints.front().x);
        xMax = std::max(xMax, trace.mPoints.back().x);
        for (const Point& point : trace.mPoints) {
            yMin = std::min(yMin, point.y + offset);
            yMax = std::max(yMax, point.y + offset);
        }
    }
    if (!any) {
        xMin = kEmptyXLow;
        xMax = kEmptyXHigh;
    }
    // This also catches a single flat trace, where yMax equals yMin.
    if (!(yMax > yMin)) {
        yMin = kEmptyYLow;
        yMax = kEmptyYHigh;
    }
    // Limits are rounded outward to whole units, e.g. y from 12.3 to 250.7 becomes 12 to 251.
    SetLimits(std::floor(xMin), std::ceil(xMax), std::floor(yMin), std::ceil(yMax));
}

void KsTraceWidget::AutoSetOffsets(int aStep)
{
    const unsigned n = mChannelCount;
    if (n == 0) {
        ZoomAll();
        return;
    }
    // Stepping wraps: forward from the last channel goes to 0, and back from 0 or from an
    // out-of-range index goes to the last.
    if (aStep > 0)
        mCurrentChannel = mCurrentChannel >= n - 1 ? 0 : mCurrentChannel + 1;
    else if (aStep < 0)
        mCurrentChannel = (mCurrentChannel == 0 || mCurrentChannel > n) ? n - 1 : mCurrentChannel - 1;

    float xLow = 0.0f;
    float yLow = 0.0f;
    float yHigh = 256.0f;
    float sum = 0.0f;
    // Channels with data are stacked bottom to top: each offset lifts the channel's lowest point
    // to the previous channel's highest, rounded up. E.g. channel 0 spanning 10 to 100 gets -10
    // and tops at 90; channel 1 spanning 5 to 50 then gets 85.
    for (unsigned i = 0; i < n; ++i) {
        bool has = false;
        float minY = std::numeric_limits<float>::max();
        float maxY = std::numeric_limits<float>::lowest();
        for (unsigned k = 0; k < KindCount(); ++k) {
            const Trace* trace = TraceAt(static_cast<size_t>(k) * n + i);
            if (trace == nullptr || !trace->mVisible || !trace->mHasData || trace->mPoints.empty())
                continue;
            has = true;
            for (const Point& point : trace->mPoints) {
                minY = std::min(minY, point.y);
                maxY = std::max(maxY, point.y);
            }
        }
        // A channel without data keeps its offset and does not raise the stack.
        if (!has)
            continue;
        const float offset = std::ceil(sum - minY);
        // All kinds of a channel share its offset.
        for (unsigned k = 0; k < KindCount(); ++k) {
            if (Trace* trace = TraceAt(static_cast<size_t>(k) * n + i))
                trace->mYOffset = offset;
        }
        sum = offset + maxY;
        if (i == mCurrentChannel) {
            for (unsigned k = 0; k < KindCount(); ++k) {
                const Trace* trace = TraceAt(static_cast<size_t>(k) * n + i);
                // xLow takes the first x of the last kind with drawn points; if no kind has any,
                // it stays 0.
                if (trace != nullptr && !trace->mPixelPoints.empty() && !trace->mPoints.empty())
                    xLow = trace->mPoints.front().x;
            }
            // If the current channel has no data, y keeps its defaults of 0 to 256.
            yLow = offset + minY;
            yHigh = offset + maxY;
        }
    }
    // A step zooms onto the current channel up to kChannelZoomXHigh; a step of 0 only restacks and
    // shows everything.
    if (aStep != 0 && mCurrentChannel < n)
        SetLimits(xLow, kChannelZoomXHigh, yLow, yHigh);
    else
        ZoomAll();
}

void KsTraceWidget::SetChannelOffset(unsigned aChannel, float aOffset)
{
    if (Trace* trace = TraceAt(aChannel))
        trace->mYOffset = aOffset;
    // The second kind moves with the first, when the sensor has one.
    if (KindCount() > 1) {
        // Kinds beyond the second keep their offsets.
        if (Trace* trace = TraceAt(static_cast<size_t>(mChannelCount) + aChannel))
            trace->mYOffset = aOffset;
    }
}

void KsTraceWidget::SetOffsets()
{
    // Channel i goes to ceil(i * spacing), e.g. spacing 100.5 puts channel 3 at 302.
    for (unsigned i = 0; i < mChannelCount; ++i)
        SetChannelOffset(i, std::ceil(static_cast<float>(i) * mTraceSpacing));
    update();
}

void KsTraceWidget::ResetOffsets()
{
    for (unsigned i = 0; i < mChannelCount; ++i)
        SetChannelOffset(i, 0.0f);
    update();
}

void KsTraceWidget::StepSetting(int aDelta)
{
    // The mode letter is set by the M, O and W keys; any other mode ignores the step.
    switch (mStepMode) {
    case 'M': {
        // The marker kind is read from the first trace and clamped to the kinds BuildMarker draws,
        // 0 to 4.
        const int current = mTraces.empty() ? 0 : mTraces.front()->mMarkerKind;
        SetMarker(static_cast<uint16_t>(std::clamp(current + aDelta, 0, 4)));
        update();
        break;
    }
    case 'O':
        mTraceSpacing += static_cast<float>(aDelta);
        SetOffsets();
        break;
    case 'W': {
        // The width is truncated from the pen's width and never goes below 0.
        const int width = std::max(static_cast<int>(mContext.Layer(0).Pen().widthF()) + aDelta, 0);
        SetTraceWidth(static_cast<uint16_t>(width));
        update();
        break;
    }
    default:
        break;
    }
}

void KsTraceWidget::SetMarker(uint16_t aKind)
{
    // Only the first kind's traces are changed, and only those whose kind differs lose their
    // cached pixmap.
    for (unsigned i = 0; i < mChannelCount; ++i) {
        Trace* trace = TraceAt(i);
        if (trace != nullptr && trace->mMarkerKind != aKind) {
            trace->mMarkerKind = aKind;
            trace->DropMarker();
        }
    }
}

void KsTraceWidget::ShowAllTraces()
{
    for (const auto& trace : mTraces)
        trace->mVisible = true;
}

void KsTraceWidget::HideAllTraces()
{
    for (const auto& trace : mTraces)
        trace->mVisible = false;
}

void KsTraceWidget::SetVisibleChannels(const std::set<unsigned>& aChannels)
{
    // An empty set, or no channels, shows everything rather than nothing.
    if (aChannels.empty() || mChannelCount == 0) {
        ShowAllTraces();
        return;
    }
    for (size_t t = 0; t < mTraces.size(); ++t)
        mTraces[t]->mVisible = aChannels.count(static_cast<unsigned>(t % mChannelCount)) != 0;
}

bool KsTraceWidget::ToggleChannel(unsigned aChannel)
{
    if (aChannel >= mChannelCount)
        return false;
    Trace* first = TraceAt(aChannel);
    if (first == nullptr)
        return false;
    // The second kind is set to the first's new state, so a pair that differed is brought back in
    // step.
    first->mVisible = !first->mVisible;
    if (KindCount() > 1) {
        if (Trace* second = TraceAt(static_cast<size_t>(mChannelCount) + aChannel))
            second->mVisible = first->mVisible;
    }
    update();
    return true;
}

// Returns the channel for a digit key, 0 to 9, or -1 for any other key.
int KsTraceWidget::DigitKeyChannel(quint32 aNativeScanCode, int aKey)
{
    // XKB keycodes are the set-1 scan codes plus 8: keys 1 to 9 are 10 to 18,
    // the key 0 is 19. Synthetic events carry no scan code.
    constexpr quint32 kFirstDigitKeycode = 10;
    constexpr quint32 kZeroKeycode = 19;
    // When a scan code is present it alone decides, so Shift with a digit maps by physical key
    // whatever symbol the layout reports; e.g. keycode 12 gives 3.
    if (aNativeScanCode != 0) {
        if (aNativeScanCode == kZeroKeycode)
            return 0;
        if (aNativeScanCode >= kFirstDigitKeycode && aNativeScanCode < kZeroKeycode)
            return static_cast<int>(aNativeScanCode - kFirstDigitKeycode) + 1;
        return -1;
    }
    // Events without a scan code fall back to the Qt key.
    if (aKey >= Qt::Key_0 && aKey <= Qt::Key_9)
        return aKey - Qt::Key_0;
    return -1;
}

// ---- Keyboard and mouse ---------------------------------------------------------------------

void KsTraceWidget::keyPressEvent(QKeyEvent* aEvent)
{
    // The keypad's own modifier does not change what a key does.
    const Qt::KeyboardModifiers modifiers = aEvent->modifiers() & ~Qt::KeypadModifier;
    const int key = aEvent->key();
    // Unhandled keys go on to TxGraphWidget; handled ones schedule a repaint.
    bool handled = true;
    if (modifiers == Qt::NoModifier || (modifiers == Qt::ShiftModifier && key == Qt::Key_Plus)) {
        // "+" needs Shift on many layouts.
        switch (key) {
        case Qt::Key_Plus:
            StepSetting(+1);
            break;
        case Qt::Key_Minus:
            StepSetting(-1);
            break;
        case Qt::Key_M:
            mStepMode = 'M';
            break;
        case Qt::Key_O:
            mStepMode = 'O';
            break;
        case Qt::Key_W:
            mStepMode = 'W';
            break;
        default:
            handled = false;
            break;
        }
    } else if (modifiers == Qt::AltModifier) {
        switch (key) {
        case Qt::Key_A:
            AutoSetOffsets(0);
            break;
        case Qt::Key_D:
            HideAllTraces();
            break;
        case Qt::Key_E:
            ShowAllTraces();
            break;
        case Qt::Key_R:
            ZoomAll();
            break;
        case Qt::Key_S:
            SetOffsets();
            break;
        case Qt::Key_T:
            ResetOffsets();
            break;
        case Qt::Key_V:
            ReverseVideo();
            break;
        case Qt::Key_Left:
            AutoSetOffsets(-1);
            break;
        case Qt::Key_Right:
            AutoSetOffsets(+1);
            break;
        default:
            handled = false;
            break;
        }
    } else if (modifiers == Qt::ShiftModifier) {
        // Shift with A to F toggles channels 10 to 15, Shift with a digit channels 0 to 9.
        int channel = -1;
        if (key >= Qt::Key_A && key <= Qt::Key_F)
            channel = 10 + (key - Qt::Key_A);
        else
            channel = DigitKeyChannel(aEvent->nativeScanCode(), key);
        // A channel the sensor lacks leaves the key unhandled.
        handled = channel >= 0 && ToggleChannel(static_cast<unsigned>(channel));
    } else {
        handled = false;
    }
    if (!handled) {
        TxGraphWidget::keyPressEvent(aEvent);
        return;
    }
    update();
}

void KsTraceWidget::mousePressEvent(QMouseEvent* aEvent)
{
    const QPoint position = aEvent->position().toPoint();
    // A left press during a right-button drag is swallowed.
    if (aEvent->button() == Qt::LeftButton && mDragging)
        return;
    if (aEvent->button() == Qt::RightButton && !Panning() && !Editing()
        && mContext.IsInGraph(position.x(), position.y()) && mChannelCount != 0) {
        // A right press near a trace starts dragging that trace's channel, remembering the start y
        // and the channel's first-kind offset.
        const int hit = HitTrace(position.x(), position.y());
        if (hit >= 0) {
            mDragChannel = static_cast<int>(static_cast<unsigned>(hit) % mChannelCount);
            mDragging = true;
            mDragStartY = position.y();
            mDragStartOffset = mTraces[static_cast<size_t>(mDragChannel)]->mYOffset;
            return;
        }
    }
    TxGraphWidget::mousePressEvent(aEvent);
}

void KsTraceWidget::mouseMoveEvent(QMouseEvent* aEvent)
{
    // Releasing the right button ends any drag.
    if (!(aEvent->buttons() & Qt::RightButton)) {
        mDragging = false;
        TxGraphWidget::mouseMoveEvent(aEvent);
        return;
    }
    if (mDragging) {
        const float y = static_cast<float>(aEvent->position().y());
        // Moving up raises the channel by the pixel distance over yScale, e.g. 20 pixels at yScale
        // 2 adds 10.
        const float offset = (static_cast<float>(mDragStartY) - y) / mContext.YScale() + mDragStartOffset;
        SetChannelOffset(static_cast<unsigned>(mDragChannel), offset);
        update();
        return;
    }
    TxGraphWidget::mouseMoveEvent(aEvent);
}

// ---- Tooltips -------------------------------------------------------------------------------

bool KsTraceWidget::CheckToolTip(int aX, int aY)
{
    if (mSensor == nullptr)
        return false;
    // Detections take precedence over traces; each helper sets the tooltip text and position when
    // it hits.
    if (DetectionToolTip(aX, aY))
        return true;
    return HitTrace(aX, aY) >= 0;
}

bool KsTraceWidget::DetectionToolTip(int aX, int aY)
{
    // Only the detections laid out by the last paint are searched.
    const Detection* best = nullptr;
    int bestDistance = 9999999;
    for (unsigned k = 0; k < mDetectionCount; ++k) {
        const Detection& record = mDetections[k];
        const int dx = record.x - aX;
        const int dy = record.y - aY;
        // A 10-pixel box filters first, then the squared distance must stay under 100, a 10-pixel
        // radius: dx 8 and dy 7 give 113 and are rejected.
        if (std::abs(dx) >= 10 || std::abs(dy) >= 10)
            continue;
        const int distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &record;
        }
    }
    if (best == nullptr || bestDistance >= 100)
        return false;
    const QLocale locale;
    // Segments are shown 1-based.
    mToolTipText = QStringLiteral("Segment\t") + locale.toString(best->channel + 1) + QStringLiteral("\nDistance\t")
                   + locale.toString(best->distance, 'f', 2) + QStringLiteral("\nAmplitude\t")
                   + locale.toString(best->amplitude, 'f', 2) + QStringLiteral("\nBase\t\t")
                   + locale.toString(best->base, 'f', 1);
    SetToolTipPosition(best->x, best->y);
    return true;
}

// Returns the trace index, not the channel; callers take it modulo the channel count.
int KsTraceWidget::HitTrace(int aX, int aY)
{
    if (mSensor == nullptr || mChannelCount == 0)
        return -1;
    std::vector<float> delays;
    float step = 0.0f;
    // Pixel x back to graph x, the inverse of the mapping in Trace::Draw.
    const float graphX = static_cast<float>(aX - mContext.LeftMargin()) / mContext.XScale() + mContext.MinX();
    int best = -1;
    float bestDistance = std::numeric_limits<float>::max();
    QPointF bestPixel;
    for (size_t t = 0; t < mTraces.size(); ++t) {
        const Trace& trace = *mTraces[t];
        if (!trace.mVisible || !trace.mHasData || trace.mPixelPoints.empty())
            continue;
        // Delays and step are fetched once, on the first candidate trace.
        if (delays.empty()) {
            delays = TimebaseDelays();
            step = BasePointStep();
        }
        // Adding 0.5 before truncation rounds to the nearest sample: graph x 6.7 with delay 1.5
        // and step 0.5 gives 10.9, sample 10.
        const float index = (graphX - delays[t % mChannelCount]) / step + 0.5f;
        // Left of the trace's start, or no step between samples: no point.
        if (!std::isfinite(index) || index < 0.0f)
            continue;
        const auto u = static_cast<uint64_t>(index);
        if (u >= trace.mPixelPoints.size())
            continue;
        // Only that one sample's pixel is compared, not the line between samples.
        const QPointF& pixel = trace.mPixelPoints[u];
        const float dx = static_cast<float>(aX - pixel.x());
        const float dy = static_cast<float>(aY - pixel.y());
        const float distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(t);
            bestPixel = pixel;
        }
    }
    // The nearest sample must lie within 5 pixels, a squared distance under 25.
    if (best < 0 || bestDistance >= 25.0f)
        return -1;
    // The tooltip shows the hit pixel converted back to graph units, so Y includes the trace's
    // offset.
    const float x = (static_cast<float>(bestPixel.x()) - static_cast<float>(mContext.LeftMargin())) / mContext.XScale()
                    + mContext.MinX();
    const float y = (static_cast<float>(mContext.Height() - mContext.BottomMargin()) - static_cast<float>(bestPixel.y()))
                        / mContext.YScale()
                    + mContext.MinY();
    mToolTipText = QStringLiteral("Segment ") + QString::number(static_cast<unsigned>(best) % mChannelCount + 1)
                   + QStringLiteral("\nX = ") + QString::number(x, 'f', 4) + QStringLiteral("\nY = ")
                   + QString::number(y, 'f', 4);
    SetToolTipPosition(aX, aY);
    return best;
}
