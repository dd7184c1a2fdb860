/*
 * Draws a graph through two cached pixmaps. The background holds the frame, scales, grid and
 * PaintGraphBackground output, and is redrawn only when the context marks it invalid. Each paint
 * copies the background into the foreground and runs PaintGraph over it; in cumulative mode the
 * copy is skipped while the background is valid, so drawing accumulates. Keys, mouse drags and the
 * wheel pan and zoom through the context, and UpdateIfInvalid repaints only when the context
 * reports a change. Clicking a limit label in the margin opens a line edit, and the next click
 * commits the typed value.
 */
#include "graph/TxGraphWidget.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace
{
// The zoom factors per step, the keyboard pan in pixels, the tooltip radius (10 pixels, squared)
// and the maximum number of X label-width passes.
constexpr float ZOOM_IN = 1.1f;
constexpr float ZOOM_OUT = 0.9f;
constexpr int KEY_PAN_PIXELS = 10;
constexpr int TOOLTIP_KEEP_SQUARED = 100;
constexpr int MAX_LABEL_PASSES = 4;

enum EditedLimit { NO_LIMIT = 0, LOWER_X = 1, UPPER_X = 2, LOWER_Y = 3, UPPER_Y = 4 };

// Ends the paint pass of the context even when the derived drawing throws, so
// that the limit setters do not stay blocked.
class PaintPass
{
public:
    PaintPass(TxGrafContext& aContext, QPainter& aPainter)
        : mContext(aContext)
    {
        mContext.SetPainter(&aPainter);
    }
    ~PaintPass() { mContext.SetPainter(nullptr); }
    PaintPass(const PaintPass&) = delete;
    PaintPass& operator=(const PaintPass&) = delete;

private:
    TxGrafContext& mContext;
};

QRectF TextBounds(QPainter& aPainter, const QString& aText)
{
    return aPainter.boundingRect(QRectF(0.0, 0.0, 10000.0, 10000.0), 0, aText);
}

// Number of the k-th tick; adding 0.0 turns a negative zero into a plain 0.
double TickValue(double aFirst, double aStep, int aIndex)
{
    return aFirst + aIndex * aStep + 0.0;
}
} // namespace

TxGraphWidget::TxGraphWidget(QWidget* aParent)
    : QWidget(aParent)
    , mBackgroundColor(0, 0, 0)
    , mFrameColor(QColor::fromRgb(0xffd0d0d0u))
    , mFont(TxLayer::GENERIC_SANS_SERIF, 8, -1, false)
{
    // Click focus lets the arrow keys reach keyPressEvent after a click; mouse tracking delivers
    // moves without a button held, for the status text, tooltip and hit tests.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MouseTracking);
    // Sets the grid pen and the background colour for normal video.
    SetReverseVideo(false);
}

TxGraphWidget::~TxGraphWidget()
{
    // Deleting the child editor first also detaches it from this widget, so Qt does not delete it
    // a second time.
    delete mEditor;
    mEditor = nullptr;
}

void TxGraphWidget::SetReverseVideo(bool aOn)
{
    mReverseVideo = aOn;
    mGridPen.setColor(QColor::fromRgb(aOn ? 0xffe6e6e6u : 0xff2e2e2eu));
    SetBackgroundColor(aOn ? 0xffffffffu : 0xff000000u);
}

void TxGraphWidget::SetBackgroundColor(unsigned aColor)
{
    mBackgroundColor = QColor::fromRgb(aColor);
    // Only marks the background; the caller triggers the repaint.
    mContext.InvalidateBackground();
}

void TxGraphWidget::ShowGrid(bool aShow)
{
    mShowGrid = aShow;
    mContext.InvalidateBackground();
}

void TxGraphWidget::SetCumulativeMode(bool aOn)
{
    if (aOn == mCumulative) {
        return;
    }
    // Only the foreground is affected, so the background stays valid and a plain update is enough.
    mCumulative = aOn;
    update();
}

