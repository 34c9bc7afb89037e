/*
 * Drives one SyncedDevicesCubit against in-memory neighbours and checks its state, its
 * notifications, its log entries and the operations it asks for. A test first prepares the fakes,
 * then calls make(), then feeds events through discovery, pin, response or revocation streams.
 * Delivery and time are separate: draining the event loop hands events over, while only
 * scheduler->advance() moves the timers, so a result that waits for a timer needs both. Operations
 * are recorded as short text such as "pair dev-a project-p", in which "-" stands where no project
 * is given.
 */
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/util/translations.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "features/synced_devices/synced_devices_test_doubles.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/in_memory_session_key_store.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kDevicesProject = QStringLiteral("project-p");
const QString kDevicesLocal = QStringLiteral("dev-local");

// A key store that finds no key and fails on every write, for the path where an accepted pairing
// brings a key that cannot be kept.
class HolderUnwritableKeys final : public SyncSessionKeyStore {
public:
    QCoro::Task<void> putKey(QString, QString, QByteArray) override {
        throw std::runtime_error("key file not writable");
        // Never reached, but it makes the function a coroutine: the exception is then held in the
        // task and thrown where the task is awaited, not at the call itself.
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> getKey(QString, QString) override { co_return std::nullopt; }
};

// The neighbours are a base class, so they are built before any member here and destroyed after
// all of them. The holder itself is built late, by make(), so that a test can first seed pins,
// failures or random bytes.
class SyncedDevicesCubitTest : public ::testing::Test, protected test::SyncedDevicesHolderNeighbours {
protected:
    SyncedDevicesCubitTest() : test::SyncedDevicesHolderNeighbours(kDevicesLocal, kDevicesProject) {
        // The bus is heard from construction on, whereas the holder's own stream is heard from
        // make() on. Tests compare the two lists to see where a notification was published.
        busSubscription = bus->stream().listen([this](const SyncedDevicesNotification& n) { onBus.append(n); });
    }

    // Closing must happen in the destructor body, while the lists that the callbacks append to
    // still exist. The members declared after cubit are destroyed before it, so a late emission
    // would otherwise write into a dead list.
    ~SyncedDevicesCubitTest() override {
        if (cubit) {
            test::await(cubit->close());
        }
        test::drainEventLoop();
    }

    // Builds and initialises the holder; nullopt means no active project. Whatever init must see
    // has to be in the fakes beforehand. A second call replaces the holder and both its
    // subscriptions, so the caller closes the previous one first.
    void make(std::optional<QString> projectId = kDevicesProject) {
        // With failingKeys null, accepted keys end up in the fixture's `keys`, which the key test
        // inspects.
        SyncedDevicesCubit::Deps deps = this->deps(failingKeys);
        cubit = std::make_shared<SyncedDevicesCubit>(std::move(projectId), std::move(deps));
        QObject::connect(cubit.get(), &CubitBase::stateChanged,
                         [this] { emissionsAtMs.append(scheduler->elapsed().count()); });
        notificationSubscription =
            cubit->notifications().listen([this](const SyncedDevicesNotification& n) { onHolder.append(n); });
        test::await(cubit->init());
        test::drainEventLoop();
        // Emissions made during init are dropped, so tests count only what follows. onHolder is
        // not cleared and would keep a notification sent during init.
        emissionsAtMs.clear();
    }

    // An online peer that shares kDevicesProject unless the test changes projectIds afterwards.
    Peer peer(const QString& id, const QString& name, PeerStatus status = PeerStatus::online) const {
        return SyncedDevicesHolderNeighbours::peer(id, name, kDevicesProject, status);
    }

    // Replaces the whole discovery list, not one entry. It moves no time, so the shown list still
    // waits for the 250 ms quiet period, and tests advance the scheduler before they read it.
    void pushPeers(const QList<Peer>& peers) {
        discovery->push(DiscoveryState::searching(peers));
        test::drainEventLoop();
    }

    void pushPin(PinChangedEvent event) {
        pinEvents->controller.add(std::move(event));
        test::drainEventLoop();
    }

    // Throws when the state is not the loaded one, so a wrong state fails the test with a message
    // instead of a null dereference. Tests call it anew after each step, since the state moves on.
    const SyncedDevicesLoaded& loaded() const {
        const SyncedDevicesLoaded* state = cubit->state().loaded();
        if (state == nullptr) {
            throw std::logic_error("not loaded");
        }
        return *state;
    }

