// A transaction body that awaits: the build must refuse it, for the database and for a savepoint.
#include "core/infrastructure/database/database.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

QCoro::Task<void> awaitInsideTransaction(db::Database& database) {
    co_await database.transaction([]() -> QCoro::Task<void> { co_return; });
}

QCoro::Task<int> awaitInsideSavepoint(db::SqliteConnection& connection) {
    co_return co_await connection.transaction([]() -> QCoro::Task<int> { co_return 1; });
}

} // namespace tovrin
