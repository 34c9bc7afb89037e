#pragma once

#include <chrono>

namespace tovrin {

// The timing of the platform mDNS back-end and its advertiser; one constant value.
struct MdnsPlatformConfig {
    // Pause between stopping and restarting the advertiser when its TXT record changes.
    std::chrono::milliseconds updateCooldown{300};
    // Between advertiser start attempts.
    std::chrono::milliseconds startRetryDelay{2000};
    // A second delay of the advertiser, between its other steps.
    std::chrono::milliseconds settleDelay{2000};
    int maxStartAttempts = 3;
    // Before an advertiser start, or its registration result, counts as timed out.
    std::chrono::milliseconds startTimeout{5000};
    // Period of the advertiser's health check.
    std::chrono::seconds healthCheckInterval{60};
    // How long one resolve may hold a resolve slot of the platform browser.
    std::chrono::milliseconds resolveSlotTimeout{12000};
};

} // namespace tovrin
