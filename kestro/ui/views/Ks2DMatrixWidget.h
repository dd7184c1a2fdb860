#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/views/Ks2DMatrixRules.h"

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class Ks2DMatrixForm;
class KsResultSubscription;

// The drawing of the 2D matrix dock: one cell per channel (horizontal
// channels along the columns, vertical ones along the rows, swapped by
// "Rotate"), each coloured by the nearest shown echo of its channel in the
// current frame; channels without echo stay black. Headers give the 1-based
// channel numbers, thick separators and bold labels mark the submodules, and
// a tooltip describes the cell under the mouse.
//
// The widget has no option of its own: every paint reads the form's
// controls. A new frame schedules one repaint, unless "Freeze" is down or,
// with "Full frames only", the frame is incomplete. While "Freeze" is down
// every repaint (resize, expose) draws the cells of the last unfrozen paint.
class KESTRO_EXPORT Ks2DMatrixWidget : public QWidget
{
    Q_OBJECT

public:
    Ks2DMatrixWidget(Ks2DMatrixForm* aForm, QWidget* aParent);
    // Unsubscribes from the sensor's echoes.
    ~Ks2DMatrixWidget() override;

    // Binds to the form's sensor: reads its geometry, follows its new frames
    // and subscribes to its echoes. Once, after the form loaded its options.
    void InitFromSensor();
    // Fields of view in degrees and channel counts; a count of 0 makes the
    // widget draw nothing from then on.
    void UpdateSensorParams(float aHFov, float aVFov, unsigned aHCount, unsigned aVCount);

    // Reads the current frame into the cells (under the echo buffer's reader
    // lock) for the current window and options, then gives the painted
    // cells their colours. The paint does both unless "Freeze" is down.
    void CollectCells();
    void ColourCells();

    bool IsInvalid() const { return mInvalid; }
    QString ToolTipText() const { return mToolTipText; }
    int ToolTipCounter() const { return mToolTipCounter; }
    // How often the tooltip was shown (or hidden with an empty text).
    int ToolTipShowCount() const { return mToolTipShows; }
    float HAnglePerColumn() const { return mHAnglePerColumn; }
    float VAnglePerRow() const { return mVAnglePerRow; }

public slots:
    void DrawNewData();

protected:
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    struct Cell
    {
        float mDistance = 0.0f;
        float mAmplitude = 0.0f;
        uint64_t mTimestamp = 0;
        float mX = 0.0f;
        float mY = 0.0f;
        float mZ = 0.0f;
    };
    struct PaintedCell
    {
        QRectF mRect;
        QColor mColor;
        // Channel offsets inside the window of the collection.
        unsigned mHOffset = 0;
        unsigned mVOffset = 0;
        // What the colour is made of (amplitude or distance in metres, and
        // the flags), kept so that the colours are computed after the echo
        // buffer is released.
        double mValue = 0.0;
        uint32_t mFlags = 0;
    };
    // The colour options, read once per paint.
    struct ColorOptions
    {
        bool mFlag = false;
        bool mAmplitude = false;
        bool mOutOfRangeBW = false;
        bool mLogScale = false;
        double mMin = 0.0;
        double mMax = 0.0;
    };
    // The echo filter options, read once per paint.
    struct FilterOptions
    {
        bool mFilters = false;
        bool mAmplitude = false;
        bool mDistance = false;
        float mMin = 0.0f;
        float mMax = 0.0f;
    };

    void ComputeCellSize(float& aCellHeight, float& aCellWidth) const;
    // The colour of a painted cell's echo.
    QColor EchoColor(const PaintedCell& aCell) const;
    bool IsEchoShown(unsigned aFlags, double aDistance, float aAmplitude);
    void SetWindow(const Ks2DMatrixRules::sWindow& aWindow);
    Ks2DMatrixRules::sOrientation Orientation() const;
    unsigned ScreenColumns() const;
    unsigned ScreenRows() const;
    Ks2DMatrixRules::sCellGeometry Geometry() const;
    void ReadColorOptions();
    void ReadFilterOptions();
    void PaintMatrix(QPainter& aPainter);

    Ks2DMatrixForm* mForm = nullptr;
    std::unique_ptr<KsResultSubscription> mSubscription;
    std::vector<Cell> mCells;
    QPen mGridPen;
    QPen mZonePen;
    QBrush mBrush;
    QString mToolTipText;
    int mToolTipCounter = 0;
    unsigned mHChannelCount = 0;
    unsigned mColumnCount = 0;
    unsigned mFirstH = 0;
    unsigned mLastH = 0;
    unsigned mFirstV = 0;
    unsigned mLastV = 0;
    unsigned mVChannelCount = 0;
    unsigned mRowCount = 0;
    float mHFov = 0.0f;
    float mVFov = 0.0f;
    float mHAnglePerColumn = 0.0f;
    float mVAnglePerRow = 0.0f;
    bool mInvalid = false;
    std::vector<PaintedCell> mPaintedCells;

    // Set by the first collection; until then a frozen paint collects too.
    bool mCollected = false;
    int mToolTipShows = 0;
    ColorOptions mColorOptions;
    FilterOptions mFilterOptions;
    // Filter answers of the flags words seen during one collection.
    std::vector<std::pair<unsigned, bool>> mFlagAnswers;
    // Horizontal and vertical index of each channel index seen since the
    // last sensor parameters (-1: not asked yet).
    std::vector<int64_t> mChannelSlots;
};
