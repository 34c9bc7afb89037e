#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tovrin {

class CategorizedLogger;
class Clock;
class PinnedDeviceStorage;

// Unpins a device that has gone for good: missing from discovery at five auto-sync ticks in a row, more
// than ten minutes after the last pin, while other devices are visible (with none visible the local
// network is the likelier fault). The counts live in memory only.
class StalePinDetector {
public:
    static constexpr int kMaxNotFound = 5;
    static constexpr std::chrono::seconds kGrace{600};

    StalePinDetector(std::shared_ptr<PinnedDeviceStorage> storage, std::shared_ptr<Clock> clock,
                     std::shared_ptr<CategorizedLogger> log = nullptr);

    // One tick without the pinned device among the peers; true when it unpinned the device. A failed
    // unpin propagates and keeps the count.
    QCoro::Task<bool> recordNotFound(QString pinnedDeviceId, bool anyPeerVisible);
    void resetPeer(const QString& pinnedDeviceId);

    int consecutiveNotFound(const QString& pinnedDeviceId) const { return m_notFound.value(pinnedDeviceId, 0); }

private:
    bool graceOver();
    QCoro::Task<void> unpinPeerEverywhere(QString deviceId);

    std::shared_ptr<PinnedDeviceStorage> m_storage;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, int> m_notFound;
};

} // namespace tovrin
