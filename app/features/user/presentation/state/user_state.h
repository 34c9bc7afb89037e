#pragma once

#include "features/user/domain/entities/user.h"

#include <QString>

#include <optional>

namespace tovrin {

// The states of UserCubit as one value with a kind: UserInitial, UserLoading, UserLoaded (with the
// owner) and UserError (with a message). Initial and loading equal any state of their own kind.
class UserState {
public:
    enum class Kind { initial, loading, loaded, error };

    static UserState initial() { return UserState(Kind::initial, std::nullopt, QString()); }
    static UserState loading() { return UserState(Kind::loading, std::nullopt, QString()); }
    static UserState loaded(User user) { return UserState(Kind::loaded, std::move(user), QString()); }
    static UserState error(QString message) { return UserState(Kind::error, std::nullopt, std::move(message)); }

    Kind kind() const { return m_kind; }
    bool isLoaded() const { return m_kind == Kind::loaded; }
    // The owner of a loaded state; none otherwise.
    const std::optional<User>& user() const { return m_user; }
    // The message of an error state; empty otherwise.
    const QString& message() const { return m_message; }

    // "UserInitial", "UserLoading", "UserLoaded" or "UserError".
    QString typeName() const;
    QString toString() const;

    bool operator==(const UserState& other) const;

private:
    UserState(Kind kind, std::optional<User> user, QString message)
        : m_kind(kind), m_user(std::move(user)), m_message(std::move(message)) {}

    Kind m_kind;
    std::optional<User> m_user;
    QString m_message;
};

} // namespace tovrin
