/*
 * Shows the echoes of the sensor's latest frame in a table, filtered by amplitude and distance
 * bounds, a channel list and the model's detection-flags filter, with per-channel running median
 * and spread columns. New-data signals go to EchoesNewData, which allows one Refresh per
 * sRefreshPeriodMs and defers the rest to a single-shot timer. Refresh copies the frame under the
 * buffer's read lock and fills the table after releasing it. The spin boxes only store bounds that
 * the next Refresh reads; Freeze stops every refresh.
 */
#include "ui/views/KsEchoForm.h"

#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsUnits.h"
#include "ui/widgets/KsDetectionFilterWidget.h"

#include "widgets/TxChannelSelector.h"

#include "core/KsIntegerProperty.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr unsigned kHChannelCountId = 0x1020;
constexpr unsigned kVChannelCountId = 0x1021;
constexpr unsigned kMaxAmplitudeId = 0x1026;
constexpr uint32_t kEchoesMask = 2;
// These indices match the header labels set in the constructor; columns 6 to 8 hold the median
// distance, the median amplitude and the spread of each channel.
constexpr int kColumnCount = 9;
constexpr int kFlagsColumn = 4;
constexpr int kTimestampColumn = 5;
constexpr int kDistanceUnit = 1;

KsEchoForm::Clock& ClockHook()
{
    static KsEchoForm::Clock clock;
    return clock;
}

uint32_t IntValue(KestroCore::KsIntegerProperty* aProperty)
{
    auto lock = aProperty->Lock();
    return aProperty->ValueT<uint32_t>(0);
}

template <typename T>
T* Named(T* aWidget, const char* aName)
{
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

// Fixed-point texts as QLocale::toString(value, 'f', decimals) gives them,
// made without the locale machinery for the common case: ASCII digits and
// values below 1000, where no group separator can appear. Anything else is
// left to QLocale.
class FixedFormatter
{
public:
    // The fast path needs the locale's zero digit to be ASCII '0'; the decimal point and negative
    // sign are looked up once per formatter, not once per value. The locale is held by reference,
    // so it must outlive the formatter, as the local QLocale in Refresh does.
    explicit FixedFormatter(const QLocale& aLocale)
        : mLocale(aLocale)
        , mDecimalPoint(aLocale.decimalPoint())
        , mNegativeSign(aLocale.negativeSign())
        , mFast(aLocale.zeroDigit() == QLatin1String("0"))
    {
    }

    QString operator()(float aValue, int aDecimals) const
    {
        const double value = static_cast<double>(aValue);
        // The negated comparison also sends NaN and infinities to QLocale, since they are not
        // below 999.
        if (!mFast || !(std::fabs(value) < 999.0))
            return mLocale.toString(value, 'f', aDecimals);
        char text[32];
        const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, aDecimals);
        if (result.ec != std::errc())
            return mLocale.toString(value, 'f', aDecimals);
        const char* begin = text;
        QString out;
        out.reserve(static_cast<qsizetype>(result.ptr - text) + 2);
        // Example: -1.5 with 2 decimals comes from to_chars as "-1.50" and is rebuilt as the
        // locale's negative sign, "1", its decimal point and "50".
        if (*begin == '-') {
            out += mNegativeSign;
            ++begin;
        }
        for (const char* c = begin; c != result.ptr; ++c) {
            if (*c == '.')
                out += mDecimalPoint;
            else
                out += QLatin1Char(*c);
        }
        return out;
    }

private:
    const QLocale& mLocale;
    QString mDecimalPoint;
    QString mNegativeSign;
    bool mFast;
};

} // namespace

// Sorts a copy, so the window keeps its order. Example: {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 +
// 3) / 2 = 2.5, and an empty window gives 0.
float KsEchoWindowMedian(const std::vector<float>& aWindow)
{
    if (aWindow.empty())
        return 0.0f;
    std::vector<float> sorted = aWindow;
    std::sort(sorted.begin(), sorted.end());
    const size_t count = sorted.size();
    if (count % 2 == 1)
        return sorted[count / 2];
    return (sorted[count / 2 - 1] + sorted[count / 2]) / 2.0f;
}

