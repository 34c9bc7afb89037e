/*
 * Formats a user as one line of text, with the times as held and not converted to UTC.
 */
#include "features/user/domain/entities/user.h"

namespace tovrin {

QString User::toString() const {
    // One arg call fills all places in a single pass, so a name containing "%3" is printed
    // unchanged.
    return QStringLiteral("User(userId: %1, name: %2, nickname: %3, email: %4, createdAt: %5, updatedAt: %6)")
        .arg(m_userId, m_name, m_nickname, m_email, m_createdAt.toIso8601String(), m_updatedAt.toIso8601String());
}

} // namespace tovrin
