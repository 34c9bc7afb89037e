#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"

#include "core/infrastructure/storage/preference_store.h"

namespace tovrin {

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
    m_preferences->setInt(QString::fromLatin1(kDismissedAtKey), time.millisecondsSinceEpoch());
    co_return;
}

QCoro::Task<void> FirewallPromptBackoffStoreImpl::clear() {
    m_preferences->remove(QString::fromLatin1(kDismissedAtKey));
    co_return;
}

QCoro::Task<void> FirewallPromptBackoffStoreImpl::removeLegacyKey() {
    m_preferences->remove(QString::fromLatin1(kLegacyDeclinedAtKey));
    co_return;
}

} // namespace tovrin
