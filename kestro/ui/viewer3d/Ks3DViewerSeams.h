#pragma once

#include "ui/core/KestroGlobal.h"

#include <QtGlobal>
#include <qnamespace.h>

#include <cstdint>
#include <functional>

// What the 3D view reads of the outside world at run time: the
// high-resolution counter and the keyboard modifiers. Tests replace them to
// drive the frame pacing and the Alt paths without waiting or real keys; an
// empty function restores the real source.
class KESTRO_EXPORT Ks3DViewerSeams
{
public:
    // Nanoseconds of a monotonic clock.
    static uint64_t NowNanoseconds();
    // QGuiApplication::keyboardModifiers contains Qt::AltModifier.
    static bool AltHeld();

    static std::function<uint64_t()> sNowNanoseconds;
    static std::function<Qt::KeyboardModifiers()> sKeyboardModifiers;
};
