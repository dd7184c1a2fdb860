#pragma once

#include "ui/core/KestroGlobal.h"

class KsHost;

// Initialises the plugin library: the display units always (also without a
// host, as in the host's console mode), then the plugin-wide controller.
// True only when this call created the controller; a later call refreshes the
// controller's controls and returns false. Reached through InitW16.
KESTRO_EXPORT bool KsInit(KsHost* aHost);

// Deletes the plugin-wide controller when it exists.
KESTRO_EXPORT void KsShutdown();
