/*
 * Keeps the serial line it reads from, without owning it; the listener has no parent object.
 */
#include "ui/core/KsSerialPortListener.h"

KsSerialPortListener::KsSerialPortListener(KestroConnection::KsLibModbusSerial* aSerial)
    : QObject(nullptr)
    , mSerial(aSerial)
{
}

KsSerialPortListener::~KsSerialPortListener() = default;
