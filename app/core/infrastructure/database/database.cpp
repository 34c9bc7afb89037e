#include "core/infrastructure/database/database.h"

#include "core/infrastructure/database/database_migration.h"

namespace tovrin::db {

Database::Database(Options options) : m_options(std::move(options)) {}

Database::~Database() = default;

SqliteConnection& Database::connection() {
    if (!m_connection) {
        open();
    }
    return *m_connection;
}

void Database::close() { m_connection.reset(); }

void Database::open() {
    auto connection = std::make_unique<SqliteConnection>(m_options.path);
    connection->setInterceptor(m_options.interceptor);
    const MigrationServices services =
        m_options.migrationServices ? m_options.migrationServices() : MigrationServices::fromRegistry();
    DatabaseMigration(*connection, services).run();
    connection->setChangeListener([this](const QSet<QString>& tables) {
        if (!m_tableUpdates.isClosed()) {
            m_tableUpdates.add(tables);
        }
    });
    m_connection = std::move(connection);
}

qint64 Database::insertColumns(const TableInfo& table, const SqlColumns& columns, InsertMode mode, bool upsert) {
    QString verb = QStringLiteral("INSERT");
    if (mode == InsertMode::insertOrIgnore) {
        verb = QStringLiteral("INSERT OR IGNORE");
    } else if (mode == InsertMode::insertOrReplace) {
        verb = QStringLiteral("INSERT OR REPLACE");
    }
    QString sql = verb + QStringLiteral(" INTO ") + quoteIdentifier(QString::fromLatin1(table.name));
    SqlParams params;
    if (columns.empty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList names;
        QStringList marks;
        for (const auto& [name, value] : columns) {
            names << quoteIdentifier(name);
            marks << QStringLiteral("?");
            params.push_back(value);
        }
        sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
               marks.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (upsert) {
            const QString key = QString::fromLatin1(table.primaryKey);
            QStringList assignments;
            for (const auto& [name, value] : columns) {
                if (name != key) {
                    assignments << quoteIdentifier(name) + QStringLiteral(" = excluded.") + quoteIdentifier(name);
                }
            }
            sql += QStringLiteral(" ON CONFLICT(") + quoteIdentifier(key) + QLatin1Char(')') +
                   (assignments.isEmpty() ? QStringLiteral(" DO NOTHING")
                                          : QStringLiteral(" DO UPDATE SET ") + assignments.join(QStringLiteral(", ")));
        }
    }
    SqliteConnection& db = connection();
    db.execute(sql, params, QueryKind::insert);
    return db.lastInsertRowId();
}

int Database::updateColumns(const TableInfo& table, const SqlColumns& columns, const Where& where) {
    if (columns.empty()) {
        return 0;
    }
    QStringList assignments;
    SqlParams params;
    for (const auto& [name, value] : columns) {
        assignments << quoteIdentifier(name) + QStringLiteral(" = ?");
        params.push_back(value);
    }
    QString sql = QStringLiteral("UPDATE ") + quoteIdentifier(QString::fromLatin1(table.name)) + QStringLiteral(" SET ") +
                  assignments.join(QStringLiteral(", "));
    if (!where.sql.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where.sql;
        params.insert(params.end(), where.params.begin(), where.params.end());
    }
    return connection().execute(sql, params, QueryKind::update);
}

} // namespace tovrin::db
