#include "core/infrastructure/app/app_paths.h"
#include "entry.h"
#include "hang_watchdog.h"
#include "host_channels.h"
#include "host_options.h"
#include "host_window.h"
#if defined(__unix__)
#include "platform/linux/crash_watch.h"
#include "platform/linux/quit_signal_watcher.h"
#include "platform/linux/sd_journal_reader.h"
#include "previous_run_scan.h"
#endif

#include <QApplication>
#include <QByteArrayList>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>

#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// What the host holds for the run, newest last. On a normal end main lets go of it in order; when the
// platform ends the process from inside the event loop, exit() below does the same first.
struct HostRun {
    std::unique_ptr<QApplication> application;
#if defined(__unix__)
    std::unique_ptr<tovrin::host::QuitSignalWatcher> quitSignals;
#endif
    std::unique_ptr<QMainWindow> window;
    std::shared_ptr<tovrin::ChannelMessenger> channels;
    // Watches the loop while the window shows; it goes first, before anything the loop serves.
    std::unique_ptr<tovrin::host::HangWatchdog> watchdog;
    // True while the event loop runs: an exit() now did not come from main.
    bool loopRunning = false;

    void release() {
        watchdog.reset();
        channels.reset();
        window.reset();
#if defined(__unix__)
        quitSignals.reset();
#endif
        application.reset();
    }
};

HostRun* g_run = nullptr;
pthread_t g_mainThread;
// Set while the run ends after the display went away (see exit() below).
std::atomic<bool> g_endingWithoutDisplay{false};

enum class LoopExit {
    // exit() was not called from inside the event loop: nothing to do here.
    notFromTheLoop,
    // The run has ended in order and every object the host holds is gone.
    ended,
    // The run has ended in order; the window and the application object stay, since their ends would
    // talk to an X server that is gone (and the X11 library ends the process itself when it finds that).
    endedWithoutDisplayTeardown,
};

// The X11 plug-in calls exit() from the loop's source of X events, and would do so again at every turn of
// the loop that the ending runs. That source is the one dispatching now: it is taken out of the loop
// (through the loop library found in the process, if any).
void stopDisplayEvents() {
    using CurrentSource = void* (*)();
    using DestroySource = void (*)(void*);
    const auto current = reinterpret_cast<CurrentSource>(dlsym(RTLD_DEFAULT, "g_main_current_source"));
    const auto destroy = reinterpret_cast<DestroySource>(dlsym(RTLD_DEFAULT, "g_source_destroy"));
    if (current == nullptr || destroy == nullptr) {
        return;
    }
    if (void* source = current()) {
        destroy(source);
    }
}

// Ends the run in order when exit() is called from inside the event loop.
LoopExit endRunFromInsideTheLoop() {
    HostRun* run = g_run;
    if (run == nullptr || !run->loopRunning || !pthread_equal(pthread_self(), g_mainThread)) {
        return LoopExit::notFromTheLoop;
    }
    run->loopRunning = false;
    g_run = nullptr;
    g_endingWithoutDisplay = true;
    run->watchdog.reset();
    const bool withoutDisplay = QGuiApplication::platformName() == QLatin1String("xcb");
    if (withoutDisplay) {
        stopDisplayEvents();
    }
    std::fputs("Tovrin: the display went away; ending in order\n", stderr);
    std::fflush(stderr);
    // exit() has not begun yet: every static still exists and the loop can still run, so the work under
    // way settles as at a quit.
    tovrin_app_shutdown_display_lost();
    run->channels.reset();
    if (withoutDisplay) {
        return LoopExit::endedWithoutDisplayTeardown;
    }
    run->release();
    return LoopExit::ended;
}

// Ends the process without running exit handlers or static destructors (the objects left would talk to
// a display that is gone). A sanitized build still looks for leaks first, as its exit handler would.
[[noreturn]] void endNow(int code) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

using ExitFunction = void (*)(int);

ExitFunction systemExit() {
    static const auto function = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "exit"));
    return function;
}

#if defined(__unix__)
// The crash records go to the application-support folder the application will use. It is not made here:
// a run that only prints its usage makes no data, and the application makes it as it starts. A malformed
// data-folder choice is the application's to report, and leaves the handlers without records.
// Returns the folder, empty when there is none.
QString installCrashWatch(int argc, char** argv) {
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QByteArray(argv[i]));
    }
    const auto choice = tovrin::AppPaths::chooseDataDir(arguments, tovrin::AppPaths::systemEnvironment());
    QByteArray folder;
    if (choice.error.isEmpty()) {
        tovrin::AppPaths::setDataDirOverride(choice.dataDir);
        folder = QFile::encodeName(tovrin::AppPaths::applicationSupportPath());
    }
    tovrin::host::CrashWatch::install(folder.constData());
    return QFile::decodeName(folder);
}

