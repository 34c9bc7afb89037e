#pragma once

#include "core/shared/logger/log_entry.h"

#include <QByteArray>
#include <QString>

namespace tovrin {

// One session log file line: the compact JSON text of the entry. Stateless.
class JsonlFileLogFormatter {
public:
    QString format(const LogEntry& entry) const;
    // The same line as UTF-8, as it goes to the file.
    QByteArray formatUtf8(const LogEntry& entry) const;
};

} // namespace tovrin
