/*
 * A hit test runs Start, then Update for each candidate, then Finish; a drag then calls Move.
 * Positions are kept both in pixels and, through the context's conversions, in graph units, so the
 * context needs a usable scale.
 */
#include "graph/TxGrafSelection.h"

#include "graph/TxGrafContext.h"
#include "graph/TxGrafObject.h"

namespace
{
constexpr int NO_DISTANCE = 999999999;
constexpr int SELECT_SQUARED_DISTANCE = 25;
} // namespace

TxGrafSelection::TxGrafSelection(TxGrafContext* aContext)
    : mContext(aContext)
{
}

void TxGrafSelection::Update(TxGrafObject* aObject, int aSquaredDistance)
{
    // Only a strictly nearer object replaces the current one, so of two objects at the same
    // distance the first offered stays.
    if (aSquaredDistance < mBestDistance) {
        mObject = aObject;
        mBestDistance = aSquaredDistance;
    }
}

void TxGrafSelection::Start(int aX, int aY)
{
    // The previous object loses its mark before the new hit test.
    if (mObject != nullptr) {
        mObject->SetSelected(false);
    }
    mObject = nullptr;
    mX = mStartX = aX;
    mY = mStartY = aY;
    mGraphX = mStartGraphX = mContext->PixelToX(aX);
    mGraphY = mStartGraphY = mContext->PixelToY(aY);
    mBestDistance = NO_DISTANCE;
}

void TxGrafSelection::Finish()
{
    // Finish applies the 25 limit again, so an Update with a larger distance from an overriding
    // UpdateSelection selects nothing.
    if (mBestDistance < SELECT_SQUARED_DISTANCE && mObject != nullptr) {
        mObject->SetSelected(true);
    } else {
        mObject = nullptr;
    }
}

void TxGrafSelection::Move(int aX, int aY)
{
    mX = aX;
    mY = aY;
    mGraphX = mContext->PixelToX(aX);
    mGraphY = mContext->PixelToY(aY);
    if (mObject != nullptr) {
        // Drag can read the current and start positions from this selection.
        mObject->Drag(*this);
    }
}
