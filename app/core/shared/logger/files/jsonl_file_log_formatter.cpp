#include "core/shared/logger/files/jsonl_file_log_formatter.h"

#include "core/util/json.h"

namespace tovrin {

QString JsonlFileLogFormatter::format(const LogEntry& entry) const {
    return toJsonText(entry.toJson());
}

QByteArray JsonlFileLogFormatter::formatUtf8(const LogEntry& entry) const {
    return toJsonBytes(entry.toJson());
}

} // namespace tovrin