    // Captures from debug level up, because several tests prove that an event was ignored by the
    // message it leaves.
    test::LogCapture logs{wall, LogLevel::debug};
    // Null in most tests; it takes effect only if set before make().
    std::shared_ptr<SyncSessionKeyStore> failingKeys;
    std::shared_ptr<SyncedDevicesCubit> cubit;
    // Scheduler time of each state change in milliseconds, counted from the scheduler's start and
    // not from the last clear(). Tests that begin later therefore add their own start time.
    QList<qint64> emissionsAtMs;
    QList<SyncedDevicesNotification> onHolder;
    QList<SyncedDevicesNotification> onBus;
    Subscription busSubscription;
    Subscription notificationSubscription;
};

// A pin whose peer is absent must survive init, since an empty list proves nothing while discovery
// is not searching. The stored pin also makes init ask for the keep-alive, which the second init
// must not repeat.
TEST_F(SyncedDevicesCubitTest, InitKeepsAPinWhileDiscoveryIsNotSearchingAndASecondInitOnlyLogs) {
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    make();
    EXPECT_EQ(pins->migratedWith, QStringList{kDevicesProject});
    EXPECT_TRUE(loaded().peers.isEmpty());
    EXPECT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-a"));
    EXPECT_EQ(loaded().localDeviceId, kDevicesLocal);
    EXPECT_EQ(loaded().activeProjectId, kDevicesProject);
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("keep-alive")});
    // The absence of this message shows that the check for a missing peer was not even made.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Paired peer not in discovery on init — keeping pin (peer may be "
                                                "unresolvable or asleep)"))
                    .isEmpty());
    test::await(cubit->init());
    EXPECT_EQ(logs.withMessage(QStringLiteral("SyncedDevicesCubit.init: already initialised — skipping")).size(), 1);
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("keep-alive")});
}

TEST_F(SyncedDevicesCubitTest, DiscoveryChangesAreCoalescedAndABurstShowsAtLeastEvery600Ms) {
    make();
    // Five changes at 0 to 400 ms: one emission, 250 ms after the last.
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            scheduler->advance(100ms);
        }
        Peer alpha = peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"));
        // The quality differs at each push, so each snapshot is a real change and not a repeat of
        // the last.
        alpha.networkQuality = 0.1 * (i + 1);
        pushPeers({alpha});
    }
    scheduler->advance(1000ms);
    // The pushes fall at 0, 100, 200, 300 and 400 ms, each less than 250 ms after the one before,
    // so the wait starts over each time and ends at 400 + 250 = 650.
    EXPECT_EQ(emissionsAtMs, QList<qint64>{650});

    // A change every 100 ms without pause: the change 600 ms into the burst shows at once, and the next
    // change opens a new burst.
    emissionsAtMs.clear();
    const qint64 burstStart = scheduler->elapsed().count();
    for (int i = 0; i < 14; ++i) {
        if (i > 0) {
            scheduler->advance(100ms);
        }
        Peer alpha = peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"));
        alpha.networkQuality = 0.01 * (i + 1);
        pushPeers({alpha});
    }
    // Pushes fall at 0 to 1300 ms after burstStart. The one at 600 is shown at once, the one at
    // 700 opens the next burst, and 700 + 600 gives 1300. With the quiet period alone, nothing
    // would be shown during the loop.
    EXPECT_EQ(emissionsAtMs, (QList<qint64>{burstStart + 600, burstStart + 1300}));
    // Nineteen snapshots held dev-a, yet it was probed once: a probe belongs to a peer's
    // appearance, not to each change of it.
    EXPECT_EQ(probe->probed, QStringList{QStringLiteral("dev-a")});
}

