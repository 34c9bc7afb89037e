#pragma once

// Recording collaborators of the finishing work of a hand-over: every call lands in one journal, in order.

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/error/exceptions.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "support/fake_wall_clock.h"
#include "support/stub_changelog_datasource.h"
#include "support/stub_discovery_repository.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin::test {

using CompletionJournal = std::shared_ptr<QStringList>;

// Shows a missing value as "-", so that it keeps its place in an entry; a present but empty string
// stays empty and can be told apart.
inline QString completionOrNone(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("-"));
}

// Remembers pins, so that a pin set during the test is seen by later reads. The baseline setters
// only write to the journal, and entries leave out the times they are given: a test can see that a
// time was stored, but not which.
class CompletionPins final : public NoOpPinnedDeviceStorage {
public:
    explicit CompletionPins(CompletionJournal journal)
        : NoOpPinnedDeviceStorage(std::make_shared<FakeWallClock>()), m_journal(std::move(journal)) {}

    std::optional<QString> getPinnedDeviceId() const override { return globalPin; }
    // A project's own pin wins over the global one. With globalPin "G" and projectPins holding A
    // as "X", project A gives "X" and project B gives "G"; without a global pin B gives nothing.
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        return projectPins.contains(projectId) ? std::optional<QString>(projectPins.value(projectId)) : globalPin;
    }
    QCoro::Task<void> pinDevice(QString deviceId) override {
        *m_journal << QStringLiteral("pinGlobal ") + deviceId;
        globalPin = deviceId;
        co_return;
    }
    // Leaves globalPin alone and replaces an earlier pin of the same project.
    QCoro::Task<void> pinDeviceForProject(QString projectId, QString deviceId) override {
        *m_journal << QStringLiteral("pinForProject %1 %2").arg(projectId, deviceId);
        projectPins.insert(projectId, deviceId);
        co_return;
    }
    QCoro::Task<void> setAutoSyncEnabled(bool enabled) override {
        *m_journal << (enabled ? QStringLiteral("autoSync on") : QStringLiteral("autoSync off"));
        co_return;
    }
    QCoro::Task<void> setLastSyncedAt(QString projectId, DateTime) override {
        // Checked before the journal is touched, so a failed call leaves no entry. The exception
        // is kept in the task and reaches the caller when it awaits.
        if (failBaselines) {
            throw StateError(QStringLiteral("disk full"));
        }
        *m_journal << QStringLiteral("lastSynced ") + projectId;
        co_return;
    }
    QCoro::Task<void> setPeerLastSyncedAt(QString projectId, QString peerId, DateTime) override {
        *m_journal << QStringLiteral("peerLastSynced %1 %2").arg(projectId, peerId);
        co_return;
    }
    // The first arg() fills both ids and the second the count: project P, peer D and 7 give
    // "peerCount P D 7".
    QCoro::Task<void> setSyncedPeerCount(QString projectId, QString peerId, qint64 count) override {
        if (failBaselines) {
            throw StateError(QStringLiteral("disk full"));
        }
        *m_journal << QStringLiteral("peerCount %1 %2 %3").arg(projectId, peerId).arg(count);
        co_return;
    }
    QCoro::Task<void> setOwnSyncedCount(QString projectId, QString peerId, qint64 count) override {
        *m_journal << QStringLiteral("ownCount %1 %2 %3").arg(projectId, peerId).arg(count);
        co_return;
    }
    QCoro::Task<void> setInitialTransferGraceUntil(QString projectId, QString peerId, DateTime) override {
        *m_journal << QStringLiteral("grace %1 %2").arg(projectId, peerId);
        co_return;
    }
    QCoro::Task<void> clearAllBaselinesForPeer(QString peerId) override {
        *m_journal << QStringLiteral("clearBaselines ") + peerId;
        co_return;
    }

    // Open to the test for presetting; a direct assignment adds no journal entry.
    std::optional<QString> globalPin;
    QMap<QString, QString> projectPins;
    // Makes setLastSyncedAt() and setSyncedPeerCount() throw. The other setters still succeed, so
    // a test can see which steps go on after such a failure.
    bool failBaselines = false;

private:
    CompletionJournal m_journal;
};

// Supplies fixed answers and records nothing: 7 actions for whatever project is asked, and no
// latest creation time.
class CompletionChangelog final : public StubChangelogDatasource {
public:
    QCoro::Task<qint64> getLogicalActionCount(QString) override { co_return 7; }
    QCoro::Task<std::optional<DateTime>> getMaxCreatedAtForProject(QString) override { co_return std::nullopt; }
};

class CompletionDiscovery final : public StubDiscoveryRepository {
public:
    explicit CompletionDiscovery(CompletionJournal journal) : m_journal(std::move(journal)) {}

