/*
 * Runs the "Record Replay" dock: it lays out the controls, opens a record file through LoadRecord
 * and steps through its frames. LoadRecord asks KsSensorBase for a record player chosen by the
 * file's sensor type id. It then builds a sensor and controller from that player and installs the
 * controller in KsStaticUi, so the rest of the program sees the record's sensor. Previous, Next,
 * the position slider and the replay timer all move mRecordPlayer. UpdateControls and UpdateInfo
 * then bring the buttons, slider and labels in line with its position. The speed slider and the
 * speed box feed each other through mBusy. The installed controller must always be dropped before
 * the player it refers to.
 */
#include "ui/views/KsRecordPlayerForm.h"

#include "ui/core/KsHost.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"

#include "core/TxUtilities.h"
#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include "core/KsResultStates.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsRecordPlayer.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// QSettings group and key under which the browse dialog's last directory is kept between runs.
constexpr const char* sSettingsGroup = "RecordPlayer";
constexpr const char* sDirectoryKey = "Directory";

// Icon-only transport button; the icon is a Qt resource path and is shown at 32 by 32 pixels.
QPushButton* NewIconButton(const QString& aName, const QString& aIcon, QWidget* aParent)
{
    auto* button = new QPushButton(aParent);
    button->setObjectName(aName);
    button->setIcon(QIcon(aIcon));
    button->setIconSize(QSize(32, 32));
    return button;
}

// Used for the file name, the start time and the frame timestamp.
QLabel* NewPlainLabel(const QString& aName, const QString& aText, QWidget* aParent)
{
    // File names come from outside: never rendered as rich text.
    auto* label = new QLabel(aParent);
    label->setObjectName(aName);
    label->setTextFormat(Qt::PlainText);
    label->setText(aText);
    return label;
}

} // namespace