// Seven peers go in and five are shown. Each differs from a plain peer in the one property that
// should hide, move or relabel it, so a wrong order points at one rule.
TEST_F(SyncedDevicesCubitTest, ShownPeersHideProbationAndOtherProjectsAndSortMutualFirstBusyLast) {
    make();
    Peer busy = peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"));
    // Bravo is pinned to a device other than this one, which makes it busy and puts it last
    // although it was pushed first.
    busy.remotePinnedDevicesByProject = ProjectPins{{kDevicesProject, QStringLiteral("dev-x")}};
    Peer plain = peer(QStringLiteral("dev-c"), QStringLiteral("Charlie"));
    Peer mutual = peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"));
    mutual.remotePinnedDevicesByProject = ProjectPins{{kDevicesProject, kDevicesLocal}};
    Peer probation = peer(QStringLiteral("dev-d"), QStringLiteral("Delta"));
    probation.pendingVerification = true;
    // Probation hides a peer unless it is syncing: Echo stays in the list, while Delta, in
    // probation but merely online, is hidden.
    Peer probationSyncing = peer(QStringLiteral("dev-e"), QStringLiteral("Echo"), PeerStatus::syncing);
    probationSyncing.pendingVerification = true;
    Peer unreachable = peer(QStringLiteral("dev-f"), QStringLiteral("Foxtrot"));
    unreachable.probeUnreachable = true;
    Peer elsewhere = peer(QStringLiteral("dev-g"), QStringLiteral("Golf"));
    elsewhere.projectIds = {QStringLiteral("project-other")};
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));

    pushPeers({busy, plain, mutual, probation, probationSyncing, unreachable, elsewhere});
    scheduler->advance(250ms);

    QStringList order;
    for (const Peer& shown : loaded().sortedPeers()) {
        order.append(shown.id.value());
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("dev-a"), QStringLiteral("dev-c"), QStringLiteral("dev-e"),
                                  QStringLiteral("dev-f"), QStringLiteral("dev-b")}));
    // `peers` keeps the pushed order without the hidden ones: Bravo, Charlie, Alpha, Echo,
    // Foxtrot. Index 4 is thus Foxtrot, shown as offline because its probe failed although
    // discovery calls it online, and index 2 is Alpha.
    EXPECT_EQ(loaded().peers[4].status, PeerStatus::offline);
    EXPECT_TRUE(loaded().isMutuallyPaired(loaded().peers[2]));
    const auto snapshots = logs.withMessage(QStringLiteral("Synced devices: 5 of 7"));
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ((*snapshots[0].data)["hidden"], "Delta — pendingVerification (probation); Golf — not in active project");
}

// The accepted pair is at 0 s. The unpair at 2 s is refused, the one at 4 s passes, and the pair
// at 6 s is refused again. The wait counts from the last accepted operation: the unpair at 4 s
// comes only 2 s after a refused attempt and still goes through.
TEST_F(SyncedDevicesCubitTest, OperationsTooCloseTogetherAreRefused) {
    make();
    test::await(cubit->pairDevice(QStringLiteral("dev-a")));
    EXPECT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-a"));
    EXPECT_EQ(loaded().pendingDeviceId, std::nullopt);
    scheduler->advance(2s);
    test::await(cubit->unpairDevice());
    test::drainEventLoop();
    ASSERT_EQ(onHolder.size(), 1);
    EXPECT_TRUE(std::holds_alternative<PairThrottledNotification>(onHolder[0]));
    ASSERT_EQ(onBus.size(), 1);
    // A refusal is published on both the holder's own stream and the shared bus.
    EXPECT_TRUE(std::holds_alternative<PairThrottledNotification>(onBus[0]));

    scheduler->advance(2s);
    test::await(cubit->unpairDevice());
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    scheduler->advance(2s);
    test::await(cubit->pairDevice(QStringLiteral("dev-b")));
    // Only the accepted operations reach the service; a refused one leaves no trace here.
    EXPECT_EQ(operations->calls,
              (QStringList{QStringLiteral("pair dev-a project-p"), QStringLiteral("unpair project-p")}));
    // Two operations were refused, but just one of them writes this text.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Pair throttled — too soon after last operation")).size(), 1);
}

// The pairing can fail in two settings. A direct caller gets the exception, while a pairing
// started by a peer's answer has no caller and must turn the failure into a notification. In both,
// neither the paired nor the pending device may remain set.
TEST_F(SyncedDevicesCubitTest, AFailedPinWriteLeavesNoHalfPairing) {
    make();
    operations->failPair = true;
    EXPECT_THROW(test::await(cubit->pairDevice(QStringLiteral("dev-a"))), std::runtime_error);
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    EXPECT_EQ(loaded().pendingDeviceId, std::nullopt);

    // After an accepted request nobody awaits the pairing: the failure is shown as a notice.
    scheduler->advance(4s);
    test::await(cubit->requestPair(peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))));
    ASSERT_EQ(dispatcher->requests.size(), 1);
    // A recorded request holds project, request id and device id in that order, so index 1 is the
    // id the answer must repeat to be matched.
    responses->controller.add(PairResponseEvent{dispatcher->requests[0][1], true, std::nullopt, std::nullopt});
    test::drainEventLoop();
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    EXPECT_EQ(loaded().pendingDeviceId, std::nullopt);
    ASSERT_EQ(onHolder.size(), 1);
    // The notification names the peer by its display name and carries a local reason, although the
    // peer itself had accepted.
    EXPECT_EQ(std::get<PairRequestRejectedNotification>(onHolder[0]),
              (PairRequestRejectedNotification{QStringLiteral("Bravo"), QStringLiteral("local_pin_failed")}));
}

