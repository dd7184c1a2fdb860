/*
 * Fills a flat 20 by 20 button with one colour through its palette and keeps an id for the owning
 * dialog.
 */
#include "ui/widgets/ColoredWidget.h"

#include <QPalette>

ColoredWidget::ColoredWidget(const QColor& aColor)
    : ColoredWidget(aColor, -1)
{
}

ColoredWidget::ColoredWidget(const QColor& aColor, int aId)
    : QPushButton(nullptr)
    , mId(aId)
{
    setFlat(true);
    setFixedSize(20, 20);
    setAutoFillBackground(true);
    SetColor(aColor);
}

void ColoredWidget::SetColor(const QColor& aColor)
{
    QPalette colors = palette();
    // Setting every colour group keeps the fill in the inactive and disabled states.
    colors.setBrush(QPalette::All, QPalette::Button, QBrush(aColor, Qt::SolidPattern));
    setPalette(colors);
    mColor = aColor;
    update();
}
