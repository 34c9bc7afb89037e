#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrin::host {

// Leaves a trace of how the host process ended for the application to read at its next start: one line in
// "last_crash.txt" for a fatal signal, an uncaught exception or a hang of the event loop, and
// "clean_exit.marker" on a normal end. Process-wide; the record writers allocate nothing and take no lock,
// so they can run in a damaged process.
class CrashWatch {
public:
    static constexpr const char* kRecordFileName = "last_crash.txt";
    static constexpr const char* kCleanExitFileName = "clean_exit.marker";
    static constexpr const char* kBreadcrumbsFileName = "last_crash_breadcrumbs.txt";

    // Installs (or re-installs) the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an
    // alternate stack and the terminate handler, and takes the module table and a first stack trace (so
    // that nothing is loaded or allocated at crash time). The folder is kept from the first call that names
    // one; an empty or too long folder leaves the handlers running without records.
    static void install(const char* recordFolder);
    // Takes the module table again (libraries loaded since the install).
    static void refreshModules();

    // Writes one HANG line for the event loop's thread, unless a hang or a crash was recorded in this run.
    // The loop thread's stack comes from a real-time signal answered within 200 ms, else "unavailable".
    // Returns whether this call recorded the hang.
    static bool recordHang(std::int64_t unresponsiveMs);
    // The thread whose stack a hang record shows: the caller's (the event loop's).
    static void setLoopThreadToCurrent();

    // Keeps one note (a breadcrumb of the application) in the fixed ring of the last 30 that a crash writes
    // to "last_crash_breadcrumbs.txt" beside its record. Any thread; allocates nothing, takes no lock.
    static void addCrashNote(const char* text, std::size_t length) noexcept;

    // Writes the 9 bytes "user-quit" to "clean_exit.marker"; false when it could not.
    static bool writeCleanExitMarker();
};

} // namespace tovrin::host
