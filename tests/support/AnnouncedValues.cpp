/*
 * Records the text of element 0 at each VALUE_CHANGED of one property, with whether its lock was
 * free then. The constructor connects that one signal, the destructor disconnects it, and Take
 * hands over and clears the texts.
 */
#include "AnnouncedValues.h"

#include <future>
#include <mutex>
#include <utility>

namespace KestroTest {

AnnouncedValues::AnnouncedValues(KestroCore::KsProperty& aProperty)
    : mProperty(aProperty)
{
    mProperty.ConnectSignal(this, VALUE_CHANGED);
}

AnnouncedValues::~AnnouncedValues()
{
    mProperty.DisconnectSignal(this, VALUE_CHANGED);
}

void AnnouncedValues::Callback(KsObject*, SIGNALS aSignal, void*)
{
    if (aSignal != VALUE_CHANGED) {
        return;
    }
    // The probe runs on another thread, since the recursive mutex would let the signalling thread
    // relock itself.
    const bool free = std::async(std::launch::async, [this] {
                          std::unique_lock<std::recursive_mutex> lock(mProperty.GetMutex(), std::try_to_lock);
                          return lock.owns_lock();
                      }).get();
    mAlwaysUnlocked = mAlwaysUnlocked && free;
    mTexts.push_back(mProperty.GetStringValueLocked(0));
}

std::vector<std::string> AnnouncedValues::Take()
{
    return std::exchange(mTexts, {});
}

} // namespace KestroTest
