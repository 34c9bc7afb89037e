/*
 * Leaves a record on disk when the process crashes, reaches std::terminate or stops answering.
 * Installing prepares beforehand what the handlers need: the file paths, the module table, an
 * alternate stack and the earlier handlers to pass on to. A crash raises the shared level, writes
 * its line and the notes, then hands the signal on so that the process still ends by it. A hang is
 * recorded by the calling thread, which asks the loop thread for its stack through a real-time
 * signal and gives way to a crash. A normal end writes a marker file instead.
 */
#include "platform/linux/crash_watch.h"

#include "crash_note_ring.h"
#include "crash_record.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <typeinfo>

namespace tovrin::host {

namespace {

constexpr std::size_t kCrashWatchPathCapacity = 1024;
constexpr int kCrashWatchSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kCrashWatchSignalCount = sizeof(kCrashWatchSignals) / sizeof(kCrashWatchSignals[0]);
// Large enough for the handler, the unwinder and a sanitizer's report on top.
constexpr std::size_t kCrashWatchAltStackSize = 256 * 1024;
// Bounds the wait for the loop thread's answer, counted in sleeps of 1 ms; a thread that blocks
// the signal would not answer at all.
constexpr long kCrashWatchStackWaitMs = 200;

// The three paths are joined by install() ahead of time, so that a handler only has to read them.
char g_crashRecordPath[kCrashWatchPathCapacity];
char g_crashMarkerPath[kCrashWatchPathCapacity];
char g_crashBreadcrumbsPath[kCrashWatchPathCapacity];
CrashNoteRing g_crashNotes;
// Where the notes are copied at crash time; only the one crash writer (the level allows one) uses it.
char g_crashNotesText[CrashNoteRing::kTextCapacity];
// Set only when all three paths are complete, and not cleared again: the first folder accepted
// stays for the run.
std::atomic<bool> g_crashFolderReady{false};
std::atomic<int> g_crashLevel{0};

// Two tables: a refresh fills the one not in use and then switches, so a crash never reads a half-built one.
CrashModuleTable g_crashModuleTables[2];
std::atomic<int> g_crashActiveTable{0};
char g_crashProgramName[CrashModule::kNameCapacity];

// Entry i belongs to kCrashWatchSignals[i] and holds the action that was in place before this
// handler.
struct sigaction g_crashPrevious[kCrashWatchSignalCount];
std::terminate_handler g_crashPreviousTerminate = nullptr;
alignas(16) char g_crashAltStack[kCrashWatchAltStackSize];

std::atomic<bool> g_crashLoopThreadSet{false};
pthread_t g_crashLoopThread;
std::atomic<std::uint64_t> g_crashLoopTid{0};
// The loop thread's stack for a hang record, filled by its real-time signal handler.
void* g_crashHangFrames[CrashEvent::kMaxFrames];
// -1 means no answer yet; 0 or more is the number of frames stored.
std::atomic<int> g_crashHangFrameCount{-1};
// A one-shot request: the handler and the waiting thread both exchange it to false, and whoever
// finds it true first decides whether the frames are taken.
std::atomic<bool> g_crashHangWanted{false};

std::uint64_t crashWatchThreadId() {
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

// clock_gettime() is async-signal-safe, so the handlers can call this.
std::int64_t crashWatchNowMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// SIGRTMIN is read at run time, because the thread library keeps the first real-time signals for
// itself; hence a function and not a constant.
int crashWatchHangSignal() {
    return SIGRTMIN + 4;
}

// Copies the file name after the last "/" into a module name, cut to fit.
void crashWatchCopyBaseName(char* target, const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/') {
            name = c + 1;
        }
    }
    std::size_t i = 0;
    // The test on i + 1 keeps one place for the terminator. "/usr/lib/libc.so.6" gives
    // "libc.so.6", and an empty path gives an empty name.
    for (; name[i] != '\0' && i + 1 < CrashModule::kNameCapacity; ++i) {
        target[i] = name[i];
    }
    target[i] = '\0';
}

// dl_iterate_phdr() calls this for each loaded object; a nonzero return ends the walk, as when the
// table is full. The range runs from the lowest segment start to the highest segment end, which is
// exclusive: at base 0x1000, segments at 0x0 (size 0x500) and 0x2000 (size 0x800) give 0x1000 to
// 0x3800.
int crashWatchAddModule(dl_phdr_info* info, std::size_t, void* data) {
    auto* table = static_cast<CrashModuleTable*>(data);
    if (table->count >= CrashModuleTable::kCapacity) {
        return 1;
    }
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) {
            continue;
        }
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        low = start < low ? start : low;
        high = start + header.p_memsz > high ? start + header.p_memsz : high;
    }
    // Without a loadable segment, low is still the maximum and high still 0, and the object is
    // left out.
    if (high <= low) {
        return 0;
    }
    CrashModule& module = table->modules[table->count++];
    // A run-time address minus this bias is the address inside the ELF file.
    module.bias = info->dlpi_addr;
    module.start = low;
    module.end = high;
    const char* path = info->dlpi_name;
    // The program itself comes without a name.
    crashWatchCopyBaseName(module.name, path != nullptr && path[0] != '\0' ? path : g_crashProgramName);
    return 0;
}