TEST_F(SyncedDevicesCubitTest, AnUnansweredRequestIsClearedByTheWatchdogThenTimesOut) {
    // The two bytes are repeated as often as needed: 16 bytes drawn give "ab01" eight times, the
    // 32 hex digits after "pr-". The source must be in place before make() collects the
    // dependencies.
    random = std::make_shared<test::FakeSecureRandom>(std::vector<std::uint8_t>{0xab, 0x01});
    make();
    test::await(cubit->requestPair(peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))));
    ASSERT_EQ(dispatcher->requests.size(), 1);
    // The id carries the secure source's bytes, never the time.
    EXPECT_EQ(
        dispatcher->requests[0],
        (QStringList{kDevicesProject, QStringLiteral("pr-ab01ab01ab01ab01ab01ab01ab01ab01"), QStringLiteral("dev-a")}));
    EXPECT_EQ(random->bytesDrawn(), 16);
    EXPECT_EQ(loaded().pendingDeviceId, QStringLiteral("dev-a"));

    // A second request while the first is pending is refused.
    test::await(cubit->requestPair(peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))));
    EXPECT_EQ(dispatcher->requests.size(), 1);

    // Both sides of the limit are checked: at 59,999 ms the request is still pending, and one
    // millisecond later, at 60,000, it is cleared.
    scheduler->advance(59999ms);
    EXPECT_EQ(loaded().pendingDeviceId, QStringLiteral("dev-a"));
    EXPECT_TRUE(onHolder.isEmpty());
    scheduler->advance(1ms);
    // Draining lets the notification reach onHolder; advancing the scheduler alone is not enough
    // for that.
    test::drainEventLoop();
    EXPECT_EQ(loaded().pendingDeviceId, std::nullopt);
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("pendingDeviceId watchdog fired — force-clearing stuck Connecting")).size(), 1);
    ASSERT_EQ(onHolder.size(), 1);
    EXPECT_EQ(std::get<PairRequestTimedOutNotification>(onHolder[0]).device, QStringLiteral("Alpha"));

    // A late answer finds no request.
    responses->controller.add(PairResponseEvent{dispatcher->requests[0][1], true, std::nullopt, std::nullopt});
    test::drainEventLoop();
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring pair_response for unknown requestId")).size(), 1);
    // An acceptance that comes after the timeout must not pair the device behind the user's back.
    EXPECT_TRUE(operations->calls.isEmpty());
}

TEST_F(SyncedDevicesCubitTest, AnUndeliveredRequestEndsAtOnce) {
    // The dispatcher reports that the request reached nobody, so waiting for an answer would be
    // pointless.
    dispatcher->delivers = false;
    make();
    test::await(cubit->requestPair(peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))));
    test::drainEventLoop();
    EXPECT_EQ(loaded().pendingDeviceId, std::nullopt);
    ASSERT_EQ(onHolder.size(), 1);
    EXPECT_EQ(std::get<PairRequestTimedOutNotification>(onHolder[0]).device, QStringLiteral("Alpha"));
    // Goes past the 60 s watchdog of the request. The count stays at one, so ending the request
    // early also ended its timer and the user is not told twice.
    scheduler->advance(61s);
    test::drainEventLoop();
    EXPECT_EQ(onHolder.size(), 1);
}

