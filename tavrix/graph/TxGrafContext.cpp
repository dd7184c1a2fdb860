/*
 * Keeps the coordinate model of a graph: ComputeLayout sizes the margins from the painter's font
 * and then derives the pixels-per-unit scales from the limits, as the limit mode requires. In mode
 * 1 the limit setters reset the X scale to 0 so that the next layout recomputes the common scale,
 * and all limit setters are ignored while a painter is set. Pans and zooms move or rescale the
 * limits in place, using the scale from an earlier layout. Each change sets mBackgroundInvalid so
 * the widget redraws its cached background, and SetPainter with null clears that flag.
 */
#include "graph/TxGrafContext.h"

#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace
{
// Zoom bounds in pixels per unit: zooming in stops once the scale reaches MAX_SCALE, and zooming
// out stops once it is at or below MIN_SCALE; a zoom-in result is also capped at MAX_SCALE.
constexpr float MAX_SCALE = 500000.0f;
constexpr float MIN_SCALE = 2e-6f;

QRectF TextBounds(QPainter& aPainter, const QString& aText)
{
    // Size of the text in the painter's current font, measured in a box large enough for any
    // label.
    return aPainter.boundingRect(QRectF(0.0, 0.0, 10000.0, 10000.0), 0, aText);
}

// A scale that can be divided by: known (not 0) and finite.
bool UsableScale(float aScale)
{
    return aScale > 0.0f && std::isfinite(aScale);
}
} // namespace

TxGrafContext::TxGrafContext() = default;

