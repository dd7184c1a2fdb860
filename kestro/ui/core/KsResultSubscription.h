#pragma once

#include "ui/core/KestroGlobal.h"

#include <cstdint>

class KsSensorBase;

// A consumer's wish for kinds of results (data-mask bits: 1 states, 2 echoes,
// 8 raw traces, 16 filtered traces; further bits go to the sensor as they
// are). The sensor model combines the masks of its attached subscriptions into
// the sensor's data mask. Only KsSensorBase attaches and detaches a
// subscription; its owner is whoever wants the data.
class KESTRO_EXPORT KsResultSubscription
{
public:
    KsResultSubscription() = default;
    explicit KsResultSubscription(uint32_t aMask);
    // When attached: unsubscribes from the model, then, when the model's
    // sensor is connected, waits 50 ms so that the sensor stops sending what
    // nobody asks for any more.
    virtual ~KsResultSubscription();

    KsResultSubscription(const KsResultSubscription&) = delete;
    KsResultSubscription& operator=(const KsResultSubscription&) = delete;

    // Both change the mask only while detached, or when forced. A forced
    // change on an attached subscription reaches the sensor at the model's
    // next RefreshDataMask.
    void AddMask(uint32_t aMask, bool aForce);
    void SetMask(uint32_t aMask, bool aForce);

    uint32_t GetMask() const { return mMask; }
    KsSensorBase* GetSensor() const { return mSensor; }
    bool IsAttached() const { return mSensor != nullptr; }

private:
    friend class KsSensorBase;

    KsSensorBase* mSensor = nullptr;
    uint32_t mMask = 0;
};
