#pragma once

#include "core/KsProperty.h"
#include "core/KsPropertyQuietScope.h"

#include <cstdint>
#include <exception>
#include <vector>

namespace KestroRecord {

// Writes recorded values into one property the way both record readers do.
//
// The write runs under the property's mutex with the property's signals
// off: it stores what the record holds (the caller uses the Force
// operations, so no limit check and no edit check), and nothing reaches an
// observer while the lock is held. Once the mutex is released, the property
// emits one VALUE_CHANGED when its stored bytes differ from those it held
// before the write, so that the labels and editors bound to it follow the
// replay; a property whose bytes stayed the same emits nothing. A write that
// fails part-way is announced the same way for what it changed, and its
// failure is passed on afterwards.
class KsRecordedWrite
{
public:
    KsRecordedWrite() = delete;

    template <typename Write>
    static void Run(KestroCore::KsProperty& aProperty, Write&& aWrite)
    {
        std::exception_ptr failure;
        bool changed = false;
        {
            const auto lock = aProperty.Lock();
            const std::vector<uint8_t> before = aProperty.GetStorage();
            {
                const KestroCore::KsPropertyQuietScope quiet(aProperty);
                try {
                    aWrite();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            changed = aProperty.GetStorage() != before;
        }
        if (changed) {
            Announce(aProperty, failure != nullptr);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    // VALUE_CHANGED of the property, without its lock. While a failure of
    // the write is on its way, a failing observer does not replace it.
    static void Announce(KestroCore::KsProperty& aProperty, bool aFailing);
};

} // namespace KestroRecord
