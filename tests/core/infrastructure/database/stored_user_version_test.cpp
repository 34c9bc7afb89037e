#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin::db {
namespace {

QString databaseWith(const QString& name, int version, bool wal) {
    const QString path = test::testDir() + QLatin1Char('/') + name;
    SqliteConnection connection(path);
    if (wal) {
        connection.select(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    connection.execute(QStringLiteral("CREATE TABLE t (x)"));
    connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    return path;
}

TEST(StoredUserVersionTest, TheVersionComesFromTheFileOrItIsRefused) {
    EXPECT_EQ(readStoredUserVersion(databaseWith(QStringLiteral("plain.sqlite"), 12, false)), 12);
    EXPECT_EQ(readStoredUserVersion(databaseWith(QStringLiteral("wal.sqlite"), 17, true)), 17);

    const QString empty = test::testDir() + QStringLiteral("/empty.sqlite");
    test::writeTextFile(empty, QByteArray());
    EXPECT_EQ(readStoredUserVersion(empty), 0);

    const QString notes = test::testDir() + QStringLiteral("/notes.sqlite");
    test::writeTextFile(notes, QByteArray("not a database at all, just words; ").repeated(10));
    const QString shortFile = test::testDir() + QStringLiteral("/short.sqlite");
    test::writeTextFile(shortFile, QByteArray("SQLite format 3", 16));
    for (const QString& path : {notes, shortFile, test::testDir() + QStringLiteral("/missing.sqlite")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(readStoredUserVersion(path), DatabaseException);
    }
}

} // namespace
} // namespace tovrin::db
