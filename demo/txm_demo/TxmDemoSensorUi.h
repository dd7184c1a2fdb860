#pragma once

#include "ui/core/KsSensorUi.h"

#include <QPointer>

#include <memory>

class KsLabel;
class KsResultSubscription;

// The controller of the engine's demonstration board. A live board starts
// streaming at Setup and keeps an echoes subscription while the controller
// lives; the measured frame rate stands in the host's status bar, so frames
// are seen arriving before any view is open. No trace actions.
class TxmDemoSensorUi : public KsSensorUi
{
    Q_OBJECT

public:
    // The measured refresh rate of the model.
    static constexpr unsigned sMeasuredRateId = 0x500101;

    explicit TxmDemoSensorUi(KsSensorBase* aSensor);
    ~TxmDemoSensorUi() override;

    void Setup() override;

    // The status-bar label of the measured rate (null before Setup).
    KsLabel* RateLabel() const;

protected:
    std::unordered_map<uint64_t, QAction*> GetTraceActions() override { return {}; }

private:
    std::unique_ptr<KsResultSubscription> mEchoesSubscription;
    QPointer<KsLabel> mRateLabel;
};
