// Pairing and unpairing: the pin, the revocation of a replaced peer, the per-peer counts seeded,
// parked and restored, the trigger re-armed or stopped, and side effects that never fail the operation.

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/error/exceptions.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/synced_devices/domain/services/synced_devices_operation_handler_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_wall_clock.h"
#include "support/idle_foreground_tasks.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Keeps the calls in order and tells restart from start, since pairing must re-arm the trigger by
// restart.
class OpHandlerTrigger final : public AutoTriggerControl {
public:
    void start() override { calls.append(QStringLiteral("start")); }
    void stop() override { calls.append(QStringLiteral("stop")); }
    void restart() override { calls.append(QStringLiteral("restart")); }
    QStringList calls;
};

// An empty pin stands for an unpin and an empty projectId for the device-wide pin. The defaulted
// comparison lets a test check the whole list of broadcasts at once, which also proves that no
// extra one went out.
struct OpHandlerBroadcast {
    std::optional<QString> pin;
    std::optional<QString> projectId;
    std::optional<QString> previous;
    bool operator==(const OpHandlerBroadcast&) const = default;
};

class OpHandlerBroadcaster final : public SyncPinChangedBroadcaster {
public:
    QCoro::Task<void> broadcastPinChanged(std::optional<QString> pin, std::optional<QString> projectId,
                                          std::optional<QString> previous, bool) override {
        // A QCoro task runs at once up to its first suspension, so the entry is there as soon as
        // the method is called. The last argument has no name and is not recorded, so these tests
        // cannot tell its value.
        sent.append({pin, projectId, previous});
        co_return;
    }
    QList<OpHandlerBroadcast> sent;
};

struct OpHandlerRevocation {
    QString projectId;
    QString reason;
    QString to;
    bool operator==(const OpHandlerRevocation&) const = default;
};

// Only revocations are recorded; requests and responses merely answer true, because no test here
// looks at them.
class OpHandlerDispatcher final : public PairMessageDispatcher {
public:
    QCoro::Task<bool> sendPairRequest(QString, QString, QString) override { co_return true; }
    QCoro::Task<bool> sendPairResponse(bool, QString, QString, std::optional<QString>, std::optional<int>,
                                       std::optional<QString>, std::optional<QString>) override {
        co_return true;
    }
    QCoro::Task<bool> sendPairRevoked(QString projectId, QString reason, QString to) override {
        revocations.append({projectId, reason, to});
        co_return true;
    }
    void stop() override {}
    QList<OpHandlerRevocation> revocations;
};

// Supplies the two inputs of the seeding, the local announcement and the peer list, and records
// what the handler asks to have announced.
class OpHandlerDiscovery final : public test::StubDiscoveryRepository {
public:
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    QList<Peer> currentPeers() const override { return peers; }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> pin) override {
        // Recorded before the failure check, so a refresh that fails still shows which pin it was
        // asked to announce.
        announcedPins.append(pin);
        if (failRefresh) {
            // Thrown inside a coroutine, so the error is kept in the task and comes out where the
            // task is awaited, not at the call.
            throw StateError(QStringLiteral("announcement unavailable"));
        }
        co_return;
    }
    QCoro::Task<void> republishNow() override {
        ++republishes;
        co_return;
    }
    std::optional<LocalDeviceInfo> announcement;
    QList<Peer> peers;
    QList<std::optional<QString>> announcedPins;
    int republishes = 0;
    bool failRefresh = false;
};

// Records only the keep-alive of a paired device; the other tasks finish at once and leave no
// trace.
class OpHandlerKeepAlive final : public ForegroundTaskManager {
public:
    void initialize() override {}
    bool activeTask() const override { return false; }
    QCoro::Task<void> startTask(ForegroundTaskType) override { co_return; }
    QCoro::Task<void> stopTask() override { co_return; }
    QCoro::Task<void> startBackgroundMode() override { co_return; }
    QCoro::Task<void> stopBackgroundMode() override { co_return; }
    QCoro::Task<void> startPairedKeepAlive() override {
        calls.append(QStringLiteral("start"));
        co_return;
    }
    QCoro::Task<void> stopPairedKeepAlive() override {
        calls.append(QStringLiteral("stop"));
        co_return;
    }
    QStringList calls;
};

