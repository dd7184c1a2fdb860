#pragma once

#include "core/TavrixGlobal.h"

class TxGrafContext;
class TxGrafObject;

// Hit test and drag state of an editable graph: the mouse position in pixels
// and graph units, where the hit test started, the best squared distance found
// and the nearest object.
class TAVRIX_EXPORT TxGrafSelection
{
public:
    explicit TxGrafSelection(TxGrafContext* aContext);

    // Keeps the object when it is strictly nearer than the best one so far.
    void Update(TxGrafObject* aObject, int aSquaredDistance);
    // Drops the current selection and starts a hit test at (aX, aY).
    void Start(int aX, int aY);
    // Selects the nearest object when it lies within 5 pixels.
    void Finish();
    // Moves the current position and drags the selected object.
    void Move(int aX, int aY);

    TxGrafContext* Context() const { return mContext; }
    int BestDistance() const { return mBestDistance; }
    int X() const { return mX; }
    int Y() const { return mY; }
    float GraphX() const { return mGraphX; }
    float GraphY() const { return mGraphY; }
    int StartX() const { return mStartX; }
    int StartY() const { return mStartY; }
    float StartGraphX() const { return mStartGraphX; }
    float StartGraphY() const { return mStartGraphY; }
    // After Finish, the selected object or null.
    TxGrafObject* Object() const { return mObject; }

private:
    TxGrafContext* mContext;
    int mBestDistance = 999999999;
    int mX = 0;
    int mY = 0;
    float mGraphX = 0.0f;
    float mGraphY = 0.0f;
    int mStartX = 0;
    int mStartY = 0;
    float mStartGraphX = 0.0f;
    float mStartGraphY = 0.0f;
    TxGrafObject* mObject = nullptr;
};
