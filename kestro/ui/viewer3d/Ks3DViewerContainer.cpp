/*
 * Hosts one 3D view at a time in an inner layout and forwards camera and geometry calls to it,
 * after checking both the view's type and the current mode. The constructor calls ShowMode
 * directly, so a failure to build the first view leaves the construction. Switches from the slots
 * go through SwitchTo, which catches and reports the failure instead.
 */
#include "ui/viewer3d/Ks3DViewerContainer.h"

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerForm.h"

#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include <QVBoxLayout>

#include <stdexcept>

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
    ShowMode(0);
}

Ks3DViewerContainer::~Ks3DViewerContainer() = default;

unsigned Ks3DViewerContainer::PermanentId() const
{
    return 8;
}

void Ks3DViewerContainer::VTKClicked()
{
    SwitchTo(0);
}

void Ks3DViewerContainer::OpenGLClicked()
{
    SwitchTo(1);
}

void Ks3DViewerContainer::SwitchTo(int aMode)
{
    try {
        ShowMode(aMode);
    } catch (const std::exception& aError) {
        TxErrorLogForm::LogError(aError, QString());
        TxMessageBox::ShowError(this, aError);
    }
}

void Ks3DViewerContainer::ShowMode(int aMode)
{
    // At start mView is null and mMode is already 0. The null check is what lets the first call
    // build a view instead of returning.
    if (mMode == aMode && mView) {
        return;
    }
    QWidget* view = nullptr;
    if (aMode == 0) {
        view = new Ks3DViewer(mSensor, this);
    } else {
        view = new Ks3DViewerForm(mSensor, this);
    }
    // The old view is removed and deleted only after the new one exists.
    if (mView) {
        mInnerLayout->removeWidget(mView);
        delete mView;
    }
    mMode = aMode;
    mView = view;
    mInnerLayout->addWidget(mView);
}

void Ks3DViewerContainer::ResetCamera()
{
    // The cast and the mode must agree. A hosted view whose type does not match mMode gets
    // nothing.
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->ResetCamera();
    } else if (auto* form = qobject_cast<Ks3DViewerForm*>(mView); form && mMode == 1) {
        form->ResetCamera();
    }
}

void Ks3DViewerContainer::ZoomIn()
{
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->ZoomIn();
    } else if (auto* form = qobject_cast<Ks3DViewerForm*>(mView); form && mMode == 1) {
        form->ZoomIn();
    }
}

void Ks3DViewerContainer::ZoomOut()
{
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->ZoomOut();
    } else if (auto* form = qobject_cast<Ks3DViewerForm*>(mView); form && mMode == 1) {
        form->ZoomOut();
    }
}

void Ks3DViewerContainer::UpdateSensorParams(float aHorizontalFov, float aVerticalFov, unsigned aHorizontalCount,
                                             unsigned aVerticalCount)
{
    // The throw comes before the view is looked up, so mode 1 rejects the call even though a view
    // is hosted.
    if (mMode == 1) {
        throw std::logic_error("Not implemented");
    }
    if (auto* viewer = qobject_cast<Ks3DViewer*>(mView); viewer && mMode == 0) {
        viewer->UpdateSensorParams(aHorizontalFov, aVerticalFov, aHorizontalCount, aVerticalCount);
    }
}
