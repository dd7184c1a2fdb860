/*
 * Constructs the Tryvo as a KsEngineSensor, passing true as its second argument.
 */
#include "device/KsSensorTryvo.h"

namespace KestroDevice {

KsSensorTryvo::KsSensorTryvo(KestroConnection::KsConnection* aConnection)
    : KsEngineSensor(aConnection, true)
{
}

KsSensorTryvo::~KsSensorTryvo() = default;

} // namespace KestroDevice
