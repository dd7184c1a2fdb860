/*
 * Defines the sensor interface's virtual destructor out of line, as defaulted.
 */
#include "device/KsISensorTryvo.h"

namespace KestroDevice {

KsISensorTryvo::~KsISensorTryvo() = default;

} // namespace KestroDevice
