/*
 * Paints caller-owned polylines. PaintGraph first marks every curve's cached pixel points stale
 * when the context reports an invalid background, then asks each non-null curve to draw itself,
 * and a curve rebuilds its points only when they are not valid.
 */
#include "graph/TxXYGraphWidget.h"

#include "core/TxUtilities.h"

#include <QPainter>

#include <algorithm>
#include <climits>

TxXYGraphWidget::Curve::Curve()
    : mPen(QColor())
{
}

TxXYGraphWidget::Curve::~Curve() = default;

void TxXYGraphWidget::Curve::SetColor(unsigned aColor)
{
    mPen.setColor(QColor::fromRgb(aColor));
}

void TxXYGraphWidget::Curve::SetWidth(unsigned aWidth)
{
    // Widths above INT_MAX are clamped, so the cast to int cannot turn negative.
    mPen.setWidth(static_cast<int>(std::min(aWidth, static_cast<unsigned>(INT_MAX))));
}

void TxXYGraphWidget::Curve::Draw(TxGrafContext& aContext)
{
    if (mXValues == nullptr || mYValues == nullptr) {
        return;
    }
    // Checked before the points are built, so an oversized count neither
    // allocates nor reads the arrays.
    const int count = TxToInt(mCount);
    // Points are cached even when no painter is set, so a later paint reuses them without
    // converting again.
    if (!mPointsValid) {
        mPoints.resize(mCount);
        for (size_t i = 0; i < mCount; ++i) {
            mPoints[i] = QPointF(aContext.XToPixel(mXValues[i]), aContext.YToPixel(mYValues[i]));
        }
        mPointsValid = true;
    }
    QPainter* painter = aContext.Painter();
    if (painter == nullptr) {
        return;
    }
    painter->setPen(mPen);
    painter->drawPolyline(mPoints.data(), count);
}

TxXYGraphWidget::TxXYGraphWidget(QWidget* aParent)
    : TxGraphWidget(aParent)
{
}

TxXYGraphWidget::~TxXYGraphWidget() = default;

size_t TxXYGraphWidget::AddCurve(Curve* aCurve)
{
    // Null slots left by ClearCurves are reused first: with slots [a, null, b], a new curve gets
    // index 1, and after ClearCurves the first new curve gets index 0.
    const auto freeSlot = std::find(mCurves.begin(), mCurves.end(), nullptr);
    if (freeSlot != mCurves.end()) {
        *freeSlot = aCurve;
        return static_cast<size_t>(freeSlot - mCurves.begin());
    }
    mCurves.push_back(aCurve);
    return mCurves.size() - 1;
}

void TxXYGraphWidget::ClearCurves()
{
    std::fill(mCurves.begin(), mCurves.end(), nullptr);
}

void TxXYGraphWidget::PaintGraph()
{
    // A redrawn background means the value-to-pixel mapping may have changed, so every cached
    // point is stale.
    if (mContext.BackgroundInvalid()) {
        for (Curve* curve : mCurves) {
            if (curve != nullptr) {
                curve->Invalidate();
            }
        }
    }
    for (Curve* curve : mCurves) {
        if (curve != nullptr) {
            curve->Draw(mContext);
        }
    }
}

// No curve supplies a tooltip, so this graph reports none at any position.
bool TxXYGraphWidget::CheckToolTip(int, int)
{
    return false;
}