// Each case runs a complete pairing with a new holder and differs only in the key text. A bad key
// is dropped and logged but does not stop the pairing.
TEST_F(SyncedDevicesCubitTest, AnAcceptedKeyIsStoredOnlyInItsStrictForm) {
    struct Case {
        const char* label;
        QString key;
        bool stored;
    };
    const QByteArray whole(32, '\x07');
    QString padded = QString::fromLatin1(whole.toBase64());
    // A valid key is 32 bytes, in Base64 44 characters of which the last is "=". Chopping one
    // character leaves 43 and loses only the padding, which is still refused. The 16-byte key is
    // well-formed Base64 and fails by its length alone.
    const QList<Case> cases = {
        {"valid", padded, true},
        {"not base64", QStringLiteral("not*base64"), false},
        {"too short", QString::fromLatin1(QByteArray(16, '\x07').toBase64()), false},
        {"unpadded", padded.chopped(1), false},
    };
    for (const Case& item : cases) {
        // The previous holder listens to the same response stream and scheduler, so it is closed
        // before the next one is built. The first pass has none yet.
        if (cubit) {
            test::await(cubit->close());
        }
        // The fakes are shared by all cases, so a key or call left from the valid case would make
        // the later checks wrong.
        keys->keys.clear();
        operations->calls.clear();
        dispatcher->requests.clear();
        make();
        test::await(cubit->requestPair(peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))));
        ASSERT_EQ(dispatcher->requests.size(), 1) << item.label;
        responses->controller.add(PairResponseEvent{dispatcher->requests[0][1], true, std::nullopt, item.key});
        test::drainEventLoop();
        // The fake store joins project and peer with "|", here "project-p|dev-a".
        EXPECT_EQ(keys->keys.contains(kDevicesProject + QStringLiteral("|dev-a")), item.stored) << item.label;
        if (item.stored) {
            EXPECT_EQ(keys->keys.value(kDevicesProject + QStringLiteral("|dev-a")), whole);
        }
        // The pairing goes on with or without a key.
        EXPECT_EQ(operations->calls, QStringList{QStringLiteral("pair dev-a project-p")}) << item.label;
        scheduler->advance(4s);
    }
    // The log is not cleared between cases, so the count of three covers the three invalid keys
    // together.
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_response carried an invalid pair_key — ignoring")).size(), 3);
    // The whole serialised entry is searched, so a key in the structured data would be found as
    // well as one in the message.
    for (const LogEntry& entry : logs.entries()) {
        EXPECT_FALSE(entry.toJson().dump().find(padded.toStdString()) != std::string::npos) << "key logged";
    }
}

TEST_F(SyncedDevicesCubitTest, ARevocationFromThePinnedPeerUnpairsWithoutABroadcastBack) {
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    make();
    // The revocation carries only a device id. The name "Alpha" in the notification comes from the
    // discovered peers, so they must be in the list first.
    pushPeers({peer(QStringLiteral("dev-a"), QStringLiteral("Alpha")),
               peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))});
    scheduler->advance(250ms);
    // Removes the keep-alive that init asked for because of the stored pin.
    operations->calls.clear();

    // Bravo is known and shares the project but is not the paired device, so it has no say over
    // this pairing.
    revocations->controller.add(PairRevokedEvent{QStringLiteral("dev-b"), kDevicesProject, QStringLiteral("user")});
    test::drainEventLoop();
    EXPECT_TRUE(operations->calls.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring pair_revoked from non-paired peer")).size(), 1);

    revocations->controller.add(PairRevokedEvent{QStringLiteral("dev-a"), kDevicesProject, QStringLiteral("user")});
    test::drainEventLoop();
    // "silent" means the peer is not told: it ended the pairing itself, and a message back would
    // only return the news to its sender.
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("auto-unpair project-p silent")});
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    ASSERT_EQ(onHolder.size(), 1);
    EXPECT_EQ(std::get<PairRevokedByPeerNotification>(onHolder[0]).device, QStringLiteral("Alpha"));
}

// The application's own listener hears a revocation too and may unpin first: the holder then shows the
// store's pairing (none) and tells its screen, without unpairing a second time.
TEST_F(SyncedDevicesCubitTest, ARevocationAlreadyAppliedToTheStoreIsShownWithoutASecondUnpair) {
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    make();
    pushPeers({peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))});
    scheduler->advance(250ms);
    operations->calls.clear();
    ASSERT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-a"));

    // The store loses the pin before the event arrives, while the holder still shows dev-a as
    // paired, as the assertion above makes sure.
    pins->projectPins.remove(kDevicesProject);
    revocations->controller.add(PairRevokedEvent{QStringLiteral("dev-a"), kDevicesProject, QStringLiteral("user")});
    test::drainEventLoop();
    EXPECT_TRUE(operations->calls.isEmpty());
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    ASSERT_EQ(onHolder.size(), 1);
    EXPECT_EQ(std::get<PairRevokedByPeerNotification>(onHolder[0]).device, QStringLiteral("Alpha"));

    // Another project's revocation leaves this holder's pairing as it is.
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    scheduler->advance(3500ms);
    test::await(cubit->pairDevice(QStringLiteral("dev-a")));
    ASSERT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-a"));
    onHolder.clear();
    revocations->controller.add(
        PairRevokedEvent{QStringLiteral("dev-a"), QStringLiteral("project-q"), QStringLiteral("user")});
    test::drainEventLoop();
    EXPECT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-a"));
    EXPECT_TRUE(onHolder.isEmpty());
}

