#pragma once

#include "ui/core/KestroGlobal.h"

#include <QWidget>

class Ks3DViewerImpl;
class KsSensorBase;

// The 3D point view of one sensor (live or replayed): its echoes as points,
// planes or cubes inside axis, ground, range and field-of-view guides, with
// an option panel below. The work is done by the implementation object,
// which this widget owns; its options and camera are kept per sensor type.
class KESTRO_EXPORT Ks3DViewer : public QWidget
{
    Q_OBJECT

public:
    // The sensor must outlive the view. A sensor without one of the
    // properties the view reads makes the construction throw.
    Ks3DViewer(KsSensorBase* aSensor, QWidget* aParent);
    ~Ks3DViewer() override;

    Ks3DViewer(const Ks3DViewer&) = delete;
    Ks3DViewer& operator=(const Ks3DViewer&) = delete;

    void DisplayPointInfo(bool aShow);
    // The render widget.
    QWidget* GetVTKWidget();
    void ResetCamera();
    // Fields of view in degrees, channel counts.
    void UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                            unsigned aVerticalCount);
    void UpdateView();
    void ZoomIn();
    void ZoomOut();

    Ks3DViewerImpl* Impl() const { return mImpl; }

private:
    Ks3DViewerImpl* mImpl = nullptr;
};
