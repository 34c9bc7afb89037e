/*
 * Stores the last dismissal of the gate as one integer preference, in milliseconds since the
 * epoch. A new dismissal overwrites the old one, and clearing removes the key, which then reads as
 * never dismissed. The preference calls are plain synchronous ones; the methods are coroutines to
 * fit the interface.
 */
#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

PreferenceWriteException backoffWriteFailed(const char* key) {
    return PreferenceWriteException(QStringLiteral("Could not save %1").arg(QLatin1String(key)));
}

} // namespace

FirewallPromptBackoffStoreImpl::FirewallPromptBackoffStoreImpl(std::shared_ptr<PreferenceStore> preferences)
    : m_preferences(std::move(preferences)) {}

std::optional<DateTime> FirewallPromptBackoffStoreImpl::dismissedAt() const {
    const std::optional<qint64> stored = m_preferences->getInt(QString::fromLatin1(kDismissedAtKey));
    if (!stored) {
        return std::nullopt;
    }
    return DateTime::fromMillisecondsSinceEpoch(*stored, false);
}

QCoro::Task<void> FirewallPromptBackoffStoreImpl::recordDismissal(DateTime time) {
    // Only whole milliseconds are kept, so a time read back can differ from the recorded one by
    // less than a millisecond.
    if (!m_preferences->setInt(QString::fromLatin1(kDismissedAtKey), time.millisecondsSinceEpoch())) {
        // Thrown inside a coroutine, so the exception is held in the task and reaches the caller
        // on co_await, not at the call.
        throw backoffWriteFailed(kDismissedAtKey);
    }
    // Nothing is awaited here; this statement is what makes the function a coroutine and so
    // produces the task.
    co_return;
}

QCoro::Task<void> FirewallPromptBackoffStoreImpl::clear() {
    if (!m_preferences->remove(QString::fromLatin1(kDismissedAtKey))) {
        throw backoffWriteFailed(kDismissedAtKey);
    }
    co_return;
}

QCoro::Task<void> FirewallPromptBackoffStoreImpl::removeLegacyKey() {
    // A leftover that nothing reads: failing to drop it must not hold up the firewall check.
    if (!m_preferences->remove(QString::fromLatin1(kLegacyDeclinedAtKey))) {
        AppLogger::tag(QStringLiteral("NetworkAccess"))
            ->w(QStringLiteral("Could not remove the legacy firewall preference"), Json{{"key", kLegacyDeclinedAtKey}});
    }
    co_return;
}

} // namespace tovrin
