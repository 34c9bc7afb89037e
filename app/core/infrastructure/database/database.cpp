/*
 * Owns one SQLite connection, opened on first use, and builds the insert and update statements
 * that run on it. Opening follows a fixed order: the prepare routine names the file and gets it
 * ready (temporary folder, empty file, hot journal, backup), then the connection is made, migrated
 * and switched to the write-ahead log. Names of changed tables from this connection and from the
 * worker's flow into one stream of updates. Callbacks that may come late check a shared alive flag
 * before they touch the object.
 */
#include "core/infrastructure/database/database.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database_migration.h"
#include "core/infrastructure/database/database_worker.h"
#include "core/infrastructure/database/migration/backup/database_backup_service.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/logging_query_interceptor.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "core/util/monotonic_clock.h"
#include "core/util/wall_clock.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <mutex>

namespace tovrin::db {

Database::Database(Options options) : m_options(std::move(options)) {}

// The flag is cleared before close starts taking the parts down, because posted turns and worker
// callbacks test it before using this object.
Database::~Database() {
    *m_alive = false;
    close();
}

namespace {
std::shared_ptr<TaggedLogger> databaseLog() {
    return AppLogger::tag(QStringLiteral("Database"));
}
} // namespace

QString Database::resolveDatabaseFile() {
    return AppPaths::applicationSupportDir() + QLatin1Char('/') + QString::fromLatin1(kFileName);
}

void Database::configureSqlite() {
    static std::once_flag once;
    // Runs once per process. A failure to set the folder is caught and logged inside, so the step
    // counts as done and is not tried again for the next database.
    std::call_once(once, [] {
        SqliteConnection::configureLibrary(); // before the first call into SQLite below
        try {
            const QString folder = AppPaths::temporaryDir();
            if (folder.isEmpty()) {
                throw StateError(QStringLiteral("The platform gave no temporary folder"));
            }
            // Process-wide, and set before any connection to the file exists.
            sqlite3_temp_directory = sqlite3_mprintf("%s", folder.toUtf8().constData());
            Json data = Json::object();
            data["path"] = folder;
            databaseLog()->d(QStringLiteral("SQLite temporary directory set to ") + folder, data);
        } catch (...) {
            databaseLog()->e(QStringLiteral("Configuring SQLite's temporary directory failed"), nullptr,
                             LogError(std::current_exception()));
        }
    });
}

void Database::keepEmptyFileAside(const QString& databaseFile, const WallClock& clock) {
    const QFileInfo info(databaseFile);
    // A journal or write-ahead log beside the file may hold content that belongs to it, so an
    // empty file with either one is left for SQLite to deal with.
    if (!info.exists() || info.size() != 0 || QFileInfo::exists(databaseFile + QStringLiteral("-journal")) ||
        QFileInfo::exists(databaseFile + QStringLiteral("-wal"))) {
        return;
    }
    // An empty file is no database of ours (a copy cut short, a disk that filled up): SQLite would take it
    // for a new one. Keep it for whoever looks into what happened, and start from a fresh file.
    const qint64 now = clock.nowMilliseconds();
    // At clock time 1700000000000 the name is the prefix, then 1700000000000, then ".sqlite". It
    // stays in the same folder, so the move is a plain rename on one volume.
    const QString aside = info.absolutePath() + QLatin1Char('/') + QString::fromLatin1(kEmptyAsidePrefix) +
                          QString::number(now) + QStringLiteral(".sqlite");
    Json data = Json::object();
    data["path"] = databaseFile;
    data["keptAs"] = aside;
    // QFile::rename does not overwrite: if the new name is taken it fails, and the empty file
    // stays in place to be opened as it is.
    if (QFile::rename(databaseFile, aside)) {
        databaseLog()->w(QStringLiteral("Database file was empty; kept aside, starting with a fresh database"), data);
    } else {
        databaseLog()->w(QStringLiteral("Database file was empty and could not be kept aside"), data);
    }
}

void Database::backupBeforeUpgrade(const QString& databaseFile, DatabaseBackupService& backups) {
    const std::optional<int> stored = backups.readSqliteUserVersion(databaseFile);
    // An unreadable version or one not below ours means there is no upgrade to guard. If
    // kSchemaVersion were 5, a stored 4 would be backed up and a stored 5 would not.
    if (!stored || *stored >= kSchemaVersion) {
        return;
    }
    databaseLog()->i(
        QStringLiteral("Schema upgrade detected: v%1 \u2192 v%2. Creating backup...").arg(*stored).arg(kSchemaVersion));
    // The snapshot comes before the pruning: if it throws, the older backups are left alone.
    backups.snapshot(databaseFile, *stored);
    backups.pruneOldBackups();
}

std::unique_ptr<Database> Database::openConnection(std::shared_ptr<const WallClock> clock,
                                                   std::shared_ptr<DatabaseBackupService> backups) {
    // Checked before anything is built, since the prepare routine below dereferences both without
    // a test.
    if (!clock || !backups) {
        throw StateError(QStringLiteral("The application database needs a wall clock and a backup service"));
    }
    Options options;
    options.interceptor =
        std::make_shared<LoggingQueryInterceptor>(std::make_shared<SteadyMonotonicClock>(), kSlowStatementMs);
    // The closure owns the clock and the backup service, because it runs after this function has
    // returned, and runs again if an earlier attempt threw.
    options.prepare = [clock = std::move(clock), backups = std::move(backups)] {
        const auto log = databaseLog();
        log->d(QStringLiteral("Initializing database connection..."));
        configureSqlite();
        const QString file = resolveDatabaseFile();
        log->d(QStringLiteral("Database file: ") + file);
        // Done before the version is read, so that a file moved aside counts as absent in the
        // steps below and is neither read nor backed up.
        keepEmptyFileAside(file, *clock);
        // Stays empty when there is no file or the read fails; preparation then goes on as for a
        // file that is not newer.
        std::optional<int> stored;
        if (QFileInfo::exists(file)) {
            try {
                stored = readStoredUserVersion(file);
            } catch (...) {
                log->w(QStringLiteral("Could not read the stored schema version before opening"),
                       Json{{"error", describeException(std::current_exception())}});
            }
        }
        if (stored && *stored > kSchemaVersion) {
            // A newer build's file: left exactly as it is (journal or write-ahead log included) for the
            // version check.
            log->w(QStringLiteral("Database file is of a newer schema; leaving it untouched"),
                   Json{{"stored", *stored}, {"supported", kSchemaVersion}});
            return file;
        }
        if (QFileInfo::exists(file + QStringLiteral("-journal"))) {
            // A write interrupted by a crash left a hot journal: read-only opens (the backup) cannot use
            // such a file. Roll it back now, as the open would anyway.
            try {
                SqliteConnection recovery(file);
                // SQLite rolls a hot journal back at the first read, not when the file is opened,
                // so a statement has to run here. The connection ends with this block, before the
                // backup begins.
                recovery.select(QStringLiteral("PRAGMA user_version"));
            } catch (...) {
                log->e(QStringLiteral("Failed to recover an interrupted write before the backup"), nullptr,
                       LogError(std::current_exception()));
            }
        }
        if (QFileInfo::exists(file)) {
            try {
                backupBeforeUpgrade(file, *backups);
            } catch (...) {
                // The upgrade still runs, only without a fresh backup.
                log->e(QStringLiteral("Failed to create pre-migration backup"), nullptr,
                       LogError(std::current_exception()));
            }
        }
        log->d(QStringLiteral("Opening foreground database connection..."));
        return file;
    };
    auto database = std::make_unique<Database>(std::move(options));
    // Prepare early, interleaved with whatever the caller does next; the first statement waits for it anyway.
    Database* raw = database.get();
    // Weak, so that the posted turn can find out whether the database still exists before it
    // touches the raw pointer.
    const std::weak_ptr<bool> alive = raw->m_alive;
    postToEventLoop(
        [raw, alive] {
            if (alive.lock() && *alive.lock()) {
                try {
                    raw->prepare();
                } catch (...) {
                    // Reported to the first statement, which runs the routine again.
                }
            }
        },
        QStringLiteral("database prepare"));
    return database;
}

void Database::prepare() {
    if (m_preparedPath) {
        return;
    }
    // Set only when the routine returns. If it throws, the path stays empty and the next call runs
    // the routine again; after a success it is not run a second time.
    m_preparedPath = m_options.prepare ? m_options.prepare() : m_options.path;
}

// Opens on first use. When open throws, m_connection stays null and the next call tries again. A
// call after close opens the file once more, with the path prepared before.
SqliteConnection& Database::connection() {
    if (!m_connection) {
        open();
    }
    return *m_connection;
}

bool Database::isFile() const {
    if (m_options.prepare) {
        return true; // the application's file, named by its prepare routine
    }
    // Decided from the options alone, so it can be asked before anything is opened. An empty path
    // counts as no file, because SQLite then makes a private temporary database.
    return !m_options.path.isEmpty() && m_options.path != QStringLiteral(":memory:");
}

DatabaseWorker& Database::worker() {
    if (!isFile()) {
        throw StateError(QStringLiteral("A database in memory has no worker: no other connection can open it"));
    }
    SqliteConnection& opened = connection(); // at this schema before the worker's connection opens it
    if (!m_worker) {
        const std::weak_ptr<bool> alive = m_alive;
        DatabaseWorker::Settings settings;
        // Already set at this point: connection above has gone through open, which prepares the
        // path first.
        settings.path = *m_preparedPath;
        settings.interceptor = m_options.interceptor;
        // This connection's change listener does not see writes made on the worker's connection,
        // so they are fed into the same stream of updates here.
        settings.changed = [this, alive](const QSet<QString>& tables) {
            if (const auto living = alive.lock(); living && *living) {
                notifyTablesChanged(tables);
            }
        };
        // The write-ahead log belongs to the file and not to one connection, so growth caused by
        // the worker goes to the same checkpointer. There is none when the log is not in use.
        settings.logGrew = [this, alive](int pages) {
            if (const auto living = alive.lock(); living && *living && m_checkpointer) {
                m_checkpointer->logGrew(pages);
            }
        };
        m_worker = std::make_unique<DatabaseWorker>(std::move(settings));
        // From now on two connections may write. An immediate transaction takes the write lock at
        // its start, so any wait for the other writer happens there and not at a change from
        // reading to writing midway, which SQLite can refuse.
        opened.setImmediateTransactions(true);
    }
    return *m_worker;
}

void Database::notifyTablesChanged(const QSet<QString>& tables) {
    if (!tables.isEmpty() && !m_tableUpdates.isClosed()) {
        m_tableUpdates.add(tables);
    }
}

// The order matters. The worker goes first, because its callbacks use the checkpointer. The
// checkpointer is then stopped but destroyed only after the connection, whose log callback holds a
// raw pointer to it. A second call finds nothing left to do.
void Database::close() {
    if (m_worker) {
        m_worker->stop();
        m_worker.reset();
    }
    if (m_checkpointer) {
        m_checkpointer->stop();
    }
    m_connection.reset();
    m_checkpointer.reset();
}

void Database::releaseStoredFilesAfterCommit(QStringList storedPaths) {
    // Removes null and empty entries alike, since QString compares them as equal.
    storedPaths.removeAll(QString());
    if (!m_storedFileReleaser || storedPaths.isEmpty()) {
        return;
    }
    // Handed over to run after the commit, because a file released earlier would be missing if a
    // rollback brought its row back. The closure keeps its own copies of the releaser and the
    // paths for that later moment.
    connection().afterCommit([releaser = m_storedFileReleaser, paths = std::move(storedPaths)] { releaser(paths); });
}

void Database::open() {
    prepare();
    // Held in a local until the steps below are through: a throw from the migration destroys it
    // and leaves m_connection null, so no caller gets a half-migrated database.
    auto connection = std::make_unique<SqliteConnection>(*m_preparedPath);
    if (m_options.prepare) {
        databaseLog()->d(QStringLiteral("Foreground database connection established"));
    }
    connection->setInterceptor(m_options.interceptor);
    if (m_options.migrate) {
        const MigrationServices services =
            m_options.migrationServices ? m_options.migrationServices() : MigrationServices::fromRegistry();
        try {
            DatabaseMigration(*connection, services).run();
        } catch (...) {
            // A file refused (a newer schema, a failed check) stays as it was found, its log included.
            connection->keepLogAtClose();
            throw;
        }
    }
    // Comes after the migration, so a refused file keeps its journal mode. Unnamed and in-memory
    // databases are left out, as SQLite keeps no write-ahead log for them.
    if (m_options.writeAheadLog && !m_preparedPath->isEmpty() && *m_preparedPath != QStringLiteral(":memory:")) {
        auto checkpointer = std::make_unique<DatabaseCheckpointer>(*m_preparedPath, m_options.checkpoints);
        // The callback needs the object before its owner is settled. Moving the unique_ptr into
        // m_checkpointer does not move the object, so this pointer stays valid afterwards.
        DatabaseCheckpointer* raw = checkpointer.get();
        bool wal = false;
        try {
            wal = connection->useWriteAheadLog([raw](int pages) { raw->logGrew(pages); });
        } catch (...) {
            databaseLog()->w(QStringLiteral("Switching the database to the write-ahead log failed"),
                             Json{{"path", *m_preparedPath}}, LogError(std::current_exception()));
        }
        if (wal) {
            m_checkpointer = std::move(checkpointer);
        } else {
            // Still durable, with the rollback journal's syncs at each commit.
            databaseLog()->w(QStringLiteral("The database keeps the rollback journal: no write-ahead log here"),
                             Json{{"path", *m_preparedPath}});
        }
    }
    // Set after the migration, so that the migration's own writes are not announced as table
    // updates.
    connection->setChangeListener([this](const QSet<QString>& tables) {
        if (!m_tableUpdates.isClosed()) {
            m_tableUpdates.add(tables);
        }
    });
    m_connection = std::move(connection);
}

qint64 Database::insertColumns(const TableInfo& table, const SqlColumns& columns, InsertMode mode, bool upsert) {
    SqlParams params;
    // Values are bound by position, so they must follow the order in which insertStatement lists
    // the names. With no columns the list stays empty and the statement uses DEFAULT VALUES.
    params.reserve(columns.size());
    for (const auto& column : columns) {
        params.push_back(column.second);
    }
    SqliteConnection& db = connection();
    db.execute(insertStatement(table, columns, 1, mode, upsert), params, QueryKind::insert);
    // SQLite does not move the last row id when an insert is ignored or becomes an update, so the
    // value then comes from an earlier insert on this connection.
    return db.lastInsertRowId();
}

int Database::insertRows(const TableInfo& table, const std::vector<SqlColumns>& rows, InsertMode mode) {
    // SQLite takes at most 999 parameters per statement in its most conservative builds.
    constexpr std::size_t kMaxParameters = 999;
    // The order of the names counts too: the rows of one statement share the column list of the
    // first row, and their values are bound by position.
    const auto sameNames = [](const SqlColumns& a, const SqlColumns& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].first != b[i].first) {
                return false;
            }
        }
        return true;
    };
    int inserted = 0;
    connection().runBatched(rows.empty() ? 0 : 1, [&]() {
        std::size_t start = 0;
        while (start < rows.size()) {
            const SqlColumns& first = rows[start];
            // With 7 columns, 999 / 7 gives 142 rows per statement, so 300 rows of one shape run
            // as 142, 142 and 16. The inner max avoids a division by zero for a row without
            // columns; the outer one keeps at least one row per statement when a row has more than
            // 999.
            const std::size_t perStatement =
                std::max<std::size_t>(1, kMaxParameters / std::max<std::size_t>(1, first.size()));
            std::size_t end = start + 1;
            // Only neighbours are joined, which keeps the rows in the order given: shapes A, A, B,
            // A make three statements.
            while (end < rows.size() && end - start < perStatement && sameNames(rows[end], first)) {
                ++end;
            }
            if (first.empty()) {
                end = start + 1; // DEFAULT VALUES takes one row at a time
            }
            SqlParams params;
            params.reserve((end - start) * first.size());
            for (std::size_t i = start; i < end; ++i) {
                for (const auto& column : rows[i]) {
                    params.push_back(column.second);
                }
            }
            inserted += connection().execute(insertStatement(table, first, static_cast<int>(end - start), mode, false),
                                             params, QueryKind::insert);
            start = end;
        }
    });
    return inserted;
}

