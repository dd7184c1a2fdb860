#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class KsSensorUi;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimerEvent;
class QVBoxLayout;
class QWidget;

namespace KestroRecord {
class KsRecordPlayer;
}

// The "Record Replay" dock: opens a record file and makes its sensor the
// current one, as if it came from a live sensor, then steps through the
// record on demand (Previous, Next, the position slider) or on a timer whose
// period follows the speed controls, optionally looping at the end. The dock
// owns the record player, which owns the replayed sensor; the sensor's
// controller belongs to KsStaticUi and always goes before the record player.
// While playing, every frame is read and published to the views, but the
// position slider and the labels follow at most at a screen's rate
// (sDisplayInterval); pausing, stopping, a step and the end show the
// current frame at once. GUI thread only.
class KESTRO_EXPORT KsRecordPlayerForm : public KsDockWidget
{
    Q_OBJECT

public:
    explicit KsRecordPlayerForm(QWidget* aParent);
    ~KsRecordPlayerForm() override;

    // Replaces the current sensor with the record's; the record starts
    // paused. Failures are shown on the dock and never leave this function.
    void LoadRecord(const QString& aPath);

    unsigned PermanentId() const override { return 5; }

    // While playing, the controls and labels are brought up to date at most
    // once in this many milliseconds.
    static constexpr int sDisplayInterval = 30;

protected:
    void timerEvent(QTimerEvent* aEvent) override;

private slots:
    void PBBrowseClicked();
    void PBStopClicked();
    void PBPlayClicked();
    void PBBackwardClicked();
    void PBForwardClicked();
    void SlPositionValueChanged(int aValue);
    void SlSpeedValueChanged(int aValue);
    void SBValueChangedSpeed(int aValue);

private:
    // Reads the next frame (back to the first at the end when looping, else
    // playing stops); a failure stops playing and is shown.
    void StepForward();
    // Enables the controls for the state (no record, paused, playing) and
    // refreshes the record's information.
    void UpdateControls();
    // Start time, the current frame's timestamp and the slider position.
    void UpdateInfo();
    // Removes the controller this dock installed, then the record player.
    void DropRecord();
    // The operator's text for a record that cannot be opened or read:
    // "Cannot open <file>: <system reason>" when the file cannot be read at
    // all, else "<file> is damaged: <what the reader found>".
    static QString ReadFailureText(const QString& aPath, const std::exception& aError);
    // A step to the position failed: "<file> is damaged: <what the reader
    // found> at frame <position>".
    QString StepFailureText(const std::exception& aError, int64_t aPosition) const;
    // "unexpected end of file" for the readers' stream failures, else the
    // exception's text.
    static QString FailureDetail(const std::exception& aError);
    // Sets a label's text only when it differs; the timestamp label keeps
    // the widest size it needed, so a new number does not lay the dock out
    // again.
    void SetLabelText(QLabel* aLabel, const QString& aText);

    QWidget* mCentralWidget = nullptr;
    QVBoxLayout* mMainLayout = nullptr;
    QHBoxLayout* mFileLayout = nullptr;
    QHBoxLayout* mInfoLayout = nullptr;
    QHBoxLayout* mButtonsLayout = nullptr;
    QHBoxLayout* mSpeedRowLayout = nullptr;
    QVBoxLayout* mSpeedLayout = nullptr;
    QHBoxLayout* mSpeedControlsLayout = nullptr;
    QPushButton* mBrowseButton = nullptr;
    QLabel* mFileLabel = nullptr;
    QLabel* mStartTimeLabel = nullptr;
    QLabel* mTimestampLabel = nullptr;
    QPushButton* mStopButton = nullptr;
    QPushButton* mPlayButton = nullptr;
    QPushButton* mPreviousButton = nullptr;
    QPushButton* mNextButton = nullptr;
    QLabel* mPositionCaption = nullptr;
    QLabel* mSpeedCaption = nullptr;
    QSlider* mPositionSlider = nullptr;
    QSlider* mSpeedSlider = nullptr;
    QSpinBox* mSpeedBox = nullptr;
    QLabel* mPercentLabel = nullptr;
    QCheckBox* mLoopBox = nullptr;
    QBasicTimer mReplayTimer;
    std::unique_ptr<KestroRecord::KsRecordPlayer> mRecordPlayer;
    // The path of the record loaded last.
    QString mRecordPath;
    int mReplayInterval = 81;
    int mSpeedMaximum = 500;
    bool mBusy = false;
    QString mDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    // The record start shown in mStartTimeLabel: it is formatted (a local
    // time conversion) when it changes, not on every frame.
    std::optional<uint32_t> mShownStart;
    // Since the controls were last brought up to date.
    QElapsedTimer mShownAt;
    // The controller installed for the record; KsStaticUi owns it.
    QPointer<KsSensorUi> mInstalledUi;
};
