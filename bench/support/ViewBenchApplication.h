#pragma once

namespace benchmark {
class State;
}

namespace KestroBench {

// The one widget application of a view benchmark program, made by whichever
// benchmark needs it first and never destroyed (windows left at exit stay
// with it), with settings isolated from the user's and the units of measure
// initialised.
class ViewBenchApplication
{
public:
    // Offscreen (unless QT_QPA_PLATFORM says otherwise); the distance unit
    // in metres. False, with the benchmark skipped, when the program
    // already runs an application without widgets.
    static bool EnsureOffscreen(benchmark::State& aState);

    // On an X server (run under xvfb-run) with Mesa rendering on one thread
    // unless LP_NUM_THREADS says otherwise, without a shader cache; the
    // application and the settings stay alive at exit with the views (the GL
    // driver goes first). False, with the benchmark skipped, on another
    // platform.
    static bool EnsureOpenGL(benchmark::State& aState);

private:
    // The program's arguments: its name.
    static char** Arguments(const char* aName);
};

} // namespace KestroBench