// A peer's own unpin needs no repeated evidence: one event is enough once two guards let it
// through. The cooldown protects a pairing just made here, and the timestamp guard drops an unpin
// sent before the latest pin.
TEST_F(SyncedDevicesCubitTest, APeersUnpinUnpairsAtOnceOutsideTheCooldownAndTheTsGuard) {
    make();
    pushPeers({peer(QStringLiteral("dev-a"), QStringLiteral("Alpha")),
               peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))});
    scheduler->advance(250ms);
    test::await(cubit->pairDevice(QStringLiteral("dev-a")));
    // The pin and its times are written by hand, since the timestamp guard compares an event with
    // the time of the last pin.
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    pins->lastPinned = wall->now();
    pins->localPinSet = wall->now();
    operations->calls.clear();
    // No pinned device means that dev-a pins nothing in this project. The event is built at each
    // call, so its timestamp is the moment of sending.
    const auto unpin = [this] {
        return PinChangedEvent{QStringLiteral("dev-a"), std::nullopt, wall->nowMilliseconds(), true,
                               kDevicesProject,         false};
    };

    // Two seconds after the pairing is within the cooldown; the later advance makes it six
    // seconds, which is beyond it.
    scheduler->advance(2s);
    pushPin(unpin());
    EXPECT_TRUE(operations->calls.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring pin_changed — within post-pair cooldown (BUG-6)")).size(), 1);

    scheduler->advance(4s);
    // Paired again meanwhile (by another path): an unpin sent 10 s before that is stale.
    pins->lastPinned = wall->now();
    PinChangedEvent stale = unpin();
    stale.ts -= 10000;
    pushPin(stale);
    EXPECT_TRUE(operations->calls.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring stale pin_changed — paired more recently (ts guard)")).size(),
              1);

    // Nothing advances the scheduler after lastPinned was set, so an unpin as recent as the pin
    // itself is not stale.
    pushPin(unpin());
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("auto-unpair project-p silent")});
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    const auto unpaired = logs.withMessage(QStringLiteral("Auto-unpaired via WS event (fast path)"));
    ASSERT_EQ(unpaired.size(), 1);
    EXPECT_EQ((*unpaired[0].data)["reason"], "peer_unpinned");
}

// Changes at 0, 100 and 200 ms are shown together at 200 + 250 = 450 ms, with the last value
// winning. The stored pin for dev-b must outlast all of them, since a peer's wish to pair is no
// consent of this user.
TEST_F(SyncedDevicesCubitTest, PinChangesAreFoldedIntoTheListOnceAfterAQuietQuarterSecond) {
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-b"));
    make();
    pushPeers({peer(QStringLiteral("dev-a"), QStringLiteral("Alpha")),
               peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))});
    scheduler->advance(250ms);
    emissionsAtMs.clear();
    const qint64 start = scheduler->elapsed().count();
    // The first says dev-a pins this device while this device pins dev-b: shown, never paired.
    pushPin(
        PinChangedEvent{QStringLiteral("dev-a"), kDevicesLocal, wall->nowMilliseconds(), false, kDevicesProject, true});
    scheduler->advance(100ms);
    pushPin(PinChangedEvent{QStringLiteral("dev-a"), QStringLiteral("dev-x"), wall->nowMilliseconds(), false,
                            kDevicesProject, true});
    scheduler->advance(100ms);
    pushPin(
        PinChangedEvent{QStringLiteral("dev-a"), kDevicesLocal, wall->nowMilliseconds(), false, kDevicesProject, true});
    scheduler->advance(1s);
    EXPECT_EQ(emissionsAtMs, QList<qint64>{start + 450});
    // The middle event pointed dev-a at dev-x, but the third points it back at this device, and
    // only that end state is shown.
    EXPECT_EQ(loaded().peers[0].remotePinnedForProject(kDevicesProject), kDevicesLocal);
    EXPECT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-b"));
    // The first and third events name this device, which gives two hints; the second names dev-x
    // and gives none.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring pin-back hint — pairing requires explicit user action")).size(),
              2);
    // Looks for a pair call instead of an empty list, because init has already recorded a
    // keep-alive for the stored pin.
    EXPECT_FALSE(std::any_of(operations->calls.cbegin(), operations->calls.cend(),
                             [](const QString& call) { return call.startsWith(QStringLiteral("pair ")); }));
    // An old-build sender is reported once for the life of the holder.
    ASSERT_EQ(onHolder.size(), 1);
    EXPECT_EQ(std::get<PeerOnOldBuildNotification>(onHolder[0]).device, QStringLiteral("Alpha"));
}