    // Empty until the test sets announcement; the refresh calls below are recorded but do not
    // change it.
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    QCoro::Task<void> refreshPeerDiscovery() override {
        *m_journal << QStringLiteral("refreshPeers");
        co_return;
    }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> deviceId) override {
        *m_journal << QStringLiteral("announcePin ") + completionOrNone(deviceId);
        co_return;
    }
    // Written as one entry, with "-" for a missing pin: project P without a pin gives "batch P -".
    QCoro::Task<void> applyShareCompletionBatch(QString projectId, std::optional<QString> pin) override {
        *m_journal << QStringLiteral("batch %1 %2").arg(projectId, completionOrNone(pin));
        co_return;
    }

    std::optional<LocalDeviceInfo> announcement;

private:
    CompletionJournal m_journal;
};

// A restart has an entry of its own and does not show up as a stop followed by a start.
class CompletionTrigger final : public AutoTriggerControl {
public:
    explicit CompletionTrigger(CompletionJournal journal) : m_journal(std::move(journal)) {}
    void start() override { *m_journal << QStringLiteral("trigger start"); }
    void stop() override { *m_journal << QStringLiteral("trigger stop"); }
    void restart() override { *m_journal << QStringLiteral("trigger restart"); }

private:
    CompletionJournal m_journal;
};

class CompletionCountsRefresh final : public ChangelogAnnouncementRefreshService {
public:
    explicit CompletionCountsRefresh(CompletionJournal journal) : m_journal(std::move(journal)) {}
    // Joins the ids in the order given, so A and B give "counts A,B" and a different order gives a
    // different entry.
    void start(const QStringList& projectIds) override {
        *m_journal << QStringLiteral("counts ") + projectIds.join(QLatin1Char(','));
    }
    // This call and removeProject() leave no trace, so the journal cannot show whether they
    // happened.
    void stop() override {}
    void removeProject(const QString&) override {}

private:
    CompletionJournal m_journal;
};

class CompletionBroadcaster final : public SyncPinChangedBroadcaster {
public:
    explicit CompletionBroadcaster(CompletionJournal journal) : m_journal(std::move(journal)) {}
    // The entry lists the new pin, the project and the previous pin, in that order: pin D with
    // neither of the others gives "broadcast D - -". The final flag is not recorded.
    QCoro::Task<void> broadcastPinChanged(std::optional<QString> pin, std::optional<QString> projectId,
                                          std::optional<QString> previous, bool) override {
        *m_journal << QStringLiteral("broadcast %1 %2 %3")
                          .arg(completionOrNone(pin), completionOrNone(projectId), completionOrNone(previous));
        co_return;
    }

private:
    CompletionJournal m_journal;
};

class CompletionPairMessages final : public PairMessageDispatcher {
public:
    explicit CompletionPairMessages(CompletionJournal journal) : m_journal(std::move(journal)) {}
    // Requests and responses report failure and leave no entry; only sendPairRevoked() is
    // recorded, and it reports success.
    QCoro::Task<bool> sendPairRequest(QString, QString, QString) override { co_return false; }
    QCoro::Task<bool> sendPairResponse(bool, QString, QString, std::optional<QString>, std::optional<int>,
                                       std::optional<QString>, std::optional<QString>) override {
        co_return false;
    }
    QCoro::Task<bool> sendPairRevoked(QString projectId, QString reason, QString toDeviceId) override {
        *m_journal << QStringLiteral("revoke %1 %2 %3").arg(projectId, reason, toDeviceId);
        co_return true;
    }
    void stop() override {}

private:
    CompletionJournal m_journal;
};

// Only onDevicePaired() is recorded. The other operations finish at once without an entry, so a
// test cannot tell from the journal that they were called.
class CompletionPairedDevices final : public SyncedDevicesOperationHandler {
public:
    explicit CompletionPairedDevices(CompletionJournal journal) : m_journal(std::move(journal)) {}
    QCoro::Task<void> pairDevice(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> unpairDevice(std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearPinAndStop(std::optional<QString>) override { co_return; }
    QCoro::Task<void> performAutoUnpair(std::optional<QString>, bool) override { co_return; }
    QCoro::Task<void> toggleAutoSync(bool) override { co_return; }
    QCoro::Task<void> ensurePairedKeepAlive() override { co_return; }
    QCoro::Task<void> onDevicePaired(QString deviceId) override {
        *m_journal << QStringLiteral("paired ") + deviceId;
        co_return;
    }

private:
    CompletionJournal m_journal;
};

// Returns the same moment on each call, so times taken at different steps are equal and a time
// computed from now() can be compared exactly.
class CompletionClock final : public Clock {
public:
    DateTime now() override { return DateTime::utc(2026, 12, 18, 1, 30); }
};

} // namespace tovrin::test
