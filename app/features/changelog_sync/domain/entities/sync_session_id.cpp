/*
 * Builds the session id text from a time and one random draw; format() itself draws nothing, so
 * equal arguments give equal ids.
 */
#include "features/changelog_sync/domain/entities/sync_session_id.h"

#include "core/util/secure_random.h"

namespace tovrin {

QString SyncSessionId::generate(const DateTime& now, SecureRandom& random) {
    return format(now, random.nextBounded(kRandomBound));
}

QString SyncSessionId::format(const DateTime& now, quint32 drawn) {
    const QString time = QString::number(now.microsecondsSinceEpoch(), 36);
    // The modulo wraps large draws: 1048575 becomes 0, and 1048611 becomes 36, written "10".
    return time.right(6) + QLatin1Char('-') + QString::number(drawn % kRandomBound, 36);
}

} // namespace tovrin
