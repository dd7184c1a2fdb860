/*
 * Keeps one layer's colour, with a pen and brush that always follow it, plus an optional font that
 * stays null until SetFont.
 */
#include "graph/TxLayer.h"

const char* TxLayer::GENERIC_SANS_SERIF = "Helvetica";

TxLayer::TxLayer()
    : mColor(0, 0, 0, 255)
    , mPen(mColor)
    , mBrush(mColor, Qt::SolidPattern)
{
}

TxLayer::~TxLayer() = default;

void TxLayer::SetColor(const QColor& aColor)
{
    if (aColor == mColor) {
        return;
    }
    mBrush.setColor(aColor);
    mPen.setColor(aColor);
    mColor = aColor;
}

void TxLayer::SetBrushStyle(Qt::BrushStyle aStyle)
{
    mBrush.setStyle(aStyle);
}

void TxLayer::SetFont(const QString& aFamily, float aPointSize)
{
    // Each call replaces the previous font; weight -1 keeps the default weight, and the font is
    // not italic.
    mFont = std::make_unique<QFont>(aFamily, static_cast<int>(aPointSize), -1, false);
}
