#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsResultSubscription.h"

#include "graph/TxGraphWidget.h"

#include <QMetaObject>
#include <QPointF>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class KsKCResultProvider;
class KsSensorBase;
class QPixmap;
class TxLayer;

// The waveform traces of one sensor: for every channel one curve per trace
// kind that is shown (kinds are data-mask bits: 8 raw, 16 filtered, further
// bits of some sensors), with the echoes of the current frame marked on the
// curves. The trace of channel c and kind index k (kinds in ascending bit
// order) is trace c + k * n, n being the channel count.
//
// The operator stacks the channels, zooms on all of them or on one channel,
// moves a channel's traces with the right mouse button, hides and shows
// traces, and changes markers, trace width and spacing step by step; the
// keys are listed at keyPressEvent.
//
// Frames arrive queued from the sensor's threads; the trace buffer's reader
// lock is held while a frame is copied, the echo buffer's only while the
// marks are collected. GUI thread only.
class KESTRO_EXPORT KsTraceWidget : public TxGraphWidget
{
    Q_OBJECT

public:
    struct Point
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    // One curve: a channel's trace of one kind.
    class Trace
    {
    public:
        explicit Trace(int aColorIndex);
        ~Trace();
        Trace(const Trace&) = delete;
        Trace& operator=(const Trace&) = delete;

        // Converts the points to pixels, draws the polyline with the pen of
        // layer mColorIndex and, with a marker kind, the marker at every point.
        void Draw(TxGrafContext& aContext);
        // The marker pixmap for half-size aSize with the layer's pen and brush.
        void BuildMarker(const TxLayer& aLayer, int aSize);
        // Drops the marker pixmap; the next draw builds it again.
        void DropMarker();

        std::vector<Point> mPoints;
        std::vector<QPointF> mPixelPoints;
        std::unique_ptr<QPixmap> mMarker;
        // 0 none, 1 X, 2 +, 3 square, 4 circle.
        uint16_t mMarkerKind = 0;
        float mYOffset = 0.0f;
        int mColorIndex = 0;
        bool mVisible = true;
        bool mHasData = false;
    };

    // One echo marked on the traces by the last paint.
    struct Detection
    {
        int x = 0;
        int y = 0;
        int channel = 0;
        float distance = 0.0f;
        float amplitude = 0.0f;
        float base = 0.0f;
        bool valid = false;
    };

    static constexpr unsigned sEchoesFlag = 2;
    static constexpr int sDetectionTextLayer = 32;
    static constexpr int sInvalidDetectionTextLayer = 1;

    explicit KsTraceWidget(QWidget* aParent = nullptr);
    ~KsTraceWidget() override;

    KsTraceWidget(const KsTraceWidget&) = delete;
    KsTraceWidget& operator=(const KsTraceWidget&) = delete;

    // Binds the widget to the sensor (null unbinds). The sensor must offer
    // the properties 0x1002, 0x1004, 0x1009, 0x1024 and 0x12A: a missing
    // one throws the lookup's std::runtime_error.
    void SetSensor(KsSensorBase* aSensor);
    // The trace kinds shown and subscribed to.
    void SetFlags(unsigned aFlags);
    unsigned Flags() const { return mFlags; }
    void SetTraceWidth(uint16_t aWidth);
    // Swaps between the normal and the reverse-video colour scheme.
    void ReverseVideo();
    void SetShowDetections(bool aShow) { mShowDetections = aShow; }
    bool ShowDetections() const { return mShowDetections; }
    void SetShowTimebaseDelays(bool aShow);
    bool ShowTimebaseDelays() const { return mShowTimebaseDelays; }

    // ---- Navigation ---------------------------------------------------------
    // Limits that show every visible trace that has data.
    void ZoomAll();
    // Stacks the channels; with a step of -1 or +1 zooms on the channel
    // before or after the current one, with 0 on everything.
    void AutoSetOffsets(int aStep);
    // Offsets from the trace spacing (first two kinds).
    void SetOffsets();
    void ResetOffsets();
    // Changes the setting of the step mode ('M', 'O' or 'W') by aDelta.
    void StepSetting(int aDelta);
    void SetStepMode(int aMode) { mStepMode = aMode; }
    int StepMode() const { return mStepMode; }
    // Marker kind of the first-kind traces (0 to 4).
    void SetMarker(uint16_t aKind);
    void ShowAllTraces();
    void HideAllTraces();
    // Only the traces of these channels are visible; an empty set shows all.
    void SetVisibleChannels(const std::set<unsigned>& aChannels);