const CrashModuleTable& crashWatchModules() {
    return g_crashModuleTables[g_crashActiveTable.load()];
}

// Creates or replaces a file with the given bytes: open, write, fsync, close, nothing else.
bool crashWatchWriteFile(const char* path, const char* bytes, std::size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    std::size_t written = 0;
    // write() may take fewer bytes than asked, so each turn goes on from where the last one
    // stopped; an interrupted call is tried again.
    while (written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The calls stand before `&& ok` so that the sync and the close still run after a failed
    // write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok;
}

void crashWatchWriteCrash(const char* kind, const char* exceptionType, std::uint64_t code, bool hasLocation,
                          std::uintptr_t location) {
    if (!g_crashFolderReady.load()) {
        return;
    }
    void* frames[CrashEvent::kMaxFrames];
    const int frameCount = backtrace(frames, static_cast<int>(CrashEvent::kMaxFrames));
    CrashEvent event;
    event.utcMilliseconds = crashWatchNowMs();
    event.kind = kind;
    event.exceptionType = exceptionType;
    event.code = code;
    event.thread = crashWatchThreadId();
    event.hasLocation = hasLocation;
    event.location = location;
    event.frames = frames;
    event.frameCount = frameCount > 0 ? static_cast<std::size_t>(frameCount) : 0;
    CrashLineBuffer line;
    formatCrashLine(line, event, crashWatchModules());
    // The record is written and synced before the notes are touched, so that trouble with the
    // notes does not cost the record.
    crashWatchWriteFile(g_crashRecordPath, line.data(), line.size());
    const std::size_t notes = g_crashNotes.copyOut(g_crashNotesText, sizeof(g_crashNotesText));
    if (notes > 0) {
        crashWatchWriteFile(g_crashBreadcrumbsPath, g_crashNotesText, notes);
    }
}

const char* crashWatchKind(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "sigsegv";
    case SIGBUS:
        return "sigbus";
    case SIGILL:
        return "sigill";
    case SIGFPE:
        return "sigfpe";
    case SIGABRT:
        return "abort";
    default:
        return "signal";
    }
}

// For a memory fault si_addr is the address that was touched, not the code that touched it. The
// program counter saved in the context names the instruction; si_addr serves only where there is
// no context or on another processor.
std::uintptr_t crashWatchInstructionAddress(const siginfo_t* info, void* context) {
#if defined(__x86_64__)
    if (context != nullptr) {
        return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    }
#elif defined(__aarch64__)
    if (context != nullptr) {
        return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
    }
#endif
    return reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
}

// Declared ahead because crashWatchIsOwn() compares against its address, and the handler reaches
// that check through crashWatchPassOn().
void crashWatchSignalHandler(int signal, siginfo_t* info, void* context);

bool crashWatchIsOwn(const struct sigaction& action) {
    // The flag tells which member of the handler union is in use, so it is tested before
    // sa_sigaction is read.
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &crashWatchSignalHandler;
}

