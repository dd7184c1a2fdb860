#pragma once

#include "ui/core/KsSensorUi.h"

#include <QPointer>

#include <memory>

class KsLabel;
class KsOperationLog;
class KsResultSubscription;

// The controller of the engine's demonstration board. A live board starts
// streaming at Setup and keeps an echoes subscription while the controller
// lives; the measured frame rate stands in the host's status bar, so frames
// are seen arriving before any view is open. View > Raw Traces opens the
// trace display with the made-up raw traces, View > Echoes Graph (window 9)
// the top view of the echoes. Its operation
// log (View > Operation Log, window 100) tells what the plugin did: the
// connection, applied configurations, recordings and every error.
class TxmDemoSensorUi : public KsSensorUi
{
    Q_OBJECT

public:
    // The measured refresh rate of the model.
    static constexpr unsigned sMeasuredRateId = 0x500101;
    // The device name shown in the operation log.
    static constexpr unsigned sDeviceNameId = 0x22;

    explicit TxmDemoSensorUi(KsSensorBase* aSensor);
    ~TxmDemoSensorUi() override;

    void Setup() override;

    // The status-bar label of the measured rate (null before Setup).
    KsLabel* RateLabel() const;
    // Configuration > Device Name...: the device-name dialog.
    QAction* DeviceNameAction() const { return mDeviceNameAction; }

    // The operation log's window id and the log's own text type.
    static constexpr unsigned sOperationLogWindowId = 100;
    static constexpr int sRecordingTextType = 1;
    KsOperationLog* OperationLog() const { return mOperationLog.get(); }
    QAction* OperationLogAction() const { return mOperationLogAction; }
    QAction* RawTracesAction() const { return mRawTracesAction; }
    QAction* EchoesGraphAction() const { return mEchoesGraphAction; }

protected:
    // View > Raw Traces toggles the raw traces (8) of the trace display.
    std::unordered_map<uint64_t, QAction*> GetTraceActions() override;
    // FPGA and CPU, both run by the stand-in updater.
    QList<uchar> GetSoftwareTypes() const override { return {2, 1}; }
    // Window 100 is the operation log, window 9 the echoes graph; the others
    // are Kestro's.
    int RequestWindow(unsigned aId, unsigned aFlags) override;

private:
    std::unique_ptr<KsResultSubscription> mEchoesSubscription;
    QPointer<KsLabel> mRateLabel;
    QAction* mDeviceNameAction = nullptr;
    std::unique_ptr<KsOperationLog> mOperationLog;
    QAction* mOperationLogAction = nullptr;
    QAction* mRawTracesAction = nullptr;
    QAction* mEchoesGraphAction = nullptr;
};