KsRecordPlayerForm::KsRecordPlayerForm(QWidget* aParent)
    : KsDockWidget(aParent)
{
    setWindowTitle(tr("Record Replay"));

    mCentralWidget = new QWidget(this);
    mMainLayout = new QVBoxLayout(mCentralWidget);
    mFileLayout = new QHBoxLayout();
    mInfoLayout = new QHBoxLayout();
    mButtonsLayout = new QHBoxLayout();
    mSpeedRowLayout = new QHBoxLayout();
    mSpeedLayout = new QVBoxLayout();
    mSpeedControlsLayout = new QHBoxLayout();

    mBrowseButton = new QPushButton(tr("Browse"), mCentralWidget);
    mBrowseButton->setObjectName(QStringLiteral("Browse"));
    mFileLabel = NewPlainLabel(QStringLiteral("FileLabel"), tr("Click to select a record file to play."), mCentralWidget);
    mStartTimeLabel = NewPlainLabel(QStringLiteral("StartTimeLabel"), tr("N/A"), mCentralWidget);
    mTimestampLabel = NewPlainLabel(QStringLiteral("TimestampLabel"), tr("N/A"), mCentralWidget);
    mStopButton = NewIconButton(QStringLiteral("Stop"), QStringLiteral(":/icons/mm-Stop.png"), mCentralWidget);
    mPlayButton = NewIconButton(QStringLiteral("Play"), QStringLiteral(":/icons/mm-Play.png"), mCentralWidget);
    mPreviousButton = NewIconButton(QStringLiteral("Previous"), QStringLiteral(":/icons/mm-First.png"), mCentralWidget);
    mNextButton = NewIconButton(QStringLiteral("Next"), QStringLiteral(":/icons/mm-Last.png"), mCentralWidget);
    mPositionCaption = new QLabel(tr("Position:"), mCentralWidget);
    mSpeedCaption = new QLabel(tr("Playback speed:"), mCentralWidget);
    mPositionSlider = new QSlider(Qt::Horizontal, mCentralWidget);
    mPositionSlider->setObjectName(QStringLiteral("PositionSlider"));
    mSpeedSlider = new QSlider(Qt::Horizontal, mCentralWidget);
    mSpeedSlider->setObjectName(QStringLiteral("SpeedSlider"));
    mSpeedBox = new QSpinBox(mCentralWidget);
    mSpeedBox->setObjectName(QStringLiteral("SpeedBox"));
    mPercentLabel = new QLabel(tr("%"), mCentralWidget);
    mLoopBox = new QCheckBox(tr("Loop"), mCentralWidget);
    mLoopBox->setObjectName(QStringLiteral("Loop"));

    mPreviousButton->setAutoRepeat(true);
    mNextButton->setAutoRepeat(true);
    mStopButton->setToolTip(tr("Stop continuous replay of recorded data."));
    mPlayButton->setToolTip(tr("Start continuous replay of recorded data."));
    mPreviousButton->setToolTip(tr("Move to previous frame in record file."));
    mNextButton->setToolTip(tr("Move to next frame in record file"));
    mPositionSlider->setToolTip(tr("Move this slider to rapidly move within the recorded data."));
    mSpeedSlider->setToolTip(tr("Move this slider to change the play speed."));
    mLoopBox->setToolTip(tr("In continuous replay, automatically loop back to the beginning when end is reached."));
    mPositionSlider->setTickPosition(QSlider::TicksBelow);
    mSpeedSlider->setTickPosition(QSlider::TicksBelow);
    // The box shows the speed in percent of mSpeedMaximum; 0 % is not offered, so the slider can
    // only reach interval 0 ms through the slider itself.
    mSpeedBox->setRange(1, 100);
    // The slider runs from 0 to mSpeedMaximum (500), and its value is read as a speed: interval =
    // 500 - value, so further right means faster.
    mSpeedSlider->setMaximum(mSpeedMaximum);
    // With a range of 500 this gives ticks every 10 % of speed.
    mSpeedSlider->setTickInterval(50);

    // All connections are made before the initial speed is set below, so that setting it also runs
    // the slider/box coupling and sets the auto-repeat interval.
    connect(mBrowseButton, &QPushButton::clicked, this, &KsRecordPlayerForm::PBBrowseClicked);
    connect(mStopButton, &QPushButton::clicked, this, &KsRecordPlayerForm::PBStopClicked);
    connect(mPlayButton, &QPushButton::clicked, this, &KsRecordPlayerForm::PBPlayClicked);
    connect(mPreviousButton, &QPushButton::clicked, this, &KsRecordPlayerForm::PBBackwardClicked);
    connect(mNextButton, &QPushButton::clicked, this, &KsRecordPlayerForm::PBForwardClicked);
    connect(mPositionSlider, &QSlider::valueChanged, this, &KsRecordPlayerForm::SlPositionValueChanged);
    connect(mSpeedSlider, &QSlider::valueChanged, this, &KsRecordPlayerForm::SlSpeedValueChanged);
    connect(mSpeedBox, &QSpinBox::valueChanged, this, &KsRecordPlayerForm::SBValueChangedSpeed);

    // Through the coupling: interval and auto-repeat 81 ms, speed box 83.
    mSpeedSlider->setValue(mSpeedMaximum - mReplayInterval);

    mFileLayout->addWidget(mBrowseButton, 1);
    mFileLayout->addWidget(mFileLabel, 100);
    mInfoLayout->addWidget(mStartTimeLabel);
    mInfoLayout->addWidget(mTimestampLabel);
    // The timestamp label grows to its widest text and stays beside the
    // start time.
    mInfoLayout->addStretch(1);
    mButtonsLayout->addWidget(mStopButton);
    mButtonsLayout->addWidget(mPlayButton);
    mButtonsLayout->addWidget(mPreviousButton);
    mButtonsLayout->addWidget(mNextButton);
    mSpeedControlsLayout->addWidget(mSpeedSlider);
    mSpeedControlsLayout->addWidget(mSpeedBox);
    mSpeedControlsLayout->addWidget(mPercentLabel);
    mSpeedLayout->addWidget(mSpeedCaption);
    mSpeedLayout->addLayout(mSpeedControlsLayout);
    mSpeedLayout->addWidget(mLoopBox);
    mSpeedRowLayout->addLayout(mSpeedLayout);
    mMainLayout->addLayout(mFileLayout);
    mMainLayout->addLayout(mInfoLayout);
    mMainLayout->addLayout(mButtonsLayout);
    mMainLayout->addWidget(mPositionCaption);
    mMainLayout->addWidget(mPositionSlider);
    mMainLayout->addLayout(mSpeedRowLayout);
    setWidget(mCentralWidget);

    // With no record, the size is 0: only Browse is enabled.
    UpdateControls();
}

