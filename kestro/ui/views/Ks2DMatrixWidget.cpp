/*
 * Paints the echoes of the form's sensor as a grid with one coloured cell per channel, and keeps a
 * tooltip for the cell under the cursor. InitFromSensor reads the channel counts and fields of
 * view, connects the sensor's new-data signal and four option boxes to DrawNewData, and
 * subscribes; DrawNewData only schedules a repaint. Each unfrozen paint runs CollectCells, which
 * rebuilds the window, the option snapshots and the nearest echo per cell, then ColourCells and
 * PaintMatrix. Options are read straight from the form's controls, which the widget reaches as a
 * friend.
 */
#include "ui/views/Ks2DMatrixWidget.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsUnits.h"
#include "ui/views/Ks2DMatrixForm.h"
#include "ui/widgets/KsFlagColorPicker.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QCheckBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <QToolTip>

#include <algorithm>
#include <cmath>

using namespace Ks2DMatrixRules;

namespace {

constexpr unsigned kEchoesMask = 2;
constexpr unsigned kHChannelCountId = 0x1020;
constexpr unsigned kVChannelCountId = 0x1021;
constexpr unsigned kZoneChannelsId = 0x1028;
constexpr unsigned kSubmoduleId = 0x1029;
constexpr unsigned kFrameCompleteId = 0x1795;
constexpr unsigned kHFovId = 0x200003;
constexpr unsigned kVFovId = 0x200004;
constexpr int kDistanceUnit = 1;
// Flags words remembered per collection; more distinct words ask the model.
constexpr size_t kFlagAnswerSlots = 16;

// Reads the first value under the property's lock, through uint32_t.
unsigned IntValue(const KestroCore::KsIntegerProperty* aProperty)
{
    auto lock = aProperty->Lock();
    return static_cast<uint32_t>(aProperty->Value(0));
}

float FloatValue(const KestroCore::KsFloatProperty* aProperty)
{
    auto lock = aProperty->Lock();
    return aProperty->Value(0);
}

} // namespace

// The subscription uses the same mask later used to find the result provider. Mouse tracking makes
// mouseMoveEvent run without a pressed button, which the tooltip needs.
Ks2DMatrixWidget::Ks2DMatrixWidget(Ks2DMatrixForm* aForm, QWidget* aParent)
    : QWidget(aParent)
    , mForm(aForm)
    , mSubscription(std::make_unique<KsResultSubscription>(kEchoesMask))
{
    mGridPen.setColor(QColor(60, 60, 60, 255));
    mZonePen.setColor(QColor(60, 60, 60, 255));
    mZonePen.setWidth(5);
    setMinimumWidth(200);
    setAttribute(Qt::WA_MouseTracking);
}

Ks2DMatrixWidget::~Ks2DMatrixWidget()
{
    // Releases the subscription in the destructor body, before the remaining members and the
    // QWidget base are destroyed.
    mSubscription.reset();
}

void Ks2DMatrixWidget::InitFromSensor()
{
    KsSensorBase* sensor = mForm->mSensor;
    if (sensor == nullptr)
        return;
    const unsigned vCount = IntValue(sensor->GetIntProperty(kVChannelCountId));
    const unsigned hCount = IntValue(sensor->GetIntProperty(kHChannelCountId));
    const float vFov = FloatValue(sensor->GetFloatProperty(kVFovId));
    const float hFov = FloatValue(sensor->GetFloatProperty(kHFovId));
    UpdateSensorParams(hFov, vFov, hCount, vCount);

    // UniqueConnection keeps a second call from connecting the slots twice. Check-box changes also
    // go through DrawNewData, so they respect freeze and the full-frame check.
    if (KsKCResultProvider* provider = sensor->GetResultProvider(kEchoesMask))
        connect(provider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                &Ks2DMatrixWidget::DrawNewData, Qt::UniqueConnection);
    for (QCheckBox* box : {mForm->mCBInvH, mForm->mCBInvV, mForm->mCBRotate, mForm->mCBOutboundBW})
        connect(box, &QCheckBox::stateChanged, this, &Ks2DMatrixWidget::DrawNewData, Qt::UniqueConnection);
    sensor->Subscribe(mSubscription.get());
}

