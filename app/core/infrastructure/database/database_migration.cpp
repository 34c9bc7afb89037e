/*
 * Brings a SQLite file to the schema version this build expects, or refuses one whose version is
 * newer. run() reads user_version, creates the schema when it is 0 or walks an older file through
 * its steps, then hands over to beforeOpen() for the statements repeated at every open and the
 * integrity check. A step passes from upgrade() through runStep(), which times and logs it, to
 * applyStep(), which sets up its transaction, and mostly on to stepBody(), which picks the changes
 * by version. The work shares the one connection given to the constructor, and a failure travels
 * up as an exception that ends the open.
 */
#include "core/infrastructure/database/database_migration.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/image_path_migration.h"
#include "core/infrastructure/database/schema_sql.h"
#include "core/infrastructure/database/search_index.h"
#include "core/infrastructure/database/tables.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/monotonic_clock.h"

#include <QSet>

namespace tovrin::db {

namespace {

// Looks the name up by exact, case-sensitive match. A name that is not in allTables() is a mistake
// in a step, so it throws instead of returning something empty, and the step's transaction ends
// with the exception.
const TableInfo& tableNamed(const char* name) {
    for (const TableInfo* table : allTables()) {
        if (qstrcmp(table->name, name) == 0) {
            return *table;
        }
    }
    throw StateError(QStringLiteral("Unknown table %1").arg(QString::fromLatin1(name)));
}

MetricTags versionTags(int from, int to) {
    return {{QStringLiteral("from"), QString::number(from)}, {QStringLiteral("to"), QString::number(to)}};
}

// Puts the versions into the metric's name itself, since recordDuration is given no tags here: an
// upgrade from 12 to 15 is recorded under "db.migration.duration_ms{from=12,to=15}".
QString versionKey(const char* name, int from, int to) {
    return QStringLiteral("%1{from=%2,to=%3}").arg(QString::fromLatin1(name)).arg(from).arg(to);
}

class Stopwatch {
public:
    // Whole milliseconds, rounded down: 1999 microseconds give 1.
    qint64 elapsedMs() const { return (m_clock.elapsedMicroseconds() - m_start) / 1000; }

private:
    // Must stay declared before m_start, whose initializer reads this clock; members are
    // initialized in the order of their declaration.
    SteadyMonotonicClock m_clock;
    qint64 m_start = m_clock.elapsedMicroseconds();
};

QSet<QString> columnsOf(SqliteConnection& connection, const QString& table) {
    QSet<QString> names;
    for (const SqlRow& row : connection.select(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)))) {
        names.insert(row.value(QStringLiteral("name")).toText());
    }
    return names;
}

} // namespace

// Keeps a reference to the connection, which must therefore outlive this object.
DatabaseMigration::DatabaseMigration(SqliteConnection& connection, MigrationServices services)
    : m_connection(connection), m_services(std::move(services)), m_log(AppLogger::tag(QStringLiteral("DbMigration"))) {}

// SQLite reports 0 for a file whose version was never set, which is how run() recognizes a new
// one. The value is taken by position, as the first column of the single row.
int DatabaseMigration::readUserVersion(SqliteConnection& connection) {
    const auto rows = connection.select(QStringLiteral("PRAGMA user_version"));
    return rows.empty() ? 0 : static_cast<int>(rows.front().entries().front().second.toInteger());
}

void DatabaseMigration::run() {
    const int stored = readUserVersion(m_connection);
    // Checked before the first write, so a file from a newer build is left as it was.
    if (stored > kSchemaVersion) {
        throw DatabaseException(QStringLiteral("The database has schema version %1, newer than this build's %2")
                                    .arg(stored)
                                    .arg(kSchemaVersion));
    }
    if (stored == 0) {
        createSchema();
    } else if (stored < kSchemaVersion) {
        upgrade(stored, kSchemaVersion);
    }
    // An empty optional tells beforeOpen that the file was just created; otherwise it gets the
    // version found at the start, not the one reached by the steps.
    beforeOpen(stored == 0 ? std::nullopt : std::optional<int>(stored));
    if (stored != kSchemaVersion) {
        m_connection.execute(QStringLiteral("PRAGMA user_version = %1;").arg(kSchemaVersion));
    }
}