// Population standard deviation from sums, sqrt(|mean of squares - square of mean|); fabs keeps
// rounding from going below zero. The count comes from aDistances, so both windows must have the
// same length, which Refresh keeps. Example: distances {1, 3} and squares {1, 9} give sqrt(10/2 -
// 16/4) = 1.
float KsEchoWindowSpread(const std::vector<float>& aDistances, const std::vector<float>& aSquared)
{
    const size_t count = aDistances.size();
    if (count == 0)
        return 0.0f;
    double squares = 0.0;
    for (float value : aSquared)
        squares += static_cast<double>(value);
    double sum = 0.0;
    for (float value : aDistances)
        sum += static_cast<double>(value);
    const double c = static_cast<double>(count);
    return static_cast<float>(std::sqrt(std::fabs(squares / c - (sum * sum) / (c * c))));
}

void KsEchoForm::SetClock(Clock aClock)
{
    ClockHook() = std::move(aClock);
}

// A clock set through SetClock serves every form; an empty Clock falls back to steady_clock.
std::chrono::milliseconds KsEchoForm::Now()
{
    if (const Clock& clock = ClockHook())
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Reads the maximum amplitude and the h and v channel counts from the model once, so later changes
// to those properties do not resize the windows or the limits. Subscribing comes last, after every
// connection is made.
KsEchoForm::KsEchoForm(KsSensorBase* aSensor, QWidget* aParent)
    : KsDockWidget(aParent)
    , mSensor(aSensor)
    , mSubscription(kEchoesMask)
{
    setWindowTitle(tr("Raw Detections"));
    mLMinAmplitude = new QLabel(tr("Min amplitude:"));
    mLMaxAmplitude = new QLabel(tr("Max amplitude:"));
    mLMinDistance = new QLabel(tr("Min distance:"));
    mLMaxDistance = new QLabel(tr("Max distance:"));
    mDSBMinAmplitude = Named(new QDoubleSpinBox(), "DSBMinAmplitude");
    mDSBMaxAmplitude = Named(new QDoubleSpinBox(), "DSBMaxAmplitude");
    mDSBMinDistance = Named(new QDoubleSpinBox(), "DSBMinDistance");
    mDSBMaxDistance = Named(new QDoubleSpinBox(), "DSBMaxDistance");
    mCBFreeze = Named(new QCheckBox(tr("Freeze")), "CBFreeze");
    mTable = Named(new QTableWidget(0, kColumnCount), "EchoTable");
    mPendingRefresh = new QTimer(this);
    mPendingRefresh->setObjectName(QStringLiteral("PendingRefresh"));
    mPendingRefresh->setSingleShot(true);
    // A Freeze checked after the refresh was scheduled still cancels it.
    connect(mPendingRefresh, &QTimer::timeout, this, [this]() {
        if (mCBFreeze->isChecked())
            return;
        Refresh();
    });

    // Spin boxes.
    mMaxAmplitude = static_cast<float>(IntValue(mSensor->GetIntProperty(kMaxAmplitudeId)));
    mDSBMinAmplitude->setMaximum(mMaxAmplitude);
    mDSBMinAmplitude->setDecimals(1);
    mDSBMinAmplitude->setValue(0.0);
    connect(mDSBMinAmplitude, &QDoubleSpinBox::valueChanged, this, &KsEchoForm::DSBMinAmplitudeValueChanged);
    mDSBMaxAmplitude->setMaximum(999999.0);
    mDSBMaxAmplitude->setDecimals(1);
    mDSBMaxAmplitude->setValue(mMaxAmplitude);
    connect(mDSBMaxAmplitude, &QDoubleSpinBox::valueChanged, this, &KsEchoForm::DSBMaxAmplitudeValueChanged);
    mDSBMinDistance->setValue(0.0);
    mDSBMinDistance->setMaximum(200.0);
    mDSBMinDistance->setMinimum(-10.0);
    mDSBMinDistance->setDecimals(1);
    connect(mDSBMinDistance, &QDoubleSpinBox::valueChanged, this, &KsEchoForm::DSBMinDistanceValueChanged);
    // Given before the maximum is raised, the value first stops at 99.99,
    // which one decimal rounds to 100.0.
    mDSBMaxDistance->setValue(100.0);
    mDSBMaxDistance->setMaximum(200.0);
    mDSBMaxDistance->setDecimals(1);
    connect(mDSBMaxDistance, &QDoubleSpinBox::valueChanged, this, &KsEchoForm::DSBMaxDistanceValueChanged);

    // Table.
    mTable->setHorizontalHeaderLabels(
        {tr("Seg"), tr("Distance") + QStringLiteral(" (") + KsUnits::ShortName(kDistanceUnit) + QStringLiteral(")"),
         tr("Amplitude"), tr("Coordinates"), tr("Flags"), tr("Timestamp"), tr("Dist. Median"), tr("Amp. Median"),
         tr("Std Dev.")});
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->verticalHeader()->hide();
    mTable->resizeColumnsToContents();
    mTable->resizeRowsToContents();
    // Wide enough for three signed values with three decimals and two separators, plus 10%.
    mTable->setColumnWidth(
        3, static_cast<int>(1.1 * QFontMetrics(mTable->font()).horizontalAdvance(QStringLiteral("-0.000|-0.000|-0.000"))));
    mTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContentsOnFirstShow);
    mTable->installEventFilter(this);
    mTable->viewport()->installEventFilter(this);

    // Side panel.
    auto* panel = new QVBoxLayout();
    mDetectionFilter = new KsDetectionFilterWidget(mSensor, nullptr);
    panel->addWidget(mDetectionFilter);
    panel->addWidget(mLMinAmplitude);
    panel->addWidget(mDSBMinAmplitude);
    panel->addWidget(mLMaxAmplitude);
    panel->addWidget(mDSBMaxAmplitude);
    panel->addWidget(mLMinDistance);
    panel->addWidget(mDSBMinDistance);
    panel->addWidget(mLMaxDistance);
    panel->addWidget(mDSBMaxDistance);
    panel->addWidget(mCBFreeze);
    panel->addWidget(new QLabel(tr("Channel filter:")));
    mChannelLabel = Named(new QLabel(), "ChannelLabel");
    panel->addWidget(mChannelLabel);

    // Channel windows.
    mHChannelCount = IntValue(mSensor->GetIntProperty(kHChannelCountId));
    mVChannelCount = IntValue(mSensor->GetIntProperty(kVChannelCountId));
    // One window per global channel, h × v of them; an echo whose channel index is at or above
    // that count gets no statistics.
    const size_t channels = size_t{mHChannelCount} * size_t{mVChannelCount};
    mDistances.assign(channels, {});
    mSquaredDistances.assign(channels, {});
    mAmplitudes.assign(channels, {});

    // Channel selector: the operator types 1-based numbers.
    KsSensorBase* sensor = mSensor;
    mChannelSelector = Named(
        new TxChannelSelector(
            false, [sensor](unsigned aH, unsigned aV) { return sensor->ToGlobalChannelIndex(aH, aV); }, nullptr),
        "ChannelSelector");
    connect(mChannelSelector, &TxChannelSelector::ParsingError, mChannelLabel, &QLabel::setText);
    connect(mChannelSelector, &TxChannelSelector::NewChannelsLists, this, &KsEchoForm::ChannelsChanged);
    panel->addWidget(mChannelSelector);
    panel->addStretch(100);
    // Emitted only after ParsingError and NewChannelsLists are connected, so whatever the selector
    // sends for the empty text reaches the label and ChannelsChanged.
    emit mChannelSelector->textChanged(QString());

    // Main layout.
    auto* content = new QWidget(this);
    auto* layout = new QHBoxLayout(content);
    layout->addLayout(panel);
    layout->addWidget(mTable, 100);
    setWidget(content);

    // Without a result provider for the echoes no new-data signal is connected.
    if (KsKCResultProvider* provider = mSensor->GetResultProvider(kEchoesMask))
        connect(provider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this, &KsEchoForm::EchoesNewData);
    mSensor->Subscribe(&mSubscription);
}

