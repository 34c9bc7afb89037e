/*
 * Tracks mDNS stalls with two deadlines and two flags. No timer runs: each query compares the
 * deadlines with the injected clock, so the quiet window ends by itself, whereas the saturation
 * flag holds until clear is called. Settling starts when clear ends a stall or a local address
 * returns.
 */
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

#include <algorithm>

namespace tovrin {

MdnsSaturationState::MdnsSaturationState(std::shared_ptr<WallClock> clock) : m_clock(std::move(clock)) {}

void MdnsSaturationState::markSaturated(DateTime::Duration duration) {
    m_saturatedUntil = m_clock->now().add(duration);
    m_saturated = true;
    ++m_episodes;
}

void MdnsSaturationState::freezeFor() {
    m_frozenUntil = m_clock->now().add(kFreezeWindow);
}

void MdnsSaturationState::clear() {
    // This test must precede the resets below, which erase what it looks at. Clearing when nothing
    // was in force leaves m_settleFrom alone, so repeated calls do not prolong the settling.
    if (m_saturated || m_saturatedUntil || m_frozenUntil) {
        m_settleFrom = m_clock->now();
    }
    m_saturatedUntil.reset();
    m_frozenUntil.reset();
    m_saturated = false;
    m_episodes = 0;
}

void MdnsSaturationState::noteLocalAddress(bool present) {
    // Only the step from absent to present starts settling; repeated reports of a present address
    // do not restart it.
    if (present && m_noLocalAddress) {
        m_settleFrom = m_clock->now();
    }
    m_noLocalAddress = !present;
}

bool MdnsSaturationState::isSaturated() const {
    return remaining() > DateTime::Duration::zero();
}

bool MdnsSaturationState::isFrozen() const {
    return frozenRemaining() > DateTime::Duration::zero();
}

bool MdnsSaturationState::isStalled() const {
    // m_saturated outlasts its deadline, so the stack can still count as stalled after isSaturated
    // turns false.
    return m_saturated || isSaturated() || isFrozen() || m_noLocalAddress;
}

bool MdnsSaturationState::isStalledOrSettling() const {
    if (isStalled()) {
        return true;
    }
    return m_settleFrom && m_clock->now().difference(*m_settleFrom) < kSettleWindow;
}

DateTime::Duration MdnsSaturationState::remaining() const {
    return timeUntil(m_saturatedUntil);
}

DateTime::Duration MdnsSaturationState::frozenRemaining() const {
    return timeUntil(m_frozenUntil);
}

DateTime::Duration MdnsSaturationState::timeUntil(const std::optional<DateTime>& end) const {
    if (!end) {
        return DateTime::Duration::zero();
    }
    // A deadline 5 seconds in the past gives zero, not minus 5 seconds.
    return std::max(end->difference(m_clock->now()), DateTime::Duration::zero());
}

} // namespace tovrin
