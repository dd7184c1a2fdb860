/*
 * Silences a property's signals for the scope's lifetime, saving the previous flag on construction
 * and putting it back on destruction.
 */
#include "core/KsPropertyQuietScope.h"

#include "core/KsProperty.h"

namespace KestroCore {

KsPropertyQuietScope::KsPropertyQuietScope(KsProperty& aProperty)
    : mProperty(aProperty)
    , mWasEnabled(aProperty.SignalsEnabled())
{
    mProperty.SetSignalsEnabled(false);
}

KsPropertyQuietScope::~KsPropertyQuietScope()
{
    mProperty.SetSignalsEnabled(mWasEnabled);
}

} // namespace KestroCore
