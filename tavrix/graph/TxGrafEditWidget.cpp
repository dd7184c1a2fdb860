/*
 * Adds editable and fast objects to the graph widget. Editable objects are drawn in the background
 * pass with the selected one last, while fast objects are drawn on every paint. Each mouse move
 * without a drag reruns the hit test: Start, then UpdateSelection for each object, then Finish. A
 * left press over a selection starts a drag, and later moves hand the position to the selection,
 * which drags the object.
 */
#include "graph/TxGrafEditWidget.h"

#include <QMouseEvent>

TxGrafEditWidget::TxGrafEditWidget(QWidget* aParent)
    : TxGraphWidget(aParent)
    , mSelection(&mContext)
{
}

TxGrafEditWidget::~TxGrafEditWidget() = default;

void TxGrafEditWidget::AddEditableObject(TxGrafObject* aObject)
{
    // Wrapped in a unique_ptr, so the object is deleted with the widget.
    mEditableObjects.emplace_back(aObject);
}

void TxGrafEditWidget::AddFastObject(TxGrafObject* aObject)
{
    mFastObjects.push_back(aObject);
}

void TxGrafEditWidget::PaintGraphBackground()
{
    TxGrafObject* selected = nullptr;
    for (const auto& object : mEditableObjects) {
        if (object->IsSelected()) {
            selected = object.get();
        } else {
            object->Draw(mContext);
        }
    }
    // The selected object lies on top of the others.
    if (selected != nullptr) {
        selected->Draw(mContext);
    }
}

void TxGrafEditWidget::PaintGraph()
{
    for (TxGrafObject* object : mFastObjects) {
        object->Draw(mContext);
    }
}

bool TxGrafEditWidget::CheckToolTip(int, int)
{
    return false;
}

void TxGrafEditWidget::mousePressEvent(QMouseEvent* aEvent)
{
    // With a selection, a left press starts a drag instead of the base class's pan or limit edit.
    if ((aEvent->buttons() & Qt::LeftButton) && mSelection.Object() != nullptr) {
        mDragging = true;
        return;
    }
    TxGraphWidget::mousePressEvent(aEvent);
}

void TxGrafEditWidget::mouseMoveEvent(QMouseEvent* aEvent)
{
    const QPointF position = aEvent->position();
    const int x = static_cast<int>(position.x());
    const int y = static_cast<int>(position.y());
    const bool leftHeld = (aEvent->buttons() & Qt::LeftButton) != 0;
    if (leftHeld && mDragging) {
        mSelection.Move(x, y);
        return;
    }
    // Releasing the left button ends the drag, and the hit test then runs again.
    if (!leftHeld) {
        mDragging = false;
    }
    // Kept before Start clears the selection, so that a selection which just went away still
    // triggers a redraw.
    const TxGrafObject* previous = mSelection.Object();
    mSelection.Start(x, y);
    for (const auto& object : mEditableObjects) {
        object->UpdateSelection(mSelection);
    }
    mSelection.Finish();
    // Editable objects live in the background, so a selection change redraws it.
    if (mSelection.Object() != nullptr || previous != nullptr) {
        mContext.InvalidateBackground();
        update();
    }
    // The base class updates the status bar, panning and tooltip; a drag move returns before
    // reaching it.
    TxGraphWidget::mouseMoveEvent(aEvent);
}
