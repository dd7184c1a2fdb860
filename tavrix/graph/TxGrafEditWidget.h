#pragma once

#include "core/TavrixGlobal.h"
#include "graph/TxGrafObject.h"
#include "graph/TxGrafSelection.h"
#include "graph/TxGraphWidget.h"

#include <memory>
#include <vector>

// A graph with objects. Editable objects are owned, drawn into the cached
// background, hit-tested on every mouse move (the nearest within 5 pixels is
// selected and drawn last) and dragged with the left button. Fast objects are
// not owned, drawn at every paint and never selected.
class TAVRIX_EXPORT TxGrafEditWidget : public TxGraphWidget
{
    Q_OBJECT

public:
    explicit TxGrafEditWidget(QWidget* aParent);
    ~TxGrafEditWidget() override;

protected:
    // Takes ownership.
    void AddEditableObject(TxGrafObject* aObject);
    // The caller keeps the object alive while the widget uses it.
    void AddFastObject(TxGrafObject* aObject);

    void PaintGraphBackground() override;
    void PaintGraph() override;
    bool CheckToolTip(int aX, int aY) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;

private:
    std::vector<std::unique_ptr<TxGrafObject>> mEditableObjects;
    std::vector<TxGrafObject*> mFastObjects;
    bool mDragging = false;
    TxGrafSelection mSelection;
};
