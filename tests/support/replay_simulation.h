#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "support/fake_wall_clock.h"
#include "support/migrated_database.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <random>

namespace tovrin::test {

// A device of a simulated LAN working on one shared project: its own database with the real replay
// handlers, replay engine and change recorder. A local edit writes its row through the same handlers
// and records it through the recorder, in one transaction, as the application's features do; received
// batches go through the engine and are stored as received.
class SimulatedDevice {
public:
    static inline const QString kProject = QString(26, QLatin1Char('P'));
    static inline const QString kUser = QString(26, QLatin1Char('U'));
    static inline const QString kMainNode = QString(26, QLatin1Char('M'));

    // In memory unless `databaseFile` names a file; with `onWorker` (a file only), received batches are
    // replayed on the database worker as the application replays them.
    SimulatedDevice(int number, std::shared_ptr<FakeWallClock> world, const QString& databaseFile = QString(),
                    bool onWorker = false);

    const QString& deviceId() const { return m_deviceId; }
    db::Database& database() { return m_database; }

    // One random local edit of what this device holds: adds, updates and deletes of nodes (a delete takes
    // the subtree), relations, details and photos.
    void edit(std::mt19937& random);
    // The change records this device made since the last call, in local-index order.
    QList<ChangelogEntry> takeNewRecords();
    // Replays a received batch and stores it, as a sync session does; `skipStored` drops the records
    // already stored first, as the session does, or hands everything to the engine.
    BatchReplayResult receive(const QList<ChangelogEntry>& batch, bool skipStored);

    // Every synchronised table, row by row as text, without the columns that are this device's own.
    QMap<QString, QStringList> snapshot();

private:
    QString newId(QChar kind);
    QStringList ids(const QString& sql);
    QString pick(std::mt19937& random, const QStringList& from);
    void add(const QString& objectType, const QString& id, const FieldMap& fields);
    void update(const QString& objectType, const QString& id, const QString& field, const FieldValue& value);
    void remove(const QString& objectType, const QString& id);
    void deleteNode(const QString& id);

    QString m_deviceId;
    std::shared_ptr<FakeWallClock> m_world;
    MigratedDatabase m_database;
    std::shared_ptr<HlcClock> m_hlc;
    TableHandlerRegistry m_registry;
    ChangelogReplayRepositoryImpl m_engine;
    std::unique_ptr<ChangelogReplayRepository> m_workerEngine;
    ChangelogRepositoryImpl m_recorder;
    qint64 m_idCounter = 0;
    qint64 m_takenUpTo = 0;
};

struct SimulationOptions {
    unsigned seed = 1;
    int devices = 3;
    int steps = 60;
    // Every device's database a file in this folder, its batches replayed on the database worker.
    QString workerFolder;
};

struct SimulationOutcome {
    bool converged = true;
    QString difference; // the first table that differs, and how
    int records = 0;
    int batches = 0;
    // Every batch's result in delivery order, and the first device's rows at the end.
    QStringList results;
    QMap<QString, QStringList> firstDevice;
};

// A random history: the devices edit, their records are delivered to every other device cut into random
// batches, out of order, with duplicates, between further edits; at the end everything is delivered and
// every device must hold the same rows.
SimulationOutcome simulate(const SimulationOptions& options);

} // namespace tovrin::test