// The timer is stopped first so no tick steps a player that is being destroyed; DropRecord keeps
// the controller-before-player order.
KsRecordPlayerForm::~KsRecordPlayerForm()
{
    mReplayTimer.stop();
    DropRecord();
}

// Used by the destructor and by a failed load.
void KsRecordPlayerForm::DropRecord()
{
    KsStaticUi* statics = KsStaticUi::Singleton();
    // The controller is reset only if KsStaticUi still holds the very one this dock installed;
    // another source may have replaced it since. mInstalledUi is a QPointer, so it reads null once
    // that controller was deleted elsewhere.
    if (statics != nullptr && mInstalledUi && statics->mUi.get() == mInstalledUi.data())
        statics->mUi.reset();
    mInstalledUi.clear();
    mRecordPlayer.reset();
}

void KsRecordPlayerForm::LoadRecord(const QString& aPath)
{
    mReplayTimer.stop();
    // Nothing of a previous record may pass for this one's.
    mStartTimeLabel->setText(tr("N/A"));
    // Cleared so UpdateInfo formats the new record's start time even if it equals the old one.
    mShownStart.reset();
    // The new record's timestamps size the label afresh.
    mTimestampLabel->setMinimumSize(0, 0);
    mTimestampLabel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    mTimestampLabel->setText(tr("N/A"));

    KsStaticUi* statics = KsStaticUi::Singleton();
    try {
        // The previous sensor goes first, live or replayed, then its player.
        statics->mUi.reset();
        mInstalledUi.clear();
        mRecordPlayer.reset();

        const std::string path = aPath.toStdString();
        try {
            // The sensor type id stored in the file chooses which record player CreateRecordPlayer
            // builds.
            const uint32_t typeId = KestroRecord::KsPrvRecordPlayer::GetRecordSensorTypeId(path);
            mRecordPlayer = KsSensorBase::CreateRecordPlayer(typeId, path);
        } catch (const std::exception& e) {
            // The reader's failure is rewritten into a text that names the file and says whether
            // it could not be opened or is damaged.
            throw std::runtime_error(ReadFailureText(aPath, e).toStdString());
        }
        // Kept for StepFailureText, which names the file in later step failures.
        mRecordPath = aPath;
        if (!mRecordPlayer)
            throw std::runtime_error(tr("Cannot instanciate a record player for this recording").toStdString());

        // The model only refers to the player's sensor.
        KsSensorBase* model = KsSensorBase::CreateKCSensor(*mRecordPlayer);
        if (model == nullptr)
            throw std::runtime_error(tr("Cannot instanciate a sensor for this recording").toStdString());
        model->ReleaseSDKSensor();
        // The controller takes the model over.
        KsSensorUi* ui = model->CreateSensorUi();
        // No controller took the model over, so it is deleted here before reporting.
        if (ui == nullptr) {
            delete model;
            throw std::runtime_error(tr("Cannot instanciate a sensor for this recording").toStdString());
        }
        // KsStaticUi now owns the controller; mInstalledUi only watches it so that DropRecord can
        // tell whether it is still installed.
        statics->mUi.reset(ui);
        mInstalledUi = ui;

        mFileLabel->setText(aPath);
        KsStaticUi::Host()->SetWindowTitleSuffix(ui->GetSensor()->GetSensorTypeName());
        ui->Setup();

        // The record normally stands at 0 already: the slider moves nothing.
        mPositionSlider->setValue(0);
        // Reads one frame forward so a frame is in view while paused; PBForwardClicked also
        // refreshes the controls.
        PBForwardClicked();
        UpdateControls();
    } catch (const std::exception& e) {
        // Any failure above ends here: the message is shown, and the dock returns to its no-record
        // state with only Browse enabled.
        TxMessageBox::ShowError(this, e);
        // The controller refers to the player's sensor: it goes first. No
        // sensor is current any more, and the title says so.
        DropRecord();
        if (KsHost* host = KsStaticUi::Host())
            host->SetWindowTitleSuffix(QString());
        mFileLabel->setText(tr("Click to select a record file to play."));
        UpdateControls();
    }
}

