#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tovrin::host {

// One loaded module (the program or a shared library): where it lies and its file name without folder.
struct CrashModule {
    static constexpr std::size_t kNameCapacity = 256;
    std::uintptr_t bias = 0;  // load address the offsets count from (what addr2line expects)
    std::uintptr_t start = 0; // lowest mapped address
    std::uintptr_t end = 0;   // one past the highest mapped address
    char name[kNameCapacity] = {};
};

// The modules known when the watch was installed, in a fixed table so that a crash reads it as it is.
struct CrashModuleTable {
    static constexpr std::size_t kCapacity = 512;
    CrashModule modules[kCapacity];
    std::size_t count = 0;

    const CrashModule* find(std::uintptr_t address) const;
};

// What one record line says. Text fields point at constant or caller-owned text.
struct CrashEvent {
    static constexpr std::size_t kMaxFrames = 40;
    std::int64_t utcMilliseconds = 0;
    const char* kind = "";          // "sigsegv", "abort", "terminate", ...
    const char* exceptionType = ""; // for "terminate": the type of the exception, when there was one
    std::uint64_t code = 0;
    std::uint64_t thread = 0;
    bool hasLocation = false; // false: "n/a"
    std::uintptr_t location = 0;
    const void* const* frames = nullptr;
    std::size_t frameCount = 0;
};

// Record lines are assembled in a fixed buffer: a line is at most kLineCapacity - 1 bytes and what does
// not fit (the line end included) is cut. Nothing here allocates, locks or calls the C library's
// formatting, so the functions can run inside a signal handler.
class CrashLineBuffer {
public:
    static constexpr std::size_t kLineCapacity = 4096;

    void append(const char* text);
    void appendChar(char c);
    void appendDecimal(std::uint64_t value);
    void appendHex(std::uint64_t value); // "0x" and lowercase digits without leading zeros
    void appendUtcTime(std::int64_t utcMilliseconds);
    // A module location: "name+0x<offset>", each character outside ASCII written as "?"; "?+0x<address>"
    // when no module holds the address.
    void appendLocation(std::uintptr_t address, const CrashModuleTable& modules);
    // Up to kMaxFrames locations separated by ";", or "unavailable" when there are none.
    void appendFrames(const void* const* frames, std::size_t count, const CrashModuleTable& modules);

    const char* data() const { return m_text; }
    std::size_t size() const { return m_size; }

private:
    char m_text[kLineCapacity] = {};
    std::size_t m_size = 0;
};

// "CRASH ts=… kind=… [type=…] code=0x… thread=… at=… stack=…\n"
void formatCrashLine(CrashLineBuffer& line, const CrashEvent& event, const CrashModuleTable& modules);
// "HANG ts=… kind=hang unresponsiveMs=… thread=… stack=…\n"
void formatHangLine(CrashLineBuffer& line, std::int64_t utcMilliseconds, std::int64_t unresponsiveMs,
                    std::uint64_t thread, const void* const* frames, std::size_t frameCount,
                    const CrashModuleTable& modules);

// How serious the run's record is; a writer of a level writes only when it raises the level, so a hang is
// never written over a crash and each kind at most once.
enum class CrashWatchLevel : int { nothing = 0, hang = 2, crash = 3 };
// Moves the level up to `level`; true when this caller did so and is the one to write.
bool raiseCrashWatchLevel(std::atomic<int>& current, CrashWatchLevel level);

} // namespace tovrin::host
