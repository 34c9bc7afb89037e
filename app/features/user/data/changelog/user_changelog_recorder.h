#pragma once

#include "core/shared/changelog/base_changelog_recorder.h"
#include "features/user/data/mappers/user_mapper.h"
#include "features/user/data/models/user_model.h"

#include <memory>

namespace tovrin {

// Change records of the `users` table. Users are never deleted, so there is no delete recording.
// Synchronous: call inside the transaction that writes the row.
class UserChangelogRecorder final : public BaseChangelogRecorder {
public:
    static constexpr const char* kObjectType = "users";

    UserChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                          std::shared_ptr<RecordInsertChangelog> insert, std::shared_ptr<RecordUpdateChangelog> update,
                          std::shared_ptr<UserMapper> mapper);

    void recordUserInsert(const UserModel& model);
    // One record for the field name: no value before, the new name after.
    void recordUserFieldUpdate(const QString& name, const QString& userId);

private:
    std::shared_ptr<UserMapper> m_mapper;
};

} // namespace tovrin
