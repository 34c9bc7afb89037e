/*
 * Creates a SQLite file in the shape of schema version 1, fills it with linked rows, then runs
 * DatabaseMigration one step at a time up to the wanted version. The starting tables are mostly
 * derived from the current definitions by cutting out later columns, so they follow the current
 * schema where nothing was cut. Rows refer to one another through ids made from a letter and a
 * number. Most inserts give values by position, so each row must be written while its table has
 * the matching columns. Rows for tables that the steps create are added right after the step that
 * makes them possible.
 */
#include "legacy_database_builder.h"

#include "core/infrastructure/database/database_migration.h"
#include "core/infrastructure/database/schema_sql.h"
#include "core/infrastructure/database/tables.h"

#include <QDir>
#include <QFile>

namespace tovrin::db {

namespace {

// Gives 26 characters: 25 times the letter, then the last digit of n. For example, id('n', 1) is
// 25 n's and a 1, and id('n', 11) would be the same id, so a letter has ten distinct ids.
QString id(char c, int n = 0) {
    QString text(26, QLatin1Char(c));
    text.replace(25, 1, QString::number(n % 10));
    return text;
}

// The definition of a table as the first version had it: the current one without the columns that
// later steps added.
QString firstVersionTable(const TableInfo& table, const QStringList& laterColumns) {
    // Works on the finished SQL text: the definition put together below must equal what
    // createTableSql writes, character for character, or nothing is removed. The comma before it
    // is cut too, so a table's first column cannot be taken out this way.
    QString sql = createTableSql(table);
    for (const ColumnInfo& column : table.columns) {
        if (laterColumns.contains(QString::fromLatin1(column.name))) {
            QString definition =
                quoteIdentifier(QString::fromLatin1(column.name)) + QLatin1Char(' ') +
                (column.kind == ColumnKind::text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER")) +
                (column.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
            // The default is SQL text and goes in unquoted; a null pointer means that the column
            // has none.
            if (column.defaultSql != nullptr) {
                definition += QStringLiteral(" DEFAULT ") + QString::fromLatin1(column.defaultSql);
            }
            sql.remove(QStringLiteral(", ") + definition);
        }
    }
    return sql;
}

// Looks a table up by the text of its name and returns the schema's own entry. An unknown name
// throws with that name as the message.
const TableInfo& table(const char* name) {
    for (const TableInfo* info : allTables()) {
        if (qstrcmp(info->name, name) == 0) {
            return *info;
        }
    }
    throw std::runtime_error(name);
}

// Each record describes the same edit of the first node, so records differ just in id, device,
// local index and creation time.
void changelog(SqliteConnection& c, char idChar, int n, const QString& device, qint64 localIndex, qint64 createdAt) {
    c.execute(
        QStringLiteral("INSERT INTO changelogs (id, project_id, user_id, origin_device_id, action_type, "
                       "object_type, object_id, local_index, field_name, before_value, after_value, hash, "
                       "created_at, received_at) VALUES (?, ?, ?, ?, 'update', 'nodes', ?, ?, 'name', 'a', 'b', ?, "
                       "?, NULL)"),
        {id(idChar, n), LegacyDatabaseBuilder::projectId(), LegacyDatabaseBuilder::userId(), device, id('n', 1),
         localIndex, QString(64, QLatin1Char('f')), createdAt});
}

} // namespace

// The users table is written out by hand because its older form differs in which columns allow
// NULL, and firstVersionTable can only drop whole columns.
void LegacyDatabaseBuilder::createFirstVersion(SqliteConnection& c) {
    // Before the last version, users could be stored without a nickname or an email.
    c.execute(QStringLiteral("CREATE TABLE \"users\" (\"id\" TEXT NOT NULL, \"name\" TEXT NOT NULL, \"nickname\" TEXT "
                             "NULL, \"email\" TEXT NULL, \"created_at\" INTEGER NOT NULL, \"updated_at\" INTEGER NOT "
                             "NULL, PRIMARY KEY (\"id\"));"));
    // Without added_at the table takes the six values that insertFirstVersionRows gives for a
    // project.
    c.execute(firstVersionTable(table("projects"), {QStringLiteral("added_at")}));
    c.execute(firstVersionTable(table("nodes"), {}));
    c.execute(firstVersionTable(table("relations"), {}));
    c.execute(firstVersionTable(table("general_datas"), {QStringLiteral("sort_order")}));
    for (const char* name : {"maintenance_datas", "remarks", "changelogs", "changelog_field_diffs", "media_datas",
                             "images", "media_data_images"}) {
        c.execute(firstVersionTable(table(name), {}));
    }
}

// Must run before the first step: the values are matched to columns by position, and a column
// added earlier would make the counts differ. Owners go in before the rows that refer to them.
void LegacyDatabaseBuilder::insertFirstVersionRows(SqliteConnection& c, const QString& imageDir) {
    // The NULL nickname is possible only with the older users table.
    c.execute(QStringLiteral("INSERT INTO users VALUES (?, 'Ada', NULL, 'ada@example.org', ?, ?)"),
              {userId(), kCreatedAt, kCreatedAt});
    c.execute(QStringLiteral("INSERT INTO projects VALUES (?, 'Plant', ?, NULL, ?, ?)"),
              {projectId(), userId(), kCreatedAt, kCreatedAt + 5});
    // Two nodes, because the relation below needs both ends. The first one also carries the
    // general data, maintenance, remark and photo rows.
    for (int n = 1; n <= 2; ++n) {
        c.execute(QStringLiteral("INSERT INTO nodes VALUES (?, ?, ?, ?, 'item', NULL, ?, ?)"),
                  {id('n', n), userId(), projectId(), QStringLiteral("Node %1").arg(n), kCreatedAt, kCreatedAt});
    }
    c.execute(QStringLiteral("INSERT INTO relations VALUES (?, ?, ?, ?, ?, NULL, ?, ?)"),
              {id('r', 1), userId(), projectId(), id('n', 1), id('n', 2), kCreatedAt, kCreatedAt});
    c.execute(QStringLiteral("INSERT INTO general_datas VALUES (?, ?, ?, 'Power', '5 kW', ?, ?)"),
              {id('g', 1), userId(), id('n', 1), kCreatedAt, kCreatedAt});
    c.execute(QStringLiteral("INSERT INTO maintenance_datas VALUES (?, ?, ?, 'Oil', 'yearly', ?, ?)"),
              {id('m', 1), userId(), id('n', 1), kCreatedAt, kCreatedAt});
    c.execute(QStringLiteral("INSERT INTO remarks VALUES (?, ?, ?, 'Checked', ?)"),
              {id('k', 1), userId(), id('n', 1), kCreatedAt});
    // Local index 5 three times on the legacy device (created at 100, 100 and 90 s past the base,
    // ids b, a, c) and a device maximum of 9; one record of another device.
    changelog(c, 'b', 0, legacyDeviceId(), 5, kCreatedAt + 100);
    changelog(c, 'a', 0, legacyDeviceId(), 5, kCreatedAt + 100);
    changelog(c, 'c', 0, legacyDeviceId(), 5, kCreatedAt + 90);
    // The highest local index belongs to a record created before the three with index 5 (10 s
    // against 90 and 100), so order by index and order by time disagree.
    changelog(c, 'd', 0, legacyDeviceId(), 9, kCreatedAt + 10);
    changelog(c, 'e', 0, otherDeviceId(), 1, kCreatedAt + 10);
    c.execute(QStringLiteral("INSERT INTO media_datas VALUES (?, ?, ?, 'Photos', ?, ?)"),
              {id('x', 1), userId(), id('n', 1), kCreatedAt, kCreatedAt});
    // Two photos of one file name in different folders, as old versions stored them.
    for (int n = 1; n <= 2; ++n) {
        // Gives camera1/a.jpg and camera2/a.jpg, holding the texts photo 1 and photo 2, so the
        // files can still be told apart by content when their names are equal.
        const QString folder = imageDir + QStringLiteral("/camera%1").arg(n);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/a.jpg"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QStringLiteral("photo %1").arg(n).toUtf8()) < 0) {
            throw std::runtime_error("cannot write a fixture image");
        }
        // The path is stored just as it was put together, so it is absolute only if imageDir is.
        c.execute(QStringLiteral("INSERT INTO images VALUES (?, ?, NULL, ?, ?)"),
                  {id('i', n), file.fileName(), kCreatedAt, kCreatedAt});
        c.execute(QStringLiteral("INSERT INTO media_data_images VALUES (?, ?, ?)"),
                  {id('j', n), id('x', 1), id('i', n)});
    }
}

// Step n leads from version n to n + 1: version 1 runs no step, version 5 runs steps 1 to 4. The
// path must not already hold these tables, since they are created without IF NOT EXISTS.
void LegacyDatabaseBuilder::build(const QString& path, int version, const QString& imageDir) {
    SqliteConnection c(path);
    createFirstVersion(c);
    insertFirstVersionRows(c, imageDir);
    MigrationServices services;
    services.imagesFolder = std::make_shared<DefaultImagesFolderProvider>();
    DatabaseMigration steps(c, services);
    for (int from = 1; from < version; ++from) {
        steps.applyStep(from);
        // The file is now at version 5, so a build for version 4 or lower has no peer. The peer's
        // id is the second device's, which already has a changelog record.
        if (from == 4) {
            c.execute(QStringLiteral("INSERT INTO peer_devices VALUES (?, ?, 'Laptop', NULL, '10.0.0.7', 8765, ?, ?)"),
                      {otherDeviceId(), userId(), kCreatedAt, kCreatedAt});
        }
        // Present from version 11 on. The value refers to the parameter and the attachment to the
        // event, so those go in first. The attachment is a row alone; no file is written for it.
        if (from == 10) {
            c.execute(QStringLiteral("INSERT INTO performance_parameters VALUES (?, ?, ?, 'Flow', 0, ?, ?)"),
                      {id('q', 1), userId(), id('n', 1), kCreatedAt, kCreatedAt});
            c.execute(QStringLiteral("INSERT INTO performance_values VALUES (?, ?, ?, ?, '12', NULL, ?)"),
                      {id('v', 1), id('q', 1), userId(), id('n', 1), kCreatedAt});
            c.execute(QStringLiteral("INSERT INTO events VALUES (?, ?, ?, 'Overhaul', '', '', ?, ?)"),
                      {id('t', 1), userId(), id('n', 1), kCreatedAt, kCreatedAt});
            c.execute(QStringLiteral("INSERT INTO event_attachments VALUES (?, ?, 'pdf', 'attachments/r.pdf', "
                                     "'r.pdf', 10, ?)"),
                      {id('w', 1), id('t', 1), kCreatedAt});
        }
    }
    c.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace tovrin::db