void Ks2DMatrixWidget::UpdateSensorParams(float aHFov, float aVFov, unsigned aHCount, unsigned aVCount)
{
    mHChannelCount = aHCount;
    mVChannelCount = aVCount;
    // Fields of view are at least 1 degree, which keeps the angles that CellGeometry divides by
    // above zero.
    mHFov = std::max(aHFov, 1.0f);
    mVFov = std::max(aVFov, 1.0f);
    // A zero count makes paintEvent return at once.
    if (aHCount == 0 || aVCount == 0)
        mInvalid = true;
    // These full-grid angles hold only until the next collection, where SetWindow recomputes them
    // for the displayed window.
    mHAnglePerColumn = AnglePerCell(mHFov, aHCount);
    mVAnglePerRow = AnglePerCell(mVFov, aVCount);
    // The channel layout may have changed: ask the model again.
    mChannelSlots.clear();
}

void Ks2DMatrixWidget::DrawNewData()
{
    // While frozen, new data schedules no repaint; any repaint Qt makes itself reuses the cells
    // already collected.
    if (mForm->mPBFreeze->isChecked())
        return;
    // With full frames, a frame whose completeness property exists, has a value and is false is
    // skipped, so partial frames are not shown. The buffer's read lock is held while the property
    // is read, and any exception is logged and the repaint skipped.
    if (mForm->mCBFullFrames->isChecked()) {
        try {
            auto* echoes = mForm->mSensor->GetSDKSensor()->GetResultEchoes();
            auto lock = echoes->GetBuffer()->GetReadLock(false);
            const auto* complete = dynamic_cast<const KestroCore::KsBoolProperty*>(
                echoes->GetBuffer()->GetProperties(1)->FindProperty(kFrameCompleteId));
            if (complete != nullptr) {
                auto propertyLock = complete->Lock();
                if (complete->Count() > 0 && !complete->Value(0))
                    return;
            }
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
            return;
        }
    }
    update();
}

void Ks2DMatrixWidget::SetWindow(const sWindow& aWindow)
{
    mFirstH = aWindow.mFirstH;
    mLastH = aWindow.mLastH;
    mFirstV = aWindow.mFirstV;
    mLastV = aWindow.mLastV;
    mColumnCount = aWindow.Columns();
    mRowCount = aWindow.Rows();
    // The whole field of view is shared by the displayed cells only, so a zone of interest gives
    // each cell a larger angle.
    mHAnglePerColumn = AnglePerCell(mHFov, mColumnCount);
    mVAnglePerRow = AnglePerCell(mVFov, mRowCount);
}

sOrientation Ks2DMatrixWidget::Orientation() const
{
    return sOrientation{mForm->mCBRotate->isChecked(), mForm->mCBInvH->isChecked(), mForm->mCBInvV->isChecked()};
}

unsigned Ks2DMatrixWidget::ScreenColumns() const
{
    // Under rotation, the window's rows become screen columns and its columns become screen rows.
    return mForm->mCBRotate->isChecked() ? mRowCount : mColumnCount;
}

unsigned Ks2DMatrixWidget::ScreenRows() const
{
    return mForm->mCBRotate->isChecked() ? mColumnCount : mRowCount;
}

void Ks2DMatrixWidget::ComputeCellSize(float& aCellHeight, float& aCellWidth) const
{
    const sCellGeometry geometry = Geometry();
    aCellHeight = geometry.mCellHeight;
    aCellWidth = geometry.mCellWidth;
}