QString KsRecordPlayerForm::ReadFailureText(const QString& aPath, const std::exception& aError)
{
    const QString file = QDir::toNativeSeparators(aPath);
    // Whether the file could be read at all tells an unreadable file from a
    // damaged one; the reader's own texts do not say which file they meant.
    const QByteArray name = QFile::encodeName(aPath);
    // A raw POSIX open is used only as a probe and is closed again at once; the file name is
    // encoded as the file system expects.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        // errno is copied at once, before any further call can change it.
        const int error = errno;
        return tr("Cannot open %1: %2").arg(file, QString::fromStdString(std::system_category().message(error)));
    }
    struct stat status {};
    // A directory can be opened read-only, so it is checked separately and reported with the
    // EISDIR message. If fstat itself fails, the file counts as readable and so as damaged.
    const bool folder = ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(descriptor);
    if (folder)
        return tr("Cannot open %1: %2").arg(file, QString::fromStdString(std::system_category().message(EISDIR)));
    return tr("%1 is damaged: %2").arg(file, FailureDetail(aError));
}

QString KsRecordPlayerForm::StepFailureText(const std::exception& aError, int64_t aPosition) const
{
    QString detail = FailureDetail(aError);
    if (detail.endsWith(QLatin1Char('.')))
        detail.chop(1);
    return tr("%1 is damaged: %2 at frame %3")
        .arg(QDir::toNativeSeparators(mRecordPath), detail, QString::number(aPosition));
}

// The dynamic_cast also matches any exception derived from std::ios_base::failure.
QString KsRecordPlayerForm::FailureDetail(const std::exception& aError)
{
    // The readers' stream failures all mean that the file ends early.
    if (dynamic_cast<const std::ios_base::failure*>(&aError) != nullptr)
        return tr("unexpected end of file");
    return QString::fromUtf8(aError.what());
}

// The dialog opens in the last directory that led to a load. The directory is stored only when the
// dialog is accepted with at least one file, and only the first file is loaded.
void KsRecordPlayerForm::PBBrowseClicked()
{
    try {
        QSettings settings;
        settings.beginGroup(QLatin1String(sSettingsGroup));
        const QString directory = settings.value(QLatin1String(sDirectoryKey), QString()).toString();

        QFileDialog dialog(this, QString(), QString(), QString());
        dialog.setNameFilters({QStringLiteral("Kestro™") + tr(" Record Files ") + QStringLiteral("(*.txl *.kjr)"),
                               tr("All Files (*)")});
        dialog.setDirectory(directory);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return;
        settings.setValue(QLatin1String(sDirectoryKey), dialog.directory().path());
        settings.sync();
        LoadRecord(files.first());
    } catch (const std::exception& e) {
        TxErrorLogForm::LogError(e, QString());
        TxMessageBox::ShowError(this, e);
    }
}

void KsRecordPlayerForm::PBStopClicked()
{
    mReplayTimer.stop();
    UpdateControls();
}

void KsRecordPlayerForm::PBPlayClicked()
{
    // QBasicTimer::start restarts a running timer. With the speed slider at its maximum the
    // interval is 0 ms, which fires on each pass of the event loop.
    mReplayTimer.start(mReplayInterval, this);
    UpdateControls();
}

void KsRecordPlayerForm::PBBackwardClicked()
{
    if (mRecordPlayer) {
        // The frame being stepped to is computed before the read moves the position, so the error
        // message names it.
        const int64_t target = int64_t{mRecordPlayer->GetCurrentPosition()} - 1;
        try {
            mRecordPlayer->ReadPrevious();
        } catch (const std::exception& e) {
            TxMessageBox::ShowError(this, StepFailureText(e, target));
        }
    }
    UpdateControls();
}

