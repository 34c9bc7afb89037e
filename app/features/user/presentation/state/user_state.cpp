/*
 * Gives a state its name, its text form and its equality, each by switching on the kind. Only the
 * data that belongs to the kind is read: the user when loaded, the message on an error.
 */
#include "features/user/presentation/state/user_state.h"

namespace tovrin {

QString UserState::typeName() const {
    switch (m_kind) {
    case Kind::initial:
        return QStringLiteral("UserInitial");
    case Kind::loading:
        return QStringLiteral("UserLoading");
    case Kind::loaded:
        return QStringLiteral("UserLoaded");
    case Kind::error:
        return QStringLiteral("UserError");
    }
    // Every kind returns above, so this is reached only by a value outside the enum.
    return QString();
}

QString UserState::toString() const {
    switch (m_kind) {
    case Kind::loaded:
        // The optional is read without a check because the constructor is private and loaded()
        // always fills in the user.
        return typeName() + QStringLiteral("(user: ") + m_user->toString() + QLatin1Char(')');
    case Kind::error:
        return typeName() + QStringLiteral("(message: ") + m_message + QLatin1Char(')');
    case Kind::initial:
    case Kind::loading:
        break;
    }
    return typeName() + QStringLiteral("()");
}

bool UserState::operator==(const UserState& other) const {
    if (m_kind != other.m_kind) {
        return false;
    }
    // The kinds are equal from here on. Loaded states compare all six user fields, so a different
    // update time alone makes them unequal.
    switch (m_kind) {
    case Kind::loaded:
        return m_user == other.m_user;
    case Kind::error:
        return m_message == other.m_message;
    case Kind::initial:
    case Kind::loading:
        break;
    }
    return true;
}

} // namespace tovrin
