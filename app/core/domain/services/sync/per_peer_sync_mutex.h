#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/wall_clock.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tovrin {

// At most one sync run per peer device at a time. A caller that finds the peer's lock taken does not run:
// it waits for the running one to end and learns that it did not run. A held lock needs a heartbeat
// (touch) at least every 120 s and is never held past 2100 s; the watchdog then frees it and asks the
// sync engine to cancel the run. Runs with different peers go side by side. Single event loop: every
// change of the tables happens without a suspension point in between.
class PerPeerSyncMutex {
public:
    using Action = std::function<QCoro::Task<void>()>;
    // Asked to cancel the run with the peer; not awaited.
    using ForceRelease = std::function<void(const QString& peerId)>;

    static constexpr std::chrono::milliseconds kWatchdogInterval{120000};
    static constexpr std::chrono::milliseconds kAbsoluteMaxHold{2100000};

    PerPeerSyncMutex(std::shared_ptr<SyncMetricsRecorder> metrics, ForceRelease onForceRelease,
                     std::shared_ptr<const WallClock> wallClock, std::shared_ptr<Scheduler> scheduler,
                     std::shared_ptr<CategorizedLogger> log = nullptr);
    ~PerPeerSyncMutex();
    PerPeerSyncMutex(const PerPeerSyncMutex&) = delete;
    PerPeerSyncMutex& operator=(const PerPeerSyncMutex&) = delete;

    // True when this call took the lock and ran the action; false when another run held it (the action
    // never runs; the call completes when that run ends). A waiter on a holder whose action failed gets
    // that error; the holder itself rethrows its action's error after releasing.
    QCoro::Task<bool> runExclusive(QString peerId, Action action, QString operationName = QStringLiteral("unknown"));

    // Heartbeat of a held lock: re-arms its watchdog. Nothing when the peer holds no lock.
    void touch(const QString& peerId);

    int inFlightCount() const { return static_cast<int>(m_holds.size()); }
    bool isInFlight(const QString& peerId) const { return m_holds.contains(peerId); }

    // The run's own progress is its heartbeat: every report through the returned callable touches the
    // peer's lock before it reaches `inner` (an empty std::function is skipped). Harmless after the lock
    // is gone.
    template <typename Fn>
    auto touchingEach(const QString& peerId, Fn inner) {
        return [heartbeat = heartbeatFor(peerId), inner = std::move(inner)](auto&&... args) {
            heartbeat();
            if constexpr (std::is_constructible_v<bool, const Fn&>) {
                if (!inner) {
                    return;
                }
            }
            inner(std::forward<decltype(args)>(args)...);
        };
    }
    // The same for a stream of progress events: touches on each event while the subscription lives.
    template <typename T>
    [[nodiscard]] Subscription touchOnEach(const QString& peerId, const Stream<T>& progress) {
        return progress.listen([heartbeat = heartbeatFor(peerId)](const T&) { heartbeat(); });
    }
    // A plain heartbeat for the peer, harmless once this lock is gone.
    std::function<void()> heartbeatFor(const QString& peerId);

private:
    struct Hold {
        Completer<void> completion;
        DateTime acquiredAt;
        QString operationName;
        Timer watchdog;
    };

    void armWatchdog(const QString& peerId, const std::shared_ptr<Hold>& hold, std::chrono::milliseconds delay);
    void onWatchdog(const QString& peerId, const std::weak_ptr<Hold>& armedFor) noexcept;
    void release(const QString& peerId, const std::shared_ptr<Hold>& hold);
    qint64 heldMilliseconds(const Hold& hold) const;

    std::shared_ptr<SyncMetricsRecorder> m_metrics;
    ForceRelease m_onForceRelease;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, std::shared_ptr<Hold>> m_holds;
    // Heartbeats handed out hold this weakly, so one called after the lock is gone does nothing.
    std::shared_ptr<PerPeerSyncMutex*> m_self;
};

} // namespace tovrin
