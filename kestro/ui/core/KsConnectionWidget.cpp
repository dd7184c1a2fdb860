/*
 * Base of the connection-kind widgets; gives each a 400-pixel minimum width.
 */
#include "ui/core/KsConnectionWidget.h"

KsConnectionWidget::KsConnectionWidget(QWidget* aParent)
    : QWidget(aParent)
{
    setMinimumWidth(400);
}

KsConnectionWidget::~KsConnectionWidget() = default;