    // ---- State ---------------------------------------------------------------
    KsSensorBase* Sensor() const { return mSensor; }
    unsigned ChannelCount() const { return mChannelCount; }
    unsigned CurrentChannel() const { return mCurrentChannel; }
    float TraceSpacing() const { return mTraceSpacing; }
    bool LimitsPending() const { return mLimitsPending; }
    const std::vector<std::unique_ptr<Trace>>& Traces() const { return mTraces; }
    // The marks drawn by the last paint.
    std::vector<Detection> DrawnDetections() const
    {
        return {mDetections.begin(), mDetections.begin() + mDetectionCount};
    }
    const TxGrafContext& Context() const { return mContext; }

    // The channel that Shift with a digit key toggles: the native scan code
    // when the event has one (XKB keycodes: 10 to 18 are the keys 1 to 9, 19
    // the key 0), else the key (Qt::Key_0 to Qt::Key_9); -1 for other keys.
    static int DigitKeyChannel(quint32 aNativeScanCode, int aKey);

public slots:
    // A new frame of the provider registered under aFlag.
    void StateNewData(int aFlag);

protected:
    void PaintGraph() override;
    bool CheckToolTip(int aX, int aY) override;
    // Keys (modifiers alone, anything else goes to the graph):
    //   +, -: StepSetting(+1 / -1); M, O, W: the step mode;
    //   Alt+A stack and zoom all, Alt+D hide all, Alt+E show all, Alt+R zoom
    //   all, Alt+S offsets from the spacing, Alt+T offsets to 0, Alt+V
    //   reverse video, Alt+Left / Alt+Right zoom on the previous / next
    //   channel; Shift+A to F toggle channels 10 to 15, Shift with a digit
    //   key toggles channel 0 to 9.
    void keyPressEvent(QKeyEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;

    // The tooltip of the detection mark near (aX, aY); false when none.
    bool DetectionToolTip(int aX, int aY);
    // The trace with a point within 5 pixels of (aX, aY), with its tooltip;
    // -1 when none.
    int HitTrace(int aX, int aY);

private:
    void UpdateTraces(KsKCResultProvider* aProvider, unsigned aFirst);
    void DrawDetections();
    void DisconnectProviders();
    // Reports a failure to leave the sensor in the sensor's error log.
    void ReportUnsubscribeFailure();
    // Toggles the traces of the channel; false when it does not exist.
    bool ToggleChannel(unsigned aChannel);
    // Sets the offset of the channel's traces of the first two kinds.
    void SetChannelOffset(unsigned aChannel, float aOffset);
    void DropMarkers();

    // Distance between base points (0x1009, through the model's wrapper
    // when there is one).
    float BasePointStep() const;
    // The timebase delay of every channel (0 beyond the property's elements,
    // and for all channels while the delays are not shown).
    std::vector<float> TimebaseDelays() const;
    bool HasTimebaseDelays() const;
    // The number of kinds before the first that shares a bit with aFlag.
    unsigned KindIndex(unsigned aFlag) const;
    unsigned KindCount() const { return static_cast<unsigned>(mKinds.size()); }
    Trace* TraceAt(size_t aIndex) const { return aIndex < mTraces.size() ? mTraces[aIndex].get() : nullptr; }

    KsSensorBase* mSensor = nullptr;
    std::map<unsigned, KsKCResultProvider*> mProviders;
    // The keys of mProviders other than the echoes, ascending.
    std::vector<unsigned> mKinds;
    std::vector<QMetaObject::Connection> mConnections;
    KsResultSubscription mSubscription{sEchoesFlag};
    std::vector<Detection> mDetections;
    unsigned mDetectionCount = 0;
    std::vector<std::unique_ptr<Trace>> mTraces;
    unsigned mChannelCount = 0;
    unsigned mFilteredScale = 0;
    unsigned mRawScale = 0;
    bool mDragging = false;
    int mDragChannel = 0;
    int mDragStartY = 0;
    float mDragStartOffset = 0.0f;
    bool mLimitsPending = true;
    float mTraceSpacing = 10.0f;
    unsigned mFlags = 0;
    unsigned mCurrentChannel = 0;
    bool mShowDetections = true;
    bool mShowTimebaseDelays = true;
    int mDistanceDecimals = 3;
    int mStepMode = 0;
};
