#pragma once

#include "core/shared/logger/log_entry.h"

#include <QString>

namespace tovrin {

// Line layouts of the console; compact is the only one.
enum class LogFormat { compact };

// The console line of an entry: "[<label>] <tag>: <message> | data: {…}" and, for an error, a second
// line "  Exception: <error>". The stack trace is passed to the console separately.
class ConfigurableLogFormatter {
public:
    explicit ConfigurableLogFormatter(LogFormat format = LogFormat::compact) : m_format(format) {}

    QString format(const LogEntry& entry) const;
    LogFormat layout() const { return m_format; }

private:
    LogFormat m_format;
};

} // namespace tovrin