KsEchoForm::~KsEchoForm() = default;

// Once a list parses, the hint replaces any parsing error shown in the label. A sensor that is not
// live sends no new frames, so the current frame goes through EchoesNewData at once; that call
// still obeys Freeze and the refresh period.
void KsEchoForm::ChannelsChanged(const std::set<uint32_t>& aChannels)
{
    mChannelLabel->setText(tr("List of channels or range (see tooltip for more info)"));
    mChannels = aChannels;
    if (mCBFreeze->isChecked() || !mSensor->IsLive())
        EchoesNewData();
}

// Each bounds slot only stores its value, which takes effect at the next Refresh.
void KsEchoForm::DSBMinAmplitudeValueChanged(double aValue)
{
    mMinAmplitude = static_cast<float>(aValue);
}

void KsEchoForm::DSBMaxAmplitudeValueChanged(double aValue)
{
    mMaxAmplitude = static_cast<float>(aValue);
}

void KsEchoForm::DSBMinDistanceValueChanged(double aValue)
{
    mMinDistance = static_cast<float>(aValue);
}

void KsEchoForm::DSBMaxDistanceValueChanged(double aValue)
{
    mMaxDistance = static_cast<float>(aValue);
}

void KsEchoForm::EchoesNewData()
{
    if (mCBFreeze->isChecked())
        return;
    const std::chrono::milliseconds now = Now();
    // The first call has no mLastRefresh and refreshes at once. Example: if sRefreshPeriodMs were
    // 100 and the last refresh was 30 ms ago, the timer starts for 70 ms; frames arriving before
    // it fires start nothing more, and the refresh then reads whichever frame is newest.
    if (mLastRefresh && now - *mLastRefresh < std::chrono::milliseconds(sRefreshPeriodMs)) {
        // Inside the window: one refresh when it ends shows the newest frame.
        if (!mPendingRefresh->isActive())
            mPendingRefresh->start(static_cast<int>(sRefreshPeriodMs - (now - *mLastRefresh).count()));
        return;
    }
    Refresh();
}

