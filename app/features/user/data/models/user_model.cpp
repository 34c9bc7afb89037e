/*
 * Converts a user between the database row, the domain entity and the companion used for an
 * insert. Reads go from row to model to entity, writes from entity to model to companion. The six
 * values are passed by position, and the first four are all strings, so a swapped pair would still
 * compile and put values in the wrong fields.
 */
#include "features/user/data/models/user_model.h"

#include <utility>

namespace tovrin {

UserModel::UserModel(QString id, QString name, QString nickname, QString email, DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_name(std::move(name)), m_nickname(std::move(nickname)), m_email(std::move(email)),
      m_createdAt(createdAt), m_updatedAt(updatedAt) {}

UserModel UserModel::fromRow(const db::User& row) {
    return UserModel(row.id, row.name, row.nickname, row.email, row.createdAt, row.updatedAt);
}

UserModel UserModel::fromEntity(const User& user) {
    return UserModel(user.userId(), user.name(), user.nickname(), user.email(), user.createdAt(), user.updatedAt());
}

User UserModel::toEntity() const {
    return User(m_id, m_name, m_nickname, m_email, m_createdAt, m_updatedAt);
}

db::UsersCompanion UserModel::toInsertCompanion() const {
    return db::UsersCompanion::insert(m_id, m_name, m_nickname, m_email, m_createdAt, m_updatedAt);
}

} // namespace tovrin
