#pragma once

#include <QString>

#include <chrono>

namespace tovrin {

// How the global state-holder observer is set up.
struct ObserverConfig {
    bool production = true;
    bool verbose = false;
    bool performanceMonitoring = false;
    // Kept for completeness of the configuration; no observer reads it.
    std::chrono::milliseconds threshold{100};

    static const ObserverConfig kProduction;
    static const ObserverConfig kDevelopment;

    // "ObserverConfig(production: true, verbose: false, performanceMonitoring: false, threshold: 100ms)"
    QString toString() const;

    bool operator==(const ObserverConfig&) const = default;
};

inline constexpr ObserverConfig ObserverConfig::kProduction{true, false, false, std::chrono::milliseconds(100)};
inline constexpr ObserverConfig ObserverConfig::kDevelopment{false, true, true, std::chrono::milliseconds(100)};

} // namespace tovrin
