#pragma once

#include "core/infrastructure/database/database.h"

#include <QHash>

namespace tovrin {

// Hands out each device's next local index: the table's MAX + 1 on first use, then counted on in memory.
class LocalIndexProvider {
public:
    explicit LocalIndexProvider(db::Database& database) : m_database(database) {}

    qint64 getNextIndex(const QString& deviceId);
    // After `count` consecutive indexes were used from the one last returned, moves on to the last of them.
    void advance(const QString& deviceId, qint64 count);
    void clearCache() { m_cache.clear(); }

private:
    db::Database& m_database;
    QHash<QString, qint64> m_cache;
};

} // namespace tovrin
