/*
 * Records, for each LIMITS_CHANGED or VALUE_CHANGED of one property, a text note and whether the
 * property's recursive mutex was free at that moment. The constructor connects the signals that
 * the Watch mode asks for, and the destructor disconnects the same set, so the two must stay in
 * step. Callback probes the lock from a second thread and then formats a note. Take hands the
 * accumulated notes to the test and starts a fresh list.
 */
#include "AnnouncedChanges.h"

#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <future>
#include <mutex>
#include <sstream>
#include <utility>

namespace KestroTest {

AnnouncedChanges::AnnouncedChanges(KestroCore::KsProperty& aProperty, Watch aWatch)
    : mProperty(aProperty)
    , mWatch(aWatch)
{
    if (mWatch == Watch::LimitsAndValues) {
        mProperty.ConnectSignal(this, LIMITS_CHANGED);
    }
    mProperty.ConnectSignal(this, VALUE_CHANGED);
}

AnnouncedChanges::~AnnouncedChanges()
{
    if (mWatch == Watch::LimitsAndValues) {
        mProperty.DisconnectSignal(this, LIMITS_CHANGED);
    }
    mProperty.DisconnectSignal(this, VALUE_CHANGED);
}

void AnnouncedChanges::Callback(KsObject*, SIGNALS aSignal, void*)
{
    if (aSignal != LIMITS_CHANGED && aSignal != VALUE_CHANGED) {
        return;
    }
    // The probe runs on another thread because a recursive_mutex lets its owner relock it, so a
    // try-lock on the signalling thread would succeed even while that thread holds the lock. get()
    // blocks until the probe answers.
    const bool free = std::async(std::launch::async, [this] {
                          std::unique_lock<std::recursive_mutex> lock(mProperty.GetMutex(), std::try_to_lock);
                          return lock.owns_lock();
                      }).get();
    // Sticky AND: one signal with the lock held keeps the flag false for good.
    mAlwaysUnlocked = mAlwaysUnlocked && free;
    if (aSignal == LIMITS_CHANGED) {
        mNotes.push_back(Bounds());
    } else if (mWatch == Watch::Values) {
        mNotes.push_back(mProperty.GetStringValueLocked(0));
    } else {
        mNotes.push_back("value " + mProperty.GetStringValueLocked(0));
    }
}

std::string AnnouncedChanges::Bounds() const
{
    // The bounds and pairs are read under the property's lock so that minimum, maximum and pairs
    // come from one state.
    const auto lock = mProperty.Lock();
    std::ostringstream text;
    if (const auto* integer = dynamic_cast<const KestroCore::KsIntegerProperty*>(&mProperty)) {
        text << "limits ";
        // Signedness picks the read type. A signed range of -5 to 5 gives "limits -5 5"; read as
        // uint64_t, the minimum would print as 18446744073709551611.
        if (integer->Signed()) {
            text << integer->MinValueT<int64_t>() << ' ' << integer->MaxValueT<int64_t>();
        } else {
            text << integer->MinValueT<uint64_t>() << ' ' << integer->MaxValueT<uint64_t>();
        }
    } else if (const auto* number = dynamic_cast<const KestroCore::KsFloatProperty*>(&mProperty)) {
        text << "limits " << number->MinValueUnlocked() << ' ' << number->MaxValueUnlocked();
    } else if (const auto* enumeration = dynamic_cast<const KestroCore::KsEnumProperty*>(&mProperty)) {
        text << "pairs";
        for (const auto& [value, name] : enumeration->GetEnumPairs()) {
            text << ' ' << value << '=' << name;
        }
    } else {
        text << "limits of a property without limits";
    }
    return text.str();
}

std::vector<std::string> AnnouncedChanges::Take()
{
    // std::exchange moves the notes out and leaves an empty vector, so a second Take with no
    // signal in between returns nothing.
    return std::exchange(mNotes, {});
}

} // namespace KestroTest
