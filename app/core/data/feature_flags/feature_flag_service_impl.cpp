/*
 * Keeps feature flags in a shared preference store; reading and writing both build the key through
 * keyFor, so they address the same entry.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"

#include "core/error/exceptions.h"

namespace tovrin {

FeatureFlagServiceImpl::FeatureFlagServiceImpl(std::shared_ptr<PreferenceStore> preferences)
    : m_preferences(std::move(preferences)) {}

QString FeatureFlagServiceImpl::keyFor(Feature feature) {
    return QString::fromLatin1(kKeyPrefix) + featureName(feature);
}

bool FeatureFlagServiceImpl::isEnabled(Feature feature) const {
    return m_preferences->getBool(keyFor(feature)).value_or(featureDefault(feature));
}

QCoro::Task<void> FeatureFlagServiceImpl::setEnabled(Feature feature, bool enabled) {
    if (!m_preferences->setBool(keyFor(feature), enabled)) {
        throw StateError(QStringLiteral("Could not save %1").arg(keyFor(feature)));
    }
    // Makes the function a coroutine, so the StateError above reaches the caller through the
    // returned task, when it is awaited.
    co_return;
}

} // namespace tovrin
