#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tovrin {

// Switches of the program, stored as "feature_flag_<name>".
enum class Feature { sync, legacyWindowsMdns, androidLanNetworkBind, lanDialSourceBind };

inline constexpr std::array<Feature, 4> kAllFeatures = {Feature::sync, Feature::legacyWindowsMdns,
                                                        Feature::androidLanNetworkBind, Feature::lanDialSourceBind};

// "sync", "legacyWindowsMdns", …
QString featureName(Feature feature);
// "Feature.sync", …
QString featureToString(Feature feature);
std::optional<Feature> featureFromName(const QString& name);
// The value a flag has while nothing is stored for it.
bool featureDefault(Feature feature);

} // namespace tovrin
