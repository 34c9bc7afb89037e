/*
 * Maps each feature to its name and default through switches, and finds a feature by comparing
 * names, so featureName is the one place where the spelling is kept.
 */
#include "core/domain/services/feature_flags/feature.h"

namespace tovrin {

QString featureName(Feature feature) {
    switch (feature) {
    case Feature::sync:
        return QStringLiteral("sync");
    case Feature::legacyWindowsMdns:
        return QStringLiteral("legacyWindowsMdns");
    case Feature::androidLanNetworkBind:
        return QStringLiteral("androidLanNetworkBind");
    case Feature::lanDialSourceBind:
        return QStringLiteral("lanDialSourceBind");
    }
    return QString();
}

QString featureToString(Feature feature) {
    return QStringLiteral("Feature.") + featureName(feature);
}

// Matching is exact, including case. A new feature must also be added to kAllFeatures, or its name
// is not found here.
std::optional<Feature> featureFromName(const QString& name) {
    for (const Feature feature : kAllFeatures) {
        if (featureName(feature) == name) {
            return feature;
        }
    }
    return std::nullopt;
}

bool featureDefault(Feature feature) {
    switch (feature) {
    case Feature::sync:
    case Feature::androidLanNetworkBind:
        return true;
    case Feature::legacyWindowsMdns:
    case Feature::lanDialSourceBind:
        return false;
    }
    return false;
}

} // namespace tovrin
