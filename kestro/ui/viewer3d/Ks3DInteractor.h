#pragma once

// Internal to the library: includes VTK.

#include <vtkInteractorStyleTrackballCamera.h>

class Ks3DViewer;
class QWidget;

// The interaction style of the 3D point view: VTK's trackball camera for
// the mouse, plus the "d" key that shows or hides the frame rate, the point
// information shown when the mouse rests 500 ms over the view with Alt held,
// and a view update (clipping range, background, render) after each wheel
// step. The trackball's own keys are off.
class Ks3DInteractor : public vtkInteractorStyleTrackballCamera
{
public:
    static Ks3DInteractor* New();
    vtkTypeMacro(Ks3DInteractor, vtkInteractorStyleTrackballCamera);

    // The view that receives the point information and the updates; the
    // style must be attached to its interactor already.
    void SetViewer(QWidget* aViewer);
    // The view is going: nothing reaches it any more.
    void ForgetViewer() { mViewer = nullptr; }
    // Observer of the interactor's timer events.
    void OnHoverTimer();

    void OnChar() override;
    void OnMouseMove() override;
    void OnMouseWheelForward() override;
    void OnMouseWheelBackward() override;

    bool ShowFps() const { return mShowFps; }
    int HoverTimerId() const { return mHoverTimerId; }

protected:
    Ks3DInteractor();
    ~Ks3DInteractor() override;

private:
    bool mShowFps = false;
    int mHoverTimerId = -1;
    Ks3DViewer* mViewer = nullptr;

    Ks3DInteractor(const Ks3DInteractor&) = delete;
    void operator=(const Ks3DInteractor&) = delete;
};
