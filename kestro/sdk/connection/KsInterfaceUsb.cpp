/*
 * Builds the USB layer's base and refuses any description that is not a KsConnectionInfoUsb, so
 * GetUsbInfo can cast without checking.
 */
#include "connection/KsInterfaceUsb.h"

#include "connection/KsConnectionInfoUsb.h"

#include <stdexcept>

namespace KestroConnection {

namespace {

// Runs before the base is built, so a wrong description throws before construction.
KsConnectionInfo* CheckedInfo(KsConnectionInfo* aInfo)
{
    if (dynamic_cast<KsConnectionInfoUsb*>(aInfo) == nullptr) {
        throw std::invalid_argument("A USB interface needs a USB connection description");
    }
    return aInfo;
}

} // namespace

KsInterfaceUsb::KsInterfaceUsb(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsConnection(CheckedInfo(aInfo), aLowerInterface)
{
}

KsInterfaceUsb::~KsInterfaceUsb() = default;

KsConnectionInfoUsb& KsInterfaceUsb::GetUsbInfo() const
{
    return *static_cast<KsConnectionInfoUsb*>(GetConnectionInfo());
}

} // namespace KestroConnection