void TxGraphWidget::UpdateIfInvalid()
{
    // Setters that reject their input leave the flag as it was, so they cause no repaint.
    if (mContext.BackgroundInvalid()) {
        update();
    }
}

void TxGraphWidget::SetLimitMode(int aMode)
{
    mContext.SetLimitMode(aMode);
    UpdateIfInvalid();
}

void TxGraphWidget::SetLimits(float aMinX, float aMaxX, float aMinY, float aMaxY)
{
    mContext.SetLimits(aMinX, aMaxX, aMinY, aMaxY);
    UpdateIfInvalid();
}

void TxGraphWidget::SetXUpperLimit(float aValue)
{
    mContext.SetMaxX(aValue);
    UpdateIfInvalid();
}

void TxGraphWidget::SetYLowerLimit(float aValue)
{
    mContext.SetMinY(aValue);
    UpdateIfInvalid();
}

void TxGraphWidget::SetYUpperLimit(float aValue)
{
    mContext.SetMaxY(aValue);
    UpdateIfInvalid();
}

void TxGraphWidget::ZoomIn()
{
    mContext.ZoomY(ZOOM_IN, -1);
    mContext.ZoomX(ZOOM_IN, -1);
    UpdateIfInvalid();
}

void TxGraphWidget::ZoomOut()
{
    mContext.ZoomX(ZOOM_OUT, -1);
    mContext.ZoomY(ZOOM_OUT, -1);
    UpdateIfInvalid();
}

void TxGraphWidget::SetStatusBarText(const QString& aText)
{
    // A trailing space is appended to the shown text.
    mStatusText = aText + QLatin1Char(' ');
    emit StatusBarTextChanged(mStatusText);
}

void TxGraphWidget::RefreshTooltip()
{
    // When CheckToolTip reports a tip, mToolTipText is shown at mToolTipX, mToolTipY.
    if (CheckToolTip(mMouseX, mMouseY)) {
        QToolTip::showText(mapToGlobal(QPoint(mToolTipX, mToolTipY)), mToolTipText, nullptr, QRect(),
                           -1);
    }
}

void TxGraphWidget::PaintGraphBackground()
{
}

bool TxGraphWidget::CheckToolTip(int, int)
{
    return false;
}

double TxGraphWidget::ComputeStep(double& aMin, double& aMax, int aPixels, float aLabelSize)
{
    // A return of 0 means there is no room or no usable span, and the callers then draw no scale.
    if (!(aLabelSize > 0.0f) || aPixels <= 0) {
        return 0.0;
    }
    // Each label gets twice its size. Over 200 pixels with 13-pixel labels that gives 7 ticks, so
    // 0 .. 4200 has a raw step of 600.
    const int ticks = static_cast<int>(static_cast<float>(aPixels) / (2.0f * aLabelSize));
    if (ticks <= 0) {
        return 0.0;
    }
    const double raw = (aMax - aMin) / ticks;
    if (!(raw > 0.0) || !std::isfinite(raw)) {
        return 0.0;
    }
    // The step is 1, 0.5 or 0.2 times the power of ten at or above the raw step: raw 600 gives
    // power 1000 and ratio 0.6, so the step is 1000.
    const double power = std::pow(10.0, std::ceil(std::log10(raw)));
    const double ratio = raw / power;
    double step = power * 0.2;
    if (ratio > 0.5) {
        step = power;
    } else if (ratio > 0.2) {
        step = power * 0.5;
    }
    // Multiples computed in floating point, so that limits far outside the
    // integer range still give the right ticks; the small slack keeps a limit
    // that is a multiple (0.2 / 0.02 gives 9.999...) on its tick.
    constexpr double SLACK = 1e-9;
    aMin = std::ceil(aMin / step - SLACK) * step;
    // The minimum rounds up and the maximum down to multiples: 0 .. 4200 gives 0 and 4000. Adding
    // half a step lets the last tick survive sums that come out slightly above the maximum.
    aMax = std::floor(aMax / step + SLACK) * step + step * 0.5;
    return step;
}

void TxGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter widgetPainter(this);
    const int height = widgetPainter.device()->height();
    const int width = widgetPainter.device()->width();
    if (width <= 0 || height <= 0) {
        return;
    }
    // The pixmaps are created on the first paint and after every size change, and a new background
    // must be drawn.
    if (mContext.Resize(width, height) || !mForeground || !mBackground) {
        mForeground = std::make_unique<QPixmap>(width, height);
        mBackground = std::make_unique<QPixmap>(width, height);
        mContext.InvalidateBackground();
    }
    if (mContext.BackgroundInvalid()) {
        DrawFrame();
    }
    {
        QPainter foregroundPainter(mForeground.get());
        // In cumulative mode with a valid background the previous foreground is kept, so
        // PaintGraph draws on top of the last pass.
        if (mContext.BackgroundInvalid() || !mCumulative) {
            foregroundPainter.drawPixmap(0, 0, *mBackground);
        }
        // The paint pass clips, blocks the limit setters and, when it ends, marks the background
        // as up to date.
        if (mContext.GraphWidth() > 0 && mContext.GraphHeight() > 0) {
            PaintPass pass(mContext, foregroundPainter);
            PaintGraph();
        }
    }
    widgetPainter.drawPixmap(0, 0, *mForeground);
}

void TxGraphWidget::resizeEvent(QResizeEvent* aEvent)
{
    QWidget::resizeEvent(aEvent);
}

void TxGraphWidget::DrawFrame()
{
    QPainter painter(mBackground.get());
    painter.setFont(mFont);
    painter.setPen(mScalePen);
    painter.setBrush(mBrush);
    // The layout comes first, because the margins and scales used below depend on the font set
    // just above.
    mTextHeight = mContext.ComputeLayout(painter);
    // The frame colour fills the whole pixmap, and the graph area is then painted over it.
    painter.fillRect(mBackground->rect(), mFrameColor);
    if (mContext.GraphWidth() <= 0 || mContext.GraphHeight() <= 0) {
        return;
    }
    painter.fillRect(QRect(mContext.LeftMargin(), mContext.TopMargin(), mContext.GraphWidth() + 1,
                           mContext.GraphHeight() + 1),
                     mBackgroundColor);
    // The X label width starts again at 20 on each background redraw and only grows in DrawXScale.
    mLabelWidth = 20.0f;
    DrawYScale(painter);
    DrawXScale(painter);
    // The background painter ends with this function; the paint pass that
    // follows replaces it in the context before anything draws through it.
    mContext.SetPainter(&painter);
    PaintGraphBackground();
}

void TxGraphWidget::DrawYScale(QPainter& aPainter)
{
    double first = mContext.MinY();
    double last = mContext.MaxY();
    const double step = ComputeStep(first, last, mContext.GraphHeight(), mTextHeight);
    if (step <= 0.0) {
        return;
    }
    // Steps below 1 get as many decimals as needed (0.05 gives 2); steps of 1000 or more use
    // exponent notation with one decimal; other steps show whole numbers.
    const double exponent = std::log10(step);
    char format = 'f';
    int decimals = 0;
    if (exponent < 0.0) {
        decimals = static_cast<int>(std::ceil(-exponent));
    } else if (exponent >= 3.0) {
        format = 'e';
        decimals = 1;
    }
    const QLocale locale;
    const int left = mContext.LeftMargin();
    const int right = mContext.Width() - mContext.RightMargin();
    for (int k = 0;; ++k) {
        const double value = TickValue(first, step, k);
        if (value > last) {
            break;
        }
        aPainter.setPen(mScalePen);
        const float py = mContext.YToPixel(static_cast<float>(value));
        // Each tick sits on the truncated pixel row, with its mark at left - 6 .. left - 1 and its
        // label right-aligned up to left - 7 and centred on the row.
        const int row = static_cast<int>(py);
        aPainter.drawLine(left - 6, row, left - 1, row);
        aPainter.drawText(QRectF(0.0, py - mTextHeight * 0.5f, left - 7, mTextHeight), Qt::AlignRight,
                          locale.toString(value, format, decimals));
        if (mShowGrid) {
            aPainter.setPen(mGridPen);
            aPainter.drawLine(left, row, right, row);
        }
    }
}

