#pragma once

#include "core/domain/entities/peer.h"
#include "core/shared/logger/categorized_logger.h"
#include "features/changelog_sync/domain/entities/eligibility_result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class Clock;
class DiscoveryRepository;
class LocalDeviceInfo;
class PeerProvider;
class PinnedDeviceStorage;

// Decides at each automatic tick, per pinned peer and project, whether to sync now or why not. Keeps no
// state between calls except the watched-project provider; missing data is a skip reason, never an error.
class SyncEligibilityChecker {
public:
    static constexpr std::chrono::seconds kCooldown{30};

    using OriginIndexes = QMap<QString, qint64>; // origin device id → highest local index
    // Started, not awaited, for each pinned device missing from the peer list.
    using PeerNotFound = std::function<QCoro::Task<void>(QString pinnedDeviceId)>;
    // The project shown to the user, if any.
    using WatchedProjectIdProvider = std::function<std::optional<QString>()>;

    struct Dependencies {
        std::shared_ptr<PinnedDeviceStorage> store;
        // The sync engine's own "a sync is in flight".
        std::function<bool()> isSyncing;
        std::shared_ptr<PeerProvider> peers;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncEligibilityChecker(Dependencies dependencies);

    // A later call replaces the provider.
    void setWatchedProjectIdProvider(WatchedProjectIdProvider provider) { m_watchedProject = std::move(provider); }

    QList<EligibilityResult> checkAll(const PeerNotFound& onPeerNotFound);
    bool anyPeerVisible() const;

    // Both clocks present and not empty, and for every origin either equal, or the peer ahead by no more
    // than this device acknowledged as a gap it will not get.
    static bool vclocksConverged(const std::optional<OriginIndexes>& local, const std::optional<OriginIndexes>& peer,
                                 const std::optional<OriginIndexes>& acknowledged);
    // The acknowledged part of the stored gap record for the pair, none when empty.
    std::optional<OriginIndexes> acknowledgedGap(const QString& projectId, const QString& peerId) const;

private:
    EligibilityResult evaluatePinnedPeer(const QString& pinnedDeviceId, const std::optional<QString>& projectId,
                                         const QList<Peer>& peers, const std::optional<LocalDeviceInfo>& local,
                                         const PeerNotFound& onPeerNotFound);
    std::optional<QString> chooseSharedProject(const Peer& peer, const QStringList& localProjects) const;
    bool isCooldownActive(const QString& projectId) const;
    bool hasNoChangelogDelta(const QString& projectId, const Peer& peer, const LocalDeviceInfo& local) const;

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    WatchedProjectIdProvider m_watchedProject;
};

} // namespace tovrin
