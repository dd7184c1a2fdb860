#pragma once

#include "core/KsBufferLock.h"
#include "core/KsBufferSide.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <boost/any.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace KestroConnection {

// Interface of a buffer of result frames with frame data T (EchoBuffer for
// echoes). A single producer fills the set side (side number 0, or any
// number but 1) and publishes it with Swap; any number of readers read the
// get side (side 1) while they hold the guard of GetReadLock(false).
//
// After every swap the buffer calls its swap callback (the result provider's
// EmitNewData), with none of the buffer's locks held.
template <typename T>
class KsBuffer
{
public:
    static constexpr int sGetSide = 1;
    static constexpr int sSetSide = 0;

    KsBuffer() = default;
    virtual ~KsBuffer() = default;
    KsBuffer(const KsBuffer&) = delete;
    KsBuffer& operator=(const KsBuffer&) = delete;

    // The frame data of every side, the get side first.
    virtual std::vector<T*> GetBuffers() = 0;
    // Publishes the set side and calls the swap callback
    // (std::bad_function_call when none is set).
    virtual void Swap() = 0;
    // A reader guard. aDoNotLock: a guard that refers to the lock but owns
    // nothing, for a caller that already holds a read lock.
    virtual KsReadLock GetReadLock(bool aDoNotLock) = 0;
    // The side (1: get side; otherwise the set side). No locking.
    virtual KsBufferSide<T>* GetBuffer(int aSide) = 0;
    virtual const KsBufferSide<T>* GetConstBuffer(int aSide) const = 0;
    // Per-frame properties of the set side (the id must have been added):
    // SetCount, ForceAnyValue, ForceRawStorage followed by SetClean, each
    // under the property's mutex.
    virtual void SetPropertyCount(uint32_t aId, size_t aCount) = 0;
    virtual void SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue) = 0;
    virtual void SetPropertyRawStorage(uint32_t aId, const uint8_t* aData, size_t aCount, uint32_t aUnitSize) = 0;
    // The side's properties.
    virtual KestroCore::KsPropertiesContainer* GetProperties(int aSide) = 0;
    // Takes a per-frame property (ownership passes): every side gets its own
    // copy, and none of them emits signals.
    virtual void AddProperty(KestroCore::KsProperty* aProperty) = 0;
    // The lock that read guards refer to; its exclusive side keeps readers
    // (and a buffer's own publisher) out while the owner re-sizes the sides.
    virtual KsBufferLock& GetLock() = 0;

    // Installed by the owner before the first swap.
    void SetSwapCallback(std::function<void()> aCallback) { mSwapCallback = std::move(aCallback); }

protected:
    void CallSwapCallback() { mSwapCallback(); }

    std::function<void()> mSwapCallback;
};

} // namespace KestroConnection
