/*
 * Each time the 3D view asks for the time or the Alt key, it calls the static hook if one is set;
 * otherwise it reads a steady clock in nanoseconds or Qt's current keyboard modifiers.
 */
#include "ui/viewer3d/Ks3DViewerSeams.h"

#include <QGuiApplication>

#include <chrono>

std::function<uint64_t()> Ks3DViewerSeams::sNowNanoseconds;
std::function<Qt::KeyboardModifiers()> Ks3DViewerSeams::sKeyboardModifiers;

uint64_t Ks3DViewerSeams::NowNanoseconds()
{
    if (sNowNanoseconds) {
        return sNowNanoseconds();
    }
    // steady_clock is monotonic, so frame-time differences are never negative.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Ks3DViewerSeams::AltHeld()
{
    const Qt::KeyboardModifiers modifiers =
        sKeyboardModifiers ? sKeyboardModifiers() : QGuiApplication::keyboardModifiers();
    return modifiers.testFlag(Qt::AltModifier);
}