void KsEchoForm::Refresh()
{
    // A direct refresh cancels a pending one, so one period never gets two refreshes.
    mPendingRefresh->stop();
    KestroDevice::KsSensor* sensor = mSensor->GetSDKSensor();
    // Without an SDK sensor, both the table and mLastRefresh stay as they are.
    if (sensor == nullptr)
        return;
    KestroConnection::KsResultEchoes* echoes = sensor->GetResultEchoes();

    // The frame is copied under the reader lock; the table is filled after
    // it is released, so the producer's next swap never waits for widgets.
    mFrame.clear();
    {
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        const auto locked = std::chrono::steady_clock::now();
        // Distance and amplitude come from the echoes object by the same index j as the record,
        // not from the record itself.
        const auto records = echoes->GetEchoes(1).ValidRecords();
        mFrame.resize(records.size());
        for (size_t j = 0; j < records.size(); ++j) {
            const KestroConnection::KsEcho& record = records[j];
            sEcho& echo = mFrame[j];
            echo.mChannel = record.mChannelIndex;
            echo.mFlags = record.mFlags;
            echo.mTimestamp = record.mTimestamp;
            echo.mDistance = echoes->GetEchoDistance(j);
            echo.mAmplitude = echoes->GetEchoAmplitude(j);
            echo.mX = record.mX;
            echo.mY = record.mY;
            echo.mZ = record.mZ;
        }
        mLastLockHold = std::chrono::steady_clock::now() - locked;
    }

    const QLocale locale;
    const bool oneVertical = mVChannelCount <= 1;
    mTable->setUpdatesEnabled(false);
    // The rows of the last refresh are reused: every cell of a filled row is
    // replaced or removed, and the count becomes the rows filled at the end.
    // Room for every row the frame can give (with the message row when the
    // table is cut).
    const size_t room = mChannels.empty() ? std::min<size_t>(mFrame.size() + 1, sMaxRows + 1) : mFrame.size();
    // Rows only grow here and are cut to the filled count at the end. Example: a frame of 3 echoes
    // with no channel filter reserves 4 rows when sMaxRows is at least 3.
    if (static_cast<size_t>(mTable->rowCount()) < room)
        mTable->setRowCount(static_cast<int>(room));
    // The items taken out are deleted, so the stale cells of a reused row are freed.
    auto clearCells = [this](int aRow, int aFirstColumn) {
        for (int column = aFirstColumn; column < kColumnCount; ++column)
            delete mTable->takeItem(aRow, column);
    };
    int i = 0;
    auto setCell = [this](int aRow, int aColumn, const QString& aText) {
        mTable->setItem(aRow, aColumn, new QTableWidgetItem(aText));
    };
    const FixedFormatter fixed(locale);
    // Within one refresh the filter and the channel grid do not change: each
    // flags word and each channel is asked of the model once.
    std::vector<std::pair<uint32_t, bool>> flagResults;
    // Up to 64 distinct flags words are remembered and searched linearly; any further word is
    // asked of the model each time.
    auto passesFlags = [this, &flagResults](uint32_t aFlags) {
        for (const auto& [flags, passes] : flagResults)
            if (flags == aFlags)
                return passes;
        const bool passes = mSensor->DetectionFlagsFilter(aFlags);
        if (flagResults.size() < 64)
            flagResults.emplace_back(aFlags, passes);
        return passes;
    };
    std::vector<QString> channelTexts(mDistances.size());
    // Texts are cached for channel indices below the window count. An empty string marks an entry
    // not yet cached; a real text is never empty because it holds at least one number. Example: h
    // index 2 and v index 0 on a sensor with several vertical channels give "3,1".
    auto channelText = [&](uint16_t aChannel) {
        QString* cached = aChannel < channelTexts.size() ? &channelTexts[aChannel] : nullptr;
        if (cached != nullptr && !cached->isEmpty())
            return *cached;
        QString text = locale.toString(mSensor->ToHChannelIndex(aChannel) + 1);
        if (!oneVertical)
            text += QLatin1Char(',') + locale.toString(mSensor->ToVChannelIndex(aChannel) + 1);
        if (cached != nullptr)
            *cached = text;
        return text;
    };
    for (const sEcho& echo : mFrame) {
        const float a = echo.mAmplitude;
        const float d = KsUnits::Convert(kDistanceUnit, echo.mDistance);
        // Bounds are inclusive, and distance is compared after conversion to the displayed unit;
        // the flags filter is asked last, only for echoes that pass every other test.
        const bool shown = mMinAmplitude <= a && a <= mMaxAmplitude && mMinDistance <= d && d <= mMaxDistance &&
                           (mChannels.empty() || mChannels.count(echo.mChannel) != 0) && passesFlags(echo.mFlags);
        if (shown) {
            if (i >= mTable->rowCount())
                mTable->setRowCount(i + 1);
            // A reused row may still span all columns from an earlier message row.
            if (mTable->columnSpan(i, 0) != 1)
                mTable->setSpan(i, 0, 1, 1);
            setCell(i, 0, channelText(echo.mChannel));
            setCell(i, 1, fixed(d, 3));
            setCell(i, 2, fixed(a, 1));
            setCell(i, 3,
                    fixed(KsUnits::Convert(kDistanceUnit, echo.mX), 3) + QLatin1Char('|') +
                        fixed(KsUnits::Convert(kDistanceUnit, echo.mY), 3) + QLatin1Char('|') +
                        fixed(KsUnits::Convert(kDistanceUnit, echo.mZ), 3));
            auto* flags = new QTableWidgetItem(locale.toString(echo.mFlags));
            // The tooltip explains the word itself, not its localised text.
            flags->setData(Qt::UserRole, echo.mFlags);
            mTable->setItem(i, kFlagsColumn, flags);
            // The timestamp is written with QString::number rather than the locale, so it gets no
            // group separators.
            setCell(i, kTimestampColumn, QString::number(echo.mTimestamp));
            // A channel outside the grid read at construction has no window.
            if (echo.mChannel < mDistances.size()) {
                std::vector<float>& distances = mDistances[echo.mChannel];
                std::vector<float>& squared = mSquaredDistances[echo.mChannel];
                std::vector<float>& amplitudes = mAmplitudes[echo.mChannel];
                // Samples are added only for echoes shown by a refresh, so a window covers the
                // last sWindowSize shown echoes of its channel, not every frame received. The
                // three vectors are pushed and trimmed together to keep their lengths equal.
                distances.push_back(d);
                squared.push_back(d * d);
                amplitudes.push_back(a);
                if (distances.size() > sWindowSize) {
                    distances.erase(distances.begin());
                    squared.erase(squared.begin());
                    amplitudes.erase(amplitudes.begin());
                }
                setCell(i, 6, fixed(KsEchoWindowMedian(distances), 3));
                setCell(i, 7, fixed(KsEchoWindowMedian(amplitudes), 3));
                setCell(i, 8, fixed(KsEchoWindowSpread(distances, squared), 3));
            } else {
                clearCells(i, 6);
            }
            ++i;
        }
        // This check runs after every echo, shown or not. Once sMaxRows rows are filled with no
        // channel filter, a message row spanning all columns follows and the loop stops, whether
        // or not later echoes would pass. A channel filter lifts the limit.
        if (i > sMaxRows - 1 && mChannels.empty()) {
            if (i >= mTable->rowCount())
                mTable->setRowCount(i + 1);
            clearCells(i, 1);
            setCell(i, 0, tr("Too much detections, use the filter to display the required detections"));
            if (mTable->columnSpan(i, 0) != kColumnCount)
                mTable->setSpan(i, 0, 1, kColumnCount);
            ++i;
            break;
        }
    }
    mTable->setRowCount(i);
    // The timestamp column is hidden when the frame's first echo, shown or not, has timestamp 0,
    // and is shown when no row is filled.
    const bool timestamps = i == 0 || (!mFrame.empty() && mFrame.front().mTimestamp != 0);
    mTable->setColumnHidden(kTimestampColumn, !timestamps);
    mTable->setUpdatesEnabled(true);
    // Taken after the table is filled, so the refresh period counts from the end of this refresh.
    mLastRefresh = Now();
}

