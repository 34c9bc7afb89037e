/*
 * Gives replay tests a common base: a database, captured logs and a clock that gtest builds anew
 * for each test, plus an owner id store kept in memory. m_clock and m_owner are shared pointers,
 * so the code under test and the test itself work on the same objects. Tests make their change
 * records with entry() and check logged warnings with warningsWith().
 */
#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "support/change_record_builder.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin::test {

class FakeOwnerUserIdStorage final : public OwnerUserIdStorage {
public:
    std::optional<QString> getOwnerUserId() const override { return ownerUserId; }
    // The body has nothing to wait for, so the new id is already in ownerUserId when the call
    // returns.
    QCoro::Task<void> setOwnerUserId(QString userId) override {
        ownerUserId = std::move(userId);
        co_return;
    }

    std::optional<QString> ownerUserId;
};

// An in-memory database, captured logs, a frozen clock and change entries of one peer user and project.
class ReplayHandlerFixture : public ::testing::Test {
protected:
    static inline const QString kUserId = ulid('u');
    static inline const QString kProjectId = ulid('p');
    static inline const DateTime kStored = DateTime::utc(2024, 5, 1, 10, 0, 0);

    MigratedDatabase m_db;
    LogCapture m_logs;
    std::shared_ptr<FakeWallClock> m_clock = std::make_shared<FakeWallClock>(DateTime::utc(2026, 3, 5, 9, 41, 7));
    std::shared_ptr<FakeOwnerUserIdStorage> m_owner = std::make_shared<FakeOwnerUserIdStorage>();

    // The change is dated 41 minutes and 7 seconds before m_clock's time and long after kStored,
    // so it is newer than rows stamped kStored without lying in the future.
    static ChangelogEntry entry(const QString& objectType, const QString& objectId, const QString& field,
                                std::optional<QString> afterValue,
                                ChangelogActionType action = ChangelogActionType::update) {
        return ChangeRecordBuilder()
            .project(kProjectId)
            .user(kUserId)
            .action(action)
            .object(objectType, objectId)
            .field(field, std::move(afterValue))
            .at(DateTime::utc(2026, 3, 5, 9, 0, 0))
            .entry();
    }

    // The same message logged at another level adds nothing to the count.
    int warningsWith(const QString& message) const {
        int count = 0;
        for (const LogEntry& logged : m_logs.withMessage(message)) {
            count += logged.level == LogLevel::warning ? 1 : 0;
        }
        return count;
    }
};

} // namespace tovrin::test
