#pragma once

#include "core/shared/logger/log_output.h"
#include "core/shared/logger/outputs/configurable_log_formatter.h"

#include <QString>

#include <memory>
#include <vector>

namespace tovrin {

// One destination of console lines.
class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual void write(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) = 0;
};

// The debug console of a desktop program: standard error.
class StderrConsoleSink final : public ConsoleSink {
public:
    void write(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) override;
};

// The process-wide console logger with its sinks; the logger set-up replaces whatever sinks it has.
class ConsoleLogger {
public:
    static ConsoleLogger& instance();

    void setSinks(std::vector<std::shared_ptr<ConsoleSink>> sinks) { m_sinks = std::move(sinks); }
    const std::vector<std::shared_ptr<ConsoleSink>>& sinks() const { return m_sinks; }
    void log(LogLevel level, const QString& line, const std::optional<QString>& stackTrace);

private:
    std::vector<std::shared_ptr<ConsoleSink>> m_sinks;
};

// Sends each entry's console line to the console logger at the entry's level (none goes as debug).
class ConsoleLogOutput final : public LogOutput {
public:
    explicit ConsoleLogOutput(ConfigurableLogFormatter formatter, ConsoleLogger* console = &ConsoleLogger::instance())
        : m_formatter(formatter), m_console(console) {}

    void write(const LogEntry& entry) override;

private:
    ConfigurableLogFormatter m_formatter;
    ConsoleLogger* m_console;
};

} // namespace tovrin
