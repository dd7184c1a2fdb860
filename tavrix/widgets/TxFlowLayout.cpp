/*
 * Arranges its items in rows like words in a paragraph, wrapping to a new row when the next item
 * would cross the right edge. doLayout does both jobs: setGeometry calls it to place the items,
 * and heightForWidth calls it with aTestOnly set to measure only, so the placement and the
 * reported height follow the same rules. Items live in mItems, and the destructor deletes them.
 * Spacing comes from the constructor value if it is not negative, else from the parent widget's
 * style or the parent layout, else from the item's own style.
 */
#include "widgets/TxFlowLayout.h"

#include <QWidget>

#include <algorithm>

TxFlowLayout::TxFlowLayout(QWidget* aParent, int aMargin, int aHSpacing, int aVSpacing)
    : QLayout(aParent)
    , mHorizontalSpace(aHSpacing)
    , mVerticalSpace(aVSpacing)
{
    setContentsMargins(aMargin, aMargin, aMargin, aMargin);
}

TxFlowLayout::TxFlowLayout(int aMargin, int aHSpacing, int aVSpacing)
    : mHorizontalSpace(aHSpacing)
    , mVerticalSpace(aVSpacing)
{
    setContentsMargins(aMargin, aMargin, aMargin, aMargin);
}

TxFlowLayout::~TxFlowLayout()
{
    // takeAt returns nullptr once the list is empty, which ends the loop; each removed item is
    // deleted here.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

int TxFlowLayout::horizontalSpacing() const
{
    // A negative stored spacing falls back to smartSpacing, which itself returns -1 when the
    // layout has no parent.
    return mHorizontalSpace >= 0 ? mHorizontalSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int TxFlowLayout::verticalSpacing() const
{
    return mVerticalSpace >= 0 ? mVerticalSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

void TxFlowLayout::addItem(QLayoutItem* aItem)
{
    mItems.append(aItem);
}

int TxFlowLayout::count() const
{
    return static_cast<int>(mItems.size());
}

QLayoutItem* TxFlowLayout::itemAt(int aIndex) const
{
    return aIndex >= 0 && aIndex < mItems.size() ? mItems.at(aIndex) : nullptr;
}

QLayoutItem* TxFlowLayout::takeAt(int aIndex)
{
    return aIndex >= 0 && aIndex < mItems.size() ? mItems.takeAt(aIndex) : nullptr;
}

Qt::Orientations TxFlowLayout::expandingDirections() const
{
    // No direction, so the layout never claims space beyond its items' hints.
    return {};
}

bool TxFlowLayout::hasHeightForWidth() const
{
    return true;
}

int TxFlowLayout::heightForWidth(int aWidth) const
{
    // Measures only: the rect's zero height is unused, because doLayout grows downward from the
    // rect's top.
    return doLayout(QRect(0, 0, aWidth, 0), true);
}

void TxFlowLayout::setGeometry(const QRect& aRect)
{
    QLayout::setGeometry(aRect);
    doLayout(aRect, false);
}

QSize TxFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : mItems) {
        // Keeps the largest minimum width and height of any single item, since items can wrap one
        // per row; minimums of 30x10 and 20x25 give 30x25.
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize TxFlowLayout::sizeHint() const
{
    return minimumSize();
}

int TxFlowLayout::StyleSpacing(QLayoutItem* aItem, Qt::Orientation aOrientation) const
{
    // An item without a widget (a spacer or a nested layout) takes the style of
    // the widget the layout belongs to; with none at all the gap is 0.
    const QWidget* widget = aItem->widget() != nullptr ? aItem->widget() : parentWidget();
    if (widget == nullptr) {
        return 0;
    }
    return std::max(
        0, widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, aOrientation));
}

int TxFlowLayout::doLayout(const QRect& aRect, bool aTestOnly) const
{
    const QMargins margins = contentsMargins();
    const QRect area = aRect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : mItems) {
        const QSize hint = item->sizeHint();
        int spaceX = horizontalSpacing();
        if (spaceX < 0) {
            spaceX = StyleSpacing(item, Qt::Horizontal);
        }
        int spaceY = verticalSpacing();
        if (spaceY < 0) {
            spaceY = StyleSpacing(item, Qt::Vertical);
        }
        int nextX = x + hint.width() + spaceX;
        // The first item of a row stays on it, however wide it is.
        if (x + hint.width() > area.right() && rowHeight > 0) {
            x = area.x();
            y = y + rowHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            rowHeight = 0;
        }
        if (!aTestOnly) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x = nextX;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // Height from aRect's top through the bottom margin: with margins of 9, two rows of 20 and
    // spaceY 6, y ends at 9+20+6 = 35, and 35+20+9 = 64.
    return y + rowHeight - aRect.y() + margins.bottom();
}

int TxFlowLayout::smartSpacing(QStyle::PixelMetric aMetric) const
{
    QObject* owner = parent();
    if (owner == nullptr) {
        // -1 means no preference, and doLayout then asks StyleSpacing.
        return -1;
    }
    if (owner->isWidgetType()) {
        QWidget* widget = static_cast<QWidget*>(owner);
        return widget->style()->pixelMetric(aMetric, nullptr, widget);
    }
    // A parent that is not a widget is taken to be a layout, whose spacing is used.
    return static_cast<QLayout*>(owner)->spacing();
}