// The counts map a project to the number the peer advertises for it. No test here passes projects,
// so what is shared in the seeding tests follows from the counts alone.
Peer opHandlerPeer(const QString& id, ProjectCounts counts, QStringList projects = {}) {
    Peer peer;
    peer.id = DeviceId(id);
    peer.peerName = QStringLiteral("Bench ") + id.left(1);
    peer.changelogCounts = std::move(counts);
    peer.projectIds = std::move(projects);
    return peer;
}

class SyncedDevicesOperationHandlerTest : public ::testing::Test {
protected:
    SyncedDevicesOperationHandlerTest() {
        // The local device is known by id but has no counts, so a test that wants seeding calls
        // announceLocalCounts, which replaces the whole announcement.
        discovery->announcement = LocalDeviceInfo(LocalDeviceInfo::Fields{.deviceId = kLocal});
    }

    void announceLocalCounts(ProjectCounts counts) {
        discovery->announcement =
            LocalDeviceInfo(LocalDeviceInfo::Fields{.deviceId = kLocal, .changelogCounts = std::move(counts)});
    }
    // Waits for the operation and then drains the loop, so that work still queued has run before
    // the expectations. If the task throws, the drain is skipped; tests that expect a throw await
    // the task themselves and drain afterwards.
    void run(QCoro::Task<void>&& task) {
        test::await(std::move(task));
        test::drainEventLoop();
    }

    static inline const QString kLocal = test::ulid('l');
    static inline const QString kA = test::ulid('a');
    static inline const QString kB = test::ulid('b');
    static inline const QString kX = test::ulid('x');
    static inline const QString kY = test::ulid('y');
    static inline const QString kP = test::ulid('p');
    static inline const QString kQ = test::ulid('q');
    static inline const QString kR = test::ulid('r');

    // Shared by the log capture and the handler; advancing it ages the counts the handler has
    // parked.
    std::shared_ptr<test::FakeWallClock> wallClock = std::make_shared<test::FakeWallClock>();
    test::LogCapture capture{wallClock};
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    // The real storage over a store in memory: tests read back what the handler truly wrote, and
    // setFailWrites on the store reaches the handler as a failed storage call.
    std::shared_ptr<PinnedDeviceStorage> storage =
        std::make_shared<PinnedDeviceStorageImpl>(preferences, std::make_shared<test::FakeHybridClock>());
    std::shared_ptr<OpHandlerTrigger> trigger = std::make_shared<OpHandlerTrigger>();
    std::shared_ptr<OpHandlerDiscovery> discovery = std::make_shared<OpHandlerDiscovery>();
    std::shared_ptr<OpHandlerKeepAlive> keepAlive = std::make_shared<OpHandlerKeepAlive>();
    std::shared_ptr<OpHandlerBroadcaster> broadcaster = std::make_shared<OpHandlerBroadcaster>();
    std::shared_ptr<OpHandlerDispatcher> dispatcher = std::make_shared<OpHandlerDispatcher>();
    bool dispatcherRegistered = true;
    // Built last from the doubles above. The dispatcher comes through a function that reads
    // dispatcherRegistered at each call, so a test can take it away after the handler exists.
    SyncedDevicesOperationHandlerImpl handler{SyncedDevicesOperationHandlerImpl::Collaborators{
        storage, trigger, discovery, keepAlive, broadcaster,
        [this]() -> std::shared_ptr<PairMessageDispatcher> { return dispatcherRegistered ? dispatcher : nullptr; },
        wallClock}};
};

