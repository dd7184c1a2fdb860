#pragma once

#include "ui/core/KestroGlobal.h"

#include <QWidget>

class KsSensorUi;

// The widget of one connection kind inside the connection dialog. Connect
// builds the connection and the sensor objects from the widget's fields; on
// success it keeps the new sensor controller for Ui() and emits
// ConnectionCompleted, on failure it tells the operator itself.
class KESTRO_EXPORT KsConnectionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit KsConnectionWidget(QWidget* aParent);
    ~KsConnectionWidget() override;

    // The controller made by the last successful Connect, null before; whoever
    // takes it owns it.
    virtual KsSensorUi* Ui() = 0;
    virtual void Connect() = 0;

signals:
    void ConnectionCompleted();
};
