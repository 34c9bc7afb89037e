/*
 * Builds the options for a test database and opens it through the base class.
 */
#include "support/migrated_database.h"

namespace tovrin::test {

MigratedDatabase::MigratedDatabase() : MigratedDatabase(kInMemory) {}

MigratedDatabase::MigratedDatabase(const QString& path) : db::Database(options(path)) {
    // Asking for the connection here makes the open happen in the constructor.
    connection();
}

db::Database::Options MigratedDatabase::options(const QString& path) {
    db::Database::Options result;
    result.path = path;
    result.migrationServices = [] { return db::MigrationServices(); };
    return result;
}

} // namespace tovrin::test