const QString& Database::insertStatement(const TableInfo& table, const SqlColumns& columns, int rows, InsertMode mode,
                                         bool upsert) {
    // The statement text depends only on the table, the mode and the column names: it is built once per
    // shape, so replaying thousands of rows does not rebuild and re-quote the same text each time.
    std::size_t key = qHashMulti(0, static_cast<const void*>(&table), static_cast<int>(mode), upsert, rows);
    for (const auto& column : columns) {
        key = qHashMulti(key, column.first);
    }
    // Different shapes can have the same hash, so a hit is compared field by field. A false match
    // would run another shape's text with these values.
    const auto sameShape = [&](const InsertShape& shape) {
        if (shape.table != &table || shape.mode != mode || shape.upsert != upsert || shape.rows != rows ||
            shape.columns.size() != static_cast<qsizetype>(columns.size())) {
            return false;
        }
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (shape.columns.at(static_cast<qsizetype>(i)) != columns[i].first) {
                return false;
            }
        }
        return true;
    };
    for (auto [it, end] = m_insertSql.equal_range(key); it != end; ++it) {
        if (sameShape(it->second)) {
            return it->second.sql;
        }
    }
    QStringList names;
    for (const auto& column : columns) {
        names << column.first;
    }
    // The row count is part of the shape: the 300 rows in runs of 142, 142 and 16 leave two
    // entries, and the second run reuses the text of the first.
    return m_insertSql
        .emplace(key, InsertShape{&table, mode, upsert, rows, names, insertSql(table, columns, rows, mode, upsert)})
        ->second.sql;
}

