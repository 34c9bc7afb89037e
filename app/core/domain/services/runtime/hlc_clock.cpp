/*
 * Keeps the last time handed out or merged, which only moves forward, and counts the events that
 * leave it in place.
 */
#include "core/domain/services/runtime/hlc_clock.h"

#include <algorithm>

namespace tovrin {

HlcClock::HlcClock(std::shared_ptr<const WallClock> wallClock) : m_wallClock(std::move(wallClock)) {
    m_last = std::max<qint64>(0, physicalMs());
}

qint64 HlcClock::physicalMs() const {
    return m_wallClock->now().millisecondsSinceEpoch();
}

DateTime HlcClock::now() {
    const qint64 physical = physicalMs();
    if (physical > m_last) {
        m_last = physical;
        m_counter = 0;
    } else {
        ++m_counter;
    }
    return DateTime::fromMillisecondsSinceEpoch(m_last, true);
}

void HlcClock::merge(qint64 remoteMs) {
    const qint64 physical = physicalMs();
    // The cap limits a remote clock that runs far ahead: with physical 10000, last 9000 and
    // remoteMs 99999, last becomes 15000 and the counter 1.
    const qint64 remote = std::min(remoteMs, physical + kMaxRemoteLeadMs);
    const qint64 next = std::max({physical, m_last, remote});
    if (next == m_last) {
        ++m_counter;
    } else if (next == remote) {
        m_counter = 1;
    } else {
        m_counter = 0;
    }
    m_last = next;
}

} // namespace tovrin
