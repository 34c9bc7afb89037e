#pragma once

#include "core/shared/logger/files/log_file_store.h"
#include "core/shared/logger/files/log_retention_policy.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// The session log files of one folder on disk.
class DiskLogFileStore final : public LogFileStore {
public:
    DiskLogFileStore(QString folder, std::shared_ptr<const WallClock> clock, LogRetentionPolicy policy = {});

    // Throws when the folder cannot be created.
    QString resolveDirectory() override;
    QList<LogFileMetadata> listFiles() override;
    std::optional<LogFileMetadata> latest() override;
    // Only files directly inside the log folder are deleted; any other path gives false.
    bool deleteFile(const QString& path) override;
    int deleteAll() override;
    QStringList applyRetention() override;

    const LogRetentionPolicy& policy() const { return m_policy; }

private:
    bool isInsideFolder(const QString& path) const;

    const QString m_folder;
    const std::shared_ptr<const WallClock> m_clock;
    const LogRetentionPolicy m_policy;
};

} // namespace tovrin
