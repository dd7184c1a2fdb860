#pragma once

#include "core/KsProperty.h"
#include "core/KsPropertyQuietScope.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace KestroRecord {

// Writes recorded values into one property the way both record readers do.
//
// The write runs under the property's mutex with the property's signals
// off: it stores what the record holds (the caller uses the Force
// operations, so no limit check and no edit check), and nothing reaches an
// observer while the lock is held. Once the mutex is released, the property
// announces what the write changed, each kind once:
// - LIMITS_CHANGED when its bounds differ from those it had before the
//   write: the limits of an integer or float property, the (value, text)
//   pairs of an enumeration, so that a bound spin box takes the new range
//   and a bound combo box the new choices;
// - then VALUE_CHANGED when its stored bytes differ from those it held
//   before, so that the labels and editors bound to it follow the replay
//   (after the bounds: an editor shows a value within its new range).
// A property whose bounds and bytes stayed the same emits nothing. A write
// that fails part-way is announced the same way for what it changed, and
// its failure is passed on afterwards.
class KsRecordedWrite
{
public:
    KsRecordedWrite() = delete;

    template <typename Write>
    static void Run(KestroCore::KsProperty& aProperty, Write&& aWrite)
    {
        std::exception_ptr failure;
        bool boundsChanged = false;
        bool valueChanged = false;
        {
            const auto lock = aProperty.Lock();
            const std::vector<uint8_t> before = aProperty.GetStorage();
            const Bounds boundsBefore = BoundsOf(aProperty);
            {
                const KestroCore::KsPropertyQuietScope quiet(aProperty);
                try {
                    aWrite();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            boundsChanged = BoundsOf(aProperty) != boundsBefore;
            valueChanged = aProperty.GetStorage() != before;
        }
        Announce(aProperty, boundsChanged, valueChanged, failure != nullptr);
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    // What bounds the values of a property: the limits of an integer (their
    // 64-bit patterns) or of a float (their bits), the pairs of an
    // enumeration; nothing for the other kinds.
    struct Bounds
    {
        uint64_t mMinimum = 0;
        uint64_t mMaximum = 0;
        std::vector<std::pair<uint64_t, std::string>> mPairs;
        bool operator==(const Bounds&) const = default;
    };
    // The caller holds the property's mutex.
    static Bounds BoundsOf(const KestroCore::KsProperty& aProperty);

    // LIMITS_CHANGED, then VALUE_CHANGED, as asked, without the property's
    // lock. While a failure of the write is on its way, a failing observer
    // does not replace it.
    static void Announce(KestroCore::KsProperty& aProperty, bool aBounds, bool aValue, bool aFailing);
};

} // namespace KestroRecord