sCellGeometry Ks2DMatrixWidget::Geometry() const
{
    const bool rotate = mForm->mCBRotate->isChecked();
    // Rotation also swaps which angle sizes a screen column and which sizes a screen row.
    const float columnAngle = rotate ? mVAnglePerRow : mHAnglePerColumn;
    const float rowAngle = rotate ? mHAnglePerColumn : mVAnglePerRow;
    return CellGeometry(static_cast<float>(width()), static_cast<float>(height()), ScreenColumns(), ScreenRows(),
                        columnAngle, rowAngle, mForm->mCBExpand->isChecked());
}

// Takes a snapshot of the colour options once per collection, so colouring a cell needs no control
// queries. In amplitude mode, min and max come from the amplitude boxes; otherwise, flag mode
// included, they come from the distance boxes.
void Ks2DMatrixWidget::ReadColorOptions()
{
    mColorOptions.mFlag = mForm->mRBColorModeFlag->isChecked();
    mColorOptions.mAmplitude = mForm->mRBColorModeAmplitude->isChecked();
    mColorOptions.mOutOfRangeBW = mForm->mCBOutboundBW->isChecked();
    mColorOptions.mLogScale = mForm->mCBLogScale->isChecked();
    if (mColorOptions.mAmplitude) {
        mColorOptions.mMin = static_cast<float>(mForm->mSBMinAmplitude->value());
        mColorOptions.mMax = static_cast<float>(mForm->mSBMaxAmplitude->value());
    } else {
        mColorOptions.mMin = static_cast<float>(mForm->mSBMinDistance->value());
        mColorOptions.mMax = static_cast<float>(mForm->mSBMaxDistance->value());
    }
}

void Ks2DMatrixWidget::ReadFilterOptions()
{
    mFilterOptions.mFilters = mForm->mGBFilters->isChecked();
    mFilterOptions.mAmplitude = mForm->mRBFilterAmplitude->isChecked();
    // Distance applies only when amplitude is not chosen. With neither chosen, mMin and mMax keep
    // their earlier values and IsEchoShown passes every echo that the flag filter passes.
    mFilterOptions.mDistance = !mFilterOptions.mAmplitude && mForm->mRBFilterDistance->isChecked();
    if (mFilterOptions.mAmplitude) {
        mFilterOptions.mMin = static_cast<float>(mForm->mSBFilterAmpMin->value());
        mFilterOptions.mMax = static_cast<float>(mForm->mSBFilterAmpMax->value());
    } else if (mFilterOptions.mDistance) {
        mFilterOptions.mMin = static_cast<float>(mForm->mSBFilterDistMin->value());
        mFilterOptions.mMax = static_cast<float>(mForm->mSBFilterDistMax->value());
    }
}

bool Ks2DMatrixWidget::IsEchoShown(unsigned aFlags, double aDistance, float aAmplitude)
{
    bool passes = false;
    // The sensor's answer for each flags word is cached for one collection (CollectCells clears
    // the cache). After kFlagAnswerSlots distinct words, any further word asks the sensor every
    // time. The flag filter applies even when the filter group is off.
    const auto known = std::find_if(mFlagAnswers.cbegin(), mFlagAnswers.cend(),
                                    [aFlags](const auto& aAnswer) { return aAnswer.first == aFlags; });
    if (known != mFlagAnswers.cend()) {
        passes = known->second;
    } else {
        passes = mForm->mSensor->DetectionFlagsFilter(aFlags);
        if (mFlagAnswers.size() < kFlagAnswerSlots)
            mFlagAnswers.emplace_back(aFlags, passes);
    }
    if (!passes)
        return false;
    if (!mFilterOptions.mFilters)
        return true;
    // Both range ends are included; for distance the value is the converted one that CollectCells
    // passes.
    if (mFilterOptions.mAmplitude)
        return mFilterOptions.mMin <= aAmplitude && aAmplitude <= mFilterOptions.mMax;
    if (mFilterOptions.mDistance)
        return mFilterOptions.mMin <= aDistance && aDistance <= mFilterOptions.mMax;
    return true;
}

