#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AutoTriggerControl;
class ChangelogAnnouncementRefreshService;
class ChangelogDatasource;
class Clock;
class DiscoveryRepository;
class PairMessageDispatcher;
class PinnedDeviceStorage;
class SyncPinChangedBroadcaster;
class SyncedDevicesOperationHandler;
class TaggedLogger;

// What both ends of a finished hand-over stand on to make the other device their sync partner.
struct SyncCompletionCollaborators {
    std::shared_ptr<PinnedDeviceStorage> pins;
    std::shared_ptr<ChangelogDatasource> changelog;
    std::shared_ptr<DiscoveryRepository> discovery;
    std::shared_ptr<AutoTriggerControl> autoTrigger;
    std::shared_ptr<ChangelogAnnouncementRefreshService> announcementRefresh;
    // Absent while sync is switched off: the steps that use them are skipped.
    std::shared_ptr<SyncPinChangedBroadcaster> pinBroadcaster;
    std::shared_ptr<PairMessageDispatcher> pairMessages;
    std::shared_ptr<Clock> clock;
};

// The finishing steps the owner and the joiner share.
class SyncCompletionSteps {
public:
    // The texts that tell the two ends apart in the log.
    struct PinTexts {
        QString replacingPin; // a different global pin is replaced
        QString peerKey;      // the log data key naming the new partner
        QString pinned;       // success
        QString failed;       // failure, with "error"
    };

    SyncCompletionSteps(SyncCompletionCollaborators collaborators, std::shared_ptr<TaggedLogger> log);

    // Pins the peer for the project (globally without one), tells a replaced device "pair_revoked"
    // "switched", broadcasts the pin change, republishes the announcement, refreshes discovery and turns
    // automatic sync on. A failure is logged and ends the steps; it never reaches the caller.
    QCoro::Task<void> pinPartner(QString peerId, QString projectId, PinTexts texts);
    // Restarts the announced change-record counts for the projects this device announces (or just this
    // one before any announcement). Returns at once; a failure is logged with `failedText`.
    void refreshAnnouncedCounts(const QString& projectId, const QString& failedText);
    // The projects this device announces now, none before the first announcement.
    std::optional<QStringList> announcedProjectIds() const;

    const SyncCompletionCollaborators& collaborators() const { return m_c; }
    const std::shared_ptr<TaggedLogger>& log() const { return m_log; }

private:
    SyncCompletionCollaborators m_c;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