void TxGraphWidget::DrawXScale(QPainter& aPainter)
{
    const QLocale locale;
    double first = 0.0;
    double last = 0.0;
    double step = 0.0;
    // The tick spacing depends on the widest label, and the labels depend on the spacing. Passes
    // repeat until the width grows by less than 1 pixel, or 4 passes are done.
    for (int pass = 0; pass < MAX_LABEL_PASSES; ++pass) {
        const float before = mLabelWidth;
        first = mContext.MinX();
        last = mContext.MaxX();
        step = ComputeStep(first, last, mContext.GraphWidth(), before);
        if (step <= 0.0) {
            return;
        }
        for (int k = 0;; ++k) {
            const double value = TickValue(first, step, k);
            if (value > last) {
                break;
            }
            const float width = static_cast<float>(TextBounds(aPainter, locale.toString(value, 'g', 6)).width());
            mLabelWidth = std::max(mLabelWidth, width);
        }
        if (mLabelWidth - before < 1.0f) {
            break;
        }
    }
    const int bottom = mContext.Height() - mContext.BottomMargin();
    for (int k = 0;; ++k) {
        const double value = TickValue(first, step, k);
        if (value > last) {
            break;
        }
        aPainter.setPen(mScalePen);
        const float px = mContext.XToPixel(static_cast<float>(value));
        const int column = static_cast<int>(px);
        // Marks run from bottom + 1 to bottom + 6, and each label is centred under its tick
        // starting at bottom + 7.
        aPainter.drawLine(column, bottom + 1, column, bottom + 6);
        aPainter.drawText(QRectF(px - mLabelWidth * 0.5f, bottom + 7, mLabelWidth, mTextHeight),
                          Qt::AlignCenter, locale.toString(value, 'g', 6));
        if (mShowGrid) {
            aPainter.setPen(mGridPen);
            aPainter.drawLine(column, bottom + 1, column, mContext.TopMargin());
        }
    }
}

void TxGraphWidget::keyPressEvent(QKeyEvent* aEvent)
{
    const Qt::KeyboardModifiers modifiers = aEvent->modifiers();
    const bool equalScales = mContext.LimitMode() == 1;
    const int width = mContext.Width();
    const int height = mContext.Height();
    // Ctrl with Left or Down zooms out, and Ctrl with Right or Up zooms in. In mode 1 both axes
    // zoom, keeping the scales equal.
    if (modifiers & Qt::ControlModifier) {
        switch (aEvent->key()) {
        case Qt::Key_Left:
            mContext.ZoomX(ZOOM_OUT, -1);
            if (equalScales) {
                mContext.ZoomY(ZOOM_OUT, -1);
            }
            break;
        case Qt::Key_Down:
            mContext.ZoomY(ZOOM_OUT, -1);
            if (equalScales) {
                mContext.ZoomX(ZOOM_OUT, -1);
            }
            break;
        case Qt::Key_Up:
            mContext.ZoomY(ZOOM_IN, -1);
            if (equalScales) {
                mContext.ZoomX(ZOOM_IN, -1);
            }
            break;
        case Qt::Key_Right:
            mContext.ZoomX(ZOOM_IN, -1);
            if (equalScales) {
                mContext.ZoomY(ZOOM_IN, -1);
            }
            break;
        default:
            break;
        }
    } else if (modifiers & Qt::AltModifier) {
        // Alt+1 .. 4 open the editor on the upper Y, lower Y, lower X and upper X labels, at
        // points that StartEdit recognises.
        switch (aEvent->key()) {
        case Qt::Key_1:
            StartEdit(0, mContext.TopMargin());
            break;
        case Qt::Key_2:
            StartEdit(0, height - mContext.BottomMargin());
            break;
        case Qt::Key_3:
            StartEdit(mContext.LeftMargin() + 1, height - mContext.BottomMargin() + 6);
            break;
        case Qt::Key_4:
            StartEdit(width - mContext.RightMargin(), height - mContext.BottomMargin() + 6);
            break;
        default:
            break;
        }
    } else {
        // Left and Down add 10 pixels' worth to the limits, while Right and Up subtract it.
        switch (aEvent->key()) {
        case Qt::Key_Left:
            mContext.MoveX(KEY_PAN_PIXELS);
            break;
        case Qt::Key_Right:
            mContext.MoveX(-KEY_PAN_PIXELS);
            break;
        case Qt::Key_Up:
            mContext.MoveY(-KEY_PAN_PIXELS);
            break;
        case Qt::Key_Down:
            mContext.MoveY(KEY_PAN_PIXELS);
            break;
        default:
            break;
        }
    }
    // A change repaints and consumes the key; other keys go to QWidget and propagate.
    if (mContext.BackgroundInvalid()) {
        update();
        return;
    }
    QWidget::keyPressEvent(aEvent);
}

