/*
 * Owns one libmodbus context: Adopt replaces it, Connect records whether modbus_connect succeeded,
 * and Close frees it, calling modbus_close only after a successful connect.
 */
#include "connection/KsModbusPort.h"

#include <modbus.h>

namespace KestroConnection {

KsModbusPort::KsModbusPort() = default;

KsModbusPort::~KsModbusPort()
{
    Close();
}

void KsModbusPort::Adopt(_modbus* aContext)
{
    Close();
    mContext = aContext;
}

int KsModbusPort::Connect()
{
    const int result = modbus_connect(mContext);
    mConnected = result == 0;
    return result;
}

void KsModbusPort::Close()
{
    if (mContext == nullptr)
        return;
    if (mConnected)
        modbus_close(mContext);
    modbus_free(mContext);
    mContext = nullptr;
    mConnected = false;
}

} // namespace KestroConnection
