#pragma once

#include "core/TavrixGlobal.h"

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items like words in a paragraph: left to right at their preferred
// sizes, starting a new row when the next item would pass the right edge. Its
// height depends on its width (height-for-width).
class TAVRIX_EXPORT TxFlowLayout : public QLayout
{
public:
    // A margin of -1 keeps the style's margins; a spacing of -1 asks the style.
    explicit TxFlowLayout(QWidget* aParent, int aMargin = -1, int aHSpacing = -1, int aVSpacing = -1);
    explicit TxFlowLayout(int aMargin = -1, int aHSpacing = -1, int aVSpacing = -1);
    ~TxFlowLayout() override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

    void addItem(QLayoutItem* aItem) override;
    int count() const override;
    QLayoutItem* itemAt(int aIndex) const override;
    QLayoutItem* takeAt(int aIndex) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int aWidth) const override;
    void setGeometry(const QRect& aRect) override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;

private:
    // Places the items in aRect (or only measures them) and returns the height used.
    int doLayout(const QRect& aRect, bool aTestOnly) const;
    int smartSpacing(QStyle::PixelMetric aMetric) const;
    // The gap between two items when the layout's own spacing is -1.
    int StyleSpacing(QLayoutItem* aItem, Qt::Orientation aOrientation) const;

    QList<QLayoutItem*> mItems;
    int mHorizontalSpace;
    int mVerticalSpace;
};