void DatabaseMigration::createSchema() {
    // The schema and its version are committed together, and every statement tolerates what a creation
    // cut short by an older build may have left: a file is never left that cannot open.
    m_connection.transaction([&] {
        for (const TableInfo* table : allTables()) {
            m_connection.execute(createTableSql(*table));
        }
        for (const IndexInfo& index : schemaIndexes()) {
            m_connection.execute(index.createSql(true));
        }
        createChangelogSyncIndexes();
        m_connection.execute(QStringLiteral("PRAGMA user_version = %1;").arg(kSchemaVersion));
    });
    // Read by the start-up clean-up of backups, which must keep them in a run that began from nothing.
    count(QStringLiteral("db.migration.fresh_database"), 0, kSchemaVersion);
}

// Adds one to a counter tagged with both versions; without a metrics service it does nothing.
void DatabaseMigration::count(const QString& name, int from, int to) {
    if (m_services.metrics) {
        m_services.metrics->incr(name, 1, versionTags(from, to));
    }
}

// Runs the steps one after another, each committed on its own, while user_version keeps the old
// number until run() writes the new one. If a file at 12 fails in the step from 14, the steps from
// 12 and 13 stay committed and run again at the next start. A step must therefore give the same
// result on a file that already has its changes.
void DatabaseMigration::upgrade(int from, int to) {
    Json started = Json::object();
    started["from"] = from;
    started["to"] = to;
    started["totalSteps"] = to - from;
    m_log->i(QStringLiteral("Migration started"), started);
    count(QStringLiteral("db.migration.attempts"), from, to);
    const Stopwatch stopwatch;
    try {
        // From 12 to 15 this runs the steps 12 to 13, 13 to 14 and 14 to 15, which is the
        // totalSteps of 3 logged above.
        for (int step = from; step < to; ++step) {
            runStep(step, step + 1);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Json data = Json::object();
        data["from"] = from;
        data["to"] = to;
        data["durationMs"] = stopwatch.elapsedMs();
        m_log->e(QStringLiteral("Migration FAILED"), data, LogError(error));
        count(QStringLiteral("db.migration.failures"), from, to);
        // A bare throw passes on the original exception with its type, so the caller still sees a
        // DatabaseException as one.
        throw;
    }
    const qint64 elapsed = stopwatch.elapsedMs();
    Json completed = Json::object();
    completed["from"] = from;
    completed["to"] = to;
    completed["totalDurationMs"] = elapsed;
    m_log->i(QStringLiteral("Migration completed"), completed);
    count(QStringLiteral("db.migration.successes"), from, to);
    if (m_services.metrics) {
        m_services.metrics->recordDuration(versionKey("db.migration.duration_ms", from, to), elapsed);
    }
}

// Wraps one step in log lines and a duration. A failed step is logged and counted here and then
// again by upgrade() for the whole run, so one fault gives two error entries.
void DatabaseMigration::runStep(int from, int to) {
    Json data = Json::object();
    data["from"] = from;
    data["to"] = to;
    m_log->i(QStringLiteral("Migration step starting"), data);
    const Stopwatch stopwatch;
    try {
        applyStep(from);
    } catch (...) {
        data["durationMs"] = stopwatch.elapsedMs();
        m_log->e(QStringLiteral("Migration step FAILED"), data, LogError(std::current_exception()));
        count(QStringLiteral("db.migration.step_failures"), from, to);
        throw;
    }
    const qint64 elapsed = stopwatch.elapsedMs();
    data["durationMs"] = elapsed;
    m_log->i(QStringLiteral("Migration step ok"), data);
    if (m_services.metrics) {
        m_services.metrics->recordDuration(versionKey("db.migration.step.duration_ms", from, to), elapsed);
    }
}

void DatabaseMigration::applyStep(int from) {
    // This version has no case in stepBody, so it must be caught here before the general path,
    // which would throw for it.
    if (from == 7) {
        // The image move copies files first and runs its own transaction for the rows.
        migrateImagePaths();
        return;
    }
    if (from == 6 || from == 14) {
        // A rebuild needs foreign-key enforcement off, which cannot change inside a transaction. It is
        // switched only when it was on, and restored as found.
        const auto rows = m_connection.select(QStringLiteral("PRAGMA foreign_keys"));
        // No row is treated as enforcement being off, and then the setting is not touched at all.
        const bool enforced = !rows.empty() && rows.front().entries().front().second.toInteger() != 0;
        if (enforced) {
            m_connection.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        }
        try {
            // With enforcement on, dropping the old table would first delete its rows implicitly,
            // and that could cascade into tables that refer to it or fail on them.
            m_connection.transaction([&] { stepBody(from); });
        } catch (...) {
            if (enforced) {
                m_connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
            }
            throw;
        }
        if (enforced) {
            m_connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        }
        return;
    }
    m_connection.transaction([&] { stepBody(from); });
}

void DatabaseMigration::stepBody(int from) {
    // The case label is the version being left, not the one reached: case 12 makes a file of
    // version 13. A new step needs a case here for the old version and a higher kSchemaVersion.
    switch (from) {
    case 1:
        createTable("applied_changelogs");
        break;
    case 2:
        // Discards the table with its rows instead of converting them, and creates it anew from
        // the current definition.
        m_connection.execute(QStringLiteral("DROP TABLE IF EXISTS applied_changelogs;"));
        createTable("applied_changelogs");
        break;
    case 3:
        createIndexesIfMissing({"idx_nodes_project", "idx_nodes_type", "idx_relations_source", "idx_relations_target",
                                "idx_relations_project", "idx_changelogs_project", "idx_changelogs_object_type",
                                "idx_changelogs_object"});
        // Not unique yet: older files may hold duplicates, which the step to 13 repairs.
        m_connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_changelogs_device_order ON changelogs "
                                            "(origin_device_id, local_index)"));
        createIndexesIfMissing({"idx_changelogs_hash"});
        createChangelogSyncIndexes();
        createIndexesIfMissing(
            {"idx_general_datas_node", "idx_maintenance_datas_node", "idx_remarks_node", "idx_media_datas_node"});
        break;
    case 4:
        // Tables come before their indexes, since SQLite cannot create an index on a table that is
        // not there yet.
        createTable("peer_devices");
        createTable("sync_statuses");
        createIndexesIfMissing({"idx_peer_devices_user", "idx_peer_devices_updated", "idx_sync_status_project_peer",
                                "idx_sync_status_updated"});
        break;
    case 5:
        createIndexesIfMissing({"idx_changelogs_project_created"});
        break;
    case 6:
        // The added_at column is filled from the row's created_at. The expression takes precedence
        // over a column of the same name in the old table.
        rebuildTable("projects", {{QStringLiteral("added_at"), QStringLiteral("created_at")}});
        break;
    case 8:
        createChangelogSyncIndexes();
        break;
    case 9:
        migrateChangelogDeviceIdToUlid();
        break;
    case 10:
        createTable("performance_parameters");
        createTable("performance_values");
        createTable("events");
        createTable("event_attachments");
        createIndexesIfMissing({"idx_perf_params_node", "idx_perf_values_param", "idx_perf_values_created",
                                "idx_events_node", "idx_events_created", "idx_event_attachments_event"});
        break;
    case 11:
        addGeneralDataSortOrder();
        break;
    case 12:
        hardenChangelogLocalIndexUniqueness();
        break;
    case 13:
        // The steps from 3 and from 8 ask for this index too; a file that starts at version 9 or
        // later passes neither of them and gets it here.
        createIndexesIfMissing({"idx_changelogs_origin_project_local"});
        break;
    case 14:
        rebuildTable("users", {});
        break;
    default:
        // Reached for 0, which createSchema handles, and for versions at or beyond the last step;
        // 7 never gets this far through applyStep.
        throw StateError(QStringLiteral("No migration step from version %1").arg(from));
    }
}