void TxGraphWidget::mousePressEvent(QMouseEvent* aEvent)
{
    // With an editor open, any press commits it and does nothing else.
    if (mEditor != nullptr) {
        EndEdit();
        return;
    }
    const QPoint position = aEvent->position().toPoint();
    // A press in a margin may open a limit editor.
    if (!mContext.IsInGraph(position.x(), position.y())) {
        StartEdit(position.x(), position.y());
        return;
    }
    // The limits at the press are the base from which the whole drag is measured.
    mPressMinX = mContext.MinX();
    mPressMinY = mContext.MinY();
    mPanning = true;
    mPressX = position.x();
    mPressY = position.y();
}

void TxGraphWidget::mouseMoveEvent(QMouseEvent* aEvent)
{
    const QPointF position = aEvent->position();
    mMouseX = static_cast<int>(position.x());
    mMouseY = static_cast<int>(position.y());
    // The status text gives the pointer in graph units, with three decimals.
    if (mContext.IsInGraph(mMouseX, mMouseY)) {
        const QLocale locale;
        SetStatusBarText(QStringLiteral("X = ") + locale.toString(mContext.PixelToX(mMouseX), 'f', 3)
                         + QStringLiteral(", Y = ")
                         + locale.toString(mContext.PixelToY(mMouseY), 'f', 3));
    }
    if (!mPanning) {
        ManageToolTip();
        return;
    }
    // Without the left button the pan ends.
    if (!(aEvent->buttons() & Qt::LeftButton)) {
        mPanning = false;
        return;
    }
    const Qt::KeyboardModifiers modifiers = aEvent->modifiers();
    // Ctrl locks Y and Shift locks X. The new minimum is the press minimum plus the pointer offset
    // in graph units, so the content follows the pointer.
    if (!(modifiers & Qt::ControlModifier)) {
        mContext.MoveYTo(static_cast<float>(mMouseY - mPressY) / mContext.YScale() + mPressMinY);
    }
    if (!(modifiers & Qt::ShiftModifier)) {
        mContext.MoveXTo(static_cast<float>(mPressX - mMouseX) / mContext.XScale() + mPressMinX);
    }
    UpdateIfInvalid();
}

void TxGraphWidget::wheelEvent(QWheelEvent* aEvent)
{
    const QPointF position = aEvent->position();
    const int x = static_cast<int>(position.x());
    const int y = static_cast<int>(position.y());
    // The event is ignored outside the graph area or while editing, so it can reach other widgets.
    if (!mContext.IsInGraph(x, y) || mEditor != nullptr) {
        aEvent->ignore();
        return;
    }
    const float factor = aEvent->angleDelta().y() > 0 ? ZOOM_IN : ZOOM_OUT;
    const bool equalScales = mContext.LimitMode() == 1;
    const Qt::KeyboardModifiers modifiers = aEvent->modifiers();
    // Ctrl zooms only X and Shift only Y, around the pointer; mode 1 ignores these modifiers and
    // zooms both.
    if (!(modifiers & Qt::ControlModifier) || equalScales) {
        mContext.ZoomY(factor, y);
    }
    if (!(modifiers & Qt::ShiftModifier) || equalScales) {
        mContext.ZoomX(factor, x);
    }
    UpdateIfInvalid();
}

