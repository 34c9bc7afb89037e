// Incoming pair requests: declined by themselves while a dialog is open or a sync holds its lock,
// otherwise asked; an acceptance pins, then stores the key, then answers; every failure declines
// "user_rejected" without leaving a pin behind; revocations unpin and are shown once.

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_request_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/error/exceptions.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/presentation/widgets/pair_request_dialogue_content_widget.h"
#include "shell/lifecycle/pairing_auto_start_listener.h"
#include "shell/window/pair_request_app_listener.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Feeds the pair request listener through streams and reads back what it did. The fakes stand in
// the service locator; a test adds an event, drains the event loop so that the listener can work
// through it, then looks at answers, toasts, keys and pins. Four of the fakes append to one shared
// journal, so the order of steps across them can be checked as a single list. The dialog is a
// completer that the test completes by hand. The auto-start listener and the dialog's text are
// checked at the end.
class PairListenerRequests final : public PairRequestHandler {
public:
    QCoro::Task<void> handle(QString, WsMessage) override { co_return; }
    Stream<PairRequestEvent> events() const override { return controller.stream(); }
    void markRequestSettled(const QString& requestId) override {
        journal->append(QStringLiteral("settle ") + requestId);
    }
    std::optional<QString> clientIdForRequest(const QString&) const override { return std::nullopt; }
    StreamController<PairRequestEvent> controller;
    std::shared_ptr<QStringList> journal;
};

class PairListenerRevocations final : public PairRevokedHandler {
public:
    QCoro::Task<void> handle(QString, WsMessage) override { co_return; }
    Stream<PairRevokedEvent> events() const override { return controller.stream(); }
    StreamController<PairRevokedEvent> controller;
};

// pairKey is absent on a decline and also on an acceptance without a project, so accepted has to
// be looked at as well.
struct PairListenerAnswer {
    bool accepted;
    QString requestId;
    std::optional<QString> pairKey;
    std::optional<QString> reason;
};

class PairListenerDispatcher final : public PairMessageDispatcher {
public:
    QCoro::Task<bool> sendPairRequest(QString, QString, QString) override { co_return true; }
    QCoro::Task<bool> sendPairResponse(bool accepted, QString requestId, QString, std::optional<QString>,
                                       std::optional<int>, std::optional<QString> pairKey,
                                       std::optional<QString> reason) override {
        // Written at the moment of sending, so its place in the journal tells what had been done
        // before the peer was told.
        journal->append(QStringLiteral("answer ") + requestId);
        answers.append({accepted, requestId, pairKey, reason});
        co_return true;
    }
    QCoro::Task<bool> sendPairRevoked(QString, QString, QString) override { co_return true; }
    void stop() override {}
    QList<PairListenerAnswer> answers;
    std::shared_ptr<QStringList> journal;
};

