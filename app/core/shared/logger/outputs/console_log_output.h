#pragma once

#include "core/shared/logger/log_output.h"
#include "core/shared/logger/outputs/configurable_log_formatter.h"

#include <QByteArray>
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

// The debug console of a desktop program: standard error. Lines gather and go out in one write at the
// next turn of the event loop (or once 16 KiB gather); a warning or an error goes out at once with what
// came before it, and what is left is written at exit. Safe from any thread.
class StderrConsoleSink final : public ConsoleSink {
public:
    static constexpr qsizetype kMaxPendingBytes = 16 * 1024;

    void write(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) override;
    // Writes what has gathered; other writers to standard error call it first to keep the order.
    static void flush() noexcept;
};

// The variable that turns console lines on ("1") or off ("0") whatever standard error is.
inline constexpr const char* kLogConsoleVariable = "TOVRIN_LOG_CONSOLE";

// Console lines are for a developer at a terminal: elsewhere (a service log, a pipe) they are off unless
// the variable asks for them.
bool consoleLoggingWanted(bool standardErrorIsTerminal, const QByteArray& variable);
bool standardErrorIsTerminal();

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