TEST_F(SyncedDevicesOperationHandlerTest, PairingThePinnedDeviceAgainRevokesNobodyAndBroadcastsNoPrevious) {
    // Pinning through the storage bypasses the handler, so the setup leaves no calls in the
    // doubles.
    run(storage->pinDeviceForProject(kP, kA));
    run(handler.pairDevice(kA, kP));

    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), kA);
    EXPECT_TRUE(dispatcher->revocations.isEmpty());
    // The previous pin is empty although A was pinned before: it names a replaced peer, and here
    // none was replaced.
    EXPECT_EQ(broadcaster->sent, (QList<OpHandlerBroadcast>{{kA, kP, std::nullopt}}));
    EXPECT_EQ(trigger->calls, QStringList{QStringLiteral("restart")});
    EXPECT_EQ(keepAlive->calls, QStringList{QStringLiteral("start")});
    EXPECT_EQ(discovery->announcedPins, (QList<std::optional<QString>>{kA}));
    EXPECT_EQ(discovery->republishes, 1);
    const QList<LogEntry> paired = capture.withMessage(QStringLiteral("[STATUS-LOCAL] Device paired"));
    ASSERT_EQ(paired.size(), 1);
    // Pairing over an existing pin is a switch only if the device changes.
    EXPECT_EQ(paired.first().data->at("isSwitch"), false);
}

TEST_F(SyncedDevicesOperationHandlerTest, SwitchingAProjectFromAToBRevokesAAndBroadcastsBWithPreviousA) {
    announceLocalCounts({{kP, 80}});
    discovery->peers = {opHandlerPeer(kB, {{kP, 120}})};
    run(storage->pinDeviceForProject(kP, kA));
    run(handler.pairDevice(kB, kP));

    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), kB);
    // The revocation goes to A, the peer that lost the pin, and not to B.
    EXPECT_EQ(dispatcher->revocations, (QList<OpHandlerRevocation>{{kP, QStringLiteral("switched"), kA}}));
    EXPECT_EQ(broadcaster->sent, (QList<OpHandlerBroadcast>{{kB, kP, kA}}));
    // The smaller of the local 80 and B's 120.
    EXPECT_EQ(storage->getSyncedPeerCount(kP, kB), 80);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Sending pair_revoked to previous peer (local pair switch)")).size(),
              1);
}

TEST_F(SyncedDevicesOperationHandlerTest, FreshSeedingTakesTheSmallerCountForSharedProjectsOnly) {
    // P is on both sides, Q only here and R only at the peer, so the three projects cover each way
    // a count can be shared or not.
    announceLocalCounts({{kP, 80}, {kQ, 5}});
    discovery->peers = {opHandlerPeer(kB, {{kP, 120}, {kR, 9}})};
    run(handler.pairDevice(kB, kP));

    EXPECT_EQ(storage->getSyncedPeerCount(kP, kB), 80);
    // The own count is stored as 0, which differs from having none.
    EXPECT_EQ(storage->getOwnSyncedCount(kP, kB), 0);
    // R and Q get no entry at all, not a zero, since only one side has a count for them.
    EXPECT_EQ(storage->getSyncedPeerCount(kR, kB), std::nullopt);
    EXPECT_EQ(storage->getSyncedPeerCount(kQ, kB), std::nullopt);
    const QList<LogEntry> saved = capture.withMessage(QStringLiteral("Pairing baselines saved"));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().data->at("sharedProjectCount"), 1);
    // The peer advertised P and R, hence 2, while only P is shared and newly stored.
    EXPECT_EQ(saved.first().data->at("peerAdvertisedCount"), 2);
    EXPECT_EQ(saved.first().data->at("new"), 1);
}

