#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"

#include <QHash>
#include <QList>

namespace tovrin {

// Who last wrote a field: compared in whole seconds, then by the smaller origin device id, then by the
// greater local index.
struct LwwStamp {
    QString changelogId;
    DateTime createdAt;
    QString originDeviceId;
    qint64 localIndex = 0;

    qint64 seconds() const { return createdAt.toUtc().secondsSinceEpoch(); }
    bool isNewerThan(const LwwStamp& other) const;
};

// Finds the update entries of a batch that lose their field to a newer change: another change of the
// batch or a change record already stored here. Adds can win; deletes take no part.
class LwwWinnerLookup {
public:
    static constexpr int kChunkSize = 400;

    explicit LwwWinnerLookup(db::Database& database) : m_database(database) {}

    // Update change id → id of the change that wins its field (only winners other than itself).
    QHash<QString, QString> supersededUpdates(const QList<ChangelogEntry>& entries);

    // Object id, U+0000, then the camelCase field name.
    static QString fieldKey(const QString& objectId, const QString& fieldName);

private:
    void offerPersisted(const QList<ChangelogEntry>& updates, QHash<QString, LwwStamp>& held);

    db::Database& m_database;
};

} // namespace tovrin
