#pragma once

// Internal to the library: includes VTK.

#include <vtkGenericRenderWindowInteractor.h>

#include <QObject>

#include <map>
#include <memory>

class QTimer;

// The render-window interactor of KsVtkRenderWidget: VTK's generic
// interactor whose timers are QTimers of the GUI thread. A repeating timer
// fires until it is destroyed; a one-shot timer fires once and is then
// destroyed. Each firing invokes the interactor's timer event with the VTK
// id of the timer that fired (call data: a pointer to that int).
class KsVtkQtInteractor : public vtkGenericRenderWindowInteractor
{
public:
    static KsVtkQtInteractor* New();
    vtkTypeMacro(KsVtkQtInteractor, vtkGenericRenderWindowInteractor);

    // Number of platform timers running.
    size_t RunningTimerCount() const { return mTimers.size(); }

protected:
    KsVtkQtInteractor();
    ~KsVtkQtInteractor() override;

    int InternalCreateTimer(int aTimerId, int aTimerType, unsigned long aDuration) override;
    int InternalDestroyTimer(int aPlatformTimerId) override;

private:
    struct sTimer
    {
        std::unique_ptr<QTimer> mTimer;
        int mVtkId = 0;
        bool mOneShot = false;
    };

    void Fire(int aPlatformTimerId);

    std::map<int, sTimer> mTimers;
    int mNextPlatformId = 1;

    KsVtkQtInteractor(const KsVtkQtInteractor&) = delete;
    void operator=(const KsVtkQtInteractor&) = delete;
};
