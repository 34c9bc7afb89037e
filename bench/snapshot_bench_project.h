/*
 * Fills a fresh database file in a temporary folder when the struct is constructed, then leaves it
 * open for the benchmarks to read. Rows are first collected in one vector per table and then
 * written in a single transaction, with ids computed from a letter and a number so that related
 * rows can name each other before anything is stored. Benchmarks export the project through the
 * service, open the same file by its path on a raw connection, walk the table list for their
 * baseline, and compare what both sides return with the stored row count.
 */
#pragma once

// The project both snapshot benchmarks hand over: 10,000 nodes with details (general and maintenance
// data, a remark, an event, a performance parameter and value per node: 70,002 rows with the user and
// the project) in a migrated database file of its own, with the export service over it.

#include "bench_support.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "support/migrated_database.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tovrin::bench {

inline constexpr int kSnapshotBenchNodes = 10000;

// The tables the project has rows in, for the plain-SQLite baselines.
inline const char* const kSnapshotBenchTables[] = {"users",
                                                   "projects",
                                                   "nodes",
                                                   "general_datas",
                                                   "maintenance_datas",
                                                   "remarks",
                                                   "events",
                                                   "performance_parameters",
                                                   "performance_values"};

// A 26-character id of one kind ("n" nodes, "g" general data, …) and number.
inline QString snapshotBenchId(char kind, qint64 number) {
    // The number is padded with zeros to 25 digits, so ids of one kind sort in number order as
    // text: kind 'n' with 42 gives "n", then 23 zeros, then "42".
    return QString(QLatin1Char(kind)) + QStringLiteral("%1").arg(number, 25, 10, QLatin1Char('0'));
}

// Member order matters: each initializer uses members declared above it, and destruction runs in
// reverse, so the folder is removed only after this object has released its service, storage and
// database.
struct SnapshotBenchProject {
    QTemporaryDir folder;
    QString databasePath = folder.filePath(QStringLiteral("db.sqlite"));
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>(databasePath);
    // The path is copied into the callback, which therefore keeps no reference to the folder
    // member.
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder.path()]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<DatabaseExportService> service = createDatabaseExportService(database, storage);
    QString projectId = snapshotBenchId('p', 1);
    qint64 rows = 0;

    SnapshotBenchProject() {
        awaitVoid(storage->initialize());
        // One fixed time for every row keeps the stored data the same from run to run.
        const DateTime at = DateTime::utc(2026, 1, 12, 8, 30);
        const QString userId = snapshotBenchId('u', 1);
        std::vector<db::NodesCompanion> nodes;
        std::vector<db::GeneralDatasCompanion> general;
        std::vector<db::MaintenanceDatasCompanion> maintenance;
        std::vector<db::RemarksCompanion> remarks;
        std::vector<db::EventsCompanion> events;
        std::vector<db::PerformanceParametersCompanion> parameters;
        std::vector<db::PerformanceValuesCompanion> values;
        for (int n = 0; n < kSnapshotBenchNodes; ++n) {
            const QString nodeId = snapshotBenchId('n', n);
            nodes.push_back(db::NodesCompanion::insert(
                nodeId, userId, projectId, QStringLiteral("Pump station %1").arg(n), QStringLiteral("equipment"), at,
                at, {.description = QStringLiteral("Centrifugal pump, 7.5 kW, inlet DN80, outlet DN65.")}));
            general.push_back(db::GeneralDatasCompanion::insert(
                snapshotBenchId('g', n), userId, nodeId, QStringLiteral("Power"), QStringLiteral("7.5 kW"), at, at));
            maintenance.push_back(db::MaintenanceDatasCompanion::insert(snapshotBenchId('k', n), userId, nodeId,
                                                                        QStringLiteral("Service"),
                                                                        QStringLiteral("quarterly"), at, at));
            remarks.push_back(db::RemarksCompanion::insert(snapshotBenchId('q', n), userId, nodeId,
                                                           QStringLiteral("Seal replaced in March."), at));
            events.push_back(db::EventsCompanion::insert(snapshotBenchId('e', n), userId, nodeId,
                                                         QStringLiteral("Inspection"), at, at,
                                                         {.description = QStringLiteral("Vibration within limits.")}));
            parameters.push_back(db::PerformanceParametersCompanion::insert(
                snapshotBenchId('x', n), userId, nodeId, QStringLiteral("Flow"), at, at, {.sortOrder = qint64(1)}));
            // The second id repeats the one the parameter above was given, which ties value n to
            // parameter n.
            values.push_back(db::PerformanceValuesCompanion::insert(snapshotBenchId('v', n), snapshotBenchId('x', n),
                                                                    userId, nodeId, QStringLiteral("42.5"), at));
        }
        // Parents go in before the rows that name them: user, project, nodes, details, and
        // parameters before their values. The single transaction spares a commit per row.
        database->transaction([&] {
            database->insert(db::UsersCompanion::insert(userId, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                        QStringLiteral("ada@example.com"), at, at));
            database->insert(db::ProjectsCompanion::insert(projectId, QStringLiteral("Plant"), userId, at, at));
            database->insertMany(nodes);
            database->insertMany(general);
            database->insertMany(maintenance);
            database->insertMany(remarks);
            database->insertMany(events);
            database->insertMany(parameters);
            database->insertMany(values);
        });
        // User and project make 2; each node adds itself and six detail rows, so 2 + 7 * 10000 =
        // 70002. The benchmarks abort when a count differs, so a new table must be added here and
        // in the table list.
        rows = 2 + 7 * qint64(kSnapshotBenchNodes);
    }
};

} // namespace tovrin::bench