// Pins through the real store, as the operation handler does, and writes each step into the journal.
class PairListenerOperations final : public SyncedDevicesOperationHandler {
public:
    QCoro::Task<void> pairDevice(QString deviceId, std::optional<QString> projectId) override {
        journal->append(QStringLiteral("pin ") + deviceId);
        auto pinning = projectId ? storage->pinDeviceForProject(*projectId, deviceId) : storage->pinDevice(deviceId);
        co_await std::move(pinning);
    }
    QCoro::Task<void> unpairDevice(std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearPinAndStop(std::optional<QString> projectId) override {
        journal->append(QStringLiteral("clear"));
        auto clearing = projectId ? storage->unpinDeviceForProject(*projectId) : storage->unpinDevice();
        co_await std::move(clearing);
    }
    // Records the call and leaves the pin in the storage. The revocation tests depend on that: a
    // second revocation of the same pair still finds the peer pinned and is counted again.
    QCoro::Task<void> performAutoUnpair(std::optional<QString> projectId, bool skipBroadcast) override {
        autoUnpairs.append({projectId, skipBroadcast});
        co_return;
    }
    QCoro::Task<void> toggleAutoSync(bool) override { co_return; }
    QCoro::Task<void> ensurePairedKeepAlive() override { co_return; }
    QCoro::Task<void> onDevicePaired(QString) override { co_return; }
    std::shared_ptr<PinnedDeviceStorage> storage;
    std::shared_ptr<QStringList> journal;
    QList<std::pair<std::optional<QString>, bool>> autoUnpairs;
};

class PairListenerKeys final : public SyncSessionKeyStore {
public:
    QCoro::Task<void> putKey(QString projectId, QString peerId, QByteArray key) override {
        // Throws before the journal and the map are touched, so a failed save leaves neither a
        // line nor a key. Since this is a coroutine, the error reaches the caller when it awaits
        // the task.
        if (failPut) {
            throw StateError(QStringLiteral("Could not save preference sync_psk::") + projectId);
        }
        // Notes the length of the base64 text, not the key itself. A key of 32 bytes gives 44: it
        // fills 11 groups of up to three bytes, and each group becomes four characters.
        journal->append(QStringLiteral("key ") + QString::number(key.toBase64().size()));
        keys.insert(projectId + QLatin1Char('|') + peerId, key);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> getKey(QString projectId, QString peerId) override {
        const auto found = keys.find(projectId + QLatin1Char('|') + peerId);
        co_return found == keys.end() ? std::nullopt : std::optional<QByteArray>(*found);
    }
    QHash<QString, QByteArray> keys;
    bool failPut = false;
    std::shared_ptr<QStringList> journal;
};

// Each test gets a new fixture object with new fakes, but the service locator is reached through a
// global function and outlives them, so it is emptied both before and after a test.
class PairRequestAppListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl().reset();
        requests->journal = journal;
        dispatcher->journal = journal;
        operations->journal = journal;
        operations->storage = storage;
        keys->journal = journal;
        sl().registerSingleton<PairRequestHandler>(requests);
        sl().registerSingleton<PairRevokedHandler>(revocations);
        sl().registerSingleton<PairMessageDispatcher>(dispatcher);
        sl().registerSingleton<SyncedDevicesOperationHandler>(operations);
        sl().registerSingleton<SyncSessionKeyStore>(keys);
        sl().registerSingleton<SecureRandom>(std::make_shared<test::FakeSecureRandom>());
        sl().registerSingleton<PinnedDeviceStorage>(storage);
        sl().registerSingleton<PerPeerSyncMutex>(mutex);
        sl().registerSingleton<PairNotificationBus>(bus);
        window.resize(400, 300);
        window.show();
        // Comes last because the listener is handed the presentation alone: the fakes can reach it
        // just through the locator, so they must be registered by now.
        listener = std::make_unique<PairRequestAppListener>(presentation());
    }
    void TearDown() override {
        // The listener goes first, then the loop finishes what was queued while the services are
        // still registered, and after that the locator is emptied.
        listener.reset();
        test::drainEventLoop();
        sl().reset();
    }

    PairRequestAppListener::Presentation presentation() {
        PairRequestAppListener::Presentation p;
        // Asked anew at each call, so a test can take the window away from a living listener by
        // clearing navigatorMounted.
        p.navigator = [this]() -> QWidget* { return navigatorMounted ? &window : nullptr; };
        p.showDialog = [this](QWidget*, bool, std::optional<QString>, QString) -> QCoro::Task<std::optional<bool>> {
            ++dialogs;
            if (dialogFails) {
                throw StateError(QStringLiteral("dialog could not open"));
            }
            // Suspends here until answerDialog completes the completer, which keeps the dialog
            // open for as long as a test wants. The answer can be true, false or nullopt, the last
            // for a dialog that ended without a choice.
            auto answer = dialogAnswer.future();
            co_return co_await std::move(answer);
        };
        p.showWarningToast = [this](QWidget*, const QString& title, const QString& message) {
            toasts.append(title + QLatin1Char('|') + message);
        };
        p.clock = clock;
        return p;
    }
    PairRequestEvent request(const QString& id, const QString& project = kProject) {
        return PairRequestEvent{id, kPeer, project, QStringLiteral("10.77.0.2"), 8765};
    }
    void answerDialog(std::optional<bool> answer) {
        dialogAnswer.complete(answer);
        test::drainEventLoop();
    }

    static inline const QString kPeer = test::ulid('a');
    static inline const QString kProject = test::ulid('p');