// Closing while a request is pending leaves its watchdog to be dealt with. 61 s pass the 60 s
// limit, then a request and a peer list arrive, and none of them may show any effect.
TEST_F(SyncedDevicesCubitTest, AfterCloseNothingIsEmittedOrPublished) {
    make();
    test::await(cubit->requestPair(peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))));
    test::await(cubit->close());
    emissionsAtMs.clear();
    scheduler->advance(61s);
    test::await(cubit->requestPair(peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))));
    // The count of one is the request made before close(); the second was not sent.
    EXPECT_EQ(dispatcher->requests.size(), 1);
    pushPeers({peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))});
    scheduler->advance(1s);
    test::drainEventLoop();
    EXPECT_TRUE(onHolder.isEmpty());
    EXPECT_TRUE(onBus.isEmpty());
    EXPECT_TRUE(emissionsAtMs.isEmpty());
}

TEST_F(SyncedDevicesCubitTest, AFailedInitShowsTheErrorStateAndALaterInitDoesNothing) {
    // The failure is caught inside init, so make() returns normally and the error shows only in
    // the state. loaded() would throw here, so the error state is read directly.
    pins->failMigration = true;
    make();
    ASSERT_NE(cubit->state().error(), nullptr);
    EXPECT_EQ(cubit->state().error()->message, tovrin::tr(QStringLiteral("failedToLoadSyncedDevices")));
    EXPECT_EQ(std::count_if(logs.entries().cbegin(), logs.entries().cend(),
                            [](const LogEntry& entry) {
                                return entry.message.startsWith(QStringLiteral(
                                    "Failed to initialise SyncedDevicesCubit, ex: preferences unreadable"));
                            }),
              1);
    // The cause is gone, yet init does not run again: a failed attempt counts as the one
    // initialisation of this holder.
    pins->failMigration = false;
    test::await(cubit->init());
    EXPECT_NE(cubit->state().error(), nullptr);
}

TEST_F(SyncedDevicesCubitTest, AtInitAPairingWithNoSharedProjectLeftIsClearedWithoutTellingThePeer) {
    // Without an active project the pairing is kept as the global pin instead of a project pin.
    pins->globalPin = QStringLiteral("dev-a");
    Peer elsewhere = peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"));
    elsewhere.projectIds = {QStringLiteral("project-z")};
    // The peer still pins this device, so its pin is not what has changed; only the projects no
    // longer match.
    elsewhere.remotePinnedDeviceId = kDevicesLocal;
    // Discovery is filled before make(), so that init already finds the peer and can judge the
    // pairing.
    discovery->push(DiscoveryState::searching({elsewhere}));
    make(std::nullopt);
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("clear -")});
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Auto-unpairing on init: paired peer re-pinned")).size(), 1);
}

// A single snapshot in which the paired device points elsewhere may be outdated, so it takes
// repeated disagreement to end the pairing. Unlike a peer's own unpin, this one is broadcast,
// because the decision is made on this side.
TEST_F(SyncedDevicesCubitTest, RepeatedDisagreementInDiscoveryUnpairsWithABroadcast) {
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    make();
    operations->calls.clear();
    Peer switched = peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"));
    switched.remotePinnedDevicesByProject = ProjectPins{{kDevicesProject, QStringLiteral("dev-x")}};
    const Peer bystander = peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"));
    for (int step = 0; step < 4; ++step) {
        switched.networkQuality = 0.1 * (step + 1);
        pushPeers({switched, bystander});
        // The snapshots arrive at 0, 2, 5 and 6 s, and the changed quality makes each of them
        // count as a change.
        scheduler->advance(step == 0 ? 2s : (step == 1 ? 3s : 1s));
    }
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("auto-unpair project-p broadcast")});
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
}

