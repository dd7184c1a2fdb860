#include "ui/viewer3d/Ks3DViewerContainer.h"

#include "ui/viewer3d/Ks3DViewer.h"

#include <QVBoxLayout>

Ks3DViewerContainer::Ks3DViewerContainer(KsSensorBase* aSensor, QWidget* aParent)
    : KsDockWidget(aParent)
    , mSensor(aSensor)
{
    setWindowTitle(tr("3D Viewer"));
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    mInnerLayout = new QVBoxLayout();
    outer->addLayout(mInnerLayout);
    setWidget(central);
    VTKClicked();
}

Ks3DViewerContainer::~Ks3DViewerContainer() = default;

unsigned Ks3DViewerContainer::PermanentId() const
{
    return 8;
}

void Ks3DViewerContainer::VTKClicked()
{
    if (mMode == 0 && mView) {
        return;
    }
    mMode = 0;
    if (mView) {
        mInnerLayout->removeWidget(mView);
        delete mView;
        mView = nullptr;
    }
    mView = new Ks3DViewer(mSensor, this);
    mInnerLayout->addWidget(mView);
}

void Ks3DViewerContainer::ResetCamera()
{
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->ResetCamera();
    }
}

void Ks3DViewerContainer::ZoomIn()
{
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->ZoomIn();
    }
}

void Ks3DViewerContainer::ZoomOut()
{
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->ZoomOut();
    }
}

void Ks3DViewerContainer::UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                                             unsigned aVerticalCount)
{
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->UpdateSensorParams(aHorizontalFov, aVerticalFov, aHorizontalCount, aVerticalCount);
    }
}