    // Members are built from top to bottom and some need earlier ones: the clock comes from the
    // scheduler, and the log capture and the mutex take that clock. The listener stands last
    // because its callbacks reach back into the window, the counters and the completer above it.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeWallClock> clock = scheduler->wallClock();
    test::LogCapture capture{clock};
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    std::shared_ptr<PairListenerRequests> requests = std::make_shared<PairListenerRequests>();
    std::shared_ptr<PairListenerRevocations> revocations = std::make_shared<PairListenerRevocations>();
    std::shared_ptr<PairListenerDispatcher> dispatcher = std::make_shared<PairListenerDispatcher>();
    std::shared_ptr<PairListenerOperations> operations = std::make_shared<PairListenerOperations>();
    std::shared_ptr<PairListenerKeys> keys = std::make_shared<PairListenerKeys>();
    std::shared_ptr<PinnedDeviceStorage> storage =
        test::inMemoryPinnedDeviceStorage(std::make_shared<test::FakeHybridClock>());
    std::shared_ptr<PerPeerSyncMutex> mutex = std::make_shared<PerPeerSyncMutex>(
        std::make_shared<SyncMetricsRecorderImpl>(clock), [](const QString&) {}, clock, scheduler);
    std::shared_ptr<PairNotificationBus> bus = std::make_shared<PairNotificationBus>();
    QWidget window;
    bool navigatorMounted = true;
    bool dialogFails = false;
    int dialogs = 0;
    Completer<std::optional<bool>> dialogAnswer;
    QStringList toasts;
    std::unique_ptr<PairRequestAppListener> listener;
};

TEST_F(PairRequestAppListenerTest, AnAcceptancePinsThenStoresTheKeyThenAnswersWithIt) {
    requests->controller.add(request(QStringLiteral("r1")));
    test::drainEventLoop();
    ASSERT_EQ(dialogs, 1);
    answerDialog(true);

    // This order is the rule to keep. The pin and the key are in place before the peer hears yes,
    // so a save that fails can still be turned into a decline.
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("settle r1"), QStringLiteral("pin ") + kPeer,
                                     QStringLiteral("key 44"), QStringLiteral("answer r1")}));
    ASSERT_EQ(dispatcher->answers.size(), 1);
    const PairListenerAnswer& answer = dispatcher->answers.first();
    EXPECT_TRUE(answer.accepted);
    ASSERT_TRUE(answer.pairKey.has_value());
    EXPECT_EQ(answer.pairKey->size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(answer.pairKey->toLatin1()),
              keys->keys.value(kProject + QLatin1Char('|') + kPeer));
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kProject), kPeer);
    EXPECT_FALSE(listener->isDialogShowing());
    // The key is nowhere in what was logged or left as a breadcrumb.
    for (const LogEntry& entry : capture.entries()) {
        EXPECT_FALSE(entry.message.contains(*answer.pairKey));
        // The structured data is turned into one text first, so a key nested at any depth would be
        // found.
        EXPECT_FALSE(entry.data && QString::fromStdString(entry.data->dump()).contains(*answer.pairKey));
        EXPECT_FALSE(entry.exception && entry.exception->contains(*answer.pairKey));
    }
    for (const Breadcrumb& crumb : capture.breadcrumbs()->snapshot()) {
        EXPECT_FALSE(crumb.message.contains(*answer.pairKey));
    }
}

TEST_F(PairRequestAppListenerTest, AKeyAlreadyStoredForThePairIsSentAgain) {
    const QByteArray existing(32, '\x07');
    keys->keys.insert(kProject + QLatin1Char('|') + kPeer, existing);
    requests->controller.add(request(QStringLiteral("r1")));
    test::drainEventLoop();
    answerDialog(true);

    ASSERT_EQ(dispatcher->answers.size(), 1);
    EXPECT_EQ(dispatcher->answers.first().pairKey, QString::fromLatin1(existing.toBase64()));
    // putKey would have left a line beginning with "key " in the journal, so its absence shows
    // that the planted key was sent without a new one being saved.
    EXPECT_FALSE(journal->join(QLatin1Char(',')).contains(QStringLiteral("key ")));
}

// Keys are filed by project and peer, so a request without a project has no place to file one: the
// answer is still a yes, but carries no key.
TEST_F(PairRequestAppListenerTest, AnEmptyProjectIsAcceptedWithoutAKey) {
    requests->controller.add(request(QStringLiteral("r1"), QString()));
    test::drainEventLoop();
    answerDialog(true);
    ASSERT_EQ(dispatcher->answers.size(), 1);
    EXPECT_TRUE(dispatcher->answers.first().accepted);
    EXPECT_EQ(dispatcher->answers.first().pairKey, std::nullopt);
}