// Unpairing parks the counts and the cursor; pairing the same peer again brings them back within a day,
// and seeds afresh after it.
TEST_F(SyncedDevicesOperationHandlerTest, RePairingRestoresParkedCountsWithinADayAndSeedsAfreshAfterIt) {
    struct Case {
        const char* name;
        std::chrono::seconds after;
        qint64 peerCount;
        std::optional<qint64> ownCount;
    };
    // After 23 hours the parked 42 and 17 return. One second past 24 hours the counts are seeded
    // anew: the smaller of 80 and 120, and 0 for the own count.
    for (const Case& c : {Case{"within a day", 23h, 42, 17}, Case{"after a day", 24h + 1s, 80, 0}}) {
        SCOPED_TRACE(c.name);
        preferences->clear();
        announceLocalCounts({{kP, 80}});
        discovery->peers = {opHandlerPeer(kA, {{kP, 120}})};
        run(handler.pairDevice(kA, kP));
        // Both values differ from the seeds 80 and 0, so the result shows whether the counts were
        // restored or seeded.
        run(storage->setSyncedPeerCount(kP, kA, 42));
        run(storage->setOwnSyncedCount(kP, kA, 17));
        run(storage->setLastAppliedHash(kP, kA, QStringLiteral("hash-9")));

        run(handler.unpairDevice(kP));
        EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), std::nullopt);
        // Unpairing must take the counts out of the store, not just the pin; otherwise the next
        // pairing would find them there and not consult the parked ones.
        EXPECT_EQ(storage->getSyncedPeerCount(kP, kA), std::nullopt);
        EXPECT_EQ(storage->getOwnSyncedCount(kP, kA), std::nullopt);
        EXPECT_EQ(handler.coldBaselines().size(), 1);

        wallClock->advance(c.after);
        run(handler.pairDevice(kA, kP));
        EXPECT_EQ(storage->getSyncedPeerCount(kP, kA), c.peerCount);
        EXPECT_EQ(storage->getOwnSyncedCount(kP, kA), c.ownCount);
        // The hash is expected in both cases, so the limit of a day applies to the counts and not
        // to the cursor.
        EXPECT_EQ(storage->getLastAppliedHash(kP, kA), QStringLiteral("hash-9"));
        // Pairing uses up the parked entry in both cases, also when it was too old for its counts
        // to be restored.
        EXPECT_TRUE(handler.coldBaselines().isEmpty());
        // Parked again, and too old for the next case.
        run(handler.unpairDevice(kP));
        wallClock->advance(48h);
    }
}

TEST_F(SyncedDevicesOperationHandlerTest, AParkedEntryStaysWhenTheCountIsAlreadyStoredAgain) {
    // No counts are announced in this test, so nothing is seeded and the only numbers in play are
    // the parked 42 and the stored 7.
    run(handler.pairDevice(kA, kP));
    run(storage->setSyncedPeerCount(kP, kA, 42));
    run(handler.unpairDevice(kP));
    // Puts a count back between unpairing and pairing, so the store has a value before the parked
    // one could return.
    run(storage->setSyncedPeerCount(kP, kA, 7));
    run(handler.pairDevice(kA, kP));

    // The stored 7 wins over the parked 42, and the parked entry is left where it was.
    EXPECT_EQ(storage->getSyncedPeerCount(kP, kA), 7);
    EXPECT_EQ(handler.coldBaselines().size(), 1);
}

TEST_F(SyncedDevicesOperationHandlerTest, ADeviceWideUnpairRevokesOnlyTheProjectsWhosePinNamedThePeer) {
    // X holds the device-wide pin and those of P and Q; R is pinned to Y, which this unpair must
    // not revoke.
    run(storage->pinDevice(kX));
    run(storage->pinDeviceForProject(kP, kX));
    run(storage->pinDeviceForProject(kQ, kX));
    run(storage->pinDeviceForProject(kR, kY));
    run(handler.unpairDevice(std::nullopt));

    EXPECT_EQ(storage->getPinnedDeviceId(), std::nullopt);
    QList<OpHandlerRevocation> sent = dispatcher->revocations;
    // Sorted because the order in which the projects are visited is not part of what is tested.
    std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.projectId < b.projectId; });
    EXPECT_EQ(sent,
              (QList<OpHandlerRevocation>{{kP, QStringLiteral("switched"), kX}, {kQ, QStringLiteral("switched"), kX}}));
    // One broadcast without a project covers the device-wide unpin, whereas the revocations go out
    // per project.
    EXPECT_EQ(broadcaster->sent, (QList<OpHandlerBroadcast>{{std::nullopt, std::nullopt, kX}}));
    EXPECT_EQ(trigger->calls, QStringList{QStringLiteral("stop")});
    EXPECT_EQ(keepAlive->calls, QStringList{QStringLiteral("stop")});
}

