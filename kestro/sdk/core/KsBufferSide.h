#pragma once

#include "core/KsPropertiesContainer.h"

#include <memory>

namespace KestroConnection {

// One side of a result buffer: the side's frame data (a T, owned) and the
// side's own properties (per-frame values such as the timestamp). Both
// sides of a buffer carry properties with the same ids.
template <typename T>
class KsBufferSide
{
public:
    KsBufferSide()
        : mData(std::make_unique<T>())
    {
    }

    KsBufferSide(const KsBufferSide&) = delete;
    KsBufferSide& operator=(const KsBufferSide&) = delete;

    T& Data() { return *mData; }
    const T& Data() const { return *mData; }
    T* DataPointer() { return mData.get(); }

    KestroCore::KsPropertiesContainer& Properties() { return mProperties; }
    const KestroCore::KsPropertiesContainer& Properties() const { return mProperties; }

private:
    std::unique_ptr<T> mData;
    KestroCore::KsPropertiesContainer mProperties;
};

} // namespace KestroConnection