// Every way the question can end without a yes, or fail, is answered "user_rejected", with no pin left.
TEST_F(PairRequestAppListenerTest, EveryFailureOrNoDeclinesUserRejectedAndLeavesNoPin) {
    // arrange sets up the failure before the request arrives, and answer is what the dialog is
    // given. The last three cases answer true, so their decline can come just from the arranged
    // failure.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<bool> answer;
    };
    const QList<Case> cases = {
        {"declined", [] {}, false},
        {"no answer", [] {}, std::nullopt},
        {"no window", [this] { navigatorMounted = false; }, true},
        {"dialog error", [this] { dialogFails = true; }, true},
        {"key not saved", [this] { keys->failPut = true; }, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one fixture, so what the round before left behind is cleared first. A
        // completer keeps its answer once completed; without a new one the next dialog would be
        // answered at once with the old value.
        dispatcher->answers.clear();
        navigatorMounted = true;
        dialogFails = false;
        keys->failPut = false;
        dialogAnswer = Completer<std::optional<bool>>();
        c.arrange();
        const QString id = QStringLiteral("r%1").arg(++round);
        requests->controller.add(request(id));
        test::drainEventLoop();
        if (!dialogAnswer.isCompleted()) {
            // When there is no window or the dialog fails, nobody waits for this answer:
            // completing it must not lead to a second reply, which the size check below would
            // catch.
            answerDialog(c.answer);
        }
        test::drainEventLoop();

        ASSERT_EQ(dispatcher->answers.size(), 1);
        EXPECT_FALSE(dispatcher->answers.first().accepted);
        EXPECT_EQ(dispatcher->answers.first().reason, QStringLiteral("user_rejected"));
        EXPECT_EQ(dispatcher->answers.first().pairKey, std::nullopt);
        // This matters most when the key cannot be saved: by then the peer has been pinned, and
        // the pin has to be taken back. The other rounds end before pinning.
        EXPECT_EQ(storage->getPinnedDeviceIdForProject(kProject), std::nullopt);
        EXPECT_TRUE(journal->contains(QStringLiteral("settle ") + id));
        // Were the listener still to count the dialog as open, the next round's request would be
        // declined as queued instead of reaching its own failure.
        EXPECT_FALSE(listener->isDialogShowing());
    }
    // The capture is not cleared between the five rounds, so a count of 1 means that a single
    // round wrote the message.
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("No navigator context available — auto-declining pair request")).size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("showPairRequestDialog failed")).size(), 1);
    EXPECT_TRUE(keys->keys.isEmpty());
}

TEST_F(PairRequestAppListenerTest, ARequestWhileTheDialogIsOpenIsDeclinedAsQueuedAndTheShownOneStillAnswered) {
    requests->controller.add(request(QStringLiteral("r1")));
    test::drainEventLoop();
    requests->controller.add(request(QStringLiteral("r2")));
    test::drainEventLoop();

    ASSERT_EQ(dispatcher->answers.size(), 1);
    EXPECT_EQ(dispatcher->answers.first().requestId, QStringLiteral("r2"));
    EXPECT_EQ(dispatcher->answers.first().reason, QStringLiteral("queued_request_in_progress"));
    // The first line is about r2 although r1 came earlier: a request is not settled while its
    // dialog is open, and declining r2 leaves r1 as it was.
    EXPECT_EQ(journal->first(), QStringLiteral("settle r2"));
    EXPECT_EQ(dialogs, 1);

    answerDialog(false);
    ASSERT_EQ(dispatcher->answers.size(), 2);
    EXPECT_EQ(dispatcher->answers.last().requestId, QStringLiteral("r1"));
    EXPECT_EQ(dispatcher->answers.last().reason, QStringLiteral("user_rejected"));
}

TEST_F(PairRequestAppListenerTest, ARequestWhileAnySyncHoldsItsLockIsDeclinedWithoutADialog) {
    // The lock is taken for an id other than the asking peer's, so a sync with anybody is enough
    // to decline. Its body waits on this completer, which keeps the lock held until the end of the
    // test.
    Completer<bool> release;
    detach(mutex->runExclusive(test::ulid('z'),
                               [release]() -> QCoro::Task<void> {
                                   auto waiting = release.future();
                                   co_await std::move(waiting);
                               }),
           QStringLiteral("held lock"));
    test::drainEventLoop();
    // Confirms that the lock is held before the request goes in; without it a dialog would open
    // and the checks below would fail for another reason.
    ASSERT_EQ(mutex->inFlightCount(), 1);
    requests->controller.add(request(QStringLiteral("r1")));
    test::drainEventLoop();

    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(dispatcher->answers.size(), 1);
    EXPECT_EQ(dispatcher->answers.first().reason, QStringLiteral("sync_in_progress"));
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("settle r1"), QStringLiteral("answer r1")}));
    release.complete(true);
    test::drainEventLoop();
}

