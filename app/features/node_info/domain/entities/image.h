#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// One stored photo file. `localPath` is the path as stored: relative to the storage folder when the file
// lies inside it.
class Image {
public:
    Image(QString id, QString localPath, std::optional<QString> globalPath, DateTime createdAt, DateTime updatedAt);

    const QString& id() const { return m_id; }
    const QString& localPath() const { return m_localPath; }
    const std::optional<QString>& globalPath() const { return m_globalPath; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    QString toString() const;

    bool operator==(const Image&) const = default;

private:
    QString m_id;
    QString m_localPath;
    std::optional<QString> m_globalPath;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