// The same step the timer uses; the controls are refreshed at once, without the timer's display
// throttle.
void KsRecordPlayerForm::PBForwardClicked()
{
    StepForward();
    UpdateControls();
}

// ReadNext signals the end of the record with std::out_of_range. With Loop checked the player
// moves back to 0; otherwise playing stops, and UpdateControls then disables Play and Next because
// pos equals size.
void KsRecordPlayerForm::StepForward()
{
    if (mRecordPlayer) {
        int64_t target = int64_t{mRecordPlayer->GetCurrentPosition()} + 1;
        // The outer try also covers MoveTo inside the end handling, so a failed restart is
        // reported as a failure at frame 0.
        try {
            try {
                mRecordPlayer->ReadNext();
            } catch (const std::out_of_range&) {
                // The end of the record.
                if (mLoopBox->isChecked()) {
                    target = 0;
                    mRecordPlayer->MoveTo(0);
                } else {
                    mReplayTimer.stop();
                }
            }
        } catch (const std::exception& e) {
            // A failed read or restart ends playing before the box opens, so
            // no further tick stacks another box on this one.
            mReplayTimer.stop();
            // The frame in view and the controls of a stopped replay first.
            UpdateControls();
            TxMessageBox::ShowError(this, StepFailureText(e, target));
        }
    }
}

// Timers other than the replay timer belong to the base dock.
void KsRecordPlayerForm::timerEvent(QTimerEvent* aEvent)
{
    if (aEvent->timerId() != mReplayTimer.timerId()) {
        KsDockWidget::timerEvent(aEvent);
        return;
    }
    try {
        StepForward();
        // Every frame reaches the views; the dock itself shows no more than
        // a screen can, and the last frame when playing ends.
        if (!mReplayTimer.isActive() || !mShownAt.isValid() || mShownAt.hasExpired(sDisplayInterval))
            UpdateControls();
    } catch (const std::exception& e) {
        // StepForward handles its own read failures; this catches failures from refreshing the
        // controls.
        mReplayTimer.stop();
        TxErrorLogForm::LogError(e, QString());
        TxMessageBox::ShowError(this, e);
    }
}

// Runs both when the operator drags the slider and when UpdateInfo sets it. In the second case the
// value equals the current position, so the player is not moved again.
void KsRecordPlayerForm::SlPositionValueChanged(int aValue)
{
    if (!mRecordPlayer)
        return;
    try {
        if (mRecordPlayer->GetRecordSize() == 0)
            return;
        if (aValue != mRecordPlayer->GetCurrentPosition()) {
            // The value lies within 0 to the slider maximum, so the cast to uint32_t cannot go
            // negative.
            mRecordPlayer->MoveTo(static_cast<uint32_t>(aValue));
            UpdateControls();
        }
    } catch (const std::exception& e) {
        TxMessageBox::ShowError(this, StepFailureText(e, aValue));
    }
}

// Example: slider value 400 gives a 100 ms interval for the timer and for Previous/Next
// auto-repeat, and the box shows 80 %.
void KsRecordPlayerForm::SlSpeedValueChanged(int aValue)
{
    mReplayInterval = mSpeedMaximum - aValue;
    mPreviousButton->setAutoRepeatInterval(mReplayInterval);
    mNextButton->setAutoRepeatInterval(mReplayInterval);
    // A running timer is restarted so the new period takes effect immediately; a stopped one stays
    // stopped.
    if (mReplayTimer.isActive()) {
        mReplayTimer.stop();
        mReplayTimer.start(mReplayInterval, this);
    }
    // mBusy is set while one control writes the other, so the box's resulting valueChanged does
    // not write back into the slider.
    if (mBusy)
        return;
    mBusy = true;
    const float percent = static_cast<float>(aValue) / static_cast<float>(mSpeedMaximum) * 100.0f;
    // Truncation, not rounding: slider value 419 (interval 81 ms) gives 83.8 and shows 83.
    mSpeedBox->setValue(static_cast<int>(percent));
    mBusy = false;
}

