#pragma once

namespace KestroConnection {
class KsUsbBackend;
}

namespace KestroTest {

// Installs a backend for the USB transport while alive; the real library is
// put back afterwards.
class ScopedUsbBackend
{
public:
    explicit ScopedUsbBackend(KestroConnection::KsUsbBackend& aBackend);
    ~ScopedUsbBackend();
    ScopedUsbBackend(const ScopedUsbBackend&) = delete;
    ScopedUsbBackend& operator=(const ScopedUsbBackend&) = delete;
};

} // namespace KestroTest
