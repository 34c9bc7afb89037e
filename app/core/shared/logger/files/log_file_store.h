#pragma once

#include "core/shared/logger/files/log_file_metadata.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// Lists, prunes and deletes the session log files of the log folder. Synchronous: the files are few
// and the calls small.
class LogFileStore {
public:
    virtual ~LogFileStore() = default;

    // The folder, created (with parents) when missing; throws when it cannot be created.
    virtual QString resolveDirectory() = 0;
    // The ".log" files directly inside the folder, newest first; empty when the folder is missing.
    virtual QList<LogFileMetadata> listFiles() = 0;
    virtual std::optional<LogFileMetadata> latest() = 0;
    // True when nothing failed (also when the file did not exist).
    virtual bool deleteFile(const QString& path) = 0;
    // The number of files deleted.
    virtual int deleteAll() = 0;
    // Applies the retention policy; returns the paths deleted, in order.
    virtual QStringList applyRetention() = 0;
};

} // namespace tovrin
