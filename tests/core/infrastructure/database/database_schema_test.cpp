/*
 * Checks which schema an opened file ends up with, starting from no file, a newer file or a
 * half-created one. Files are prepared through a plain SqliteConnection in an inner scope, so that
 * it is closed before Database opens the same path. The result is read from sqlite_master and
 * user_version, with namesOf giving the tables, indexes and triggers by name. The expected totals
 * must be changed together with the schema.
 */
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_migration.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin::db {
namespace {

// Sorted by name, and without SQLite's own objects: the automatic indexes for primary keys are
// filtered out, so the index total covers the declared ones only.
QStringList namesOf(Database& db, const char* type) {
    QStringList names;
    for (const SqlRow& row :
         db.customSelect(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                        "ORDER BY name"),
                         {QString::fromLatin1(type)})) {
        names << row.value(QStringLiteral("name")).toText();
    }
    return names;
}

TEST(DatabaseSchemaTest, ANewFileGetsTheWholeSchemaAndTheCheckOnce) {
    test::LogCapture capture;
    const QString path = test::testDir() + QStringLiteral("/velk_db.sqlite");
    QStringList schemaAfterFirstOpen;
    {
        // The scope ends before the file is opened a second time, so the second open starts from
        // what is stored on disk.
        Database db(test::MigratedDatabase::options(path));
        EXPECT_EQ(DatabaseMigration::readUserVersion(db.connection()), 15);
        // The schema's 19 tables, replay's device-local notes of removed rows and of waiting records, and
        // the search's device-local full-text index of 8 tables, each a virtual table over 4 of its own.
        const QStringList tables = namesOf(db, "table");
        // 19 and 2 make 21, and 8 times 5 adds 40, so 61 tables in all.
        EXPECT_EQ(tables.size(), 21 + 8 * 5);
        EXPECT_TRUE(tables.contains(QStringLiteral("replay_tombstones")));
        EXPECT_TRUE(tables.contains(QStringLiteral("replay_pending")));
        EXPECT_TRUE(tables.contains(QStringLiteral("search_nodes")));
        EXPECT_TRUE(tables.contains(QStringLiteral("search_events_content")));
        // Three triggers per indexed table keep the index with the rows.
        EXPECT_EQ(namesOf(db, "trigger").size(), 8 * 3);
        const QStringList indexes = namesOf(db, "index");
        EXPECT_EQ(indexes.size(), 36);
        EXPECT_TRUE(indexes.contains(QStringLiteral("idx_changelogs_project_object_created")));
        // The order sync pages through change records in.
        EXPECT_TRUE(indexes.contains(QStringLiteral("idx_changelogs_project_timeline")));
        EXPECT_TRUE(indexes.contains(QStringLiteral("idx_changelog_field_diffs_changelog")));
        // The orders the project search reads rows in.
        EXPECT_TRUE(indexes.contains(QStringLiteral("idx_nodes_project_created")));
        EXPECT_TRUE(indexes.contains(QStringLiteral("idx_nodes_project_id")));
        EXPECT_TRUE(indexes.contains(QStringLiteral("idx_perf_values_node")));
        const auto passed = capture.withMessage(QStringLiteral("Post-migration integrity check passed"));
        ASSERT_EQ(passed.size(), 1);
        // A new file counts as created and not as upgraded, the reverse of what a migrated file
        // reports.
        EXPECT_EQ(toJsonText(*passed[0].data),
                  QStringLiteral(R"({"wasCreated":true,"hadUpgrade":false,"versionNow":15})"));
        for (const SqlRow& row : db.customSelect(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"))) {
            // The definition is NULL for automatic indexes, so the debug form is used, which shows
            // a NULL as well as a text.
            schemaAfterFirstOpen << row.value(QStringLiteral("sql")).toDebugString();
        }
    }
    // Cleared after the first open, so that the empty log expected at the end speaks for the
    // second open alone: a file already at version 15 gets no migration, no integrity check and no
    // changed definition.
    capture.clear();
    Database again(test::MigratedDatabase::options(path));
    QStringList schemaAfterSecondOpen;
    for (const SqlRow& row : again.customSelect(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"))) {
        schemaAfterSecondOpen << row.value(QStringLiteral("sql")).toDebugString();
    }
    EXPECT_EQ(schemaAfterSecondOpen, schemaAfterFirstOpen);
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST(DatabaseSchemaTest, TablesAreCreatedWithQuotedNamesDefaultsAndReferences) {
    test::MigratedDatabase db;
    const auto rows = db.customSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'projects'"));
    // SQLite keeps the text of the CREATE statement, so this fixes the generated SQL down to its
    // quotes and spaces. The default of added_at yields whole seconds since the epoch when an
    // insert leaves the column out.
    EXPECT_EQ(
        rows.front().value(QStringLiteral("sql")).toText(),
        QStringLiteral(R"(CREATE TABLE "projects" ("id" TEXT NOT NULL, "name" TEXT NOT NULL, )"
                       R"("user_id" TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE, )"
                       R"("description" TEXT NULL, "created_at" INTEGER NOT NULL, "updated_at" INTEGER NOT NULL, )"
                       R"("added_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), )"
                       R"(PRIMARY KEY ("id")))"));
    const auto index =
        db.customSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_changelogs_device_order'"));
    EXPECT_EQ(index.front().value(QStringLiteral("sql")).toText(),
              QStringLiteral(
                  "CREATE UNIQUE INDEX idx_changelogs_device_order ON changelogs (origin_device_id, local_index)"));
}

TEST(DatabaseSchemaTest, AFileOfANewerSchemaIsRefusedAndLeftAsItIs) {
    const QString path = test::testDir() + QStringLiteral("/newer.sqlite");
    {
        SqliteConnection raw(path);
        raw.execute(QStringLiteral("CREATE TABLE keep (x INTEGER)"));
        // One above the current version 15, as if a later schema had written the file.
        raw.execute(QStringLiteral("PRAGMA user_version = 16"));
    }
    Database db(test::MigratedDatabase::options(path));
    EXPECT_THROW(db.connection(), DatabaseException);
    // The failed open must not leave a half-open database behind.
    EXPECT_FALSE(db.isOpen());
    SqliteConnection raw(path);
    EXPECT_EQ(DatabaseMigration::readUserVersion(raw), 16);
    // The table made above is still the only object, so the refusal came before any of the schema
    // was created.
    EXPECT_EQ(raw.select(QStringLiteral("SELECT name FROM sqlite_master")).size(), 1u);
}

// What a creation cut short could leave before the schema and its version were written together: some
// or all of the schema at version 0. Such a file opens at the next start, with the whole schema.
TEST(DatabaseSchemaTest, AFileWhoseCreationWasCutShortOpensWithTheWholeSchema) {
    const std::vector<IndexInfo>& indexes = schemaIndexes();
    // Two stopping points: after three tables, and after all tables with one index. The first
    // leaves tables to add, the second only indexes and what follows them.
    for (const std::size_t tablesDone : {std::size_t(3), allTables().size()}) {
        // Adds the number of tables to failure messages, as both rounds run the same checks.
        SCOPED_TRACE(tablesDone);
        const QString path = test::testDir() + QStringLiteral("/cut%1.sqlite").arg(tablesDone);
        {
            SqliteConnection raw(path);
            for (std::size_t i = 0; i < tablesDone; ++i) {
                raw.execute(createTableSql(*allTables()[i]));
            }
            // An index can only be created when its table exists, and its table need not be among
            // the first three.
            if (tablesDone == allTables().size()) {
                raw.execute(indexes.front().createSql(false));
            }
            // 0 is also what SQLite reports for an empty new file, so the version alone cannot
            // tell the two apart. The creation therefore has to cope with tables and indexes that
            // are already there.
            ASSERT_EQ(DatabaseMigration::readUserVersion(raw), 0);
        }
        Database db(test::MigratedDatabase::options(path));
        EXPECT_EQ(DatabaseMigration::readUserVersion(db.connection()), 15);
        // The same totals as for a new file, so nothing was skipped because a part of the schema
        // was found.
        EXPECT_EQ(namesOf(db, "table").size(), 21 + 8 * 5);
        EXPECT_EQ(namesOf(db, "index").size(), 36);
        EXPECT_EQ(namesOf(db, "trigger").size(), 8 * 3);
    }
}

} // namespace
} // namespace tovrin::db