bool KsEchoForm::eventFilter(QObject* aObject, QEvent* aEvent)
{
    const bool onTable = aObject == mTable || aObject == mTable->viewport();
    // Copy is handled here only when it reaches the table itself; on the viewport it is passed on.
    if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->matches(QKeySequence::Copy)) {
        if (aObject != mTable)
            return KsDockWidget::eventFilter(aObject, aEvent);
        CopySelection();
        return true;
    }
    if (aEvent->type() == QEvent::ToolTip && onTable) {
        auto* help = static_cast<QHelpEvent*>(aEvent);
        QPoint position = help->pos();
        // itemAt takes viewport coordinates, so a position given by the table is mapped first.
        if (aObject == mTable)
            position = mTable->viewport()->mapFrom(mTable, position);
        QTableWidgetItem* item = mTable->itemAt(position);
        if (item != nullptr && item->column() == kFlagsColumn) {
            QToolTip::showText(help->globalPos(), mSensor->FlagToText(item->data(Qt::UserRole).toUInt()));
        } else {
            QToolTip::hideText();
            // Off the flags column any tooltip is hidden, and the event is still consumed.
            aEvent->ignore();
        }
        return true;
    }
    return KsDockWidget::eventFilter(aObject, aEvent);
}

void KsEchoForm::CopySelection()
{
    // The items are sorted by row, then by column, before being joined. Example: cells "1" and
    // "2.5" in row 0 and "3" in row 1 are copied as "1;2.5;" and "3;" separated by a line break;
    // an empty selection sets the clipboard to an empty text.
    QList<QTableWidgetItem*> items = mTable->selectedItems();
    std::sort(items.begin(), items.end(), [](const QTableWidgetItem* aLeft, const QTableWidgetItem* aRight) {
        return aLeft->row() != aRight->row() ? aLeft->row() < aRight->row() : aLeft->column() < aRight->column();
    });
    QString text;
    int row = -1;
    for (const QTableWidgetItem* item : items) {
        if (row != -1 && item->row() != row)
            text += QLatin1Char('\n');
        row = item->row();
        text += item->text() + QLatin1Char(';');
    }
    QGuiApplication::clipboard()->setText(text);
}