TEST_F(SyncedDevicesCubitTest, APinChangeThatTheDetectorConfirmsUnpairsByPeerDropUnlessTooSoon) {
    pins->projectPins.insert(kDevicesProject, QStringLiteral("dev-a"));
    make();
    pushPeers({peer(QStringLiteral("dev-a"), QStringLiteral("Alpha")),
               peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))});
    scheduler->advance(250ms);
    operations->calls.clear();
    const auto switchTo = [this](const QString& pin) {
        return PinChangedEvent{QStringLiteral("dev-a"), pin, wall->nowMilliseconds(), false, kDevicesProject, false};
    };
    // Three events at 0, 2 and 5 s are not enough to unpair. The fourth, at 6 s, is the one the
    // detector confirms.
    for (const auto delay : {0s, 2s, 3s}) {
        scheduler->advance(delay);
        pushPin(switchTo(QStringLiteral("dev-x")));
    }
    EXPECT_TRUE(operations->calls.isEmpty());
    scheduler->advance(1s);
    pushPin(switchTo(QStringLiteral("dev-x")));
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("auto-unpair project-p broadcast")});
    EXPECT_EQ(loaded().pairedDeviceId, std::nullopt);
    const auto drops = logs.withMessage(QStringLiteral("Auto-unpaired by peer drop"));
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ((*drops[0].data)["reason"], "peerDrop");
}

TEST_F(SyncedDevicesCubitTest, WithoutADispatcherOrASharedProjectTheDeviceIsPinnedDirectly) {
    // With no active project here and none on the peer there is nothing to name in a request, so
    // the device is pinned at once, without asking it.
    make(std::nullopt);
    Peer noProjects = peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"));
    noProjects.projectIds = {};
    test::await(cubit->requestPair(noProjects));
    EXPECT_TRUE(dispatcher->requests.isEmpty());
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("pair dev-a -")});

    // Cleared after the holder was built: the fallback below relies on the holder looking for the
    // dispatcher at the time of the request. The 4 s that follow let the second pairing pass the
    // throttle.
    dispatcher = nullptr;
    scheduler->advance(4s);
    test::await(cubit->requestPair(peer(QStringLiteral("dev-b"), QStringLiteral("Bravo"))));
    EXPECT_EQ(operations->calls, (QStringList{QStringLiteral("pair dev-a -"), QStringLiteral("pair dev-b -")}));
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("requestPair called but PairMessageDispatcher is not wired — falling back "
                                        "to direct pinDevice"))
            .size(),
        1);
}

TEST_F(SyncedDevicesCubitTest, TheSwitchAndTheRefreshesReachTheirServices) {
    make();
    test::await(cubit->toggleAutoSync(false));
    EXPECT_FALSE(loaded().isAutoSyncEnabled);
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("auto-sync off")});
    pushPeers({peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))});
    scheduler->advance(250ms);
    test::await(cubit->refreshPeerList());
    test::await(cubit->autoRefreshPeers());
    EXPECT_EQ(discoveryRepository->rediscoveries, 1);
    // One probe comes from the peer's appearance in discovery and two from the refreshes. Just one
    // of the two refreshes also starts a rediscovery.
    EXPECT_EQ(probe->probed, (QStringList{QStringLiteral("dev-a"), QStringLiteral("dev-a"), QStringLiteral("dev-a")}));
}

TEST_F(SyncedDevicesCubitTest, AKeyThatCannotBeSavedIsLoggedAndThePairingGoesOn) {
    failingKeys = std::make_shared<HolderUnwritableKeys>();
    make();
    test::await(cubit->requestPair(peer(QStringLiteral("dev-a"), QStringLiteral("Alpha"))));
    ASSERT_EQ(dispatcher->requests.size(), 1);
    // A valid 32-byte key, so that it passes the form check and the failure comes from the store.
    const QString key = QString::fromLatin1(QByteArray(32, '\x05').toBase64());
    responses->controller.add(PairResponseEvent{dispatcher->requests[0][1], true, std::nullopt, key});
    test::drainEventLoop();
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to store pair_key from accepter")).size(), 1);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Stored pair_key from accepter for direct sync")).isEmpty());
    // The exception from the store is swallowed after logging; the device is pinned just as if no
    // key had come.
    EXPECT_EQ(operations->calls, QStringList{QStringLiteral("pair dev-a project-p")});
    EXPECT_EQ(loaded().pairedDeviceId, QStringLiteral("dev-a"));
}

} // namespace
} // namespace tovrin
