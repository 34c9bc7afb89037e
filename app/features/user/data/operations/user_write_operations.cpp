/*
 * Writes users together with their change records. Creation first asks the query operations
 * whether a user exists, and the answer picks between an insert with recording disabled and an
 * insert recorded in one transaction. A rename instead updates the row first and runs the recorder
 * afterwards under its own catch, so the row can change without a record.
 */
#include "features/user/data/operations/user_write_operations.h"

#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <exception>

namespace tovrin {

UserWriteOperations::UserWriteOperations(std::shared_ptr<db::Database> database,
                                         std::shared_ptr<UserQueryOperations> queries,
                                         std::shared_ptr<UserChangelogRecorder> recorder,
                                         std::shared_ptr<const WallClock> wallClock)
    : m_database(std::move(database)), m_queries(std::move(queries)), m_recorder(std::move(recorder)),
      m_wallClock(std::move(wallClock)), m_log(AppLogger::tag(QStringLiteral("UserWriteOps"))) {}

void UserWriteOperations::createUser(const UserModel& user) {
    m_log->d(QStringLiteral("Creating user: ") + user.id());
    // This must be read before the insert; afterwards the new row itself would be found and no
    // user would count as the first.
    const bool isFirstUser = !m_queries->getFirstUser().has_value();
    if (isFirstUser) {
        // No owner is loaded yet, so there is nobody to record it for.
        ChangelogScope::disabled([&] {
            m_database->transaction([&] {
                m_database->insert(user.toInsertCompanion());
                AppLogger::db()->i(QStringLiteral("First user created (no changelog)"),
                                   Json{{"userId", user.id()}, {"userName", user.name()}, {"isFirstUser", true}});
            });
        });
        return;
    }
    // An exception from the recorder leaves the transaction body and reaches the caller, so the
    // row does not stay without its record.
    m_database->transaction([&] {
        m_database->insert(user.toInsertCompanion());
        m_recorder->recordUserInsert(user);
        AppLogger::db()->i(QStringLiteral("User created"),
                           Json{{"userId", user.id()}, {"userName", user.name()}, {"isFirstUser", false}});
    });
}

void UserWriteOperations::updateUserName(const QString& userId, const QString& name) {
    m_log->d(QStringLiteral("Updating user name"), Json{{"userId", userId}, {"name", name}});
    // A partial update: only the two fields set below carry values, and the id goes into the
    // condition.
    db::UsersCompanion update;
    update.name = name;
    update.updatedAt = m_wallClock->now().toUtc();
    // Deliberately outside a transaction: a failed change record must not undo the rename.
    m_database->update(update, db::Where::eq("id", userId));
    // Reached only when the update did not throw. A failed update goes to the caller and no record
    // is attempted for it.
    try {
        m_recorder->recordUserFieldUpdate(name, userId);
    } catch (...) {
        m_log->w(QStringLiteral("Changelog recording failed for user name update"),
                 Json{{"userId", userId}, {"error", describeException(std::current_exception())}});
    }
}

} // namespace tovrin