TEST_F(SyncedDevicesOperationHandlerTest, UnpairingWithNoPinRevokesNobodyAndClearsAnyway) {
    run(handler.unpairDevice(kP));
    EXPECT_TRUE(dispatcher->revocations.isEmpty());
    // The change is announced even though nothing was pinned, with no previous peer to name.
    EXPECT_EQ(broadcaster->sent, (QList<OpHandlerBroadcast>{{std::nullopt, kP, std::nullopt}}));
    // Without a pinned peer there is no pair whose counts could be reset, so that step must not be
    // logged.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Per-(project, peer) baselines reset on unpair")).isEmpty());
}

TEST_F(SyncedDevicesOperationHandlerTest, WithoutADispatcherTheRevocationIsALoggedNoOp) {
    // From here the handler's lookup returns null; the revocation for A is logged as skipped and
    // the switch to B goes through.
    dispatcherRegistered = false;
    run(storage->pinDeviceForProject(kP, kA));
    run(handler.pairDevice(kB, kP));
    EXPECT_TRUE(dispatcher->revocations.isEmpty());
    EXPECT_EQ(capture.withMessage(QStringLiteral("pair_revoked skipped — PairMessageDispatcher not wired")).size(), 1);
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), kB);
}

TEST_F(SyncedDevicesOperationHandlerTest, AFailingAnnouncementRefreshIsLoggedWithItsLabelAndThePairingStands) {
    discovery->failRefresh = true;
    run(handler.pairDevice(kA, kP));

    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), kA);
    const QList<LogEntry> failed = capture.withMessage(QStringLiteral("Side effect failed"));
    // Exactly one entry: a failing side effect does not take the others down, and its label tells
    // which one it was.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().data->at("action"), "refresh announcement after pair");
    EXPECT_TRUE(failed.first().exception.has_value());
    // The other side effects ran all the same.
    EXPECT_EQ(discovery->republishes, 1);
    EXPECT_EQ(broadcaster->sent.size(), 1);
}

TEST_F(SyncedDevicesOperationHandlerTest, AnAutomaticUnpairSendsNoRevocationAndCanKeepThePinChangeUnsent) {
    for (const bool skipBroadcast : {true, false}) {
        SCOPED_TRACE(skipBroadcast);
        // The fixture lives through both passes, so the broadcasts of the pass before must go.
        broadcaster->sent.clear();
        // The re-announcement fails in both passes, to show that the local unpin does not depend
        // on it.
        discovery->failRefresh = true;
        run(storage->pinDeviceForProject(kP, kA));
        run(handler.performAutoUnpair(kP, skipBroadcast));

        EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), std::nullopt);
        EXPECT_TRUE(dispatcher->revocations.isEmpty());
        // Empty exactly when the broadcast was to be skipped: nothing in the first pass, one entry
        // in the second.
        EXPECT_EQ(broadcaster->sent.isEmpty(), skipBroadcast);
        EXPECT_EQ(capture
                      .withMessage(
                          QStringLiteral("Pin=null re-announce after auto-unpair failed (local unpin still applied)"))
                      .isEmpty(),
                  false);
        // Only the last call is compared, since the recorded calls pile up over the passes.
        EXPECT_EQ(trigger->calls.last(), QStringLiteral("stop"));
    }
    // One message over both passes, from the pass that skipped the broadcast.
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Suppressed pin_changed(null) broadcast (BUG-6 cascade prevention)")).size(),
        1);
}

