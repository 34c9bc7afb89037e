/*
 * Numbers each device's change records without a gap, by keeping the last index handed out per
 * device in memory and asking the table only when none is held.
 */
#include "core/shared/changelog/local_index_provider.h"

namespace tovrin {

qint64 LocalIndexProvider::getNextIndex(const QString& deviceId) {
    qint64 next = 0;
    if (const auto it = m_cache.constFind(deviceId); it != m_cache.constEnd()) {
        next = *it + 1;
    } else {
        const auto rows = m_database.customSelect(
            QStringLiteral("SELECT MAX(local_index) AS max_index FROM changelogs WHERE origin_device_id = ?"),
            {deviceId});
        const db::SqlValue& max = rows.front().value(QStringLiteral("max_index"));
        next = (max.isNull() ? 0 : max.toInteger()) + 1;
    }
    m_cache.insert(deviceId, next);
    return next;
}

void LocalIndexProvider::advance(const QString& deviceId, qint64 count) {
    // After getNextIndex returned 8, a count of 5 uses 8 to 12: the cache moves from 8 to 12 and
    // the next call returns 13.
    if (count > 1 && m_cache.contains(deviceId)) {
        m_cache[deviceId] += count - 1;
    }
}

} // namespace tovrin
