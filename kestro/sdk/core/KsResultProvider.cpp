/*
 * Emits a result object's NEW_DATA signal with no extra data attached.
 */
#include "core/KsResultProvider.h"

namespace KestroConnection {

KsResultProvider::KsResultProvider() = default;

KsResultProvider::~KsResultProvider() = default;

void KsResultProvider::EmitNewData()
{
    EmitSignal(NEW_DATA, nullptr);
}

} // namespace KestroConnection
