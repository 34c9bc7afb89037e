/*
 * Turns writes to the users table into change records through the base recorder: an insert carries
 * the whole mapped row, a rename just the name field.
 */
#include "features/user/data/changelog/user_changelog_recorder.h"

namespace tovrin {

UserChangelogRecorder::UserChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                             std::shared_ptr<RecordInsertChangelog> insert,
                                             std::shared_ptr<RecordUpdateChangelog> update,
                                             std::shared_ptr<UserMapper> mapper)
    : BaseChangelogRecorder(QStringLiteral("UserChangelogRecorder"), std::move(contextProvider), std::move(insert),
                            std::move(update)),
      m_mapper(std::move(mapper)) {}

void UserChangelogRecorder::recordUserInsert(const UserModel& model) {
    recordInsert(model.id(), QString::fromLatin1(kObjectType), m_mapper->userToMap(model));
}

void UserChangelogRecorder::recordUserFieldUpdate(const QString& name, const QString& userId) {
    const FieldMap newFields{{QStringLiteral("name"), name}};
    // The empty map takes the place of the old values, so a rename to Ann records name = Ann and
    // nothing about the earlier name.
    recordUpdate(newFields, FieldMap(), userId, QString::fromLatin1(kObjectType));
}

} // namespace tovrin
