#pragma once

#include "ui/core/KestroGlobal.h"

#include <QLineEdit>

class KsKCProperty;
class QGridLayout;
class QLabel;

// A line edit bound to element 0 of a text property: each change of the text
// is written at once, and a change of the property replaces the text. The
// maximum length is the property's size. Mouse releases and double clicks
// only emit KsClicked and KsDoubleClicked. Disabled until bound, and then
// enabled only for an editable property.
class KESTRO_EXPORT KsLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit KsLineEdit(QWidget* aParent = nullptr);
    ~KsLineEdit() override;

    // A null wrapper is ignored; a read-only wrapper or another kind throws
    // std::logic_error before anything changes.
    void SetProperty(KsKCProperty* aProperty);
    // Adds the buddy label (when the display name is not empty) at
    // (row, column - 1) and the line edit at (row, column).
    void SetLayout(QGridLayout* aLayout, int aRow, int aColumn);
    QLabel* GetBuddy() const { return mBuddy; }
    // A click moves a cursor that lies beyond the text back to its end.
    void EnableCursorReposition();

signals:
    void KsClicked();
    void KsDoubleClicked();

public slots:
    void ThisValueChanged();
    void PropertyTextChanged();

protected:
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;

private:
    void ConnectRefresh();
    void DisconnectRefresh();

    QLabel* mBuddy = nullptr;
    KsKCProperty* mProperty = nullptr;
};