float TxGrafContext::ComputeLayout(QPainter& aPainter)
{
    const float lineHeight = static_cast<float>(TextBounds(aPainter, QStringLiteral("MW")).height());
    // The top margin is one line of text; the bottom margin adds 11 pixels for the tick marks and
    // the gap above the X labels. A 13.4-pixel line gives top 13 and bottom 25.
    mTopMargin = static_cast<int>(std::floor(lineHeight));
    mBottomMargin = static_cast<int>(std::ceil(lineHeight)) + 11;
    // Nine digits set the width of a Y label. The left margin adds 9 pixels for the ticks and gap,
    // and the right margin is half a label so a centred last X label fits. A 54-pixel label gives
    // left 63 and right 27.
    const int labelWidth =
        static_cast<int>(std::ceil(TextBounds(aPainter, QStringLiteral("999999999")).width()));
    mRightMargin = labelWidth / 2;
    mLeftMargin = labelWidth + 9;

    const int width = GraphWidth();
    const int height = GraphHeight();
    // With no graph area the scales keep their old values, so nothing is divided by a zero or
    // negative size.
    if (width <= 0 || height <= 0) {
        return lineHeight;
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Free mode: both scales are recomputed from the spans at every layout. For example, 400
    // pixels over 0 .. 66 gives about 6.06 pixels per unit.
    if (mLimitMode == 0) {
        mXScale = w / (mMaxX - mMinX);
        mYScale = h / (mMaxY - mMinY);
        return lineHeight;
    }
    // Other modes recompute only when the X scale is 0, which happens at first or after a mode-1
    // reset; otherwise the old scales stay and only the limits follow the size.
    if (mXScale == 0.0f) {
        mXScale = w / (mMaxX - mMinX);
        mYScale = h / (mMaxY - mMinY);
        if (mLimitMode == 1) {
            mXScale = mYScale = std::min(mXScale, mYScale);
        }
    }
    // The limits are re-centred, with each span becoming pixels / scale around the old centre. In
    // mode 1 with 400 x 200 pixels and limits 0 .. 66 and 0 .. 4200, the scales are 6.06 and
    // 0.0476, so both become 0.0476; X widens to about -4167 .. 4233 while Y stays 0 .. 4200.
    mMinX = (mMinX + mMaxX) * 0.5f - w * 0.5f / mXScale;
    mMaxX = mMinX + w / mXScale;
    mMinY = (mMinY + mMaxY) * 0.5f - h * 0.5f / mYScale;
    mMaxY = mMinY + h / mYScale;
    return lineHeight;
}

bool TxGrafContext::Resize(int aWidth, int aHeight)
{
    if (aWidth == mWidth && aHeight == mHeight) {
        return false;
    }
    mWidth = aWidth;
    mHeight = aHeight;
    mBackgroundInvalid = true;
    // In mode 1 a new size forces a new common scale. In the fixed-scale mode the scales stay, so
    // the limits widen or shrink with the size.
    if (mLimitMode == 1) {
        mXScale = 0.0f;
    }
    return true;
}

void TxGrafContext::SetPainter(QPainter* aPainter)
{
    mPainter = aPainter;
    // Ending a paint pass: the background has just been drawn, so it counts as up to date.
    if (aPainter == nullptr) {
        mBackgroundInvalid = false;
        return;
    }
    // The clip, like the background fill, is one pixel larger than the graph area, so the last
    // column and row at the far edges can be drawn.
    aPainter->setClipRect(QRect(mLeftMargin, mTopMargin, GraphWidth() + 1, GraphHeight() + 1),
                          Qt::ReplaceClip);
    aPainter->setRenderHint(QPainter::Antialiasing);
}

void TxGrafContext::SetLimitMode(int aMode)
{
    // Ignored during a paint pass. Switching to mode 1 forces a new common scale; switching to any
    // other mode keeps the current scales.
    if (Painting() || aMode == mLimitMode) {
        return;
    }
    mLimitMode = aMode;
    if (aMode == 1) {
        mXScale = 0.0f;
        mBackgroundInvalid = true;
    }
}

void TxGrafContext::SetLimits(float aMinX, float aMaxX, float aMinY, float aMaxY)
{
    if (Painting()) {
        return;
    }
    // Unchanged limits leave the background valid. Limits that are not strictly increasing, NaN
    // included, are dropped as a whole.
    if (aMinX == mMinX && aMaxX == mMaxX && aMinY == mMinY && aMaxY == mMaxY) {
        return;
    }
    if (!(aMinX < aMaxX && aMinY < aMaxY)) {
        return;
    }
    mMinX = aMinX;
    mMaxX = aMaxX;
    mMinY = aMinY;
    mMaxY = aMaxY;
    if (mLimitMode == 1) {
        mXScale = 0.0f;
    }
    mBackgroundInvalid = true;
}

void TxGrafContext::Collapse(float& aMin, float& aMax)
{
    // The half-span is 1e-5 of the centre's magnitude, but at least 1e-5. For example, 0 .. 4200
    // becomes 2099.979 .. 2100.021.
    const float centre = (aMin + aMax) * 0.5f;
    const float extent = std::max(std::fabs(centre) * 1e-5f, 1e-5f);
    aMin = centre - extent;
    aMax = centre + extent;
}

void TxGrafContext::SetMaxX(float aValue)
{
    // The new maximum must stay above the minimum; NaN fails this test.
    if (Painting() || !(aValue > mMinX)) {
        return;
    }
    if (mLimitMode == 1) {
        // Narrowing X in mode 1 collapses Y, so that X gives the smaller scale at the next layout
        // and the narrower range fills the width. Without this, the old Y scale could win again
        // and re-centring would widen X back. Widening needs no collapse, because the smaller
        // scale already follows the wider span.
        if (aValue < mMaxX) {
            Collapse(mMinY, mMaxY);
        }
        mXScale = 0.0f;
    }
    mMaxX = aValue;
    mBackgroundInvalid = true;
}

void TxGrafContext::SetMinX(float aValue)
{
    if (Painting() || !(aValue < mMaxX)) {
        return;
    }
    if (mLimitMode == 1) {
        // Raising the minimum narrows X, so Y is collapsed as in SetMaxX.
        if (aValue > mMinX) {
            Collapse(mMinY, mMaxY);
        }
        mXScale = 0.0f;
    }
    mMinX = aValue;
    mBackgroundInvalid = true;
}

void TxGrafContext::SetMaxY(float aValue)
{
    if (Painting() || !(aValue > mMinY)) {
        return;
    }
    if (mLimitMode == 1) {
        // Narrowing Y collapses X, so that Y decides the common scale.
        if (aValue < mMaxY) {
            Collapse(mMinX, mMaxX);
        }
        mXScale = 0.0f;
    }
    mMaxY = aValue;
    mBackgroundInvalid = true;
}

void TxGrafContext::SetMinY(float aValue)
{
    if (Painting() || !(aValue < mMaxY)) {
        return;
    }
    if (mLimitMode == 1) {
        // Raising the minimum narrows Y, so X is collapsed.
        if (aValue > mMinY) {
            Collapse(mMinX, mMaxX);
        }
        mXScale = 0.0f;
    }
    mMinY = aValue;
    mBackgroundInvalid = true;
}

// The pans and zooms below need a known scale: before the first layout (or
// after a change that resets the scale, until the next layout) they do nothing
// instead of dividing by zero and leaving infinite limits behind.

void TxGrafContext::MoveX(float aPixels)
{
    if (!UsableScale(mXScale)) {
        return;
    }
    // Pixels become graph units through the scale: 10 pixels at 0.5 pixels per unit move both
    // limits by 20.
    const float delta = aPixels / mXScale;
    mMinX += delta;
    mMaxX += delta;
    mBackgroundInvalid = true;
}

void TxGrafContext::MoveY(float aPixels)
{
    if (!UsableScale(mYScale)) {
        return;
    }
    const float delta = aPixels / mYScale;
    mMinY += delta;
    mMaxY += delta;
    mBackgroundInvalid = true;
}

void TxGrafContext::MoveXTo(float aMin)
{
    if (Painting() || !std::isfinite(aMin)) {
        return;
    }
    // The span is kept by shifting the maximum by the same amount; infinite or NaN targets are
    // ignored.
    mMaxX += aMin - mMinX;
    mMinX = aMin;
    mBackgroundInvalid = true;
}

void TxGrafContext::MoveYTo(float aMin)
{
    if (Painting() || !std::isfinite(aMin)) {
        return;
    }
    mMaxY += aMin - mMinY;
    mMinY = aMin;
    mBackgroundInvalid = true;
}

void TxGrafContext::ZoomX(float aFactor, int aPivot)
{
    if (aPivot < 0) {
        // The default pivot is the centre column of the graph area.
        aPivot = mLeftMargin + GraphWidth() / 2;
    }
    const float scale = mXScale;
    // The factor must be positive and finite.
    if (!UsableScale(scale) || !(aFactor > 0.0f) || !std::isfinite(aFactor)) {
        return;
    }
    // At the upper bound only zooming out is allowed, and at the lower bound only zooming in.
    if (!((scale < MAX_SCALE || aFactor < 1.0f) && (scale > MIN_SCALE || aFactor > 1.0f))) {
        return;
    }
    // The graph value under the pivot is kept. With left margin 63, pivot 263, scale 2 and minimum
    // 0, that value is 100; factor 1.1 gives scale 2.2 and minimum 100 - 200 / 2.2 = 9.09, which
    // puts 100 back at pixel 263.
    const float distance = static_cast<float>(aPivot - mLeftMargin);
    const float anchor = distance / scale + mMinX;
    const float newScale = std::min(scale * aFactor, MAX_SCALE);
    mXScale = newScale;
    mMinX = anchor - distance / newScale;
    mMaxX = mMinX + static_cast<float>(GraphWidth()) / newScale;
    mBackgroundInvalid = true;
}

void TxGrafContext::ZoomY(float aFactor, int aPivot)
{
    if (aPivot < 0) {
        aPivot = mTopMargin + GraphHeight() / 2;
    }
    const float scale = mYScale;
    if (!UsableScale(scale) || !(aFactor > 0.0f) || !std::isfinite(aFactor)) {
        return;
    }
    if (!((scale < MAX_SCALE || aFactor < 1.0f) && (scale > MIN_SCALE || aFactor > 1.0f))) {
        return;
    }
    // The distance is counted upward from the bottom of the graph area, because graph y grows
    // upward.
    const float distance = static_cast<float>(mHeight - mBottomMargin - aPivot);
    const float anchor = distance / scale + mMinY;
    const float newScale = std::min(scale * aFactor, MAX_SCALE);
    mYScale = newScale;
    mMinY = anchor - distance / newScale;
    mMaxY = mMinY + static_cast<float>(GraphHeight()) / newScale;
    mBackgroundInvalid = true;
}

TxLayer& TxGrafContext::Layer(int aIndex)
{
    // at() throws std::out_of_range for any index outside 0 .. 64; a negative index becomes a huge
    // size_t and throws too.
    return mLayers.at(static_cast<size_t>(aIndex));
}

const TxLayer& TxGrafContext::Layer(int aIndex) const
{
    return mLayers.at(static_cast<size_t>(aIndex));
}
