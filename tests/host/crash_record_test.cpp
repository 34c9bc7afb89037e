// The record lines the host leaves when it crashes or hangs: pure formatting over fixed buffers.
#include "crash_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tovrin::host {
namespace {

// Relies on a new table counting from zero: count is both the next free slot and the number of
// modules filled so far.
CrashModuleTable crashRecordModules(std::initializer_list<CrashModule> modules) {
    CrashModuleTable table;
    for (const CrashModule& module : modules) {
        table.modules[table.count++] = module;
    }
    return table;
}

CrashModule crashRecordModule(const char* name, std::uintptr_t bias, std::uintptr_t start, std::uintptr_t end) {
    CrashModule module;
    module.bias = bias;
    module.start = start;
    module.end = end;
    // Copies at most one byte less than the field holds. A shorter name is padded with zeros, and
    // the last byte stays as the new CrashModule had it.
    std::strncpy(module.name, name, CrashModule::kNameCapacity - 1);
    return module;
}

std::string crashRecordText(const CrashLineBuffer& line) {
    // Takes the length from size() rather than from a terminator, so a stray zero byte inside the
    // line would show up as a difference.
    return std::string(line.data(), line.size());
}

// 2025-03-07T09:05:01.042Z
constexpr std::int64_t kCrashRecordTime = 1741338301042;

// Owns the frame addresses that the event only points to, so a case must outlive the formatting of
// its event.
struct CrashLineCase {
    const char* label;
    CrashEvent event;
    std::vector<const void*> frames;
    std::string expected;
};

// Offsets are counted from a module's bias, not its start: 0x7f0000001234 less the bias
// 0x7f0000000000 gives +0x1234, where the start would give +0x234. An address in no module is
// printed whole after "?". The two-byte character in the second module's name comes out as a
// single "?", which keeps the line ASCII.
TEST(CrashRecordTest, CrashLinesAsTable) {
    static const CrashModuleTable modules =
        crashRecordModules({crashRecordModule("libapp.so", 0x7f0000000000, 0x7f0000001000, 0x7f0000100000),
                            crashRecordModule("t\xc3\xb6vrin.so", 0x500000, 0x500000, 0x600000)});
    // Leaves the frames unset, because their addresses are known only once the cases sit in their
    // final place.
    const auto event = [](const char* kind, std::uint64_t code, bool hasLocation, std::uintptr_t at) {
        CrashEvent e;
        e.utcMilliseconds = kCrashRecordTime;
        e.kind = kind;
        e.code = code;
        e.thread = 4242;
        e.hasLocation = hasLocation;
        e.location = at;
        return e;
    };
    std::vector<CrashLineCase> cases = {
        {"address in a module",
         event("sigsegv", 1, true, 0x7f0000001234),
         {reinterpret_cast<const void*>(0x7f0000002000), reinterpret_cast<const void*>(0x500010)},
         "CRASH ts=2025-03-07T09:05:01.042Z kind=sigsegv code=0x1 thread=4242 at=libapp.so+0x1234 "
         "stack=libapp.so+0x2000;t?vrin.so+0x10\n"},
        {"address in no module",
         event("sigbus", 0x2, true, 0x1000),
         {reinterpret_cast<const void*>(0xdead)},
         "CRASH ts=2025-03-07T09:05:01.042Z kind=sigbus code=0x2 thread=4242 at=?+0x1000 stack=?+0xdead\n"},
        {"no frames",
         event("abort", 0, false, 0),
         {},
         "CRASH ts=2025-03-07T09:05:01.042Z kind=abort code=0x0 thread=4242 at=n/a stack=unavailable\n"},
    };
    CrashEvent terminate = event("terminate", 0, false, 0);
    // The type field appears only for an event that names an exception type; the lines expected
    // above have none.
    terminate.exceptionType = "St13runtime_error";
    cases.push_back({"terminate names the type",
                     terminate,
                     {},
                     "CRASH ts=2025-03-07T09:05:01.042Z kind=terminate type=St13runtime_error code=0x0 thread=4242 "
                     "at=n/a stack=unavailable\n"});
    for (CrashLineCase& c : cases) {
        // The pointer is taken here, after the last push_back, since building and growing the list
        // copies or moves the cases and their vectors. A case without frames passes a count of 0
        // and gets "stack=unavailable".
        c.event.frames = c.frames.data();
        c.event.frameCount = c.frames.size();
        CrashLineBuffer line;
        formatCrashLine(line, c.event, modules);
        EXPECT_EQ(crashRecordText(line), c.expected) << c.label;
    }
}

TEST(CrashRecordTest, LongFramesAreCutAt4095Bytes) {
    // 40 frames in a module with a 200-character name: over 8,000 characters of frames.
    const std::string longName(200, 'm');
    static CrashModuleTable modules;
    modules = crashRecordModules({crashRecordModule(longName.c_str(), 0x1000, 0x1000, 0x2000)});
    // Each address lies 0x100 past the bias, so one frame prints as 200 characters of name plus
    // "+0x100", 206 in all. Forty of them with separators far exceed the buffer.
    std::vector<const void*> frames(CrashEvent::kMaxFrames, reinterpret_cast<const void*>(0x1100));
    CrashLineBuffer line;
    formatHangLine(line, kCrashRecordTime, 6000, 7, frames.data(), frames.size(), modules);
    EXPECT_EQ(line.size(), 4095u);
    // Agreement with size() shows that the cut text is still terminated right after its last byte
    // and holds no zero byte earlier.
    EXPECT_EQ(std::strlen(line.data()), 4095u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(crashRecordText(line).rfind("HANG ts=2025-03-07T09:05:01.042Z kind=hang unresponsiveMs=6000 thread=7 "
                                          "stack=",
                                          0),
              0u);
    // Cut: the line end did not fit either.
    EXPECT_EQ(crashRecordText(line).find('\n'), std::string::npos);
}

TEST(CrashRecordTest, HangLineWithoutStack) {
    const CrashModuleTable modules;
    CrashLineBuffer line;
    // Time 0 must print as the epoch with all its leading zeros, and a null frame pointer is
    // passed together with a count of 0.
    formatHangLine(line, 0, 6012, 99, nullptr, 0, modules);
    EXPECT_EQ(crashRecordText(line),
              "HANG ts=1970-01-01T00:00:00.000Z kind=hang unresponsiveMs=6012 thread=99 stack=unavailable\n");
}

// raiseCrashWatchLevel answers true only to a caller that lifts the level, and that answer decides
// who writes. A hang ranks below a crash, so a crash may follow a hang, while an equal or lower
// level is turned away.
TEST(CrashRecordTest, LevelRisesOnlyAndEachKindWritesOnce) {
    struct LevelCase {
        const char* label;
        std::vector<CrashWatchLevel> writers;
        std::vector<bool> writes;
    };
    const std::vector<LevelCase> cases = {
        {"hang then crash: the crash replaces the hang", {CrashWatchLevel::hang, CrashWatchLevel::crash}, {true, true}},
        {"crash then hang: the crash stays", {CrashWatchLevel::crash, CrashWatchLevel::hang}, {true, false}},
        {"hang twice: one line", {CrashWatchLevel::hang, CrashWatchLevel::hang}, {true, false}},
        {"crash twice: one line", {CrashWatchLevel::crash, CrashWatchLevel::crash}, {true, false}},
    };
    for (const LevelCase& c : cases) {
        std::atomic<int> level{0};
        for (std::size_t i = 0; i < c.writers.size(); ++i) {
            // The call changes the level as well as answering, so the writers must run in the
            // order listed, once each.
            EXPECT_EQ(raiseCrashWatchLevel(level, c.writers[i]), c.writes[i]) << c.label << " writer " << i;
        }
    }
}

// The edges are the epoch itself, the leap day of 2000 (a century year that does have one) and the
// last millisecond before 2100.
TEST(CrashRecordTest, TimesAcrossCalendarEdges) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {4102444799999, "2099-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        CrashLineBuffer line;
        line.appendUtcTime(c.ms);
        EXPECT_EQ(crashRecordText(line), c.text);
    }
}

} // namespace
} // namespace tovrin::host
