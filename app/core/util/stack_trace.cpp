/*
 * Formats the current call stack with backtrace where execinfo.h exists, and returns an empty
 * string elsewhere.
 */
#include "core/util/stack_trace.h"

#include <QStringList>

#if __has_include(<execinfo.h>)
#include <execinfo.h>

#include <cstdlib>
#define TOVRIN_HAS_EXECINFO 1
#endif

namespace tovrin {

QString currentStackTrace() {
#ifdef TOVRIN_HAS_EXECINFO
    // Deeper stacks lose their outermost frames.
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    char** symbols = backtrace_symbols(frames, count);
    // Null means the symbol table could not be allocated.
    if (symbols == nullptr) {
        return {};
    }
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        lines.append(QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i])));
    }
    // One free is enough: the strings share the array's block.
    std::free(symbols); // NOLINT(cppcoreguidelines-no-malloc): backtrace_symbols allocates with malloc
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}

} // namespace tovrin