// The three equal revocations come at 0, 300 and 600 ms. The second is 300 ms after the first and
// is dropped. The third is 300 ms after the second but 600 ms after the first, and it is handled:
// the window counts from the last revocation handled, and a dropped one does not extend it.
TEST_F(PairRequestAppListenerTest, IdenticalRevocationsWithinHalfASecondAreHandledOnce) {
    test::await(storage->pinDeviceForProject(kProject, kPeer));
    const PairRevokedEvent revoked{kPeer, kProject, QStringLiteral("switched")};
    revocations->controller.add(revoked);
    test::drainEventLoop();
    clock->advance(300ms);
    revocations->controller.add(revoked);
    test::drainEventLoop();
    clock->advance(300ms);
    revocations->controller.add(revoked);
    test::drainEventLoop();

    EXPECT_EQ(toasts.size(), 2);
    // QString::arg replaces each %1 in the text, so the peer's id stands in both the heading and
    // the message. The heading is a message key with its argument, not a translated sentence.
    EXPECT_EQ(toasts.first(), QStringLiteral("pairRevokedByPeer(device: %1)|%1").arg(kPeer));
    EXPECT_EQ(operations->autoUnpairs.size(), 2);
    EXPECT_EQ(operations->autoUnpairs.first(), std::make_pair(std::optional<QString>(kProject), true));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Skipping duplicate pair_revoked within dedup window")).size(), 1);
}

// The project is pinned to one device while the revocation comes from another. Unpairing here
// would cut the project off from a device that revoked nothing, so the user is told and no
// unpairing is asked for.
TEST_F(PairRequestAppListenerTest, ARevocationFromAnotherThanThePinnedPeerOnlyShowsTheToast) {
    test::await(storage->pinDeviceForProject(kProject, test::ulid('b')));
    revocations->controller.add(PairRevokedEvent{kPeer, kProject, QStringLiteral("switched")});
    test::drainEventLoop();
    EXPECT_TRUE(operations->autoUnpairs.isEmpty());
    EXPECT_EQ(toasts.size(), 1);
}

// Seven notices go in and six toasts come out: the revocation notice adds none, since the toast
// for a revocation comes from the handler's event stream.
TEST_F(PairRequestAppListenerTest, BusNoticesBecomeWarningToastsByTheirHeadings) {
    bus->emit(PairThrottledNotification{});
    bus->emit(PeerOnOldBuildNotification{QStringLiteral("Lathe")});
    bus->emit(PairRequestTimedOutNotification{QStringLiteral("Lathe")});
    // The three rejections differ in their reason alone. A running sync and a queued request have
    // headings of their own, while no_ui_listener gets the general one.
    bus->emit(PairRequestRejectedNotification{QStringLiteral("Lathe"), QStringLiteral("sync_in_progress")});
    bus->emit(PairRequestRejectedNotification{QStringLiteral("Lathe"), QStringLiteral("queued_request_in_progress")});
    bus->emit(PairRequestRejectedNotification{QStringLiteral("Lathe"), QStringLiteral("no_ui_listener")});
    bus->emit(PairRevokedByPeerNotification{QStringLiteral("Lathe")});
    test::drainEventLoop();

    EXPECT_EQ(toasts, (QStringList{
                          QStringLiteral("pairThrottled|"),
                          QStringLiteral("peerOnOldBuild(device: Lathe)|Lathe"),
                          QStringLiteral("pairRequestTimedOut(device: Lathe)|"),
                          QStringLiteral("pairRequestRejectedSyncInProgress(device: Lathe)|Lathe"),
                          QStringLiteral("pairRequestRejectedBusy(device: Lathe)|Lathe"),
                          QStringLiteral("pairRequestRejectedByPeer(device: Lathe)|Lathe"),
                      }));

    // With no window to show it on, the notice is dropped and logged, so the number of toasts
    // stays at 6.
    navigatorMounted = false;
    bus->emit(PairThrottledNotification{});
    test::drainEventLoop();
    EXPECT_EQ(toasts.size(), 6);
    EXPECT_EQ(capture.withMessage(QStringLiteral("No OverlayState for outgoing-pair toast — skipping")).size(), 1);
}

