/*
 * Builds the console text of an entry piece by piece, leaving out the parts the entry does not
 * have.
 */
#include "core/shared/logger/outputs/configurable_log_formatter.h"

#include "core/shared/logger/log_data_text.h"

namespace tovrin {

QString ConfigurableLogFormatter::format(const LogEntry& entry) const {
    QString line = QLatin1Char('[') + logLevelLabel(entry.level) + QLatin1Char(']');
    if (entry.tag) {
        line += QLatin1Char(' ') + *entry.tag + QLatin1Char(':');
    }
    line += QLatin1Char(' ') + entry.message;
    // Data that is present but JSON null counts as no data; an empty object still gets its "data"
    // part.
    if (entry.data && !entry.data->is_null()) {
        line += QStringLiteral(" | data: ") + logDataText(*entry.data);
    }
    if (entry.exception) {
        line += QStringLiteral("\n  Exception: ") + *entry.exception;
    }
    return line;
}

} // namespace tovrin