// Leaving out the identifier quotes, columns id and name with 2 rows and upsert on key id give:
// INSERT INTO t (id, name) VALUES (?, ?), (?, ?) ON CONFLICT(id) DO UPDATE SET name =
// excluded.name.
QString Database::insertSql(const TableInfo& table, const SqlColumns& columns, int rows, InsertMode mode, bool upsert) {
    QString verb = QStringLiteral("INSERT");
    if (mode == InsertMode::insertOrIgnore) {
        verb = QStringLiteral("INSERT OR IGNORE");
    } else if (mode == InsertMode::insertOrReplace) {
        verb = QStringLiteral("INSERT OR REPLACE");
    }
    QString sql = verb + QStringLiteral(" INTO ") + quoteIdentifier(QString::fromLatin1(table.name));
    // Returns before the row count and upsert are looked at, so this form inserts one row and has
    // no conflict clause.
    if (columns.empty()) {
        return sql + QStringLiteral(" DEFAULT VALUES");
    }
    QStringList names;
    QStringList marks;
    for (const auto& [name, value] : columns) {
        names << quoteIdentifier(name);
        marks << QStringLiteral("?");
    }
    const QString tuple = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList tuples;
    for (int i = 0; i < rows; ++i) {
        tuples << tuple;
    }
    sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES ") +
           tuples.join(QStringLiteral(", "));
    if (upsert) {
        const QString key = QString::fromLatin1(table.primaryKey);
        QStringList assignments;
        for (const auto& [name, value] : columns) {
            // The key is what the rows matched on, so it is not assigned. If it is the only
            // column, nothing is left to set and DO NOTHING takes over, as an empty SET list is
            // not valid SQL.
            if (name != key) {
                assignments << quoteIdentifier(name) + QStringLiteral(" = excluded.") + quoteIdentifier(name);
            }
        }
        sql += QStringLiteral(" ON CONFLICT(") + quoteIdentifier(key) + QLatin1Char(')') +
               (assignments.isEmpty() ? QStringLiteral(" DO NOTHING")
                                      : QStringLiteral(" DO UPDATE SET ") + assignments.join(QStringLiteral(", ")));
    }
    return sql;
}

int Database::updateColumns(const TableInfo& table, const SqlColumns& columns, const Where& where) {
    // An UPDATE needs at least one assignment, so nothing is run and 0 rows are reported.
    if (columns.empty()) {
        return 0;
    }
    QStringList assignments;
    SqlParams params;
    for (const auto& [name, value] : columns) {
        assignments << quoteIdentifier(name) + QStringLiteral(" = ?");
        params.push_back(value);
    }
    QString sql = QStringLiteral("UPDATE ") + quoteIdentifier(QString::fromLatin1(table.name)) +
                  QStringLiteral(" SET ") + assignments.join(QStringLiteral(", "));
    // An empty condition updates every row of the table. The condition's parameters are appended
    // after the SET values, because the marks are bound from left to right: two columns and one
    // condition value fill marks 1, 2 and 3.
    if (!where.sql.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where.sql;
        params.insert(params.end(), where.params.begin(), where.params.end());
    }
    return connection().execute(sql, params, QueryKind::update);
}

} // namespace tovrin::db
