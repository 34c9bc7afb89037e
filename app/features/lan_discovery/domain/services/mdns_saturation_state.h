#pragma once

#include "core/util/date_time.h"
#include "core/util/wall_clock.h"

#include <memory>
#include <optional>

namespace tovrin {

// The one shared record of whether this device's mDNS stack is blind: the platform refuses requests
// (saturated), its browser was just deep-reset (frozen), or there is no routable local IPv4 address.
// Pruning and reachability verdicts hold back while it reports the stack as stalled or settling, so
// that peers are not dropped for silence this device caused itself. Lives on the main thread.
class MdnsSaturationState {
public:
    // The quiet window after a deep reset, and how long the stack counts as settling after a stall.
    static constexpr DateTime::Duration kFreezeWindow = std::chrono::seconds(60);
    static constexpr DateTime::Duration kSettleWindow = std::chrono::seconds(60);

    explicit MdnsSaturationState(std::shared_ptr<WallClock> clock);

    // The platform refuses requests until now + duration; opens (or extends) an episode.
    void markSaturated(DateTime::Duration duration);
    // Starts the quiet window after a deep reset of the platform browser.
    void freezeFor();
    // Ends saturation and the quiet window; the stack settles from now when either was in force.
    void clear();
    // Told after every address resolution whether a routable local address exists.
    void noteLocalAddress(bool present);

    bool isSaturated() const;
    bool isFrozen() const;
    bool isStalled() const;
    bool isStalledOrSettling() const;

    // Time left of the saturation and of the quiet window; zero when unset or past.
    DateTime::Duration remaining() const;
    DateTime::Duration frozenRemaining() const;

    int episodes() const { return m_episodes; }
    const std::optional<DateTime>& settleFrom() const { return m_settleFrom; }
    bool hasNoLocalAddress() const { return m_noLocalAddress; }

private:
    DateTime::Duration timeUntil(const std::optional<DateTime>& end) const;

    std::shared_ptr<WallClock> m_clock;
    std::optional<DateTime> m_saturatedUntil;
    std::optional<DateTime> m_frozenUntil;
    std::optional<DateTime> m_settleFrom;
    bool m_saturated = false;
    int m_episodes = 0;
    bool m_noLocalAddress = false;
};

} // namespace tovrin
