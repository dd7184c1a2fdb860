/*
 * Builds the board's controller. The constructor creates the menu actions and the operation log,
 * and wires the sensor's signals and the global error log into that log. Setup may run more than
 * once: it adds the status-bar rate label only once and, for a live board only, logs the
 * connection, subscribes to echoes once and starts acquisition. RequestWindow handles windows 100
 * and 9 itself as toggles and passes other ids to the base class. The destructor cuts the signal
 * sources before the log and the label go.
 */
#include "TxmDemoSensorUi.h"

#include "TxmDemoSensor.h"
#include "TxmEchoesGraphForm.h"
#include "TxmFrameRecorder.h"
#include "TxmOperationLogForm.h"

#include "ui/core/KsHost.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsDeviceNameSettingsForm.h"
#include "ui/views/KsOperationLog.h"
#include "ui/widgets/KsLabel.h"

#include "private/KsPrvSensor.h"
#include "core/KsTextProperty.h"
#include "device/KsSensor.h"
#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include <QAction>
#include <QFileInfo>

#include <exception>
#include <functional>

TxmDemoSensorUi::TxmDemoSensorUi(KsSensorBase* aSensor)
    : KsSensorUi(aSensor)
{
    mDeviceNameAction = new QAction(tr("Device Name..."), this);
    AddConfigurationAction(mDeviceNameAction);
    // The dialog is modal: exec blocks until it closes, and the form is destroyed on return.
    connect(mDeviceNameAction, &QAction::triggered, this, [this]() {
        KsDeviceNameSettingsForm form(GetSensor(), KsStaticUi::Host());
        form.exec();
    });

    mOperationLog = std::make_unique<KsOperationLog>(QStringLiteral("Txm_Demo"));
    try {
        mOperationLog->RegisterTextType(sRecordingTextType, {tr("Recording"), QColor(0, 110, 160), true});
    } catch (const std::invalid_argument&) {
        // Kept from the settings of an earlier run.
    }
    mOperationLogAction = new QAction(tr("Operation Log"), this);
    KsStaticUi::AddViewAction(mOperationLogAction);
    connect(mOperationLogAction, &QAction::triggered, this, [this]() {
        try {
            RequestWindow(sOperationLogWindowId, 0);
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
            TxMessageBox::ShowError(KsStaticUi::Host(), e);
        }
    });

    // Failures of a window command are logged and shown.
    auto runWindowCommand = [](const std::function<void()>& aCommand) {
        try {
            aCommand();
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
            TxMessageBox::ShowError(KsStaticUi::Host(), e);
        }
    };
    mRawTracesAction = new QAction(tr("Raw Traces"), this);
    KsStaticUi::AddViewAction(mRawTracesAction);
    // runWindowCommand is copied into each slot, so it outlives the constructor.
    connect(mRawTracesAction, &QAction::triggered, this, [this, runWindowCommand]() {
        runWindowCommand([this]() { ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES); });
    });
    mEchoesGraphAction = new QAction(tr("Echoes Graph"), this);
    KsStaticUi::AddViewAction(mEchoesGraphAction);
    connect(mEchoesGraphAction, &QAction::triggered, this, [this, runWindowCommand]() {
        runWindowCommand([this]() { RequestWindow(TxmEchoesGraphForm::sWindowId, 0); });
    });

    KsSensorBase* sensor = GetSensor();
    connect(sensor, &KsSensorBase::Recording, this, [this](bool aStarted) {
        // The file name is known only for a TxmFrameRecorder; any other recorder falls back to the
        // plain started message.
        const auto* recorder = dynamic_cast<const TxmFrameRecorder*>(GetSensor()->Recorder());
        if (aStarted && recorder != nullptr) {
            const QString file = QFileInfo(QString::fromStdString(recorder->GetPath())).fileName();
            mOperationLog->append(tr("Recording started: %1").arg(file), sRecordingTextType);
        } else if (!aStarted && !GetSensor()->RecordingFailure().isEmpty()) {
            // "Recording stopped, cannot write <file>: <reason>", also for a
            // recording whose end could not be written after it was stopped.
            mOperationLog->append(GetSensor()->RecordingFailure(), sRecordingTextType);
        } else {
            mOperationLog->append(aStarted ? tr("Recording started") : tr("Recording stopped"), sRecordingTextType);
        }
    });
    // Only a TxmDemoSensor has ConfigurationApplied; another model gets no such log line.
    if (auto* board = dynamic_cast<TxmDemoSensor*>(sensor)) {
        connect(board, &TxmDemoSensor::ConfigurationApplied, this,
                [this]() { mOperationLog->append(tr("Configuration applied")); });
    }
    // Every error logged while this board is the current sensor.
    if (TxErrorLogForm* errors = TxErrorLogForm::Singleton()) {
        connect(errors, &TxErrorLogForm::NewMessage, this, [this](QtMsgType aType, TxU32, const QString& aMessage) {
            // Warnings and debug messages are dropped; only critical and fatal ones reach the log,
            // as errors.
            if (aType == QtCriticalMsg || aType == QtFatalMsg)
                mOperationLog->append(aMessage, KsOperationLog::ERROR_ID);
        });
    }
}