QColor Ks2DMatrixWidget::EchoColor(const PaintedCell& aCell) const
{
    if (mColorOptions.mFlag)
        return mForm->mFlagColorPicker->GetFlagColor(aCell.mFlags);
    return ValueColor(aCell.mValue, mColorOptions.mMin, mColorOptions.mMax, mColorOptions.mOutOfRangeBW,
                      mColorOptions.mLogScale);
}

void Ks2DMatrixWidget::ColourCells()
{
    // This must follow CollectCells, since colours use the snapshot that ReadColorOptions takes
    // there.
    for (PaintedCell& painted : mPaintedCells)
        painted.mColor = EchoColor(painted);
}

void Ks2DMatrixWidget::CollectCells()
{
    KsSensorBase* sensor = mForm->mSensor;
    // The window is rebuilt from the zone-of-interest controls at each collection, so changes to
    // them show at the next paint.
    SetWindow(DisplayedWindow(mHChannelCount, mVChannelCount, mForm->mGBZoneOfInterest->isChecked(),
                              mForm->mSBZOIStart->value(), mForm->mSBZOIEnd->value()));
    // Every cell is reset and the painted list emptied before reading. mCollected is set even
    // without a sensor, so a frozen view then keeps the empty grid.
    mCells.assign(static_cast<size_t>(mColumnCount) * mRowCount, Cell{});
    mPaintedCells.clear();
    mFlagAnswers.clear();
    ReadColorOptions();
    ReadFilterOptions();
    mCollected = true;
    if (sensor == nullptr)
        return;

    auto* echoes = sensor->GetSDKSensor()->GetResultEchoes();
    // The read lock stays held for the whole loop, while echoes are read by index.
    auto lock = echoes->GetBuffer()->GetReadLock(false);
    const auto records = echoes->GetEchoes(1).ValidRecords();
    // Only indexes within both the echo count and the valid record list are read.
    const size_t count = std::min<size_t>(echoes->GetEchoCount(1), records.size());
    for (size_t i = 0; i < count; ++i) {
        const KestroConnection::KsEcho& echo = records[i];
        const float metres = echoes->GetEchoDistance(i);
        // The converted distance is shown and filtered, while the metres are kept for the colour
        // value.
        const float distance = KsUnits::Convert(kDistanceUnit, metres);
        const float amplitude = echoes->GetEchoAmplitude(i);
        if (!IsEchoShown(echo.mFlags, distance, amplitude))
            continue;

        const uint16_t channel = echo.mChannelIndex;
        // mChannelSlots maps a channel index to its packed position, with -1 meaning not yet
        // asked. It grows on demand and persists across collections until UpdateSensorParams
        // clears it.
        if (channel >= mChannelSlots.size())
            mChannelSlots.resize(static_cast<size_t>(channel) + 1, -1);
        int64_t& slot = mChannelSlots[channel];
        if (slot < 0) {
            const uint64_t h = sensor->ToHChannelIndex(channel);
            const uint64_t v = sensor->ToVChannelIndex(channel);
            // The vertical index goes in the high 32 bits and the horizontal index in the low 32
            // bits; e.g. h 5 and v 2 pack to 0x200000005.
            slot = static_cast<int64_t>((v << 32) | (h & 0xFFFFFFFFu));
        }
        const unsigned h = static_cast<unsigned>(slot & 0xFFFFFFFF);
        const unsigned v = static_cast<unsigned>(static_cast<uint64_t>(slot) >> 32);
        // Channels outside the displayed window are dropped.
        if (h < mFirstH || h > mLastH || v < mFirstV || v > mLastV)
            continue;

        const unsigned hOffset = h - mFirstH;
        const unsigned vOffset = v - mFirstV;
        Cell& cell = mCells[static_cast<size_t>(vOffset) * mColumnCount + hOffset];
        // A cell keeps its nearest echo: a stored distance above 0 marks the cell as filled, and a
        // farther echo is skipped. A nearer or equal echo overwrites the cell and appends another
        // painted entry for the same offsets; that later entry is filled last, so it covers the
        // earlier one.
        if (cell.mDistance > 0.0f && distance > cell.mDistance)
            continue;
        cell.mAmplitude = amplitude;
        cell.mDistance = distance;
        cell.mTimestamp = echo.mTimestamp;
        cell.mX = KsUnits::Convert(kDistanceUnit, echo.mX);
        cell.mY = KsUnits::Convert(kDistanceUnit, echo.mY);
        cell.mZ = KsUnits::Convert(kDistanceUnit, echo.mZ);
        // Amplitude, or the distance in metres as the echoes give it.
        const double value = mColorOptions.mAmplitude ? amplitude : metres;
        mPaintedCells.push_back(PaintedCell{QRectF(), QColor(), hOffset, vOffset, value, echo.mFlags});
    }
}

