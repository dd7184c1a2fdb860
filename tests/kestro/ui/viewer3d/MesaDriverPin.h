#pragma once

// Mesa unloads its software OpenGL driver when the X connection closes, so
// the leak checker that runs at exit would report the driver's own
// allocations against an unknown module. Pinning the driver keeps its name in
// those reports (tests/lsan.supp names it).

#include <dlfcn.h>

namespace KestroTest {

inline void PinMesaDriver()
{
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"}) {
        if (dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) {
            return;
        }
    }
}

} // namespace KestroTest
