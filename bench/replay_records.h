#pragma once

// What the replay and sync-run benchmarks share: the received records, the migrated database file they
// are applied to, and the replay as the application builds it for that file.

#include "bench_support.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/changelog_hash_generator.h"
#include "core/shared/changelog_replay/worker_changelog_replay_repository.h"
#include "core/util/wall_clock.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tovrin::bench {

inline const QString kReplayProject = QString(26, QLatin1Char('p'));
inline const QString kReplayUser = QString(26, QLatin1Char('u'));
// The device that recorded every record.
inline const QString kReplayDevice = QString(26, QLatin1Char('d'));
inline const DateTime kReplayStart = DateTime::utc(2026, 3, 5, 9);

inline QString replayId(QChar kind, qint64 n) {
    return QString(kind) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// Ten records per node: name and type, two general data rows of key/value/nodeId, then two updates.
inline QList<ChangelogEntry> makeReplayRecords(int records) {
    QList<ChangelogEntry> entries;
    entries.reserve(records);
    auto push = [&](ChangelogActionType action, const QString& objectType, const QString& objectId,
                    const QString& field, const QString& value) {
        const qint64 index = entries.size() + 1;
        ChangelogEntry e;
        e.id = replayId(QLatin1Char('c'), index);
        e.projectId = kReplayProject;
        e.userId = kReplayUser;
        e.originDeviceId = kReplayDevice;
        e.actionType = action;
        e.objectType = objectType;
        e.objectId = objectId;
        e.localIndex = index;
        e.fieldName = field;
        e.afterValue = value;
        // Hashed over the same text as the recording device hashes, so every entry carries its own.
        e.hash =
            Sha256HashGenerator().hash(QStringList{e.projectId, e.userId, e.originDeviceId, changelogActionText(action),
                                                   objectType, objectId, field, QString(), value}
                                           .join(QLatin1Char('|')));
        e.createdAt = DateTime::fromSecondsSinceEpoch(kReplayStart.secondsSinceEpoch() + index, true);
        entries << e;
    };
    const QString nodes = QStringLiteral("nodes");
    const QString general = QStringLiteral("general_data");
    for (qint64 n = 0; entries.size() < records; ++n) {
        const QString node = replayId(QLatin1Char('n'), n);
        push(ChangelogActionType::add, nodes, node, QStringLiteral("name"), QStringLiteral("Pump %1").arg(n));
        push(ChangelogActionType::add, nodes, node, QStringLiteral("type"), QStringLiteral("item"));
        for (qint64 g = 0; g < 2; ++g) {
            const QString data = replayId(QLatin1Char('g'), n * 2 + g);
            push(ChangelogActionType::add, general, data, QStringLiteral("key"), QStringLiteral("Key %1").arg(g));
            push(ChangelogActionType::add, general, data, QStringLiteral("value"), QStringLiteral("Value %1").arg(n));
            push(ChangelogActionType::add, general, data, QStringLiteral("node_id"), node);
        }
        push(ChangelogActionType::update, nodes, node, QStringLiteral("name"),
             QStringLiteral("Pump %1 (moved)").arg(n));
        push(ChangelogActionType::update, general, replayId(QLatin1Char('g'), n * 2), QStringLiteral("value"),
             QStringLiteral("Value %1 (read)").arg(n));
    }
    entries.resize(records);
    return entries;
}

// The stored rows of the records, as a session persists what it received.
inline std::vector<db::ChangelogsCompanion> changelogRowsOf(const QList<ChangelogEntry>& entries) {
    std::vector<db::ChangelogsCompanion> rows;
    rows.reserve(static_cast<std::size_t>(entries.size()));
    for (const ChangelogEntry& e : entries) {
        rows.push_back(db::ChangelogsCompanion::insert(e.id, e.projectId, e.userId, e.originDeviceId,
                                                       changelogActionText(e.actionType), e.objectType, e.objectId,
                                                       e.localIndex, e.fieldName, e.hash, e.createdAt,
                                                       {.beforeValue = e.beforeValue, .afterValue = e.afterValue}));
    }
    return rows;
}

// A migrated database file holding the user and project the records belong to.
inline void migrateReplayDatabaseFile(const QString& path) {
    db::Database database(applicationDatabaseOptions(path));
    database.insert(db::UsersCompanion::insert(kReplayUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kReplayStart, kReplayStart));
    database.insert(db::ProjectsCompanion::insert(kReplayProject, QStringLiteral("Plant"), kReplayUser, kReplayStart,
                                                  kReplayStart));
}

// Each run starts from a copy of one migrated file, so the runs do not pay for the migrations.
inline void createReplayDatabaseFile(const QString& path) {
    static QTemporaryDir folder;
    static const QString migrated = [] {
        const QString file = folder.filePath(QStringLiteral("migrated.sqlite"));
        migrateReplayDatabaseFile(file);
        return file;
    }();
    if (!QFile::copy(migrated, path)) {
        throw std::runtime_error("cannot copy the migrated database to " + path.toStdString());
    }
}

// The replay as the application builds it for its database file: on the database worker, whose
// connection writes while the event loop's reads, over the application's database options.
class ReplayTarget {
public:
    explicit ReplayTarget(const QString& path)
        : m_database(std::make_shared<db::Database>(applicationDatabaseOptions(path))),
          m_repository(
              m_database, std::make_shared<OwnerUserIdStorageImpl>(std::make_shared<InMemoryPreferenceStore>()),
              std::make_shared<SystemWallClock>(), std::make_shared<HlcClock>(std::make_shared<SystemWallClock>())) {
        m_database->connection(); // opened before the clock starts, as in the running application
    }

    // Replays one delivered batch and stores its records in one database batch, as the sync sessions do.
    BatchReplayResult apply(const QList<ChangelogEntry>& entries) {
        auto persist = [](db::Database& database, const QList<ChangelogEntry>& stored) {
            return database.insertMany(changelogRowsOf(stored), db::InsertMode::insertOrIgnore);
        };
        const BatchReplayResult result = await(m_repository.applyBatchAndPersist(entries, kReplayProject, persist));
        if (result.failed != 0 || result.persisted != entries.size()) {
            throw std::runtime_error(result.toString().toStdString());
        }
        return result;
    }

    const std::shared_ptr<db::Database>& database() const { return m_database; }

private:
    std::shared_ptr<db::Database> m_database;
    WorkerChangelogReplayRepository m_repository;
};

} // namespace tovrin::bench
