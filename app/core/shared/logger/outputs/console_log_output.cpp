#include "core/shared/logger/outputs/console_log_output.h"

#include <cstdio>

namespace tovrin {

void StderrConsoleSink::write(LogLevel, const QString& line, const std::optional<QString>& stackTrace) {
    QByteArray text = line.toUtf8() + '\n';
    if (stackTrace && !stackTrace->isEmpty()) {
        text += stackTrace->toUtf8() + '\n';
    }
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
}

ConsoleLogger& ConsoleLogger::instance() {
    static ConsoleLogger console;
    return console;
}

void ConsoleLogger::log(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) {
    for (const auto& sink : m_sinks) {
        try {
            sink->write(level, line, stackTrace);
        } catch (...) {
            // The console is best effort: a broken sink never fails the caller.
        }
    }
}

void ConsoleLogOutput::write(const LogEntry& entry) {
    try {
        const LogLevel level = entry.level == LogLevel::none ? LogLevel::debug : entry.level;
        m_console->log(level, m_formatter.format(entry), entry.stackTrace);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace tovrin