// Uses the table's definition as it is now, not as it was at the step's version. A later step that
// adds a column to a table created this way must expect to find the column already there.
void DatabaseMigration::createTable(const char* name) {
    m_connection.execute(createTableSql(tableNamed(name)));
}

void DatabaseMigration::createIndexesIfMissing(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        m_connection.execute(schemaIndex(name).createSql(true));
    }
}

void DatabaseMigration::createChangelogSyncIndexes() {
    createIndexesIfMissing({"idx_changelogs_project_received_created", "idx_changelogs_project_origin_local",
                            "idx_changelogs_origin_project_local"});
}

void DatabaseMigration::addGeneralDataSortOrder() {
    // An upgrade interrupted after this column was added must be able to run again.
    if (columnsOf(m_connection, QStringLiteral("general_datas")).contains(QStringLiteral("sort_order"))) {
        return;
    }
    // SQLite adds a NOT NULL column only with a default that is not NULL; the existing rows then
    // read as 0.
    m_connection.execute(QStringLiteral("ALTER TABLE general_datas ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0"));
}

// Gives a table its current definition by copying it: builds a new table under a temporary name,
// fills it from the old one, drops the old one and takes over its name. valueExpressions maps a
// column to the SQL that computes its value from the old row. Columns the new definition lacks are
// dropped with their data. It must run in a transaction with foreign keys off, as applyStep
// arranges.
void DatabaseMigration::rebuildTable(const char* name, const QMap<QString, QString>& valueExpressions) {
    const TableInfo& table = tableNamed(name);
    const QString tableName = QString::fromLatin1(name);
    const QString temporary = tableName + QStringLiteral("_rebuild");
    // Read before the old table is dropped, as these names decide what can be copied.
    const QSet<QString> oldColumns = columnsOf(m_connection, tableName);

    QStringList targets;
    QStringList sources;
    // Builds two parallel lists, target column and source expression, which must stay in step
    // because the INSERT pairs them by position.
    for (const ColumnInfo& column : table.columns) {
        const QString columnName = QString::fromLatin1(column.name);
        QString source;
        // An expression comes first, then the old column of the same name. A column with neither
        // is left out if it has a default or may be NULL; one that is required and has no default
        // goes on with an empty source and gets the fallback alone.
        if (valueExpressions.contains(columnName)) {
            source = valueExpressions.value(columnName);
        } else if (oldColumns.contains(columnName)) {
            source = quoteIdentifier(columnName);
        } else if (column.defaultSql != nullptr || column.nullable) {
            continue; // left to its default or NULL
        }
        // Every row is kept: a value the new definition cannot take NULL for gets a neutral one.
        if (!column.nullable) {
            QString fallback;
            if (column.defaultSql != nullptr) {
                fallback = QString::fromLatin1(column.defaultSql);
            } else if (column.kind == ColumnKind::text) {
                fallback = QStringLiteral("''");
            } else if (column.kind == ColumnKind::time) {
                // strftime returns text, so the cast is needed to store the current time as an
                // integer of Unix seconds.
                fallback = QStringLiteral("CAST(strftime('%s', 'now') AS INTEGER)");
            } else {
                fallback = QStringLiteral("0");
            }
            // A required text column "name" without a default becomes COALESCE("name", '') when
            // the old table has it, and plain '' when it does not.
            source = source.isEmpty() ? fallback : QStringLiteral("COALESCE(%1, %2)").arg(source, fallback);
        }
        targets << quoteIdentifier(columnName);
        sources << source;
    }

    // A leftover table of this name would make the creation below fail.
    m_connection.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteIdentifier(temporary)));
    m_connection.execute(createTableSql(table, temporary));
    // The four-argument form of arg() replaces the markers in a single pass, so text inside the
    // sources, such as the '%s' of the time fallback, is not taken for a marker.
    m_connection.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                             .arg(quoteIdentifier(temporary), targets.join(QStringLiteral(", ")),
                                  sources.join(QStringLiteral(", ")), quoteIdentifier(tableName)));
    // The old table goes first and the new one is renamed after it. Renaming the old one out of
    // the way instead could make SQLite rewrite the references other tables hold to it.
    m_connection.execute(QStringLiteral("DROP TABLE %1").arg(quoteIdentifier(tableName)));
    m_connection.execute(
        QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoteIdentifier(temporary), quoteIdentifier(tableName)));
    // Dropping the old table removed its indexes as well, so those the schema lists for this table
    // are created again.
    for (const IndexInfo& index : schemaIndexes()) {
        if (qstrcmp(index.table, name) == 0) {
            m_connection.execute(index.createSql(true));
        }
    }
}

