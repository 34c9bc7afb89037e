/*
 * Sends what AppLogger logs into a list in memory while a LogCapture lives: the constructor
 * installs a core logger over the capturing output, the destructor uninstalls it, and the queries
 * filter that list in the order of writing.
 */
#include "support/log_capture.h"

namespace tovrin::test {

LogCapture::LogCapture(std::shared_ptr<FakeWallClock> clock, LogLevel minimumLevel) : m_clock(std::move(clock)) {
    // The output and breadcrumbs exist by now through their default member initializers.
    m_core = std::make_shared<CoreLogger>(
        m_output, m_breadcrumbs, [] { return std::optional<QString>(QStringLiteral("sess-test")); }, m_clock,
        minimumLevel);
    AppLogger::install(m_core, m_breadcrumbs, nullptr);
}

LogCapture::~LogCapture() {
    AppLogger::uninstall();
}

QStringList LogCapture::messages() const {
    QStringList result;
    for (const LogEntry& entry : entries()) {
        result << entry.message;
    }
    return result;
}

QList<LogEntry> LogCapture::withMessage(const QString& message) const {
    QList<LogEntry> result;
    for (const LogEntry& entry : entries()) {
        if (entry.message == message) {
            result << entry;
        }
    }
    return result;
}

} // namespace tovrin::test
