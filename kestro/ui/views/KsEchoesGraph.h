#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsResultSubscription.h"

#include "graph/TxGrafEditWidget.h"
#include "graph/TxGrafObject.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <vector>

class KsSensorBase;
class QAction;
class QMenu;

// A top view of one sensor's echoes: the horizontal segments drawn as a fan
// of rays from the sensor out to its detection range, and every valid echo
// of the current frame as an arc across its segment at its distance.
// Hovering an echo shows its segment, distance and amplitude; the context
// menu resets the sensor's yaw.
//
// Sensor plugins place it in their own windows and bind it with SetSensor;
// they may derive from it to move or turn the sensor in the view, or to
// draw other objects. Distances are shown in the current distance unit.
// GUI thread only; frames arrive queued from the sensor's threads.
class KESTRO_EXPORT KsEchoesGraph : public TxGrafEditWidget
{
    Q_OBJECT

public:
    // The fan of segment boundaries, drawn into the cached background.
    class KESTRO_EXPORT Fan : public TxGrafObject
    {
    public:
        explicit Fan(KsEchoesGraph* aGraph);
        ~Fan() override;

        void Draw(TxGrafContext& aContext) override;
        // Never selected, never dragged.
        void UpdateSelection(TxGrafSelection& aSelection) override;

    private:
        KsEchoesGraph* mGraph;
    };

    // One echo drawn by the last paint: its horizontal channel, its distance
    // in the current distance unit and its amplitude.
    struct DrawnEcho
    {
        uint32_t segment = 0;
        float distance = 0.0f;
        float amplitude = 0.0f;
    };

    explicit KsEchoesGraph(QWidget* aParent);
    ~KsEchoesGraph() override;

    KsEchoesGraph(const KsEchoesGraph&) = delete;
    KsEchoesGraph& operator=(const KsEchoesGraph&) = delete;

    // Binds the graph to a sensor (null unbinds) and computes the axes and
    // the fan from its properties. The sensor must offer its horizontal
    // field of view (0x200003): without it the lookup's std::runtime_error
    // leaves this function.
    virtual void SetSensor(KsSensorBase* aSensor);
    // Fits the axis limits to the fan and the sensor.
    void ResetAxes();

    // The echoes drawn by the last paint.
    std::vector<DrawnEcho> DrawnEchoes() const
    {
        return {mDrawn.begin(), mDrawn.begin() + mDrawnCount};
    }
    const TxGrafContext& Context() const { return mContext; }
    QMenu* ContextMenu() const { return mMenu; }

    // The detection range in metres (0x200000): 500 while the sensor has
    // given no value.
    static float DetectionRange(const KsSensorBase& aSensor);

protected:
    KsSensorBase* Sensor() const { return mSensor; }
    // The sensor's position in the view (metres) and the direction of its
    // axis (radians, counter-clockwise from the x axis: along +y here).
    virtual float SensorX() const;
    virtual float SensorY() const;
    virtual float SensorAngle() const;
    // Fills the boundary directions of the segments (n + 1 of them).
    virtual void ComputeVectors();
    const float* Xs() const { return mXs.data(); }
    const float* Ys() const { return mYs.data(); }
    // The number of segments whose boundaries are known.
    unsigned SegmentCount() const;

    void PaintGraph() override;
    void resizeEvent(QResizeEvent* aEvent) override;

private slots:
    void EchoesNewData();
    void UnitsChanged(int aUnitType, int aPreviousUnit);
    void ContextMenuRequested(const QPoint& aPoint);
    void ResetFanView();

private:
    // Creates the fan.
    virtual void CreateObjects();
    bool CheckToolTip(int aX, int aY) override;
    float HorizontalFov() const;

    KsResultSubscription mSubscription{2};
    KsSensorBase* mSensor = nullptr;
    QDateTime mTime;
    uint32_t mCounter = 0;
    std::vector<float> mXs;
    std::vector<float> mYs;
    std::vector<DrawnEcho> mDrawn;
    uint32_t mDrawnCount = 0;
    QString mToolTipFormat;
    QMenu* mMenu = nullptr;
    QAction* mResetView = nullptr;
    QMetaObject::Connection mNewDataConnection;
};