// The two sources are separate: searching is the state that can be asked for at once, and the
// controller carries later changes. Adding to the controller does not alter searching, so a test
// sets each by itself.
class PairingAutoStartActivity final : public DiscoveryActivity {
public:
    bool isSearching() const override { return searching; }
    Stream<bool> searchingChanges() const override { return controller.stream(); }
    bool searching = false;
    StreamController<bool> controller;
};

class PairingAutoStartTrigger final : public AutoTriggerControl {
public:
    void start() override {
        // Counted before the throw, so a start that fails still shows up as an attempt.
        ++starts;
        if (fail) {
            throw StateError(QStringLiteral("trigger unavailable"));
        }
    }
    void stop() override {}
    void restart() override {}
    int starts = 0;
    bool fail = false;
};

TEST(PairingAutoStartListenerTest, TheTriggerStartsOnceDiscoveryIsSearchingAndOnlyOnce) {
    test::LogCapture capture;
    for (const bool alreadySearching : {true, false}) {
        SCOPED_TRACE(alreadySearching);
        auto activity = std::make_shared<PairingAutoStartActivity>();
        auto trigger = std::make_shared<PairingAutoStartTrigger>();
        activity->searching = alreadySearching;
        PairingAutoStartListener listener(PairingAutoStartListener::Services{activity, trigger});
        // Read before the loop turns: a search already under way must start the trigger inside the
        // constructor, without waiting for a change.
        EXPECT_EQ(trigger->starts, alreadySearching ? 1 : 0);
        // A false must not start the trigger, the first true starts it if it is not running yet,
        // and the second true is ignored, so both rounds end with one start.
        activity->controller.add(false);
        activity->controller.add(true);
        activity->controller.add(true);
        test::drainEventLoop();
        EXPECT_EQ(trigger->starts, 1);
        EXPECT_TRUE(listener.isStarted());
    }
    auto activity = std::make_shared<PairingAutoStartActivity>();
    auto trigger = std::make_shared<PairingAutoStartTrigger>();
    // searching is still false here, so the attempt comes with the first true. The second true
    // must not try again after the failure, which leaves starts at 1.
    trigger->fail = true;
    PairingAutoStartListener failing(PairingAutoStartListener::Services{activity, trigger});
    activity->controller.add(true);
    activity->controller.add(true);
    test::drainEventLoop();
    EXPECT_EQ(trigger->starts, 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Failed to start auto-sync timer")).size(), 1);
    // The capture spans all three listeners: the two rounds of the loop give one message each, and
    // the failing one adds none.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Auto-sync timer started")).size(), 2);
}

// An empty project name and a missing one give the same text, the device alone, so no empty
// brackets appear. The widget's last argument picks the message: true gives pairRequestMessage,
// false gives pairRequestMessageNoCurrent.
TEST(PairRequestDialogueContentTest, TheMessageNamesTheDeviceAndTheProjectWhenKnown) {
    EXPECT_EQ(PairRequestDialogueContentWidget::formattedDevice(QStringLiteral("Lathe"), QStringLiteral("Plant 2")),
              QStringLiteral("Lathe (Plant 2)"));
    EXPECT_EQ(PairRequestDialogueContentWidget::formattedDevice(QStringLiteral("Lathe"), QString()),
              QStringLiteral("Lathe"));
    EXPECT_EQ(PairRequestDialogueContentWidget::formattedDevice(QStringLiteral("Lathe"), std::nullopt),
              QStringLiteral("Lathe"));
    PairRequestDialogueContentWidget replacing(QStringLiteral("Lathe"), QStringLiteral("Plant 2"), true);
    EXPECT_EQ(replacing.titleLabel()->text(), QStringLiteral("pairRequestTitle"));
    EXPECT_EQ(replacing.textLabel()->text(), QStringLiteral("pairRequestMessage(device: Lathe (Plant 2))"));
    PairRequestDialogueContentWidget fresh(QStringLiteral("Lathe"), std::nullopt, false);
    EXPECT_EQ(fresh.textLabel()->text(), QStringLiteral("pairRequestMessageNoCurrent(device: Lathe)"));
}

} // namespace
} // namespace tovrin
