#pragma once

#include "core/shared/logger/files/log_file_parser.h"
#include "core/shared/logger/log_entry.h"

#include <QList>
#include <QString>

namespace tovrin {

// The label of the in-app history as a source.
inline const QString kCurrentSessionInMemoryLabel = QStringLiteral("Current Session (in-memory)");

// The part of a path after its last "/" (the whole path when it has none).
inline QString logSourceLabelForPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// How far the read of a file has come while its load runs: the file's name, bytes and entries so far,
// and the first entries as soon as the parser hands them on.
struct LogReadProgress {
    QString fileName;
    LogParseProgress progress;
    QList<LogEntry> firstEntries;
};

} // namespace tovrin
