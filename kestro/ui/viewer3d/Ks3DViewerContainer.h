#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"

class KsSensorBase;
class QVBoxLayout;

// The "3D Viewer" dock (window id 8): hosts the 3D view of a sensor and
// forwards the camera operations and the sensor geometry to it.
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
    // Fields of view in degrees, channel counts.
    void UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                            unsigned aVerticalCount);

    // The hosted view; null only while it is being replaced.
    QWidget* HostedView() const { return mView; }
    int Mode() const { return mMode; }

private slots:
    // Shows the VTK point view (mode 0); nothing when it is shown already.
    void VTKClicked();

private:
    QVBoxLayout* mInnerLayout = nullptr;
    QWidget* mView = nullptr;
    int mMode = 0;
    KsSensorBase* mSensor = nullptr;
};
