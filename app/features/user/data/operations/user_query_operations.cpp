/*
 * Reads users with selects limited to one row and turns that row into a model. An empty optional
 * means that nothing matched, which callers must tell apart from a thrown database error. The
 * owner lookup gives just an id, so the caller needs a second query for the user itself.
 */
#include "features/user/data/operations/user_query_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

UserQueryOperations::UserQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("UserQueryOps"))) {}

std::optional<UserModel> UserQueryOperations::getFirstUser() {
    m_log->d(QStringLiteral("Getting first user"));
    // The ascending order is what makes the single row the oldest user; the limit alone would
    // leave the choice to the database.
    const std::vector<db::User> rows =
        m_database->select(m_database->users(), db::Where::all(), QStringLiteral("created_at ASC"), 1);
    if (rows.empty()) {
        AppLogger::db()->d(QStringLiteral("No user found"), Json{{"table", "users"}});
        return std::nullopt;
    }
    AppLogger::db()->d(QStringLiteral("User found"), Json{{"userId", rows.front().id}, {"table", "users"}});
    return UserModel::fromRow(rows.front());
}

std::optional<UserModel> UserQueryOperations::getUserById(const QString& userId) {
    const std::vector<db::User> rows =
        m_database->select(m_database->users(), db::Where::eq("id", userId), QString(), 1);
    if (rows.empty()) {
        return std::nullopt;
    }
    return UserModel::fromRow(rows.front());
}

// COUNT(p.id) skips the null that the left join gives a user without projects. With A and B owning
// two projects each and C none, the counts are 2, 2 and 0, and the older of A and B wins. COUNT(*)
// would give C a 1. The result is empty only when there are no users.
std::optional<QString> UserQueryOperations::getOwnerCandidateUserId() {
    const std::vector<db::SqlRow> rows = m_database->customSelect(
        QStringLiteral("SELECT u.id AS user_id FROM users u LEFT JOIN projects p ON p.user_id = u.id "
                       "GROUP BY u.id ORDER BY COUNT(p.id) DESC, u.created_at ASC LIMIT 1"));
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front().value(QStringLiteral("user_id")).toText();
}

} // namespace tovrin
