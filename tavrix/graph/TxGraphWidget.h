#pragma once

#include "core/TavrixGlobal.h"
#include "graph/TxGrafContext.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QString>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPixmap;

// Base of every 2D graph: a graph area with a y scale on its left and an x
// scale below it, optional grid lines, zoom and pan by keyboard, mouse drag and
// wheel, in-place editing of the four axis limits, a status text with the graph
// coordinates under the mouse, and tooltips supplied by derived classes.
//
// A derived class draws its content in PaintGraph (every paint) and, optionally,
// static content in PaintGraphBackground (only when the cached background is
// redrawn), through mContext's painter, conversions and layers.
class TAVRIX_EXPORT TxGraphWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TxGraphWidget(QWidget* aParent);
    ~TxGraphWidget() override;

    void SetReverseVideo(bool aOn);
    // 0xAARRGGBB, taken as an opaque colour. Does not repaint by itself.
    void SetBackgroundColor(unsigned aColor);
    void ShowGrid(bool aShow);
    bool IsShowGrid() const { return mShowGrid; }
    // Cumulative mode keeps what PaintGraph drew until the background changes.
    void SetCumulativeMode(bool aOn);
    bool IsCumulativeMode() const { return mCumulative; }

    void SetLimitMode(int aMode);
    int LimitMode() const { return mContext.LimitMode(); }
    void SetLimits(float aMinX, float aMaxX, float aMinY, float aMaxY);
    void SetXUpperLimit(float aValue);
    void SetYLowerLimit(float aValue);
    void SetYUpperLimit(float aValue);
    void ZoomIn();
    void ZoomOut();

signals:
    void StatusBarTextChanged(const QString& aText);

protected:
    // Draws the dynamic content into the foreground; runs at every paint with
    // mContext's painter set. Must not change limits or scales.
    virtual void PaintGraph() = 0;

    bool Editing() const { return mEditor != nullptr; }
    bool Panning() const { return mPanning; }
    void SetStatusBarText(const QString& aText);
    void SetToolTipPosition(int aX, int aY)
    {
        mToolTipX = aX;
        mToolTipY = aY;
    }
    // Asks CheckToolTip at the last mouse position and shows mToolTipText at
    // the tooltip position when it applies.
    void RefreshTooltip();

    // Tick spacing for one axis (1, 2 or 5 times a power of ten, with about one
    // label gap between labels). Moves aMin up to the first tick and aMax to the
    // last tick plus half a step; returns 0 when no tick fits.
    static double ComputeStep(double& aMin, double& aMax, int aPixels, float aLabelSize);

    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

    TxGrafContext mContext;
    QString mToolTipText;

private:
    // Static content drawn into the cached background after scales and grid.
    virtual void PaintGraphBackground();
    // True when a tooltip applies at (aX, aY): set mToolTipText and call
    // SetToolTipPosition first.
    virtual bool CheckToolTip(int aX, int aY);

    void DrawFrame();
    void DrawYScale(QPainter& aPainter);
    void DrawXScale(QPainter& aPainter);
    void ManageToolTip();
    void StartEdit(int aX, int aY);
    void EndEdit();
    void UpdateIfInvalid();

    float mTextHeight = 0.0f;
    float mLabelWidth = 20.0f;
    bool mPanning = false;
    int mPressX = 0;
    int mPressY = 0;
    float mPressMinX = 0.0f;
    float mPressMinY = 0.0f;
    int mMouseX = -1;
    int mMouseY = -1;
    bool mCumulative = false;
    bool mReverseVideo = false;
    bool mShowGrid = false;
    std::unique_ptr<QPixmap> mForeground;
    QColor mBackgroundColor;
    QColor mFrameColor;
    std::unique_ptr<QPixmap> mBackground;
    QPen mScalePen;
    QBrush mBrush;
    QFont mFont;
    QPen mGridPen;
    int mToolTipX = -100;
    int mToolTipY = -100;
    QLineEdit* mEditor = nullptr;
    int mEditedLimit = 0;
    QString mStatusText;
};
