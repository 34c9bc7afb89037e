/*
 * Builds one-line crash and hang records in a buffer that the caller owns. The two format
 * functions write their fields in order through CrashLineBuffer, whose helpers all end in
 * appendChar(), the one place that checks for room and keeps the text terminated. Addresses are
 * looked up in the module table and written as offsets into their module. Separately,
 * raiseCrashWatchLevel() settles which of several competing writers may write its record.
 */
#include "crash_record.h"

namespace tovrin::host {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library.
void crashRecordCivilDate(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01. Years then begin in March, and a leap day is the last day of its
    // year.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
    // shifted first to round down.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. For 1970-01-01 dayOfYear is 306, so (1530 + 2) / 153 gives 10,
    // which maps to January of the following year.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

const CrashModule* CrashModuleTable::find(std::uintptr_t address) const {
    for (std::size_t i = 0; i < count && i < kCapacity; ++i) {
        // The end is exclusive, so an address equal to it can still match a module that starts
        // right there.
        if (address >= modules[i].start && address < modules[i].end) {
            return &modules[i];
        }
    }
    return nullptr;
}

void CrashLineBuffer::appendChar(char c) {
    // One byte always stays free: the line is cut rather than overrun.
    if (m_size + 1 < kLineCapacity) {
        m_text[m_size++] = c;
        m_text[m_size] = '\0';
    }
}

void CrashLineBuffer::append(const char* text) {
    if (text == nullptr) {
        return;
    }
    for (; *text != '\0'; ++text) {
        appendChar(*text);
    }
}

void CrashLineBuffer::appendDecimal(std::uint64_t value) {
    char digits[24];
    std::size_t n = 0;
    // Runs at least once so that 0 gives "0"; the digits come out lowest first and are written in
    // reverse.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        appendChar(digits[--n]);
    }
}

void CrashLineBuffer::appendHex(std::uint64_t value) {
    append("0x");
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (n > 0) {
        appendChar(digits[--n]);
    }
}

void CrashLineBuffer::appendUtcTime(std::int64_t utcMilliseconds) {
    std::int64_t days = utcMilliseconds / 86400000;
    std::int64_t rest = utcMilliseconds % 86400000;
    // Times before 1970 leave a negative rest: -1 gives day 0 and rest -1, corrected to day -1 and
    // 86399999, which is 23:59:59.999 on 1969-12-31.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    crashRecordCivilDate(days, year, month, day);
    const auto padded = [this](std::uint64_t value, int width) {
        char digits[8];
        for (int i = width - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < width; ++i) {
            appendChar(digits[i]);
        }
    };
    padded(static_cast<std::uint64_t>(year < 0 ? 0 : year), 4);
    appendChar('-');
    padded(month, 2);
    appendChar('-');
    padded(day, 2);
    appendChar('T');
    padded(static_cast<std::uint64_t>(rest / 3600000), 2);
    appendChar(':');
    padded(static_cast<std::uint64_t>(rest / 60000 % 60), 2);
    appendChar(':');
    padded(static_cast<std::uint64_t>(rest / 1000 % 60), 2);
    appendChar('.');
    padded(static_cast<std::uint64_t>(rest % 1000), 3);
    appendChar('Z');
}

void CrashLineBuffer::appendLocation(std::uintptr_t address, const CrashModuleTable& modules) {
    const CrashModule* module = modules.find(address);
    if (module == nullptr) {
        append("?+");
        appendHex(address);
        return;
    }
    // An empty name still gives a "?", so a location does not start with "+".
    if (module->name[0] == '\0') {
        appendChar('?');
    }
    for (std::size_t i = 0; i < CrashModule::kNameCapacity && module->name[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(module->name[i]);
        if (byte < 0x80) {
            appendChar(static_cast<char>(byte));
        } else if ((byte & 0xc0) != 0x80) {
            // One "?" per character: the continuation bytes of a UTF-8 sequence add none.
            appendChar('?');
        }
    }
    appendChar('+');
    // Counted from bias rather than start: with bias 0x1000, address 0x1a30 is written as +0xa30.
    appendHex(address - module->bias);
}

void CrashLineBuffer::appendFrames(const void* const* frames, std::size_t count, const CrashModuleTable& modules) {
    if (frames == nullptr || count == 0) {
        append("unavailable");
        return;
    }
    for (std::size_t i = 0; i < count && i < CrashEvent::kMaxFrames; ++i) {
        if (i > 0) {
            appendChar(';');
        }
        appendLocation(reinterpret_cast<std::uintptr_t>(frames[i]), modules);
    }
}

void formatCrashLine(CrashLineBuffer& line, const CrashEvent& event, const CrashModuleTable& modules) {
    line.append("CRASH ts=");
    line.appendUtcTime(event.utcMilliseconds);
    line.append(" kind=");
    line.append(event.kind);
    if (event.exceptionType != nullptr && event.exceptionType[0] != '\0') {
        line.append(" type=");
        // Type names come from the program itself, but the line stays one line of printable ASCII.
        for (const char* c = event.exceptionType; *c != '\0'; ++c) {
            // Spaces become "?" too, because they separate the fields of the line. This works by
            // byte, so a two-byte character gives two.
            const auto byte = static_cast<unsigned char>(*c);
            line.appendChar(byte > 32 && byte < 127 ? *c : '?');
        }
    }
    line.append(" code=");
    line.appendHex(event.code);
    line.append(" thread=");
    line.appendDecimal(event.thread);
    line.append(" at=");
    if (event.hasLocation) {
        line.appendLocation(event.location, modules);
    } else {
        line.append("n/a");
    }
    line.append(" stack=");
    line.appendFrames(event.frames, event.frameCount, modules);
    line.appendChar('\n');
}

void formatHangLine(CrashLineBuffer& line, std::int64_t utcMilliseconds, std::int64_t unresponsiveMs,
                    std::uint64_t thread, const void* const* frames, std::size_t frameCount,
                    const CrashModuleTable& modules) {
    line.append("HANG ts=");
    line.appendUtcTime(utcMilliseconds);
    line.append(" kind=hang unresponsiveMs=");
    // A negative span would turn into a huge number in the cast, so it counts as 0.
    line.appendDecimal(static_cast<std::uint64_t>(unresponsiveMs < 0 ? 0 : unresponsiveMs));
    line.append(" thread=");
    line.appendDecimal(thread);
    line.append(" stack=");
    line.appendFrames(frames, frameCount, modules);
    line.appendChar('\n');
}

// Retries because the weak exchange may fail by itself or because another thread changed the
// value; a failure reloads seen. If a hang at 2 loses to a crash at 3, seen becomes 3, the loop
// ends and the hang is not written.
bool raiseCrashWatchLevel(std::atomic<int>& current, CrashWatchLevel level) {
    const int wanted = static_cast<int>(level);
    int seen = current.load();
    while (seen < wanted) {
        if (current.compare_exchange_weak(seen, wanted)) {
            return true;
        }
    }
    return false;
}

} // namespace tovrin::host
