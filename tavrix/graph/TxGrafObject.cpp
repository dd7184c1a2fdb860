/*
 * Default behaviour of a graph object: it is selectable through a handle point within 5 pixels of
 * the mouse, and it does not move unless Drag is overridden.
 */
#include "graph/TxGrafObject.h"

#include "graph/TxGrafSelection.h"

namespace
{
// Handle points outside 0 .. 16383 are not hit-tested.
constexpr int MAX_HANDLE_COORDINATE = 16384;
constexpr int SELECT_SQUARED_DISTANCE = 25;
} // namespace

TxGrafObject::~TxGrafObject() = default;

void TxGrafObject::UpdateSelection(TxGrafSelection& aSelection)
{
    // Handle points outside 0 .. 16383 are skipped, including the default -99.
    if (mPosX < 0 || mPosX >= MAX_HANDLE_COORDINATE || mPosY < 0 || mPosY >= MAX_HANDLE_COORDINATE) {
        return;
    }
    const int dx = mPosX - aSelection.X();
    const int dy = mPosY - aSelection.Y();
    const int squared = dx * dx + dy * dy;
    // The test is strictly under 25: dx 3 and dy 4 give 25, so the object is not offered.
    if (squared < SELECT_SQUARED_DISTANCE) {
        aSelection.Update(this, squared);
    }
}

void TxGrafObject::Drag(TxGrafSelection&)
{
}
