#pragma once

#include <string>

namespace KestroSim {
class SimCanBus;
}

namespace KestroTest {

// The stand-in Komodo adapter libraries of the build tree (sim/can).
class KomodoFakes
{
public:
    // Absolute folders: "full", "without-write" (no c_km_can_write) and
    // "missing" (empty).
    static std::string Folder(const std::string& aVariant);

    // The bus of the library the program loaded (KsKomodoLibrary), reached
    // with dlsym in that very file; null when no stand-in is loaded.
    static KestroSim::SimCanBus* LoadedBus();
};

} // namespace KestroTest