// Example: 50 % sets the slider to 250, whose handler sets the interval to 250 ms; mBusy keeps
// that handler from rewriting the box.
void KsRecordPlayerForm::SBValueChangedSpeed(int aValue)
{
    if (mBusy)
        return;
    mBusy = true;
    const float value = static_cast<float>(mSpeedMaximum) * (static_cast<float>(aValue) / 100.0f);
    mSpeedSlider->setValue(static_cast<int>(value));
    mBusy = false;
}

void KsRecordPlayerForm::UpdateControls()
{
    // Without a record, size and position stay 0, which disables every stepping control.
    int64_t size = 0;
    int64_t pos = 0;
    if (mRecordPlayer) {
        size = mRecordPlayer->GetRecordSize();
        pos = mRecordPlayer->GetCurrentPosition();
    }
    const bool playing = mReplayTimer.isActive();
    // Stepping controls and the position slider are usable only while paused with a non-empty
    // record.
    const bool steppable = !playing && size > 0;

    mBrowseButton->setEnabled(!playing);
    mStopButton->setEnabled(playing);
    // Play and Next stay enabled until the position reaches the record size; Previous stays
    // enabled while the position is above 0.
    mPlayButton->setEnabled(steppable && pos < size);
    mNextButton->setEnabled(steppable && pos < size);
    mPreviousButton->setEnabled(steppable && pos > 0);
    mPositionSlider->setEnabled(steppable);

    if (size > 0) {
        // The slider's maximum is the record size itself, not size - 1.
        const int maximum = TxToInt(static_cast<uint64_t>(size));
        mPositionSlider->setMaximum(maximum);
        // Setting the interval repaints the slider, even when unchanged.
        const int interval = std::max(1, (maximum + 1) / 20);
        if (mPositionSlider->tickInterval() != interval)
            mPositionSlider->setTickInterval(interval);
    }
    UpdateInfo();
    // Restarts the throttle that timerEvent checks against sDisplayInterval.
    mShownAt.start();
}

// Identical text is skipped, so an unchanged frame costs no repaint.
void KsRecordPlayerForm::SetLabelText(QLabel* aLabel, const QString& aText)
{
    if (aLabel->text() == aText)
        return;
    aLabel->setText(aText);
    if (aLabel != mTimestampLabel)
        return;
    // A label of fixed size does not invalidate the dock's layout when its
    // text changes: it only grows, for a wider number.
    const QSize needed = aLabel->sizeHint();
    const QSize fixed = aLabel->minimumSize();
    // Right after a load, minimum and maximum differ, so the label is fixed to exactly the size it
    // needs. After that it is resized only when the new text needs more width or height than the
    // fixed size.
    if (fixed != aLabel->maximumSize())
        aLabel->setFixedSize(needed);
    else if (needed.width() > fixed.width() || needed.height() > fixed.height())
        aLabel->setFixedSize(needed.expandedTo(fixed));
}

void KsRecordPlayerForm::UpdateInfo()
{
    if (!mRecordPlayer)
        return;
    const uint32_t size = mRecordPlayer->GetRecordSize();
    if (size == 0)
        return;
    // The record's start is read as seconds since the epoch and shown in local time in
    // mDateFormat.
    const uint32_t start = mRecordPlayer->GetRecordTimestamp();
    if (mShownStart != start) {
        mStartTimeLabel->setText(
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(start), Qt::LocalTime).toString(mDateFormat));
        mShownStart = start;
    }
    if (KestroConnection::KsResultStates* states = mRecordPlayer->GetResultStates())
        SetLabelText(mTimestampLabel, QLocale().toString(static_cast<qulonglong>(states->GetTimestamp())));
    const int32_t pos = mRecordPlayer->GetCurrentPosition();
    // Setting the slider triggers SlPositionValueChanged, which sees the same position and does
    // nothing; out-of-range positions leave the slider where it is.
    if (pos >= 0 && pos <= mPositionSlider->maximum())
        mPositionSlider->setValue(pos);
}
