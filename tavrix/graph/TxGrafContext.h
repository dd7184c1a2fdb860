#pragma once

#include "core/TavrixGlobal.h"
#include "graph/TxLayer.h"

#include <QColor>
#include <QString>

#include <array>

class QPainter;

// Coordinate model shared by every 2D graph: widget size, margins around the
// graph area, visible limits, scales (pixels per graph unit), the limit mode
// tying the scales together, the painter of the paint pass in progress and the
// drawing layers. Graph x grows to the right, graph y grows upward.
//
// Limit modes: 0 free (each scale follows its own limits), 1 equal scales (the
// smaller scale serves both axes and the limits widen around their centres),
// any other value fixed scales (computed once, then the limits follow the size).
//
// While a painter is set, the limit setters, SetLimitMode, MoveXTo and MoveYTo
// change nothing, so limits and scales stay constant during a paint pass.
class TAVRIX_EXPORT TxGrafContext
{
public:
    static constexpr int LAYER_COUNT = 65;

    TxGrafContext();
    TxGrafContext(const TxGrafContext&) = delete;
    TxGrafContext& operator=(const TxGrafContext&) = delete;

    // Margins from the painter's font, then the scales; returns the height of
    // one line of label text.
    float ComputeLayout(QPainter& aPainter);
    // False when the size is unchanged; otherwise stores it and invalidates.
    bool Resize(int aWidth, int aHeight);
    // A painter clips to the graph area and turns antialiasing on; null ends
    // the paint pass and marks the background up to date.
    void SetPainter(QPainter* aPainter);
    void InvalidateBackground() { mBackgroundInvalid = true; }

    void SetLimitMode(int aMode);
    void SetLimits(float aMinX, float aMaxX, float aMinY, float aMaxY);
    void SetMaxX(float aValue);
    void SetMaxY(float aValue);
    void SetMinX(float aValue);
    void SetMinY(float aValue);

    // Keyboard pan: shift one axis by a distance in pixels.
    void MoveX(float aPixels);
    void MoveY(float aPixels);
    // Mouse pan: the lower limit becomes the value given, the span stays.
    void MoveXTo(float aMin);
    void MoveYTo(float aMin);
    // Multiply one scale by the factor around a pivot pixel (negative: the
    // centre of the graph area). The graph value under the pivot stays there.
    void ZoomX(float aFactor, int aPivot);
    void ZoomY(float aFactor, int aPivot);

    float XToPixel(float aX) const { return (aX - mMinX) * mXScale + static_cast<float>(mLeftMargin); }
    float YToPixel(float aY) const
    {
        return static_cast<float>(mHeight - mBottomMargin) - (aY - mMinY) * mYScale;
    }
    float PixelToX(int aPixel) const
    {
        return static_cast<float>(aPixel - mLeftMargin) / mXScale + mMinX;
    }
    float PixelToY(int aPixel) const
    {
        return static_cast<float>(mHeight - mBottomMargin - aPixel) / mYScale + mMinY;
    }

    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    int LeftMargin() const { return mLeftMargin; }
    int RightMargin() const { return mRightMargin; }
    int TopMargin() const { return mTopMargin; }
    int BottomMargin() const { return mBottomMargin; }
    float MinX() const { return mMinX; }
    float MaxX() const { return mMaxX; }
    float MinY() const { return mMinY; }
    float MaxY() const { return mMaxY; }
    float XScale() const { return mXScale; }
    float YScale() const { return mYScale; }
    int LimitMode() const { return mLimitMode; }
    QPainter* Painter() const { return mPainter; }
    bool BackgroundInvalid() const { return mBackgroundInvalid; }
    int GraphWidth() const { return mWidth - mRightMargin - mLeftMargin; }
    int GraphHeight() const { return mHeight - mBottomMargin - mTopMargin; }
    bool IsInGraph(int aX, int aY) const
    {
        return mLeftMargin <= aX && aX < mWidth - mRightMargin && mTopMargin <= aY
               && aY < mHeight - mBottomMargin;
    }

    // Layers 0 to LAYER_COUNT - 1; another index throws std::out_of_range.
    TxLayer& Layer(int aIndex);
    const TxLayer& Layer(int aIndex) const;
    void SetLayerColor(int aIndex, const QColor& aColor) { Layer(aIndex).SetColor(aColor); }
    void SetLayerBrushStyle(int aIndex, Qt::BrushStyle aStyle) { Layer(aIndex).SetBrushStyle(aStyle); }
    void SetLayerFont(int aIndex, const QString& aFamily, float aPointSize)
    {
        Layer(aIndex).SetFont(aFamily, aPointSize);
    }

private:
    bool Painting() const { return mPainter != nullptr; }
    // Shrinks one axis to a tiny span around its centre so that, in limit
    // mode 1, the other axis decides the common scale at the next layout.
    static void Collapse(float& aMin, float& aMax);

    int mWidth = 0;
    int mHeight = 0;
    int mLeftMargin = 0;
    int mRightMargin = 0;
    int mTopMargin = 0;
    int mBottomMargin = 0;
    float mMinX = 0.0f;
    float mMaxX = 66.0f;
    float mMinY = 0.0f;
    float mMaxY = 4200.0f;
    float mXScale = 0.0f;
    float mYScale = 0.0f;
    int mLimitMode = 0;
    QPainter* mPainter = nullptr;
    bool mBackgroundInvalid = true;
    std::array<TxLayer, LAYER_COUNT> mLayers;
};
