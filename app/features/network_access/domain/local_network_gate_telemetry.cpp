/*
 * Follows the gate on each surface through two times, when access was denied and when the gate was
 * first shown, and logs the changes. noteShown starts both. noteGranted ends the denial but keeps
 * the shown time, so that noteClosed can still report how long the gate was open. Calls that find
 * no matching entry return false and log nothing.
 */
#include "features/network_access/domain/local_network_gate_telemetry.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"

namespace tovrin {

LocalNetworkGateTelemetry::LocalNetworkGateTelemetry(std::shared_ptr<const WallClock> wallClock, QString platform)
    : m_wallClock(std::move(wallClock)), m_platform(std::move(platform)),
      m_log(AppLogger::tag(QStringLiteral("NetworkAccess"))) {}

bool LocalNetworkGateTelemetry::noteShown() {
    const QString surface = QLatin1String(kJoinSurface);
    if (m_deniedSince.contains(surface)) {
        return false;
    }
    const DateTime now = m_wallClock->now();
    m_deniedSince.insert(surface, now);
    // A denial can return after a grant while the gate is still open, and the first shown time
    // then stays. Shown at 0 s, granted at 5 s, denied again at 8 s and closed at 10 s gives an
    // openForMs of 10000.
    if (!m_shownAt.contains(surface)) {
        m_shownAt.insert(surface, now);
    }
    m_log->i(
        QStringLiteral("Network access gate shown"),
        Json{{"platform", m_platform}, {"cause", "localNetworkDenied"}, {"surface", surface}, {"repairable", false}});
    return true;
}

bool LocalNetworkGateTelemetry::noteGranted(const QString& surface) {
    const auto denied = m_deniedSince.constFind(surface);
    if (denied == m_deniedSince.cend()) {
        return false;
    }
    // Must come before the erase, which invalidates the iterator that the start time is read
    // through.
    const qint64 deniedForMs = millisecondsSince(*denied);
    m_deniedSince.erase(denied);
    m_log->i(QStringLiteral("Network access granted from gate"),
             Json{{"platform", m_platform}, {"surface", surface}, {"deniedForMs", deniedForMs}});
    return true;
}

// Changes no state. "granted" means that no denial is on record, so after a successful retry
// noteGranted has to run first for this line to say so.
bool LocalNetworkGateTelemetry::noteRetry(bool sameCode) {
    const QString surface = QLatin1String(kJoinSurface);
    m_log->i(QStringLiteral("Network access gate retry"), Json{{"platform", m_platform},
                                                               {"surface", surface},
                                                               {"sameCode", sameCode},
                                                               {"granted", !m_deniedSince.contains(surface)}});
    return true;
}

bool LocalNetworkGateTelemetry::noteClosed(const QString& via) {
    const QString surface = QLatin1String(kJoinSurface);
    // remove reports whether a denial was still pending, and none pending counts as granted. It
    // runs before the early return, so the denial is dropped even when no shown time exists.
    const bool granted = !m_deniedSince.remove(surface);
    const auto shown = m_shownAt.constFind(surface);
    if (shown == m_shownAt.cend()) {
        return false;
    }
    // Read before the erase for the same reason as in noteGranted.
    const qint64 openForMs = millisecondsSince(*shown);
    m_shownAt.erase(shown);
    m_log->i(QStringLiteral("Network access gate closed"), Json{{"platform", m_platform},
                                                                {"surface", surface},
                                                                {"via", via},
                                                                {"granted", granted},
                                                                {"openForMs", openForMs}});
    return true;
}

void LocalNetworkGateTelemetry::noteSettingsOpened(const QString& surface) {
    m_log->i(QStringLiteral("Network access settings opened"),
             Json{{"platform", m_platform}, {"cause", "localNetworkDenied"}, {"surface", surface}});
}

// Forgets the surface without a log line. The next noteShown on it then counts as a new gate with
// fresh times.
void LocalNetworkGateTelemetry::noteSurfaceClosed(const QString& surface) {
    m_deniedSince.remove(surface);
    m_shownAt.remove(surface);
}

qint64 LocalNetworkGateTelemetry::millisecondsSince(const DateTime& start) const {
    // Both ends are wall-clock times, so a clock change in between shifts the result.
    return m_wallClock->now().millisecondsSinceEpoch() - start.millisecondsSinceEpoch();
}

} // namespace tovrin
