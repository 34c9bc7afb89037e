#pragma once

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/storage/preference_store.h"

#include <memory>

namespace tovrin {

// Flags kept in the preference store under "feature_flag_<name>"; a missing key means the default.
class FeatureFlagServiceImpl final : public FeatureFlagService {
public:
    static constexpr const char* kKeyPrefix = "feature_flag_";

    explicit FeatureFlagServiceImpl(std::shared_ptr<PreferenceStore> preferences);

    bool isEnabled(Feature feature) const override;
    // Fails with a StateError when the store could not save the value (it is still in effect for this run).
    QCoro::Task<void> setEnabled(Feature feature, bool enabled) override;

    static QString keyFor(Feature feature);

private:
    std::shared_ptr<PreferenceStore> m_preferences;
};

} // namespace tovrin
