/*
 * Forwards each public call to the implementation object this widget owns. Once that object is
 * gone, a call does nothing or returns null. The object is created in the constructor and deleted
 * in the destructor.
 */
#include "ui/viewer3d/Ks3DViewer.h"

#include "ui/viewer3d/Ks3DViewerImpl.h"
#include "ui/viewer3d/KsVtkRenderWidget.h"

Ks3DViewer::Ks3DViewer(KsSensorBase* aSensor, QWidget* aParent)
    : QWidget(aParent)
{
    mImpl = new Ks3DViewerImpl(aSensor, this);
}

Ks3DViewer::~Ks3DViewer()
{
    // The render widget (a child) outlives the implementation for a moment:
    // nothing may reach the implementation any more.
    Ks3DViewerImpl* impl = mImpl;
    // mImpl is cleared before the delete. Calls that come in from the render widget during
    // teardown then meet the null checks instead of a half-destroyed object.
    mImpl = nullptr;
    delete impl;
}

void Ks3DViewer::DisplayPointInfo(bool aShow)
{
    if (mImpl) {
        mImpl->DisplayPointInfo(aShow);
    }
}

QWidget* Ks3DViewer::GetVTKWidget()
{
    return mImpl ? mImpl->GetVTKWidget() : nullptr;
}

void Ks3DViewer::ResetCamera()
{
    if (mImpl) {
        mImpl->ResetCamera();
    }
}

void Ks3DViewer::UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                                    unsigned aVerticalCount)
{
    if (mImpl) {
        mImpl->UpdateSensorParams(aHorizontalFov, aVerticalFov, aHorizontalCount, aVerticalCount);
    }
}

void Ks3DViewer::UpdateView()
{
    if (mImpl) {
        mImpl->UpdateView();
    }
}

void Ks3DViewer::ZoomIn()
{
    if (mImpl) {
        mImpl->ZoomIn();
    }
}

void Ks3DViewer::ZoomOut()
{
    if (mImpl) {
        mImpl->ZoomOut();
    }
}
