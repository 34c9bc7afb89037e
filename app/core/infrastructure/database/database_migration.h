#pragma once

#include "core/infrastructure/database/migration_services.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/shared/logger/tagged_logger.h"

#include <QMap>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin::db {

// Brings a file to schema version 15 when it is opened: creation of a new file, the version steps
// of an older one (each step in one transaction, so a crash never leaves a half-done step), the
// lookup index at every open and the integrity check after a creation or an upgrade. The version
// number is written last, so any failure leaves the old number and the next start tries again.
class DatabaseMigration {
public:
    DatabaseMigration(SqliteConnection& connection, MigrationServices services);

    // The whole open sequence. Refuses a file of a newer schema without touching it.
    void run();

    static int readUserVersion(SqliteConnection& connection);

    void createSchema();
    void upgrade(int from, int to);
    void beforeOpen(std::optional<int> versionBefore);
    // The body of the step from → from + 1, in its own transaction, without the step's log lines;
    // used to build files of older versions in tests.
    void applyStep(int from);

private:
    void runStep(int from, int to);
    void stepBody(int from);
    void createTable(const char* name);
    void createIndexesIfMissing(std::initializer_list<const char*> names);
    void createChangelogSyncIndexes();
    void rebuildTable(const char* name, const QMap<QString, QString>& valueExpressions);
    void addGeneralDataSortOrder();
    void migrateImagePaths();
    void migrateChangelogDeviceIdToUlid();
    void hardenChangelogLocalIndexUniqueness();
    int repairDuplicateLocalIndexesForDevice(const QString& deviceId);
    void count(const QString& name, int from, int to);

    SqliteConnection& m_connection;
    MigrationServices m_services;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin::db
