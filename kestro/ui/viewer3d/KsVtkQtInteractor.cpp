#include "ui/viewer3d/KsVtkQtInteractor.h"

#include <vtkCommand.h>
#include <vtkObjectFactory.h>

#include <QTimer>

vtkStandardNewMacro(KsVtkQtInteractor);

KsVtkQtInteractor::KsVtkQtInteractor()
{
    // Repeating timers repeat natively.
    TimerEventResetsTimerOff();
}

KsVtkQtInteractor::~KsVtkQtInteractor() = default;

int KsVtkQtInteractor::InternalCreateTimer(int aTimerId, int aTimerType, unsigned long aDuration)
{
    const int platformId = mNextPlatformId++;
    if (mNextPlatformId <= 0) {
        mNextPlatformId = 1;
    }
    sTimer& entry = mTimers[platformId];
    entry.mTimer = std::make_unique<QTimer>();
    entry.mVtkId = aTimerId;
    entry.mOneShot = aTimerType == OneShotTimer;
    entry.mTimer->setSingleShot(entry.mOneShot);
    entry.mTimer->setInterval(static_cast<int>(aDuration));
    QObject::connect(entry.mTimer.get(), &QTimer::timeout, [this, platformId]() { Fire(platformId); });
    entry.mTimer->start();
    return platformId;
}

int KsVtkQtInteractor::InternalDestroyTimer(int aPlatformTimerId)
{
    const auto found = mTimers.find(aPlatformTimerId);
    if (found == mTimers.end()) {
        return 0;
    }
    found->second.mTimer->stop();
    // A timer may be destroyed from its own timeout: let Qt delete it later.
    found->second.mTimer.release()->deleteLater();
    mTimers.erase(found);
    return 1;
}

void KsVtkQtInteractor::Fire(int aPlatformTimerId)
{
    const auto found = mTimers.find(aPlatformTimerId);
    if (found == mTimers.end()) {
        return;
    }
    int vtkId = found->second.mVtkId;
    const bool oneShot = found->second.mOneShot;
    // Observers may run a nested event loop or destroy this interactor's
    // last reference; keep it alive until the event is through.
    Register(nullptr);
    SetTimerEventId(vtkId);
    SetTimerEventType(oneShot ? OneShotTimer : RepeatingTimer);
    SetTimerEventPlatformId(aPlatformTimerId);
    if (GetEnabled()) {
        InvokeEvent(vtkCommand::TimerEvent, &vtkId);
    }
    if (oneShot) {
        if (IsOneShotTimer(vtkId)) {
            DestroyTimer(vtkId);
        }
        // Not known to VTK any more: the platform timer still goes.
        InternalDestroyTimer(aPlatformTimerId);
    }
    UnRegister(nullptr);
}
