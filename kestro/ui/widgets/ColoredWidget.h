#pragma once

#include "ui/core/KestroGlobal.h"

#include <QColor>
#include <QPushButton>

// A small flat push button filled with a colour and carrying an int id: the
// colour buttons of the flag colour dialog (id = the row's flag bit, -1 while
// the row has none) and of the operation log's colour dialog (id = the text
// type).
class KESTRO_EXPORT ColoredWidget : public QPushButton
{
public:
    explicit ColoredWidget(const QColor& aColor);
    ColoredWidget(const QColor& aColor, int aId);

    QColor GetColor() const { return mColor; }
    // Stores the colour and fills the button with it.
    void SetColor(const QColor& aColor);
    int GetId() const { return mId; }
    void SetId(int aId) { mId = aId; }

private:
    QColor mColor;
    int mId = -1;
};
