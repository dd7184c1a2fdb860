#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsResultSubscription.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class KsDetectionFilterWidget;
class KsSensorBase;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QTableWidget;
class QTimer;
class TxChannelSelector;

// Middle value of a statistics window: the median of its values (the mean
// of the two middle values for an even count); 0 for an empty window.
KESTRO_EXPORT float KsEchoWindowMedian(const std::vector<float>& aWindow);
// Spread of a distance window: sqrt(|S / c - T^2 / c^2|) with S the sum of
// the squared distances, T the sum of the distances and c the window size;
// 0 for an empty window.
KESTRO_EXPORT float KsEchoWindowSpread(const std::vector<float>& aDistances, const std::vector<float>& aSquared);

// The dock "Raw Detections" (window 4): one table row per echo of the
// current frame (channel, distance, amplitude, coordinates, flags,
// timestamp) with per-channel statistics over the last ten shown echoes of
// the channel, filtered by detection flags, amplitude and distance ranges
// and a channel list. Without a channel list the table stops after 100
// echoes with a message row. The table is refreshed at most once every
// 100 ms per dock; a frame inside that window is shown when it ends. Ctrl+C
// copies the selected cells (";" after each cell, one line per row); a
// flags cell explains its flags in a tooltip.
class KESTRO_EXPORT KsEchoForm : public KsDockWidget
{
    Q_OBJECT

public:
    // The pacing clock; tests replace it (an empty function restores the
    // steady clock).
    using Clock = std::function<std::chrono::milliseconds()>;
    static void SetClock(Clock aClock);

    static constexpr int sMaxRows = 100;
    static constexpr int sRefreshPeriodMs = 100;
    static constexpr size_t sWindowSize = 10;

    // The sensor must outlive the dock. Properties 0x1020, 0x1021 and 0x1026
    // must exist (their getters throw otherwise).
    KsEchoForm(KsSensorBase* aSensor, QWidget* aParent);
    ~KsEchoForm() override;

    unsigned PermanentId() const override { return 4; }

    QTableWidget* Table() const { return mTable; }
    // How long the last refresh held the echo buffer's reader lock.
    std::chrono::nanoseconds LastLockHold() const { return mLastLockHold; }

public slots:
    void EchoesNewData();
    void DSBMinAmplitudeValueChanged(double aValue);
    void DSBMaxAmplitudeValueChanged(double aValue);
    void DSBMinDistanceValueChanged(double aValue);
    void DSBMaxDistanceValueChanged(double aValue);
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

private:
    // One echo of the frame, copied under the reader lock.
    struct sEcho
    {
        uint16_t mChannel = 0;
        uint32_t mFlags = 0;
        uint64_t mTimestamp = 0;
        float mDistance = 0.0f;
        float mAmplitude = 0.0f;
        float mX = 0.0f;
        float mY = 0.0f;
        float mZ = 0.0f;
    };

    static std::chrono::milliseconds Now();
    void Refresh();
    void ChannelsChanged(const std::set<uint32_t>& aChannels);
    void CopySelection();

    QLabel* mLMinAmplitude = nullptr;
    QLabel* mLMaxAmplitude = nullptr;
    QLabel* mLMinDistance = nullptr;
    QLabel* mLMaxDistance = nullptr;
    QDoubleSpinBox* mDSBMinAmplitude = nullptr;
    QDoubleSpinBox* mDSBMaxAmplitude = nullptr;
    QDoubleSpinBox* mDSBMinDistance = nullptr;
    QDoubleSpinBox* mDSBMaxDistance = nullptr;
    QCheckBox* mCBFreeze = nullptr;
    QTableWidget* mTable = nullptr;
    KsDetectionFilterWidget* mDetectionFilter = nullptr;
    QLabel* mChannelLabel = nullptr;
    TxChannelSelector* mChannelSelector = nullptr;
    KsSensorBase* mSensor = nullptr;
    KsResultSubscription mSubscription;
    uint32_t mHChannelCount = 0;
    uint32_t mVChannelCount = 0;
    float mMinDistance = 0.0f;
    float mMaxDistance = 100.0f;
    float mMinAmplitude = 0.0f;
    float mMaxAmplitude = 1024.0f;
    std::vector<std::vector<float>> mDistances;
    std::vector<std::vector<float>> mSquaredDistances;
    std::vector<std::vector<float>> mAmplitudes;
    std::set<uint32_t> mChannels;
    // Pacing: time of the last refresh (none yet: the first frame refreshes
    // at once) and the refresh scheduled for a frame inside the window.
    std::optional<std::chrono::milliseconds> mLastRefresh;
    QTimer* mPendingRefresh = nullptr;
    std::vector<sEcho> mFrame;
    std::chrono::nanoseconds mLastLockHold{0};
};
