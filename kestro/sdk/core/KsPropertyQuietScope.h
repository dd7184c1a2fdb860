#pragma once

namespace KestroCore {

class KsProperty;

// Clears a property's signals flag for the scope's lifetime and puts the
// previous flag back afterwards, also when the scope is left by an
// exception: what the property does meanwhile emits nothing. The caller
// holds the property's mutex for as long as the scope lives.
class KsPropertyQuietScope
{
public:
    explicit KsPropertyQuietScope(KsProperty& aProperty);
    ~KsPropertyQuietScope();
    KsPropertyQuietScope(const KsPropertyQuietScope&) = delete;
    KsPropertyQuietScope& operator=(const KsPropertyQuietScope&) = delete;

private:
    KsProperty& mProperty;
    bool mWasEnabled;
};

} // namespace KestroCore
