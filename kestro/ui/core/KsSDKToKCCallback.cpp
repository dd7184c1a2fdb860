#include "ui/core/KsSDKToKCCallback.h"

KsSDKToKCCallback::KsSDKToKCCallback(QObject* aParent, const KestroCore::KsObject* aSender,
                                     KestroCore::KsObject::SIGNALS aSignal)
    : QObject(aParent)
    , mSignal(aSignal)
{
    if (aSender != nullptr) {
        aSender->ConnectSignal(this, aSignal);
    }
}

KsSDKToKCCallback::~KsSDKToKCCallback()
{
    // Whoever owns the bridge should have disconnected it from a sender
    // that other threads emit on; at the latest it leaves here, while it is
    // still whole.
    DisconnectFromSenders();
}

void KsSDKToKCCallback::Callback(KestroCore::KsObject* /*aSender*/, KestroCore::KsObject::SIGNALS aSignal,
                                 void* aExtraData)
{
    if (aSignal != mSignal) {
        return;
    }
    if (aSignal == KestroCore::KsObject::EXCEPTION) {
        const auto* error = static_cast<const std::exception_ptr*>(aExtraData);
        emit ExceptionFromSDK(error != nullptr ? *error : std::exception_ptr());
        return;
    }
    emit SignalFromSDK();
}
