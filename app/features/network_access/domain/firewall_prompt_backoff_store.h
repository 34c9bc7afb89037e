#pragma once

#include "core/util/date_time.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// When the user last dismissed the network-access gate, so the firewall prompt is not repeated at every
// start.
class FirewallPromptBackoffStore {
public:
    static constexpr const char* kDismissedAtKey = "windows_firewall_gate_dismissed_at";
    static constexpr const char* kLegacyDeclinedAtKey = "windows_firewall_uac_declined_at";

    virtual ~FirewallPromptBackoffStore() = default;

    // The stored dismissal as a local time, or none.
    virtual std::optional<DateTime> dismissedAt() const = 0;
    // Both throw PreferenceWriteException when the change could not be saved.
    virtual QCoro::Task<void> recordDismissal(DateTime time) = 0;
    virtual QCoro::Task<void> clear() = 0;
    // Removes the key an earlier version wrote; it is never written again. A failure is only logged.
    virtual QCoro::Task<void> removeLegacyKey() = 0;
};

// Whether to let the host prompt for the firewall rule: yes when never dismissed, or dismissed a day ago
// or longer (either direction, so a clock set back does not silence the prompt for good).
class FirewallPromptPolicy {
public:
    static bool shouldPrompt(const std::optional<DateTime>& dismissedAt, const DateTime& now) {
        if (!dismissedAt) {
            return true;
        }
        const qint64 difference = now.microsecondsSinceEpoch() - dismissedAt->microsecondsSinceEpoch();
        return (difference < 0 ? -difference : difference) > 86'399'999'999LL;
    }
};

} // namespace tovrin
