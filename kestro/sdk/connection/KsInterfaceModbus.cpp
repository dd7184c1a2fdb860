/*
 * Builds the Modbus layer's base and keeps the typed Modbus description that GetModbusInfo
 * returns.
 */
#include "connection/KsInterfaceModbus.h"

#include "connection/KsConnectionInfoModbus.h"

namespace KestroConnection {

KsInterfaceModbus::KsInterfaceModbus(KsConnectionInfoModbus* aInfo, KsConnection* aLowerInterface)
    : KsConnection(aInfo, aLowerInterface)
    , mModbusInfo(aInfo)
{
}

KsInterfaceModbus::~KsInterfaceModbus() = default;

} // namespace KestroConnection
