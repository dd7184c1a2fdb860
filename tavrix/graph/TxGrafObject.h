#pragma once

#include "core/TavrixGlobal.h"

class TxGrafContext;
class TxGrafSelection;

// A drawable item of an editable graph. Its Draw records its handle point in
// widget pixels; the default hit test selects it when the mouse comes within
// 5 pixels of that point. A negative handle point means "no handle".
class TAVRIX_EXPORT TxGrafObject
{
public:
    TxGrafObject() = default;
    virtual ~TxGrafObject();
    TxGrafObject(const TxGrafObject&) = delete;
    TxGrafObject& operator=(const TxGrafObject&) = delete;

    // Draws with the context's painter and conversions; sets mPosX, mPosY.
    virtual void Draw(TxGrafContext& aContext) = 0;
    // Offers the object to the selection when its handle point is near enough.
    // Overriding it with an empty body makes the object unselectable.
    virtual void UpdateSelection(TxGrafSelection& aSelection);
    // Called on every mouse move while the object is dragged.
    virtual void Drag(TxGrafSelection& aSelection);

    bool IsSelected() const { return mSelected; }
    void SetSelected(bool aSelected) { mSelected = aSelected; }
    int PosX() const { return mPosX; }
    int PosY() const { return mPosY; }

protected:
    bool mSelected = false;
    int mPosX = -99;
    int mPosY = -99;
};