// After the record: the earlier handler (a sanitizer's) or the default action, so that the process ends
// by its signal and a core dump can be kept.
void crashWatchPassOn(int signal, siginfo_t* info, void* context) {
    for (std::size_t i = 0; i < kCrashWatchSignalCount; ++i) {
        if (kCrashWatchSignals[i] != signal) {
            continue;
        }
        const struct sigaction previous = g_crashPrevious[i];
        // SIG_DFL and SIG_IGN are markers, not functions to call. Both lead to the default action
        // below, so a signal that was ignored before also ends the process.
        const bool hasFunction = (previous.sa_flags & SA_SIGINFO) != 0
                                     ? previous.sa_sigaction != nullptr
                                     : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
        if (hasFunction && !crashWatchIsOwn(previous)) {
            // From now on the signal goes to it directly; a fault that comes back does not loop through here.
            sigaction(signal, &previous, nullptr);
            if ((previous.sa_flags & SA_SIGINFO) != 0) {
                previous.sa_sigaction(signal, info, context);
            } else {
                previous.sa_handler(signal);
            }
            return;
        }
        break;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal stays blocked until the handler returns; then the default action ends the process. A fault
    // would come back by itself, but a sent signal (abort, kill) would not.
    raise(signal);
}

void crashWatchSignalHandler(int signal, siginfo_t* info, void* context) {
    // If the earlier handler returns, the interrupted code may go on to read errno, so it gets its
    // own value back.
    const int savedErrno = errno;
    // A later crash does not write over the first record: the SIGABRT that follows a recorded
    // terminate goes straight to being passed on.
    if (raiseCrashWatchLevel(g_crashLevel, CrashWatchLevel::crash)) {
        // The kernel gives a fault a positive si_code; 0 or below means the signal was sent, as
        // kill() does with SI_USER (0). A sent signal has no faulting instruction, so it is
        // recorded without a location.
        const bool sent = signal == SIGABRT || info == nullptr || info->si_code <= 0;
        // si_code can be negative; passing it through 32 bits stops the sign from filling the
        // upper half, so -6 is recorded as 4294967290.
        crashWatchWriteCrash(crashWatchKind(signal), "",
                             info != nullptr ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(info->si_code))
                                             : 0,
                             !sent, sent ? 0 : crashWatchInstructionAddress(info, context));
    }
    crashWatchPassOn(signal, info, context);
    errno = savedErrno;
}

[[noreturn]] void crashWatchTerminate() {
    if (raiseCrashWatchLevel(g_crashLevel, CrashWatchLevel::crash)) {
        // Null when terminate was called with no exception being handled. The name stays mangled,
        // such as "St13runtime_error", since demangling would need the heap.
        const std::type_info* type = abi::__cxa_current_exception_type();
        crashWatchWriteCrash("terminate", type != nullptr ? type->name() : "none", 0, false, 0);
    }
    // The earlier handler normally says what was thrown and aborts; abort() ends the run in any case.
    if (g_crashPreviousTerminate != nullptr && g_crashPreviousTerminate != &crashWatchTerminate) {
        g_crashPreviousTerminate();
    }
    std::abort();
}

void crashWatchHangStackHandler(int, siginfo_t*, void*) {
    const int savedErrno = errno;
    if (g_crashHangWanted.exchange(false)) {
        const int count = backtrace(g_crashHangFrames, static_cast<int>(CrashEvent::kMaxFrames));
        // Stored after the frames, so that a waiting thread that reads 0 or more finds them
        // filled.
        g_crashHangFrameCount.store(count > 0 ? count : 0);
    }
    errno = savedErrno;
}

bool crashWatchJoin(char* target, const char* folder, const char* name) {
    const std::size_t folderLength = std::strlen(folder);
    const std::size_t nameLength = std::strlen(name);
    // The sum counts the slash and the terminator: with a 13-character file name, a folder of up
    // to 1009 characters fits (1009 + 1 + 13 + 1 = 1024).
    if (folderLength == 0 || folderLength + 1 + nameLength + 1 > kCrashWatchPathCapacity) {
        return false;
    }
    std::memcpy(target, folder, folderLength);
    target[folderLength] = '/';
    std::memcpy(target + folderLength + 1, name, nameLength + 1);
    return true;
}

// After a stack overflow the handler has no room on the thread's own stack, so it runs on this
// one. sigaltstack() acts on the calling thread only, so install() covers the thread that calls
// it.
void crashWatchUseAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= kCrashWatchAltStackSize) {
        return; // one large enough is in place already (a sanitizer's)
    }
    stack_t own{};
    own.ss_sp = g_crashAltStack;
    own.ss_size = sizeof(g_crashAltStack);
    own.ss_flags = 0;
    sigaltstack(&own, nullptr);
}

} // namespace

