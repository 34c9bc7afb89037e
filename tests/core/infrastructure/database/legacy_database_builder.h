#pragma once

#include "core/infrastructure/database/sqlite_connection.h"

#include <QString>

namespace tovrin::db {

// Builds a database file as an older version of the program left it: the tables of the first
// schema version with representative rows, then the version steps up to the wanted version, with
// the rows each version could hold added on the way.
class LegacyDatabaseBuilder {
public:
    // Ids used in the rows, for assertions.
    static QString userId() { return QString(26, QLatin1Char('u')); }
    static QString projectId() { return QString(26, QLatin1Char('p')); }
    static QString legacyDeviceId() { return QStringLiteral("BA7816BF8F01CFEA414140DE5D"); }
    static QString otherDeviceId() { return QString(26, QLatin1Char('o')); }
    static constexpr qint64 kCreatedAt = 1'700'000'000;

    // Writes a file at `version` (1 to 14) to `path`. Image files for the rows are written under
    // `imageDir` (versions before 8 point at them by absolute paths outside the images folder).
    static void build(const QString& path, int version, const QString& imageDir);

private:
    static void createFirstVersion(SqliteConnection& connection);
    static void insertFirstVersionRows(SqliteConnection& connection, const QString& imageDir);
};

} // namespace tovrin::db