// Read-only, before any window: how the previous run ended when it left no word of its own. Returns
// "unreadable" when the journal could not be read, else null.
const char* scanPreviousRun(const QString& recordFolder) {
    tovrin::host::SdJournalReader journal;
    const tovrin::host::PreviousRunScan::Result result =
        tovrin::host::PreviousRunScan::run(recordFolder, tovrin::host::PreviousRunScan::readCurrentBootId(), journal);
    return result.scanned && !result.readable ? tovrin::host::PreviousRunScan::kUnreadable : nullptr;
}

// Once the window shows: the handlers again (in front of any that Qt or the application installed), the
// libraries loaded since, and the watchdog over this thread's loop.
void startLoopWatch(HostRun& run) {
    tovrin::host::CrashWatch::install(nullptr);
    tovrin::host::CrashWatch::setLoopThreadToCurrent();
    run.watchdog = std::make_unique<tovrin::host::HangWatchdog>(
        run.application.get(), tovrin::host::HangWatchdog::Thresholds{},
        [](std::int64_t unresponsiveMs) { tovrin::host::CrashWatch::recordHang(unresponsiveMs); });
    run.watchdog->start();
}
#endif

} // namespace

// The platform plug-in ends the process with exit() when its display goes away (Qt's X11 plug-in does
// so when the connection to the X server breaks). Left alone, exit() would destroy static objects while
// the application's services and Qt objects still use them. The host's own exit() comes first in symbol
// lookup, so it ends the run in order before the system's exit() takes over with the same code.

extern "C" void exit(int code) noexcept {
    if (g_endingWithoutDisplay) {
        // exit() again while the run ends (a platform thread that found the connection broken, or the X11
        // library's fatal I/O error): another thread waits for the main thread to end the process, and
        // the main thread ends it now, the application's own ending being done or past saving.
        if (!pthread_equal(pthread_self(), g_mainThread)) {
            for (;;) {
                pause();
            }
        }
        endNow(code);
    }
    switch (endRunFromInsideTheLoop()) {
    case LoopExit::notFromTheLoop:
    case LoopExit::ended:
        break;
    case LoopExit::endedWithoutDisplayTeardown:
        endNow(code);
    }
    if (const ExitFunction next = systemExit()) {
        next(code);
    }
    std::_Exit(code);
}

int main(int argc, char** argv) {
    // Static, so that the exit handler can still reach it when exit() is called from inside the loop.
    static HostRun run;
    g_mainThread = pthread_self();
    const char* previousRunJournal = nullptr;
#if defined(__unix__)
    previousRunJournal = scanPreviousRun(installCrashWatch(argc, argv));
#endif
    run.application = std::make_unique<QApplication>(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Tovrin"));

#if defined(__unix__)
    // From here on SIGTERM and SIGINT end the loop like a quit from the window.
    run.quitSignals = std::make_unique<tovrin::host::QuitSignalWatcher>();
    QObject::connect(run.quitSignals.get(), &tovrin::host::QuitSignalWatcher::quitRequested, run.application.get(),
                     [] { QApplication::exit(0); });
#endif

    run.window = tovrin::host::createMainWindow();

    // QApplication has taken its own options out of argv.
    const std::vector<std::string> arguments = tovrin::host::applicationArguments(argc, argv);
    std::vector<const char*> argumentPointers;
    for (const auto& argument : arguments) {
        argumentPointers.push_back(argument.c_str());
    }
    run.channels = tovrin::host::HostChannels::create();
    TovrinHostBridge bridge{TOVRIN_HOST_BRIDGE_VERSION, run.window.get(), run.channels.get(), nullptr,
                            previousRunJournal};
#if defined(__unix__)
    bridge.crashNote = [](const char* text, int length) {
        if (length > 0) {
            tovrin::host::CrashWatch::addCrashNote(text, static_cast<std::size_t>(length));
        }
    };
#endif
    const int started = tovrin_app_main(static_cast<int>(argumentPointers.size()), argumentPointers.data(), &bridge);
    if (started == TOVRIN_APP_DONE) {
        run.release();
        return 0;
    }
    if (started != 0) {
        run.release();
        return started;
    }
    g_run = &run;

    run.window->show();
#if defined(__unix__)
    startLoopWatch(run);
#endif
    run.loopRunning = true;
    const int exitCode = QApplication::exec();
    run.loopRunning = false;
    g_run = nullptr;
    run.watchdog.reset();
#if defined(__unix__)
    // A normal end (the window closed, or SIGTERM/SIGINT): said before the application's own shutdown, so
    // that a crash while shutting down still reads as one.
    if (exitCode == 0 && !tovrin::host::CrashWatch::writeCleanExitMarker()) {
        std::fputs("Tovrin: could not write the clean-exit marker\n", stderr);
    }
#endif
    // Services hold Qt objects: they go while the application object still exists.
    tovrin_app_shutdown();
    run.release();
    return exitCode;
}
