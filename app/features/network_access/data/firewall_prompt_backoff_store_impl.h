/*
 * Backs the dismissal store with the shared preferences and keeps no copy of its own, so
 * dismissedAt asks the preference store on each call.
 */
#pragma once

#include "features/network_access/domain/firewall_prompt_backoff_store.h"

#include <memory>

namespace tovrin {

class PreferenceStore;

class FirewallPromptBackoffStoreImpl final : public FirewallPromptBackoffStore {
public:
    explicit FirewallPromptBackoffStoreImpl(std::shared_ptr<PreferenceStore> preferences);

    std::optional<DateTime> dismissedAt() const override;
    QCoro::Task<void> recordDismissal(DateTime time) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<void> removeLegacyKey() override;

private:
    // Must not be null: the methods use it unchecked.
    std::shared_ptr<PreferenceStore> m_preferences;
};

} // namespace tovrin