TEST_F(SyncedDevicesOperationHandlerTest, ClearPinAndStopRevokesNobodyAndStopsKeepAliveAndTrigger) {
    run(storage->pinDeviceForProject(kP, kA));
    run(handler.clearPinAndStop(kP));
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), std::nullopt);
    // Unlike unpairDevice, this clears the pin without telling the peer. The broadcast below still
    // names A as previous.
    EXPECT_TRUE(dispatcher->revocations.isEmpty());
    EXPECT_EQ(keepAlive->calls, QStringList{QStringLiteral("stop")});
    EXPECT_EQ(trigger->calls, QStringList{QStringLiteral("stop")});
    EXPECT_EQ(broadcaster->sent, (QList<OpHandlerBroadcast>{{std::nullopt, kP, kA}}));
}

TEST_F(SyncedDevicesOperationHandlerTest, AutoSyncSwitchAndKeepAliveFollowTheStore) {
    run(handler.toggleAutoSync(false));
    EXPECT_FALSE(storage->isAutoSyncEnabled());
    run(handler.toggleAutoSync(true));
    EXPECT_TRUE(storage->isAutoSyncEnabled());
    // Switching on goes through restart, not start, just as pairing does.
    EXPECT_EQ(trigger->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("restart")}));

    run(handler.ensurePairedKeepAlive());
    // With no pin there is no pair to keep alive, so the call does nothing. Once a project pin
    // exists, the same call starts it.
    EXPECT_TRUE(keepAlive->calls.isEmpty());
    run(storage->pinDeviceForProject(kP, kA));
    run(handler.ensurePairedKeepAlive());
    EXPECT_EQ(keepAlive->calls, QStringList{QStringLiteral("start")});
}

// A store that cannot write leaves the pin and its counts together: a failed pin write pairs nothing,
// and a failed reset keeps the pin with its counts; both failures reach the caller.
TEST_F(SyncedDevicesOperationHandlerTest, AFailedStoreWriteLeavesThePinAndItsCountsTogether) {
    announceLocalCounts({{kP, 80}});
    discovery->peers = {opHandlerPeer(kA, {{kP, 120}})};
    preferences->setFailWrites(true);
    // Awaited directly instead of through run(), so that the throw is caught here and the drain
    // after it still happens.
    EXPECT_ANY_THROW(test::await(handler.pairDevice(kA, kP)));
    test::drainEventLoop();
    // The failed pin write must stop the pairing before anything follows from it: no counts are
    // seeded and no broadcast is sent.
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), std::nullopt);
    EXPECT_EQ(storage->getSyncedPeerCount(kP, kA), std::nullopt);
    EXPECT_TRUE(broadcaster->sent.isEmpty());

    preferences->setFailWrites(false);
    run(handler.pairDevice(kA, kP));
    // The smaller of 80 and 120, and the state the failed unpair must leave untouched. It is an
    // assertion because the rest means nothing without it.
    ASSERT_EQ(storage->getSyncedPeerCount(kP, kA), 80);
    preferences->setFailWrites(true);
    EXPECT_ANY_THROW(test::await(handler.unpairDevice(kP)));
    test::drainEventLoop();
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kP), kA);
    EXPECT_EQ(storage->getSyncedPeerCount(kP, kA), 80);
    EXPECT_EQ(storage->getOwnSyncedCount(kP, kA), 0);
    // Nothing may stay parked while the counts are still in the store, or the same pair would
    // exist in both places.
    EXPECT_TRUE(handler.coldBaselines().isEmpty());
    // The pin still stands, so the peer must not be told that it was revoked.
    EXPECT_TRUE(dispatcher->revocations.isEmpty());
}

} // namespace
} // namespace tovrin