// Takes the images folder from the service if there is one, else from the default provider, and
// leaves the files and rows to ImagePathMigration.
void DatabaseMigration::migrateImagePaths() {
    const QString target = m_services.imagesFolder ? m_services.imagesFolder->imagesFolder()
                                                   : DefaultImagesFolderProvider().imagesFolder();
    ImagePathMigration(m_connection, target).run();
}

// Moves change records from the legacy device ID to the current one, both read from the
// preferences. Running it again is harmless to the data: no rows are left under the legacy ID, so
// it stops at the count.
void DatabaseMigration::migrateChangelogDeviceIdToUlid() {
    const auto log = AppLogger::tag(QStringLiteral("DbMigration-v10"));
    // Returning without the store still completes the step, so the version moves on with the
    // records unchanged.
    if (!m_services.preferences) {
        log->w(QStringLiteral("Preference store not available; skipping changelog device ID migration"));
        return;
    }
    const auto legacy = m_services.preferences->getString(QStringLiteral("changelog_device_id_legacy"));
    const auto current = m_services.preferences->getString(QStringLiteral("lan_sync_device_id"));
    // Both IDs must be known and different; otherwise there is nothing to rename, or nothing to
    // rename it to.
    if (!legacy || !current || *legacy == *current) {
        Json data = Json::object();
        data["legacyId"] = jsonOrNull(legacy);
        data["ulidId"] = jsonOrNull(current);
        log->i(QStringLiteral("No device ID migration needed"), data);
        return;
    }
    const auto rows = m_connection.select(
        QStringLiteral("SELECT COUNT(*) AS cnt FROM changelogs WHERE origin_device_id = ?"), {*legacy});
    const qint64 rowsToUpdate = rows.front().value(QStringLiteral("cnt")).toInteger();
    Json data = Json::object();
    data["legacyId"] = *legacy;
    data["ulidId"] = *current;
    data["rowsToUpdate"] = rowsToUpdate;
    log->i(QStringLiteral("Migrating changelog device ID"), data);
    if (rowsToUpdate == 0) {
        return;
    }
    // Moved rows may now share a local_index with rows that already had the current ID. The step
    // from 12 comes later and renumbers such duplicates before it makes the pair unique.
    m_connection.execute(QStringLiteral("UPDATE changelogs SET origin_device_id = ? WHERE origin_device_id = ?"),
                         {*current, *legacy}, QueryKind::update);
    Json done = Json::object();
    done["updatedRows"] = rowsToUpdate;
    log->i(QStringLiteral("Changelog device ID migration complete"), done);
}

