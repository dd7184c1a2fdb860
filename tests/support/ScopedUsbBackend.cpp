/*
 * Points the USB transport at the given backend while the object lives, and passes null in the
 * destructor.
 */
#include "ScopedUsbBackend.h"

#include "connection/KsLibUsb.h"

namespace KestroTest {

ScopedUsbBackend::ScopedUsbBackend(KestroConnection::KsUsbBackend& aBackend)
{
    KestroConnection::KsLibUsb::SetBackend(&aBackend);
}

ScopedUsbBackend::~ScopedUsbBackend()
{
    KestroConnection::KsLibUsb::SetBackend(nullptr);
}

} // namespace KestroTest
