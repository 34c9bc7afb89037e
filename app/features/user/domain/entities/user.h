#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <utility>

namespace tovrin {

// A person who creates rows on this device; the owner user is the one working on this installation.
class User {
public:
    User(QString userId, QString name, QString nickname, QString email, DateTime createdAt, DateTime updatedAt)
        : m_userId(std::move(userId)), m_name(std::move(name)), m_nickname(std::move(nickname)),
          m_email(std::move(email)), m_createdAt(createdAt), m_updatedAt(updatedAt) {}

    const QString& userId() const { return m_userId; }
    const QString& name() const { return m_name; }
    const QString& nickname() const { return m_nickname; }
    const QString& email() const { return m_email; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    QString toString() const;

    bool operator==(const User&) const = default;

private:
    QString m_userId;
    QString m_name;
    QString m_nickname;
    QString m_email;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
