#pragma once

#include "core/TavrixGlobal.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QString>

#include <memory>

// Drawing attributes of one numbered layer of a graph: colour, pen, brush and
// an optional font. Derived graphs name the layer of each element they draw.
class TAVRIX_EXPORT TxLayer
{
public:
    // Family name derived graphs pass to SetFont for a plain sans-serif font.
    static const char* GENERIC_SANS_SERIF;

    TxLayer();
    ~TxLayer();
    TxLayer(const TxLayer&) = delete;
    TxLayer& operator=(const TxLayer&) = delete;

    // Sets the pen and brush colour; nothing happens when it is the current one.
    void SetColor(const QColor& aColor);
    void SetBrushStyle(Qt::BrushStyle aStyle);
    // Replaces the font; the point size is truncated to a whole number.
    void SetFont(const QString& aFamily, float aPointSize);

    const QColor& Color() const { return mColor; }
    // The pen is handed out writable so that a graph can change its width or style.
    QPen& Pen() { return mPen; }
    const QPen& Pen() const { return mPen; }
    const QBrush& Brush() const { return mBrush; }
    // Null until SetFont was called.
    const QFont* Font() const { return mFont.get(); }

private:
    QColor mColor;
    QPen mPen;
    QBrush mBrush;
    std::unique_ptr<QFont> mFont;
};
