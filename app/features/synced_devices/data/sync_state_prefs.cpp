/*
 * Guards what goes into and comes out of the preference store: ids are checked before they enter a
 * key, failed writes become exceptions, and stored times are range-checked.
 */
#include "features/synced_devices/data/sync_state_prefs.h"

#include "core/error/exceptions.h"
#include "core/shared/validation/peer_bounds.h"
#include "core/util/date_time.h"

#include <QStringList>

#include <limits>

namespace tovrin::sync_state {

bool isUsableId(const QString& id) {
    if (!peer_bounds::isValidId(id)) {
        return false;
    }
    // Even an id that passes the peer bounds is refused for one colon or control character, so
    // "a:b" and "a\nb" both fail.
    for (const QChar c : id) {
        if (c == QLatin1Char(':') || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

void requireUsableId(const QString& id, const char* what) {
    if (!isUsableId(id)) {
        // The id is cut to the maximum length, since an overlong one also lands here.
        throw FormatException(QStringLiteral("Not a usable %1 for the sync state: \"%2\"")
                                  .arg(QLatin1String(what), id.left(peer_bounds::kMaxIdLength)));
    }
}

void save(PreferenceStore& preferences, const QList<PreferenceWrite>& changes) {
    if (preferences.write(changes)) {
        return;
    }
    // Only the keys go into the message, not the values.
    QStringList keys;
    for (const PreferenceWrite& change : changes) {
        keys << change.key;
    }
    throw PreferenceWriteException(
        QStringLiteral("The sync state could not be saved (%1)").arg(keys.join(QStringLiteral(", "))));
}

std::optional<DateTime> utcFromMilliseconds(std::optional<qint64> milliseconds) {
    // Any value within this limit can be multiplied by 1000 without overflowing qint64.
    constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / 1000;
    if (!milliseconds || *milliseconds > kLimit || *milliseconds < -kLimit) {
        return std::nullopt;
    }
    return DateTime::fromMillisecondsSinceEpoch(*milliseconds, true);
}

} // namespace tovrin::sync_state
