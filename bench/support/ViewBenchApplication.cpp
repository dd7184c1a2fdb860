/*
 * Makes, on first need, the single QApplication of a view benchmark program and sets up isolated
 * settings and units. Each Ensure method then checks that whatever application runs suits its
 * benchmark, skipping it otherwise. The platform is chosen through the environment before
 * construction, because Qt reads QT_QPA_PLATFORM then.
 */
#include "ViewBenchApplication.h"

#include "SettingsIsolation.h"

#include "ui/core/KsUnits.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace KestroBench {

namespace {

constexpr int kDistanceUnitType = 1;
constexpr int kMetres = 1;

} // namespace

char** ViewBenchApplication::Arguments(const char* aName)
{
    // Static because QApplication needs argc and argv valid for its lifetime; qstrncpy truncates
    // longer names to 63 characters plus a nul.
    static char name[64] = {};
    qstrncpy(name, aName, sizeof(name));
    static char* argv[] = {name, nullptr};
    return argv;
}

bool ViewBenchApplication::EnsureOffscreen(benchmark::State& aState)
{
    // Only the first caller builds the application; later calls just check it.
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        // Never destroyed: windows the benchmarks leave (a host, docks)
        // would be destroyed with it after Qt's thread data at exit.
        new QApplication(argc, Arguments("bench_kestro"));
        static KestroTest::SettingsIsolation settings;
        KsUnits::Initialize();
        KsUnits::SetUnit(kDistanceUnitType, kMetres);
    }
    // A QCoreApplication made elsewhere without widgets fails this cast.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        aState.SkipWithError("needs a widget application: run the view benchmarks first or alone");
        return false;
    }
    return true;
}

bool ViewBenchApplication::EnsureOpenGL(benchmark::State& aState)
{
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        if (qEnvironmentVariableIsEmpty("LP_NUM_THREADS"))
            qputenv("LP_NUM_THREADS", "1");
        // Set even when already present, unlike the two variables above.
        qputenv("MESA_SHADER_CACHE_DISABLE", "true");
        static int argc = 1;
        // Left alive at exit with the views: the GL driver goes first.
        new QApplication(argc, Arguments("bench_viewer3d"));
        new KestroTest::SettingsIsolation();
        KsUnits::Initialize();
    }
    // Also rejects an application made earlier by EnsureOffscreen.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        aState.SkipWithError("needs an X server with OpenGL: run under xvfb-run");
        return false;
    }
    return true;
}

} // namespace KestroBench
