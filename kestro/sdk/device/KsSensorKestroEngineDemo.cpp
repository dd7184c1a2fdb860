/*
 * Builds the engine demonstration sensor on KsEngineSensor, passing false as its second argument.
 */
#include "device/KsSensorKestroEngineDemo.h"

namespace KestroDevice {

KsSensorKestroEngineDemo::KsSensorKestroEngineDemo(KestroConnection::KsConnection* aConnection)
    : KsEngineSensor(aConnection, false)
{
}

KsSensorKestroEngineDemo::~KsSensorKestroEngineDemo() = default;

} // namespace KestroDevice