void TxGraphWidget::ManageToolTip()
{
    const int dx = mMouseX - mToolTipX;
    const int dy = mMouseY - mToolTipY;
    // The tip is kept while the pointer stays within 10 pixels of where the last tip was placed.
    if (dx * dx + dy * dy >= TOOLTIP_KEEP_SQUARED) {
        QToolTip::hideText();
        RefreshTooltip();
    }
}

void TxGraphWidget::StartEdit(int aX, int aY)
{
    mEditedLimit = NO_LIMIT;
    int column = 1;
    int row = mContext.TopMargin();
    float value = 0.0f;
    const int left = mContext.LeftMargin();
    const int top = mContext.TopMargin();
    const int bottom = mContext.Height() - mContext.BottomMargin();
    // In the left margin, a point within half a line of the top or bottom edge selects the upper
    // or lower Y label.
    if (aX < left) {
        const float half = mTextHeight * 0.5f;
        if (top - half <= aY && aY <= top + half) {
            mEditedLimit = UPPER_Y;
            row = top - static_cast<int>(half + 3.0f);
            value = mContext.MaxY();
        } else if (bottom - half <= aY && aY <= bottom + half) {
            mEditedLimit = LOWER_Y;
            row = static_cast<int>(bottom - (half + 3.0f));
            value = mContext.MinY();
        }
    }
    // Below bottom + 5, a point right of the last label's left edge selects the upper X label, and
    // a point within half a label of the left margin selects the lower X label.
    if (aY > bottom + 5) {
        row = bottom + 5;
        const float half = mLabelWidth * 0.5f;
        const float rightEdge = static_cast<float>(mContext.Width() - mContext.RightMargin()) - half;
        if (aX > rightEdge) {
            mEditedLimit = UPPER_X;
            column = std::min(static_cast<int>(rightEdge - 3.0f), mContext.Width() - (left - 2));
            value = mContext.MaxX();
        } else if (left - half < aX && aX < left + half) {
            mEditedLimit = LOWER_X;
            column = std::max(static_cast<int>(left - half - 3.0f), 1);
            value = mContext.MinX();
        }
    }
    // A point on no label opens no editor.
    if (mEditedLimit == NO_LIMIT) {
        return;
    }
    // Any editor that is already open is replaced.
    delete mEditor;
    mEditor = new QLineEdit(this);
    mEditor->setFrame(false);
    mEditor->setFont(mFont);
    mEditor->move(column, row);
    // The editor is as wide as the Y label column.
    mEditor->resize(left - 2, mEditor->sizeHint().height());
    mEditor->setText(QLocale().toString(value, 'g', 6));
    // The whole text is selected, so typing replaces it.
    mEditor->setSelection(0, 1000);
    mEditor->show();
    mEditor->setFocus(Qt::OtherFocusReason);
}

void TxGraphWidget::EndEdit()
{
    const QString text = mEditor->text();
    delete mEditor;
    mEditor = nullptr;
    // A text that does not read as a number gives 0, which the context takes
    // only when it fits the bounds of the edited limit.
    const float value = QLocale().toFloat(text);
    // Each setter applies its own checks: it ignores the value during a paint pass or when it
    // crosses the opposite limit, and in mode 1 it may collapse the other axis.
    switch (mEditedLimit) {
    case LOWER_X:
        mContext.SetMinX(value);
        break;
    case UPPER_X:
        mContext.SetMaxX(value);
        break;
    case LOWER_Y:
        mContext.SetMinY(value);
        break;
    case UPPER_Y:
        mContext.SetMaxY(value);
        break;
    default:
        break;
    }
    mEditedLimit = NO_LIMIT;
    UpdateIfInvalid();
}
