#include "ui/core/KsResultSubscription.h"

#include "ui/core/KsSensorBase.h"

#include "core/KsWaitHooks.h"

KsResultSubscription::KsResultSubscription(uint32_t aMask)
    : mMask(aMask)
{
}

KsResultSubscription::~KsResultSubscription()
{
    if (mSensor == nullptr)
        return;
    // Only a connected sensor sends what was asked for: one that is gone is
    // not waited for.
    const bool live = mSensor->IsLive();
    try {
        mSensor->Unsubscribe(this);
    } catch (...) {
        // A destructor must not throw; the model is detached from us anyway.
        mSensor = nullptr;
    }
    if (live)
        KestroCore::KsWaitHooks::Sleep(50);
}

void KsResultSubscription::AddMask(uint32_t aMask, bool aForce)
{
    if (mSensor == nullptr || aForce)
        mMask |= aMask;
}

void KsResultSubscription::SetMask(uint32_t aMask, bool aForce)
{
    if (mSensor == nullptr || aForce)
        mMask = aMask;
}
