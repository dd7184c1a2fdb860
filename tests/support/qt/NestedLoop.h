#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace KestroTest {

class ModalAnswerer;

// The ways code starts a nested event loop in the GUI thread: a dialog of
// any class, the static dialogs of Qt, a message box, a modal progress
// dialog that lets events through, a context menu and a plain QEventLoop
// inside the application's own.
enum class NestedLoop
{
    PlainDialog,
    FileDialog,
    InputDialog,
    ColourDialog,
    MessageBox,
    ProgressDialog,
    ContextMenu,
    EventLoop,
};

// Every kind, named for a test's data rows.
struct NestedLoopKind
{
    NestedLoop mLoop;
    const char* mName;
};
extern const NestedLoopKind kNestedLoops[8];

// Starts a nested loop of the given kind over aParent, calls aInside once
// from inside it and ends it. The dialog kinds are answered through
// aAnswerer. aOutside, when given, runs in the application's loop just
// before the nested QEventLoop of the EventLoop kind starts.
void RunInsideNestedLoop(NestedLoop aLoop, QWidget* aParent, ModalAnswerer& aAnswerer,
                         const std::function<void()>& aInside, const std::function<void()>& aOutside = {});

} // namespace KestroTest
