#pragma once

#include "core/KsObject.h"
#include "core/KsProperty.h"

#include <string>
#include <vector>

namespace KestroTest {

// Watches one property's VALUE_CHANGED: at each signal it notes the text of
// element 0 and whether another thread could take the property's lock at
// that moment (a signal emitted while the changing thread still holds the
// lock leaves a bound widget reading against it). Disconnects itself.
class AnnouncedValues : public KestroCore::KsObject
{
public:
    explicit AnnouncedValues(KestroCore::KsProperty& aProperty);
    ~AnnouncedValues() override;
    AnnouncedValues(const AnnouncedValues&) = delete;
    AnnouncedValues& operator=(const AnnouncedValues&) = delete;

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // The texts announced since the last call, which clears them.
    std::vector<std::string> Take();
    // Whether every signal so far came with the property's lock free.
    bool AlwaysUnlocked() const { return mAlwaysUnlocked; }

private:
    KestroCore::KsProperty& mProperty;
    std::vector<std::string> mTexts;
    bool mAlwaysUnlocked = true;
};

} // namespace KestroTest