TxmDemoSensorUi::~TxmDemoSensorUi()
{
    // Nothing reaches the operation log while it goes.
    if (TxErrorLogForm* errors = TxErrorLogForm::Singleton())
        disconnect(errors, nullptr, this, nullptr);
    // The Recording slot writes to the operation log, so it is cut before the members go.
    if (KsSensorBase* sensor = GetSensor())
        disconnect(sensor, &KsSensorBase::Recording, this, nullptr);
    // The QPointer is null once the label has been destroyed elsewhere, so it is then neither
    // removed nor deleted again.
    if (mRateLabel) {
        if (KsHost* host = KsStaticUi::Host())
            host->RemoveStatusBarWidget(mRateLabel);
        delete mRateLabel.data();
    }
    // Detaches itself from the model, which still exists here.
    mEchoesSubscription.reset();
}

void TxmDemoSensorUi::Setup()
{
    KsSensorUi::Setup();
    KsSensorBase* sensor = GetSensor();
    if (sensor == nullptr)
        return;

    // The guard keeps a repeated Setup from adding a second label.
    if (!mRateLabel) {
        auto* label = new KsLabel();
        label->setObjectName(QStringLiteral("TxmDemoRateLabel"));
        label->SetProperty(sensor->GetKCProperty(sMeasuredRateId));
        mRateLabel = label;
        if (KsHost* host = KsStaticUi::Host())
            host->AddStatusBarWidget(label);
    }

    // A replayed board gets the label but no connection line, no subscription and no acquisition
    // start.
    if (!sensor->IsLive())
        return;
    QString name;
    if (auto* property = dynamic_cast<KestroCore::KsTextProperty*>(sensor->FindProperty(sDeviceNameId))) {
        auto lock = property->Lock();
        // An empty property leaves the name empty, giving the line Connected to KestroEngineDemo
        // "".
        if (property->Count() > 0)
            name = QString::fromStdString(property->GetStringValue(0));
    }
    mOperationLog->append(tr("Connected to %1 \"%2\"").arg(sensor->GetSensorTypeName(), name));
    // Created once; later Setup calls reuse the existing subscription.
    if (!mEchoesSubscription) {
        mEchoesSubscription = std::make_unique<KsResultSubscription>(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES);
        sensor->Subscribe(mEchoesSubscription.get());
    }
    // A failed start is only recorded through AddErrorLog, so Setup still completes.
    try {
        sensor->GetSDKSensor()->StartAcquisition();
    } catch (const std::exception& error) {
        sensor->AddErrorLog(tr("Cannot start the acquisition: %1").arg(QString::fromStdString(error.what())));
    }
}

std::unordered_map<uint64_t, QAction*> TxmDemoSensorUi::GetTraceActions()
{
    return {{KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES, mRawTracesAction}};
}

int TxmDemoSensorUi::RequestWindow(unsigned aId, unsigned aFlags)
{
    if (aId != sOperationLogWindowId && aId != TxmEchoesGraphForm::sWindowId)
        return KsSensorUi::RequestWindow(aId, aFlags);
    // Toggle: if the window is open, CloseWindow closes it and 0 is returned. A second trigger of
    // the menu action thus closes what the first opened.
    if (CloseWindow(DockIdOf(aId)))
        return 0;
    if (aId == TxmEchoesGraphForm::sWindowId) {
        auto* graph = new TxmEchoesGraphForm(GetSensor(), KsStaticUi::Host());
        // The action is tied to the new window, and the window's id is recorded in the dock-id map
        // under the requested window id.
        graph->SetAssociatedAction(0, mEchoesGraphAction);
        (*GetDockIds())[static_cast<int>(aId)] = graph->Id();
        AddFloatingWindow(graph, 0);
        return graph->Id();
    }
    // Any id that gets here is sOperationLogWindowId; the window shows the log this controller
    // owns.
    auto* window = new TxmOperationLogForm(mOperationLog.get(), KsStaticUi::Host());
    window->SetAssociatedAction(0, mOperationLogAction);
    (*GetDockIds())[static_cast<int>(aId)] = window->Id();
    AddFloatingWindow(window, 0);
    return window->Id();
}

KsLabel* TxmDemoSensorUi::RateLabel() const
{
    // Also null once the label has been destroyed, since mRateLabel is a QPointer.
    return mRateLabel.data();
}
