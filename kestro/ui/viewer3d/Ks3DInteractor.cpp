/*
 * Connects the VTK trackball style to the 3D view. A mouse move hides the point information and
 * starts or restarts a 500 ms repeating timer. When that timer fires, the information is shown if
 * Alt is held over the render widget, and then the timer is destroyed. Wheel steps zoom through
 * the trackball and then ask the view to update. SetViewer needs an attached interactor, because
 * it registers the timer observer on it.
 */
#include "ui/viewer3d/Ks3DInteractor.h"

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerSeams.h"

#include <vtkCommand.h>
#include <vtkObjectFactory.h>
#include <vtkRenderWindowInteractor.h>

#include <cstring>

vtkStandardNewMacro(Ks3DInteractor);

Ks3DInteractor::Ks3DInteractor() = default;

Ks3DInteractor::~Ks3DInteractor() = default;

void Ks3DInteractor::SetViewer(QWidget* aViewer)
{
    mViewer = qobject_cast<Ks3DViewer*>(aViewer);
    mShowFps = false;
    mHoverTimerId = -1;
    // The observer runs OnHoverTimer for every timer event of the interactor. GetInteractor() is
    // dereferenced here without a check.
    GetInteractor()->AddObserver(vtkCommand::TimerEvent, this, &Ks3DInteractor::OnHoverTimer, 0.0f);
    // The style no longer adjusts the camera's clipping range itself; the wheel handlers leave
    // that to the view's UpdateView.
    AutoAdjustCameraClippingRangeOff();
}

void Ks3DInteractor::OnHoverTimer()
{
    vtkRenderWindowInteractor* interactor = GetInteractor();
    if (!interactor) {
        return;
    }
    if (mViewer) {
        QWidget* widget = mViewer->GetVTKWidget();
        if (widget && widget->testAttribute(Qt::WA_UnderMouse) && Ks3DViewerSeams::AltHeld()) {
            mViewer->DisplayPointInfo(true);
        }
    }
    // The id is cleared only when DestroyTimer reports success (1). Then the next mouse move
    // creates a new timer instead of resetting one that no longer exists.
    if (interactor->DestroyTimer(mHoverTimerId) == 1) {
        mHoverTimerId = -1;
    }
}

void Ks3DInteractor::OnChar()
{
    // The trackball's own bindings (wireframe, surface, reset, stereo, pick,
    // quit...) stay off in this view.
    const char* symbol = GetInteractor() ? GetInteractor()->GetKeySym() : nullptr;
    if (symbol && std::strcmp(symbol, "d") == 0) {
        mShowFps = !mShowFps;
    }
}

void Ks3DInteractor::OnMouseMove()
{
    vtkInteractorStyleTrackballCamera::OnMouseMove();
    if (mViewer) {
        mViewer->DisplayPointInfo(false);
    }
    vtkRenderWindowInteractor* interactor = GetInteractor();
    if (!interactor) {
        return;
    }
    // -1 means no timer is running. Later moves restart the 500 ms countdown, so the timer fires
    // only after the mouse has rested that long.
    if (mHoverTimerId == -1) {
        mHoverTimerId = interactor->CreateRepeatingTimer(500);
    } else {
        interactor->ResetTimer(mHoverTimerId);
    }
}

void Ks3DInteractor::OnMouseWheelForward()
{
    vtkInteractorStyleTrackballCamera::OnMouseWheelForward();
    if (mViewer) {
        mViewer->UpdateView();
    }
}

void Ks3DInteractor::OnMouseWheelBackward()
{
    vtkInteractorStyleTrackballCamera::OnMouseWheelBackward();
    if (mViewer) {
        mViewer->UpdateView();
    }
}