void Ks2DMatrixWidget::paintEvent(QPaintEvent*)
{
    // Invalid channel counts leave the widget blank.
    if (mInvalid)
        return;
    try {
        // A frozen view repaints what its last unfrozen paint collected.
        if (!mForm->mPBFreeze->isChecked() || !mCollected) {
            CollectCells();
            ColourCells();
        }
    } catch (const std::exception& e) {
        // A failing collection is logged and nothing is painted this time.
        TxErrorLogForm::LogError(e, QString());
        return;
    }
    // The handler ignores its argument, so this rebuilds the tooltip text from the new cells
    // without a real mouse event.
    mouseMoveEvent(nullptr);
    QPainter painter(this);
    PaintMatrix(painter);
}

void Ks2DMatrixWidget::PaintMatrix(QPainter& aPainter)
{
    const sOrientation orientation = Orientation();
    const unsigned columns = ScreenColumns();
    const unsigned rows = ScreenRows();
    const sCellGeometry geometry = Geometry();
    const float cw = geometry.mCellWidth;
    const float ch = geometry.mCellHeight;
    const float x0 = geometry.mX0;
    const float y0 = geometry.mY0;

    // Rects are recomputed at every paint from the current orientation and size, also for a frozen
    // view.
    for (PaintedCell& painted : mPaintedCells) {
        const sCell cell = ToScreenCell(painted.mHOffset, painted.mVOffset, columns, rows, orientation);
        painted.mRect = QRectF(cell.mColumn * cw + x0, cell.mRow * ch + y0, cw, ch);
    }

    aPainter.setPen(mGridPen);
    aPainter.setBrush(mBrush);
    aPainter.setRenderHint(QPainter::Antialiasing);
    // The black fill is what shows for channels that have no painted echo.
    aPainter.fillRect(QRectF(x0, y0, columns * cw, rows * ch), Qt::black);

    const QFontMetrics metrics = aPainter.fontMetrics();
    const int textHeight = metrics.height();
    const unsigned firstColumn = orientation.mRotate ? mFirstV : mFirstH;
    // Column headers sit above the grid with their baseline 2 pixels above y0, centred when the
    // cell is wider than the text; under rotation they number vertical channels.
    for (unsigned i = 1; i <= columns; ++i) {
        const QString text = QString::number(HeaderNumber(firstColumn, i, columns, orientation.mInvertH));
        const int textWidth = metrics.horizontalAdvance(text);
        float x = (i - 1) * cw + x0;
        if (cw > textWidth)
            x += (cw - textWidth) / 2;
        aPainter.drawText(QPointF(x, y0 - 2), text);
    }
    const unsigned firstRow = orientation.mRotate ? mFirstH : mFirstV;
    for (unsigned i = 1; i <= rows; ++i) {
        const QString text = QString::number(HeaderNumber(firstRow, i, rows, orientation.mInvertV));
        const int textWidth = metrics.horizontalAdvance(text);
        // Row headers use the header column one cell left of x0. Their baseline starts at the
        // row's bottom and moves up by half the spare height.
        float x = x0 - cw;
        if (cw > textWidth)
            x += (cw - textWidth) / 2;
        float y = i * ch + y0;
        if (ch > textHeight)
            y -= (ch - textHeight) / 2;
        aPainter.drawText(QPointF(x, y), text);
    }

    for (const PaintedCell& painted : mPaintedCells)
        aPainter.fillRect(painted.mRect, painted.mColor);

    // Drawing columns+1 and rows+1 lines also closes the outer border.
    for (unsigned k = 0; k <= columns; ++k)
        aPainter.drawLine(QPointF(k * cw + x0, y0), QPointF(k * cw + x0, y0 + rows * ch));
    for (unsigned k = 0; k <= rows; ++k)
        aPainter.drawLine(QPointF(x0, k * ch + y0), QPointF(x0 + columns * cw, k * ch + y0));

    // Submodules: a sensor or a record may give fewer channel counts than
    // it lists submodules; only those with a count are marked.
    KsSensorBase* sensor = mForm->mSensor;
    KsKCProperty* submoduleWrapper = sensor != nullptr ? sensor->GetKCProperty(kSubmoduleId) : nullptr;
    const KestroCore::KsEnumProperty* submodules =
        submoduleWrapper != nullptr ? std::as_const(*submoduleWrapper).GetSDKEnumProperty() : nullptr;
    if (submodules == nullptr)
        return;
    const auto pairs = submodules->GetEnumPairs();
    const size_t n = pairs.size();
    // Fewer than two submodules need no boundary or label.
    if (n < 2)
        return;
    std::vector<int64_t> counts;
    // Counts are read only up to the submodule count; without the property, counts stay empty, so
    // there are no ends and no labels.
    if (const auto* perZone =
            dynamic_cast<const KestroCore::KsIntegerProperty*>(std::as_const(*sensor).FindProperty(kZoneChannelsId))) {
        auto lock = perZone->Lock();
        const size_t available = std::min(perZone->Count(), n);
        for (size_t k = 0; k < available; ++k)
            counts.push_back(perZone->Value(k));
    }
    const std::vector<unsigned> ends = SubmoduleEnds(n, counts);

    // Ends count channels from the whole grid's first edge, so boundaries are drawn only without a
    // zone of interest. The condition k + 1 < n leaves out the last submodule's end. Under
    // rotation, horizontal channels run down the screen, so boundaries become horizontal lines.
    if (!mForm->mGBZoneOfInterest->isChecked()) {
        aPainter.setPen(mZonePen);
        for (size_t k = 0; k + 1 < n && k < ends.size(); ++k) {
            const float s = static_cast<float>(ends[k]);
            if (orientation.mRotate)
                aPainter.drawLine(QPointF(x0, s * ch + y0), QPointF(x0 + columns * cw, s * ch + y0));
            else
                aPainter.drawLine(QPointF(s * cw + x0, y0), QPointF(s * cw + x0, y0 + rows * ch));
        }
        aPainter.setPen(mGridPen);
    }

    QFont font = aPainter.font();
    font.setWeight(QFont::Bold);
    // A font set in pixels reports a point size of -1, so the size grows by 2 in whichever unit
    // the font uses.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 2);
    else
        font.setPixelSize(font.pixelSize() + 2);
    aPainter.setFont(font);
    const QFontMetrics labelMetrics = aPainter.fontMetrics();
    const int labelHeight = labelMetrics.height();
    // Each label spans from the previous boundary, starting at the grid edge, to its own end.
    float previous = orientation.mRotate ? y0 : x0;
    for (size_t k = 0; k < ends.size(); ++k) {
        const QString label = tr("%1 (%2)").arg(QString::fromStdString(pairs[k].second)).arg(k + 1);
        const float s = static_cast<float>(ends[k]);
        if (orientation.mRotate) {
            const int labelWidth = labelMetrics.horizontalAdvance(label);
            const float boundary = s * ch + y0;
            // Rotated labels are right-aligned in a rect whose right edge is x0 - 2*cw, one cell
            // left of the row headers, and which is as tall as the submodule's rows.
            const QRect rect(static_cast<int>(x0 - 2 * labelWidth), static_cast<int>(previous),
                             static_cast<int>(2 * labelWidth - 2 * cw), static_cast<int>(boundary - previous));
            aPainter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter, label);
            previous = boundary;
        } else {
            const float boundary = s * cw + x0;
            // Unrotated labels are centred in a band four label heights tall above y0, as wide as
            // the submodule's columns.
            const QRect rect(static_cast<int>(previous), static_cast<int>(y0 - 4 * labelHeight),
                             static_cast<int>(boundary - previous), static_cast<int>(4 * labelHeight));
            aPainter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter, label);
            previous = boundary;
        }
    }
}

