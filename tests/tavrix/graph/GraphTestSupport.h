/*
 * Builds synthetic mouse and wheel events and delivers them to a widget with
 * QCoreApplication::sendEvent. The handler therefore runs before the call returns, and no event
 * loop is needed.
 */
#pragma once

// Event helpers shared by the graph widget tests.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace GraphTest
{
inline void SendMouse(QWidget* aWidget, QEvent::Type aType, const QPoint& aPosition, Qt::MouseButton aButton,
                      Qt::MouseButtons aButtons, Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    // The global position is derived with mapToGlobal, so handlers that read either coordinate see
    // matching points.
    QMouseEvent event(aType, QPointF(aPosition), QPointF(aWidget->mapToGlobal(aPosition)), aButton, aButtons,
                      aModifiers);
    QCoreApplication::sendEvent(aWidget, &event);
}

inline void Press(QWidget* aWidget, const QPoint& aPosition, Qt::MouseButton aButton = Qt::LeftButton)
{
    // The pressed button is also reported as the only button held down.
    SendMouse(aWidget, QEvent::MouseButtonPress, aPosition, aButton, aButton);
}

inline void Move(QWidget* aWidget, const QPoint& aPosition, Qt::MouseButtons aButtons = Qt::NoButton,
                 Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    // A move carries no triggering button. aButtons says what is held, so a drag passes the held
    // button here.
    SendMouse(aWidget, QEvent::MouseMove, aPosition, Qt::NoButton, aButtons, aModifiers);
}

// Returns whether the widget accepted the wheel event.
inline bool Wheel(QWidget* aWidget, const QPoint& aPosition, const QPoint& aAngleDelta,
                  Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    // The pixel delta is empty, there is no scroll phase and the delta is not inverted; only the
    // angle delta and modifiers vary.
    QWheelEvent event(QPointF(aPosition), QPointF(aWidget->mapToGlobal(aPosition)), QPoint(), aAngleDelta,
                      Qt::NoButton, aModifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(aWidget, &event);
    return event.isAccepted();
}
} // namespace GraphTest
