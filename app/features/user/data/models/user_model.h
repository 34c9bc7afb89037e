#pragma once

#include "core/infrastructure/database/tables.h"
#include "core/util/date_time.h"
#include "features/user/domain/entities/user.h"

#include <QString>

namespace tovrin {

// The storage form of a user, between a `users` row and the entity; conversions copy field by field.
class UserModel {
public:
    UserModel(QString id, QString name, QString nickname, QString email, DateTime createdAt, DateTime updatedAt);

    static UserModel fromRow(const db::User& row);
    static UserModel fromEntity(const User& user);

    User toEntity() const;
    // All six columns present.
    db::UsersCompanion toInsertCompanion() const;

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& nickname() const { return m_nickname; }
    const QString& email() const { return m_email; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    bool operator==(const UserModel&) const = default;

private:
    QString m_id;
    QString m_name;
    QString m_nickname;
    QString m_email;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
