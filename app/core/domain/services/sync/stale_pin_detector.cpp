/*
 * Counts, per device id, the ticks on which a pinned device was missing and removes its pins once
 * both the count and the age of the last pin pass their limits. recordNotFound counts and decides,
 * graceOver checks the age, and unpinPeerEverywhere clears the pins in the storage. A count lasts
 * until resetPeer or a completed unpin drops it, so misses are consecutive only if resetPeer is
 * called when the device is seen again.
 */
#include "core/domain/services/sync/stale_pin_detector.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

namespace tovrin {

StalePinDetector::StalePinDetector(std::shared_ptr<PinnedDeviceStorage> storage, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<CategorizedLogger> log)
    : m_storage(std::move(storage)), m_clock(std::move(clock)), m_log(log ? std::move(log) : AppLogger::sync()) {}

QCoro::Task<bool> StalePinDetector::recordNotFound(QString pinnedDeviceId, bool anyPeerVisible) {
    // The count is neither raised nor reset here: after 3 misses it stays 3, and the next miss
    // with peers visible makes it 4.
    if (!anyPeerVisible) {
        m_log->i(
            QStringLiteral("peer_not_found withheld — no peers visible at all (local network problem, not a "
                           "stale pin)"),
            Json{{"pinnedDeviceId", pinnedDeviceId}, {"consecutiveNotFound", consecutiveNotFound(pinnedDeviceId)}});
        co_return false;
    }
    const int count = consecutiveNotFound(pinnedDeviceId) + 1;
    m_notFound.insert(pinnedDeviceId, count);
    // The count keeps rising during the grace. If misses 5 to 7 fall inside it, the first counted
    // miss after it unpins at 8.
    if (count >= kMaxNotFound && graceOver()) {
        m_log->w(
            QStringLiteral("Pinned device not found for %1 consecutive ticks — auto-unpinning stale device").arg(count),
            Json{{"pinnedDeviceId", pinnedDeviceId}, {"consecutiveNotFound", count}, {"maxNotFound", kMaxNotFound}});
        co_await unpinPeerEverywhere(pinnedDeviceId);
        m_notFound.remove(pinnedDeviceId);
        co_return true;
    }
    m_log->i(QStringLiteral("Pinned device not found among peers"),
             Json{{"pinnedDeviceId", pinnedDeviceId}, {"consecutiveNotFound", count}, {"maxNotFound", kMaxNotFound}});
    co_return false;
}

void StalePinDetector::resetPeer(const QString& pinnedDeviceId) {
    m_notFound.remove(pinnedDeviceId);
}

bool StalePinDetector::graceOver() {
    const std::optional<DateTime> lastPinned = m_storage->lastPinnedAt();
    if (!lastPinned) {
        return true;
    }
    // The comparison is strict, so a pin exactly 600 seconds old is still in grace.
    return m_clock->now().toUtc().difference(lastPinned->toUtc()) > kGrace;
}

QCoro::Task<void> StalePinDetector::unpinPeerEverywhere(QString deviceId) {
    bool removedProjectPin = false;
    const PinnedDevicesByProject pins = m_storage->getAllPinnedDevicesByProject();
    for (const auto& [projectId, pinned] : pins) {
        if (pinned == deviceId) {
            co_await m_storage->unpinDeviceForProject(projectId);
            removedProjectPin = true;
        }
    }
    // The global pin goes when it names this device, and also when no project pin named it: the caller
    // then took the id from the global pin.
    const std::optional<QString> global = m_storage->getPinnedDeviceId();
    if (removedProjectPin && global != deviceId) {
        co_return;
    }
    co_await m_storage->unpinDevice();
}

} // namespace tovrin
