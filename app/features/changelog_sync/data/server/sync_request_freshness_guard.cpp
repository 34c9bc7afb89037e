#include "features/changelog_sync/data/server/sync_request_freshness_guard.h"

#include "core/util/wall_clock.h"

namespace tovrin {

SyncRequestFreshnessGuard::SyncRequestFreshnessGuard(std::shared_ptr<const WallClock> wallClock)
    : m_wallClock(std::move(wallClock)) {}

SyncRequestFreshnessGuard::Verdict
SyncRequestFreshnessGuard::admit(const QString& peerDeviceId, const QString& sessionId, const DateTime& timestamp) {
    const qint64 nowMs = m_wallClock->nowMilliseconds();
    const qint64 atMs = timestamp.millisecondsSinceEpoch();
    const qint64 windowMs = std::chrono::milliseconds(kWindow).count();
    if (atMs < nowMs - windowMs || atMs > nowMs + windowMs) {
        return Verdict::outsideWindow;
    }
    forgetExpired(nowMs);
    // Lengths first, so that no choice of ids can make two different triples one key.
    const QString key = QStringLiteral("%1:%2|%3:%4|%5")
                            .arg(peerDeviceId.size())
                            .arg(peerDeviceId)
                            .arg(sessionId.size())
                            .arg(sessionId)
                            .arg(atMs);
    if (m_seen.contains(key)) {
        return Verdict::replayed;
    }
    if (m_seen.size() >= kMaxRemembered) {
        return Verdict::memoryFull;
    }
    m_seen.insert(key, atMs);
    m_byTime.emplace(atMs, key);
    return Verdict::fresh;
}

void SyncRequestFreshnessGuard::forgetExpired(qint64 nowMs) {
    // A remembered time older than the window can no longer pass it, so its replay is refused anyway.
    const qint64 oldestUseful = nowMs - std::chrono::milliseconds(kWindow).count();
    while (!m_byTime.empty() && m_byTime.begin()->first < oldestUseful) {
        m_seen.remove(m_byTime.begin()->second);
        m_byTime.erase(m_byTime.begin());
    }
}

QString SyncRequestFreshnessGuard::verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::fresh:
        return QStringLiteral("fresh");
    case Verdict::outsideWindow:
        return QStringLiteral("outside_time_window");
    case Verdict::replayed:
        return QStringLiteral("replayed");
    case Verdict::memoryFull:
        return QStringLiteral("replay_memory_full");
    }
    return QStringLiteral("unknown");
}

} // namespace tovrin
