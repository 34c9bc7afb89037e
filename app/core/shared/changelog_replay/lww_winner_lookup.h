#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <optional>
#include <vector>

namespace tovrin {

// Who last wrote a field: compared in whole seconds, then by the smaller origin device id, then by the
// greater local index. A stamp dated too far ahead of this device's clock loses to every stamp that is not,
// so a device with a wrong clock cannot hold a field for good.
struct LwwStamp {
    QString changelogId;
    DateTime createdAt;
    QString originDeviceId;
    qint64 localIndex = 0;
    bool aheadOfClock = false;

    qint64 seconds() const { return createdAt.toUtc().secondsSinceEpoch(); }
    bool isNewerThan(const LwwStamp& other) const;
};

// Finds the add and update entries of a batch that lose their field to a newer change: another change of
// the batch or a change record already stored here. Deletes take no part. An add loses like an update, so
// an add arriving after a newer change of its field (in another batch) never writes over it.
class LwwWinnerLookup {
public:
    static constexpr int kChunkSize = 400;

    explicit LwwWinnerLookup(db::Database& database) : m_database(database) {}

    // Add or update change id → id of the change that wins its field (only winners other than itself).
    // Changes created after `aheadBound` count as dated ahead of this device's clock. Stored records are
    // read for the objects of updates, and for those of adds only when given in `storedAddObjects` (an add
    // of an object with no stored add record makes its row and never competes with stored changes).
    QHash<QString, QString> supersededUpdates(const QList<ChangelogEntry>& entries,
                                              const std::optional<DateTime>& aheadBound = std::nullopt,
                                              const std::optional<QSet<QString>>& storedAddObjects = std::nullopt);

    // Object id, U+0000, then the camelCase field name.
    static QString fieldKey(const QString& objectId, const QString& fieldName);

private:
    void offerPersisted(const std::vector<const ChangelogEntry*>& changes, QHash<QString, LwwStamp>& held,
                        const std::optional<DateTime>& aheadBound);

    db::Database& m_database;
};

} // namespace tovrin