void Ks2DMatrixWidget::mouseMoveEvent(QMouseEvent*)
{
    // Nothing is done outside the widget or before the first collection fills mCells.
    if (!underMouse() || mCells.empty())
        return;
    // The position comes from QCursor rather than the event, which lets paintEvent call this with
    // a null event.
    const QPoint cursor = QCursor::pos();
    const QPoint position = mapFromGlobal(cursor);
    const sCellGeometry geometry = Geometry();
    const unsigned columns = ScreenColumns();
    const unsigned rows = ScreenRows();
    // fx and fy are fractional screen cell indexes; e.g. with x0 150 and cell width 66.7, x 300
    // gives 2.25, which is column 2.
    const float fx = (position.x() - geometry.mX0) / geometry.mCellWidth;
    const float fy = (position.y() - geometry.mY0) / geometry.mCellHeight;
    if (!(fx >= 0.0f && fy >= 0.0f && fx < columns && fy < rows)) {
        mToolTipText.clear();
    } else {
        const sCell offsets = FromScreenCell(static_cast<unsigned>(fx), static_cast<unsigned>(fy), columns, rows,
                                             Orientation());
        const Cell& cell = mCells[static_cast<size_t>(offsets.mRow) * mColumnCount + offsets.mColumn];
        const unsigned horizontal = mFirstH + offsets.mColumn;
        const unsigned vertical = mFirstV + offsets.mRow;
        unsigned vCount = 0;
        // vCount is read from the sensor on every move. If the read throws, the error is logged
        // and vCount stays 0, which hides the V line and selects the row-major formula.
        try {
            vCount = IntValue(mForm->mSensor->GetIntProperty(kVChannelCountId));
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
        }
        QStringList lines;
        lines << tr("H Channel: %1").arg(horizontal + 1);
        if (vCount >= 2)
            lines << tr("V Channel: %1").arg(vertical + 1);
        // Numbers are 1-based; with several rows the global number is row-major, e.g. 8 horizontal
        // channels, h 2 and v 1 give 8*1 + 2 + 1 = 11.
        const unsigned global = vCount == 1 ? horizontal + 1 : mHChannelCount * vertical + horizontal + 1;
        lines << tr("Channel: %1").arg(global);
        lines << tr("Distance: %L1").arg(cell.mDistance, 0, 'f', 3);
        lines << tr("Amplitude: %L1").arg(cell.mAmplitude, 0, 'f', 1) +
                     tr("<br/>Coordinates: %L1, %L2, %L3")
                         .arg(cell.mX, 0, 'f', 2)
                         .arg(cell.mY, 0, 'f', 2)
                         .arg(cell.mZ, 0, 'f', 2);
        // A timestamp of 0, as in a cell with no echo, adds no timestamp line.
        if (cell.mTimestamp != 0)
            lines << tr("Timestamp: %1").arg(cell.mTimestamp);
        mToolTipText = lines.join(QStringLiteral("<br>"));
    }
    // The counter is read and then incremented, so only calls 1, 3, 5 and so on show the tooltip.
    if (mToolTipCounter++ % 2 == 0) {
        QToolTip::showText(cursor, mToolTipText);
        ++mToolTipShows;
    }
}

void Ks2DMatrixWidget::resizeEvent(QResizeEvent*)
{
    // Geometry comes from the widget size at paint time, so a repaint is enough; unless frozen,
    // that repaint also collects the cells again.
    update();
}
