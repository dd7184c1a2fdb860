/*
 * A test sensor controller with two window ids of its own. Its constructor makes four actions,
 * puts the two window actions into the View menu and wires each to RequestWindow. RequestWindow
 * toggles those two ids: when CloseWindow succeeds on the id's dock it returns 0, otherwise it
 * builds a KsTestDock, records its id under the window id and floats it. Any other id goes to the
 * base controller. The using declarations open protected base members to tests, and the static
 * counters track creations, destructions and Setup calls.
 */
#pragma once

#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"

#include <QAction>
#include <QMenu>

#include <cstdint>
#include <unordered_map>

// A dock window of the test controller's own window ids.
class KsTestDock : public KsDockWidget
{
public:
    KsTestDock(unsigned aPermanentId, QWidget* aParent)
        : KsDockWidget(aParent)
        , mPermanentId(aPermanentId)
    {
        setWindowTitle(QStringLiteral("Test window %1").arg(aPermanentId));
    }
    // Reports the window id it was built with, not the dock's own Id().
    unsigned PermanentId() const override { return mPermanentId; }

private:
    unsigned mPermanentId;
};

// A sensor controller as sensor plugins write them: two trace actions (raw
// and filtered traces) and two window ids of its own (sWindowA, sWindowB),
// each toggled by an action of the View menu. The controller's protected
// services are opened up for tests.
class KsTestSensorUi : public KsSensorUi
{
public:
    static constexpr unsigned sWindowA = 100;
    static constexpr unsigned sWindowB = 101;

    explicit KsTestSensorUi(KsSensorBase* aSensor)
        : KsSensorUi(aSensor)
    {
        mRawTracesAction = new QAction(QStringLiteral("Raw traces"), this);
        mFilteredTracesAction = new QAction(QStringLiteral("Filtered traces"), this);
        mWindowAAction = new QAction(QStringLiteral("Window A"), this);
        mWindowBAction = new QAction(QStringLiteral("Window B"), this);
        // Only the window actions go into the View menu; the two trace actions are handed to the
        // base through GetTraceActions.
        KsStaticUi::AddViewAction(mWindowAAction);
        KsStaticUi::AddViewAction(mWindowBAction);
        connect(mWindowAAction, &QAction::triggered, this, [this]() { RequestWindow(sWindowA, 0); });
        connect(mWindowBAction, &QAction::triggered, this, [this]() { RequestWindow(sWindowB, 0); });
        // The counters are shared by every instance and nothing here resets them, so tests set or
        // compare them around what they do.
        ++sCreated;
    }
    ~KsTestSensorUi() override { ++sDestroyed; }

    void Setup() override
    {
        ++sSetupCalls;
        KsSensorUi::Setup();
    }

    int RequestWindow(unsigned aId, unsigned aFlags) override
    {
        if (aId != sWindowA && aId != sWindowB)
            return KsSensorUi::RequestWindow(aId, aFlags);
        // A request for an open window closes it and answers 0; this makes the View action a
        // toggle.
        if (CloseWindow(DockIdOf(aId)))
            return 0;
        auto* dock = new KsTestDock(aId, KsStaticUi::Host());
        dock->SetFlags(aFlags);
        // Ties the dock to the View action that opened it.
        dock->SetAssociatedAction(0, aId == sWindowA ? mWindowAAction : mWindowBAction);
        (*GetDockIds())[static_cast<int>(aId)] = dock->Id();
        AddFloatingWindow(dock, 0);
        return dock->Id();
    }

    using KsSensorUi::AddActionAction;
    using KsSensorUi::AddFloatingWindow;
    using KsSensorUi::GetDockIds;
    using KsSensorUi::CloseWindow;
    using KsSensorUi::FindWindowUi;
    using KsSensorUi::mActionMenu;
    using KsSensorUi::mAdvancedRecordingAction;
    using KsSensorUi::mApplyAction;
    using KsSensorUi::mDebugAction;
    using KsSensorUi::mLoadConfigurationAction;
    using KsSensorUi::mLogAction;
    using KsSensorUi::mLogLabel;
    using KsSensorUi::m2DMatrixViewerAction;
    using KsSensorUi::m3DViewerAction;
    using KsSensorUi::mRawDetectionsAction;
    using KsSensorUi::mRecordAction;
    using KsSensorUi::mRecordLabel;
    using KsSensorUi::mResetAction;
    using KsSensorUi::mSaveConfigurationAction;
    using KsSensorUi::mStateAction;
    using KsSensorUi::mUndoAction;
    using KsSensorUi::mUpdateAction;
    using KsSensorUi::mConfigurationMenu;
    using KsSensorUi::ManageTraceWindow;
    using KsSensorUi::UpdateControls;

    // Lets a test call the override directly, with flags defaulting to 0.
    int Request(unsigned aId, unsigned aFlags = 0) { return RequestWindow(aId, aFlags); }

    QAction* mRawTracesAction = nullptr;
    QAction* mFilteredTracesAction = nullptr;
    QAction* mWindowAAction = nullptr;
    QAction* mWindowBAction = nullptr;

    static inline int sCreated = 0;
    static inline int sDestroyed = 0;
    static inline int sSetupCalls = 0;

protected:
    // Maps the data-mask bits of raw and filtered traces to their actions, so the base can handle
    // the trace actions by bit.
    std::unordered_map<uint64_t, QAction*> GetTraceActions() override
    {
        return {{KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES, mRawTracesAction},
                {KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES, mFilteredTracesAction}};
    }
};
