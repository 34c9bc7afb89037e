#pragma once

#include "core/infrastructure/database/database.h"

#include <QString>

namespace tovrin::test {

// The application's database for one test, opened and brought to the current schema at construction
// by the application's own open sequence (creation, version steps, integrity check). The migration
// gets no registry services: a new file needs none. In memory unless the test needs a file that
// outlives the object (a reopen, a second connection, another process).
class MigratedDatabase : public db::Database {
public:
    static inline const QString kInMemory = QStringLiteral(":memory:");

    MigratedDatabase();
    explicit MigratedDatabase(const QString& path);

    // The options it opens with, for a test whose own subject is the open at the first statement.
    static db::Database::Options options(const QString& path = kInMemory);
};

} // namespace tovrin::test
