#pragma once

#include "core/KsObject.h"
#include "core/KsProperty.h"

#include <string>
#include <vector>

namespace KestroTest {

// Watches one property's LIMITS_CHANGED and VALUE_CHANGED, in the order they
// come: at each signal it notes what a bound widget reads then ("limits
// <minimum> <maximum>" for an integer or float property, "pairs <value>=<text>
// ..." for an enumeration, "value <text of element 0>"), and whether another
// thread could take the property's lock at that moment (a signal emitted
// while the changing thread still holds the lock leaves a bound widget
// reading against it). Watching values only, each note is the bare text of
// element 0. Disconnects itself.
class AnnouncedChanges : public KestroCore::KsObject
{
public:
    enum class Watch { LimitsAndValues, Values };

    explicit AnnouncedChanges(KestroCore::KsProperty& aProperty, Watch aWatch = Watch::LimitsAndValues);
    ~AnnouncedChanges() override;
    AnnouncedChanges(const AnnouncedChanges&) = delete;
    AnnouncedChanges& operator=(const AnnouncedChanges&) = delete;

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // The notes since the last call, which clears them.
    std::vector<std::string> Take();
    // Whether every signal so far came with the property's lock free.
    bool AlwaysUnlocked() const { return mAlwaysUnlocked; }

private:
    std::string Bounds() const;

    KestroCore::KsProperty& mProperty;
    const Watch mWatch;
    std::vector<std::string> mNotes;
    bool mAlwaysUnlocked = true;
};

} // namespace KestroTest
