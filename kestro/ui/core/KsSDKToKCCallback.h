#pragma once

#include "ui/core/KestroGlobal.h"

#include "core/KsObject.h"

#include <QObject>

#include <exception>

// Bridge from one signal of one sensor-access object to Qt: registers itself
// at the sender for that signal and re-emits it as SignalFromSDK (or, for the
// exception signal, ExceptionFromSDK with a copy of the exception). The
// bridge lives in the GUI thread; Callback runs in the emitting thread, so
// receivers connected with the automatic type are called directly for
// emissions from the GUI thread and through the event loop otherwise.
class KESTRO_EXPORT KsSDKToKCCallback : public QObject, public KestroCore::KsObject
{
    Q_OBJECT

public:
    // Registers at aSender; a second bridge of the same sender and signal is
    // refused there (std::logic_error).
    KsSDKToKCCallback(QObject* aParent, const KestroCore::KsObject* aSender, KestroCore::KsObject::SIGNALS aSignal);
    // Disconnects from the sender first (KsObject::DisconnectFromSenders),
    // while the bridge is still whole. An owner whose sender other threads
    // emit on calls DisconnectFromSenders before the destruction.
    ~KsSDKToKCCallback() override;

    KsSDKToKCCallback(const KsSDKToKCCallback&) = delete;
    KsSDKToKCCallback& operator=(const KsSDKToKCCallback&) = delete;

    KestroCore::KsObject::SIGNALS Signal() const { return mSignal; }

    // Only reads the fixed signal number and emits; safe in any thread.
    void Callback(KestroCore::KsObject* aSender, KestroCore::KsObject::SIGNALS aSignal, void* aExtraData) override;

signals:
    void SignalFromSDK();
    void ExceptionFromSDK(std::exception_ptr aException);

private:
    const KestroCore::KsObject::SIGNALS mSignal;
};
