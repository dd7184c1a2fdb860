#include "record/KsRecordedWrite.h"

namespace KestroRecord {

void KsRecordedWrite::Announce(KestroCore::KsProperty& aProperty, bool aFailing)
{
    try {
        aProperty.EmitSignal(KestroCore::KsObject::VALUE_CHANGED, nullptr);
    } catch (...) {
        if (!aFailing) {
            throw;
        }
    }
}

} // namespace KestroRecord