// Makes (origin_device_id, local_index) unique in changelogs: finds the devices with repeated
// numbers, renumbers the surplus rows, then replaces the index. The repair has to come first, as a
// unique index cannot be created over duplicates.
void DatabaseMigration::hardenChangelogLocalIndexUniqueness() {
    const auto log = AppLogger::tag(QStringLiteral("DbMigration-v13"));
    // The inner query lists each repeated pair once and the outer one counts them per device. A
    // device with the numbers 1, 1, 2, 2, 2, 3 has 2 duplicate groups, but 3 rows to repair.
    const auto devices = m_connection.select(QStringLiteral(
        "SELECT origin_device_id, COUNT(*) AS duplicate_groups FROM (  SELECT origin_device_id, local_index   FROM "
        "changelogs   GROUP BY origin_device_id, local_index   HAVING COUNT(*) > 1) GROUP BY origin_device_id"));
    qint64 duplicateGroups = 0;
    qint64 repairedRows = 0;
    for (const SqlRow& device : devices) {
        duplicateGroups += device.value(QStringLiteral("duplicate_groups")).toInteger();
    }
    if (!devices.empty()) {
        m_connection.transaction([&] {
            for (const SqlRow& device : devices) {
                repairedRows +=
                    repairDuplicateLocalIndexesForDevice(device.value(QStringLiteral("origin_device_id")).toText());
            }
        });
    }
    // The plain index from the step from 3 has the same name, so without this drop IF NOT EXISTS
    // would keep it and the pair would stay without a unique rule.
    m_connection.execute(QStringLiteral("DROP INDEX IF EXISTS idx_changelogs_device_order"));
    m_connection.execute(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_changelogs_device_order ON changelogs (origin_device_id, local_index)"));
    Json data = Json::object();
    data["affectedDevices"] = static_cast<qint64>(devices.size());
    data["duplicateGroups"] = duplicateGroups;
    data["repairedRows"] = repairedRows;
    log->i(QStringLiteral("Changelog local_index uniqueness hardening complete"), data);
}

// Leaves the first row of each number as it is and moves the others past the device's highest
// number; returns how many were moved. With 1, 2, 2, 3 the highest is 3, so the second 2 becomes 4
// and the result is 1. Ordering by creation time and then id settles which row keeps its number,
// the same way on every run.
int DatabaseMigration::repairDuplicateLocalIndexesForDevice(const QString& deviceId) {
    const auto rows = m_connection.select(QStringLiteral("SELECT id, local_index FROM changelogs WHERE "
                                                         "origin_device_id = ? ORDER BY local_index ASC, created_at "
                                                         "ASC, id ASC"),
                                          {deviceId});
    if (rows.empty()) {
        return 0;
    }
    // Finds the highest number over all the rows before anything is changed; starting from a lower
    // one could hand out a number that a later row still holds.
    qint64 next = 0;
    for (const SqlRow& row : rows) {
        next = std::max(next, row.value(QStringLiteral("local_index")).toInteger());
    }
    QSet<qint64> seen;
    int changed = 0;
    for (const SqlRow& row : rows) {
        const qint64 index = row.value(QStringLiteral("local_index")).toInteger();
        if (!seen.contains(index)) {
            seen.insert(index);
            continue;
        }
        // Raised before use, so each moved row gets a number above the old highest and above those
        // given out before it: 5, 5, 5 becomes 5, 6, 7.
        ++next;
        m_connection.execute(QStringLiteral("UPDATE changelogs SET local_index = ? WHERE id = ?"),
                             {next, row.value(QStringLiteral("id"))}, QueryKind::update);
        ++changed;
    }
    return changed;
}

namespace {

// The order sync pages through a project's change records in (timeline time, origin, local index), so a
// page is found by its position rather than by sorting everything after it; made sure of at every open.
const char* const kChangelogsProjectTimelineIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_changelogs_project_timeline ON changelogs (project_id, COALESCE(received_at, "
    "created_at), origin_device_id, local_index)";

} // namespace

// Runs at every open, also when the version is already current, so its statements must tolerate
// being repeated. In return, something added here reaches existing files without a version step.
// An empty versionBefore means the file was just created.
void DatabaseMigration::beforeOpen(std::optional<int> versionBefore) {
    m_connection.execute(QString::fromLatin1(kLwwLookupIndexSql));
    m_connection.execute(QString::fromLatin1(kChangelogFieldDiffsChangelogIndexSql));
    m_connection.execute(QString::fromLatin1(kChangelogsProjectTimelineIndexSql));
    m_connection.execute(QString::fromLatin1(kNodesProjectCreatedIndexSql));
    m_connection.execute(QString::fromLatin1(kNodesProjectIdIndexSql));
    m_connection.execute(QString::fromLatin1(kPerformanceValuesNodeIndexSql));
    m_connection.execute(QString::fromLatin1(kReplayTombstonesSql));
    m_connection.execute(QString::fromLatin1(kReplayTombstoneOwnerIndexSql));
    m_connection.execute(QString::fromLatin1(kReplayPendingSql));
    m_connection.execute(QString::fromLatin1(kReplayPendingObjectIndexSql));
    {
        const Stopwatch stopwatch;
        const QStringList built = ensureSearchIndexes(m_connection);
        // An ordinary open builds nothing and so logs nothing.
        if (!built.isEmpty()) {
            Json data = Json::object();
            data["tables"] = built;
            data["durationMs"] = stopwatch.elapsedMs();
            m_log->i(QStringLiteral("Search index built"), data);
        }
    }
    // integrity_check reads through the whole database, which takes long on a large file, so an
    // open that changed no version skips it.
    if (versionBefore && *versionBefore == kSchemaVersion) {
        return;
    }
    try {
        const auto rows = m_connection.select(QStringLiteral("PRAGMA integrity_check"));
        const QString answer = rows.empty() ? QString() : rows.front().entries().front().second.toText();
        // A sound database answers with exactly one row, "ok"; otherwise the rows describe the
        // problems, and they are joined into the message one per line.
        if (rows.size() != 1 || answer != QLatin1String("ok")) {
            QStringList lines;
            for (const SqlRow& row : rows) {
                lines << row.entries().front().second.toText();
            }
            throw StateError(QStringLiteral("Integrity check failed: ") + lines.join(QLatin1Char('\n')));
        }
    } catch (...) {
        m_log->e(QStringLiteral("Post-migration integrity check FAILED"), nullptr, LogError(std::current_exception()));
        if (m_services.metrics) {
            m_services.metrics->incr(QStringLiteral("db.integrity.failures"));
        }
        // Passing the error on keeps run() from writing the new version number after an upgrade.
        throw;
    }
    Json data = Json::object();
    data["wasCreated"] = !versionBefore.has_value();
    // A current version has already returned above, so here a known earlier version always means
    // an upgrade, and this is the opposite of wasCreated.
    data["hadUpgrade"] = versionBefore.has_value() && *versionBefore != kSchemaVersion;
    data["versionNow"] = kSchemaVersion;
    m_log->i(QStringLiteral("Post-migration integrity check passed"), data);
    if (m_services.metrics) {
        m_services.metrics->incr(QStringLiteral("db.integrity.passes"));
    }
}

} // namespace tovrin::db