// Can be called again: it then refreshes the modules and takes the signals back from handlers set
// in the meantime, which become the ones to pass on to. A null, empty or overlong folder still
// installs the handlers, but they write no files until a folder is accepted.
void CrashWatch::install(const char* recordFolder) {
    if (!g_crashFolderReady.load() && recordFolder != nullptr &&
        crashWatchJoin(g_crashRecordPath, recordFolder, kRecordFileName) &&
        crashWatchJoin(g_crashMarkerPath, recordFolder, kCleanExitFileName) &&
        crashWatchJoin(g_crashBreadcrumbsPath, recordFolder, kBreadcrumbsFileName)) {
        g_crashFolderReady.store(true);
    }
    // Comes before refreshModules(), which uses this name for the program's own entry. readlink()
    // adds no terminator, hence the byte kept free and the zero written after it.
    if (g_crashProgramName[0] == '\0') {
        char exe[kCrashWatchPathCapacity];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        exe[n > 0 ? n : 0] = '\0';
        crashWatchCopyBaseName(g_crashProgramName, exe);
    }
    refreshModules();
    // The first backtrace() loads the unwinder; at crash time it is ready.
    void* warmUp[4];
    backtrace(warmUp, 4);

    crashWatchUseAltStack();
    for (std::size_t i = 0; i < kCrashWatchSignalCount; ++i) {
        struct sigaction own {};
        own.sa_sigaction = &crashWatchSignalHandler;
        own.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&own.sa_mask);
        struct sigaction previous {};
        // On a repeated call the action found may be this handler itself; saving it would lose the
        // real earlier one.
        if (sigaction(kCrashWatchSignals[i], &own, &previous) == 0 && !crashWatchIsOwn(previous)) {
            g_crashPrevious[i] = previous;
        }
    }
    const std::terminate_handler previousTerminate = std::set_terminate(&crashWatchTerminate);
    if (previousTerminate != &crashWatchTerminate) {
        g_crashPreviousTerminate = previousTerminate;
    }
    struct sigaction stackRequest {};
    stackRequest.sa_sigaction = &crashWatchHangStackHandler;
    // SA_RESTART lets many system calls of the loop thread resume after its stack is taken,
    // instead of failing with EINTR.
    stackRequest.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&stackRequest.sa_mask);
    sigaction(crashWatchHangSignal(), &stackRequest, nullptr);
}

void CrashWatch::refreshModules() {
    // Picks the table not in use: 0 gives 1 and 1 gives 0. It is published only after the walk has
    // filled it.
    const int next = 1 - g_crashActiveTable.load();
    CrashModuleTable& table = g_crashModuleTables[next];
    table.count = 0;
    dl_iterate_phdr(&crashWatchAddModule, &table);
    g_crashActiveTable.store(next);
}

// Must run on the loop's own thread. The flag is set last, so recordHang() signals only a handle
// that is already stored.
void CrashWatch::setLoopThreadToCurrent() {
    g_crashLoopThread = pthread_self();
    g_crashLoopTid.store(crashWatchThreadId());
    g_crashLoopThreadSet.store(true);
}

// False means the level could not be raised to a hang and nothing was written; true means the hang
// was taken up, even if no file could be written.
bool CrashWatch::recordHang(std::int64_t unresponsiveMs) {
    if (!raiseCrashWatchLevel(g_crashLevel, CrashWatchLevel::hang)) {
        return false;
    }
    std::size_t frameCount = 0;
    if (g_crashLoopThreadSet.load()) {
        // Reset before the request is made; the other way round, a quick answer could be wiped
        // out.
        g_crashHangFrameCount.store(-1);
        g_crashHangWanted.store(true);
        if (pthread_kill(g_crashLoopThread, crashWatchHangSignal()) == 0) {
            for (long waited = 0; waited < kCrashWatchStackWaitMs && g_crashHangFrameCount.load() < 0; ++waited) {
                const timespec step{0, 1000000};
                nanosleep(&step, nullptr);
            }
        }
        // Too late: the handler finds nothing wanted and leaves the frames alone.
        const bool answered = !g_crashHangWanted.exchange(false) && g_crashHangFrameCount.load() >= 0;
        // Without an answer in time the record still goes out, with no frames.
        frameCount = answered ? static_cast<std::size_t>(g_crashHangFrameCount.load()) : 0;
    }
    CrashLineBuffer line;
    formatHangLine(line, crashWatchNowMs(), unresponsiveMs, g_crashLoopTid.load(), g_crashHangFrames, frameCount,
                   crashWatchModules());
    // A crash meanwhile has the last word.
    if (g_crashFolderReady.load() && g_crashLevel.load() == static_cast<int>(CrashWatchLevel::hang)) {
        crashWatchWriteFile(g_crashRecordPath, line.data(), line.size());
    }
    return true;
}

void CrashWatch::addCrashNote(const char* text, std::size_t length) noexcept {
    g_crashNotes.add(text, length);
}

bool CrashWatch::writeCleanExitMarker() {
    if (!g_crashFolderReady.load()) {
        return false;
    }
    static constexpr char kUserQuit[] = "user-quit";
    // sizeof counts the terminator, so 10 - 1 writes just the 9 characters.
    return crashWatchWriteFile(g_crashMarkerPath, kUserQuit, sizeof(kUserQuit) - 1);
}

} // namespace tovrin::host
