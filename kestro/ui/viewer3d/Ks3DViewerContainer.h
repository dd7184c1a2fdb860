#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"

class KsSensorBase;
class QVBoxLayout;

// The "3D Viewer" dock (window id 8): hosts one of the two 3D views of a
// sensor, the VTK point view (mode 0, at start) or the OpenGL view with its
// option panel (mode 1), and forwards the camera operations and the sensor
// geometry to it. Sensor plugins switch the views through the two slots.
// A switch builds the new view before it lets the old one go: a view that
// cannot be built for the sensor is reported and the shown one stays.
class KESTRO_EXPORT Ks3DViewerContainer : public KsDockWidget
{
    Q_OBJECT

public:
    // The sensor must outlive the dock.
    Ks3DViewerContainer(KsSensorBase* aSensor, QWidget* aParent);
    ~Ks3DViewerContainer() override;

    unsigned PermanentId() const override;

    void ResetCamera();
    void ZoomIn();
    void ZoomOut();
    // Fields of view in degrees, channel counts. The OpenGL view takes its
    // geometry from the sensor: in mode 1 this throws std::logic_error.
    void UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                            unsigned aVerticalCount);

    // The hosted view; null only while it is being replaced.
    QWidget* HostedView() const { return mView; }
    int Mode() const { return mMode; }

private slots:
    // Shows the VTK point view (mode 0); nothing when it is shown already.
    void VTKClicked();
    // Shows the OpenGL view (mode 1); nothing when it is shown already.
    void OpenGLClicked();

private:
    // Builds the view of the mode and hosts it in place of the current one;
    // nothing when that mode is shown. Throws what the view's construction
    // throws, with the current view and mode unchanged.
    void ShowMode(int aMode);
    // ShowMode for the slots: a failure is logged and shown.
    void SwitchTo(int aMode);

    QVBoxLayout* mInnerLayout = nullptr;
    QWidget* mView = nullptr;
    int mMode = 0;
    KsSensorBase* mSensor = nullptr;
};
