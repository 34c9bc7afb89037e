// The paired-devices screen over a real state holder and scripted neighbours, in virtual time: what each
// state shows, which cards can be tapped and what a tap asks, the grace of a fresh pin, the refresh that
// runs only in front, the notices as toasts, the keyboard and the names read out.

#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/presentation/widgets/peer_list_indicators.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "features/synced_devices/presentation/widgets/synced_device_pair_card_widget.h"
#include "features/synced_devices/presentation/widgets/synced_devices_confirmations.h"
#include "features/synced_devices/presentation/widgets/synced_devices_ids.h"
#include "features/synced_devices/presentation/widgets/synced_devices_loaded_body.h"
#include "features/synced_devices/presentation/widgets/synced_devices_manage_screen.h"
#include "features/synced_devices/synced_devices_test_doubles.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_app_lifecycle_events.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/in_memory_session_key_store.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

const QString kScreenProject = u"project-p"_s;
const QString kScreenLocal = u"dev-local"_s;

// Everything one screen stands on: the holder's neighbours as scripts, virtual time, a lifecycle to fire.
struct ScreenWorld : test::SyncedDevicesHolderNeighbours {
    // Toasts get a controller on this world's virtual scheduler and wall clock, so they slide and
    // expire only when a test advances time. The controller is process-wide, so each new world
    // replaces whatever was set before.
    ScreenWorld() : test::SyncedDevicesHolderNeighbours(kScreenLocal, kScreenProject) {
        AppToast::setController(std::make_shared<AppToastController>(scheduler, wall));
    }

    // The order matters. The screen goes first, while the scripted neighbours and the toast
    // controller it may still reach are alive. The event loop then runs out and deferred deletions
    // are carried out, and only after that is the process-wide controller taken away.
    ~ScreenWorld() {
        screen.reset();
        test::drainEventLoop();
        test::flushDeletes();
        AppToast::setController(nullptr);
    }

    // Builds a new holder on each call, over the same scripted neighbours. What a test put into
    // the pins or operations is therefore what any holder made here sees, whether it is for open()
    // or for a page built by the router.
    std::shared_ptr<SyncedDevicesCubit> makeCubit() {
        SyncedDevicesCubit::Deps deps = this->deps();
        return std::make_shared<SyncedDevicesCubit>(kScreenProject, std::move(deps));
    }

    // Hands the sync flag to the screen and starts the holder over the pins as they stand, so a
    // test sets both before calling this. Draining runs the event loop without moving virtual
    // time; timers armed here stay pending until settle() or an explicit advance.
    SyncedDevicesManageScreen& open() {
        SyncedDevicesManageScreen::Dependencies dependencies;
        dependencies.projectId = kScreenProject;
        dependencies.projectName = u"Mill line"_s;
        dependencies.cubit = makeCubit();
        dependencies.syncEnabled = syncEnabled;
        // Only the one project has a name; any other id is answered with nullopt, as for a project
        // that cannot be found.
        dependencies.projectNames = [](const QString& id) -> std::optional<QString> {
            return id == kScreenProject ? std::optional(u"Mill line"_s) : std::nullopt;
        };
        dependencies.scheduler = scheduler;
        dependencies.wallClock = wall;
        dependencies.lifecycle = lifecycle;
        screen = std::make_unique<SyncedDevicesManageScreen>(std::move(dependencies));
        screen->resize(420, 720);
        screen->show();
        test::drainEventLoop();
        return *screen;
    }

    // Hides the base's function of the same name, hence the qualified call, and fills in the
    // screen's project. The network quality is fixed, so differences between cards come from
    // status and pins alone.
    Peer peer(const QString& id, const QString& name, PeerStatus status = PeerStatus::online) const {
        Peer value = SyncedDevicesHolderNeighbours::peer(id, name, kScreenProject, status);
        value.networkQuality = 0.8;
        return value;
    }

    // Says which device this peer has pinned for the screen's project. With kScreenLocal the peer
    // points back at us, which makes a pair mutual; with a foreign id such as dev-x it counts as
    // busy. The whole map is replaced, so a peer carries one pin at most.
    Peer pinning(Peer value, const QString& pinnedId) const {
        value.remotePinnedDevicesByProject = ProjectPins{{kScreenProject, pinnedId}};
        return value;
    }

    // Publishes the full peer list and settles for the default second. That second counts in every
    // later sum of virtual time, such as the pin's grace or the refresh period.
    void pushPeers(const QList<Peer>& peers) {
        discovery->push(DiscoveryState::searching(peers));
        settle();
    }

    // Lets the holder's coalescing timers and the event loop run out.
    void settle(std::chrono::milliseconds by = 1s) {
        // The first drain lets queued events arm their timers before time moves, and the second
        // delivers what those timers posted. Deferred deletions come last, so a widget already
        // replaced is no longer found by a lookup by name.
        test::drainEventLoop();
        scheduler->advance(by);
        test::drainEventLoop();
        test::flushDeletes();
    }

    // Finds the card by object name, the common card id plus a dot and the device id, as in
    // syncedDeviceCard.dev-b. Gives null when no such card is shown. Ask again after settling
    // instead of keeping the pointer, because a new state may bring new cards.
    SyncedDevicePairCardWidget* card(const QString& id) const {
        return screen->findChild<SyncedDevicePairCardWidget*>(QLatin1String(SyncedDevicesIds::kCard) + u'.' + id);
    }

    // Ids in the order in which the loaded body holds its cards. The list is empty when the body
    // shows loading or an error.
    QStringList cardOrder() const {
        QStringList ids;
        if (LoadedBodyWidget* body = screen->body()->loadedBody()) {
            for (SyncedDevicePairCardWidget* shown : body->cards()) {
                ids.append(shown->inputs().peer.id.value());
            }
        }
        return ids;
    }

    // The badge's label, "connecting" for the connecting badge, "" for no badge.
    QString badge(const QString& id) const {
        // A missing card gets a text of its own, so that a check for "no badge" cannot pass merely
        // because the card is not there.
        SyncedDevicePairCardWidget* shown = card(id);
        if (shown == nullptr) {
            return u"<no card>"_s;
        }
        // The connecting badge is asked first and wins over a status badge.
        if (shown->connectingBadge() != nullptr) {
            return shown->connectingBadge()->label()->text();
        }
        // isVisibleTo asks about visibility relative to the card, so the answer does not depend on
        // whether the window itself is on display.
        if (shown->statusBadge() == nullptr || shown->statusBadge()->label() == nullptr ||
            !shown->statusBadge()->isVisibleTo(shown)) {
            return QString();
        }
        return shown->statusBadge()->label()->text();
    }

    // Searches from the window rather than the screen, so a question laid over the page is found
    // too. Null means that no such button exists at the moment, which the tests use as proof that
    // a question was not asked.
    QAbstractButton* dialogButton(const char* name) const {
        return screen->window()->findChild<QAbstractButton*>(QLatin1String(name));
    }

    QString toastTitle() const {
        AnimatedToast* toast = AppToast::controller().current();
        return toast != nullptr ? toast->title() : QString();
    }

    std::shared_ptr<test::FakeAppLifecycleEvents> lifecycle = std::make_shared<test::FakeAppLifecycleEvents>();
    // Read once by open(); changing it afterwards does not reach a screen that is already there.
    bool syncEnabled = true;
    std::unique_ptr<SyncedDevicesManageScreen> screen;
};

class SyncedDevicesManageScreenTest : public ::testing::Test {
protected:
    // Pages switch at once instead of over time. The setting is static and outlives the fixture,
    // so each test simply sets it again.
    SyncedDevicesManageScreenTest() { AppPageTransitions::setAnimationsEnabled(false); }
};

TEST_F(SyncedDevicesManageScreenTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(ScreenWorld&)> run;
    };
    // Each case drives a world of its own. A fatal assertion inside a lambda leaves only that
    // lambda, so the loop still saves the picture and goes on with the next case.
    const std::vector<Case> cases{
        {"no-peers",
         [](ScreenWorld& w) {
             w.open();
             w.pushPeers({});
             LoadedBodyWidget* body = w.screen->body()->loadedBody();
             ASSERT_NE(body, nullptr);
             // Translations echo here: a text reads as its key followed by its arguments. The
             // checks therefore pin the key and the values passed in, not the wording of a
             // language.
             EXPECT_EQ(body->header()->label()->text(), u"syncedDevicesTitle(count: 0)"_s);
             ASSERT_NE(body->autoSync(), nullptr);
             ASSERT_NE(body->emptyView(), nullptr);
             EXPECT_EQ(body->emptyView()->objectName(), QLatin1String(SyncedDevicesIds::kEmpty));
             EXPECT_TRUE(body->cards().isEmpty());
         }},
        {"no-paired-device",
         [](ScreenWorld& w) {
             // The stored setting is on before the holder starts, while no device is pinned. That
             // separates the switch's value from whether it can be used.
             w.pins->autoSync = true;
             w.open();
             w.pushPeers({w.peer(u"dev-a"_s, u"Alpha"_s), w.peer(u"dev-b"_s, u"Bravo"_s)});
             AutoSyncToggleSection* section = w.screen->body()->loadedBody()->autoSync();
             ASSERT_NE(section, nullptr);
             // Without a paired device there is nothing to sync with, so the switch is locked. It
             // still shows the stored value and the general description rather than a device's
             // name.
             EXPECT_FALSE(section->toggle()->isEnabled());
             EXPECT_TRUE(section->toggle()->value());
             EXPECT_EQ(section->subtitle()->text(), u"syncedDevicesAutoSyncDesc"_s);
             // The heading counts the peers shown, not the paired ones: two peers and no pair give
             // 2.
             EXPECT_EQ(w.screen->body()->loadedBody()->header()->label()->text(), u"syncedDevicesTitle(count: 2)"_s);
             EXPECT_EQ(w.badge(u"dev-a"_s), u"found"_s);
         }},
        {"pending-to-a",
         [](ScreenWorld& w) {
             w.open();
             w.pushPeers({w.peer(u"dev-a"_s, u"Alpha"_s), w.peer(u"dev-b"_s, u"Bravo"_s),
                          w.pinning(w.peer(u"dev-c"_s, u"Charlie"_s), u"dev-x"_s)});
             // Nothing is paired: a tap on A sends the request without a question.
             QTest::mouseClick(w.card(u"dev-a"_s), Qt::LeftButton);
             // Long enough for the request to go out. No response is scripted, so the pairing
             // stays pending for the checks below.
             w.settle(100ms);
             ASSERT_EQ(w.dispatcher->requests.size(), 1);
             EXPECT_EQ(w.dispatcher->requests[0][2], u"dev-a"_s);
             EXPECT_EQ(w.badge(u"dev-a"_s), u"connecting"_s);
             // The card being connected is locked but keeps its full strength, while the others
             // are dimmed to set it apart.
             EXPECT_FALSE(w.card(u"dev-a"_s)->isTappable());
             EXPECT_FALSE(w.card(u"dev-a"_s)->isDimmed());
             EXPECT_TRUE(w.card(u"dev-b"_s)->isDimmed());
             EXPECT_FALSE(w.card(u"dev-b"_s)->isTappable());
             EXPECT_TRUE(w.card(u"dev-c"_s)->isDimmed());
             // Dimmed does not mean locked. Charlie is pinned to dev-x and therefore busy, and
             // stays tappable during the pending request, unlike the free peer Bravo.
             EXPECT_TRUE(w.card(u"dev-c"_s)->isTappable());
             EXPECT_EQ(w.badge(u"dev-c"_s), u"busy"_s);
             EXPECT_EQ(w.card(u"dev-c"_s)->borderColor(), NetworkQualityIndicatorWidget::kAmber);
             // A click on a card that cannot be tapped asks nothing more.
             QTest::mouseClick(w.card(u"dev-b"_s), Qt::LeftButton);
             w.settle(100ms);
             // Still the one request from Alpha's card, so the click on Bravo had no effect.
             EXPECT_EQ(w.dispatcher->requests.size(), 1);
         }},
        {"busy-while-paired-elsewhere",
         [](ScreenWorld& w) {
             // Our side is pinned to Bravo before the holder starts. Tapping Charlie, who is
             // pinned to dev-x, then meets two conditions at once: the target is busy, and a pair
             // of our own would be replaced.
             w.pins->projectPins.insert(kScreenProject, u"dev-b"_s);
             w.open();
             w.pushPeers({w.peer(u"dev-b"_s, u"Bravo"_s), w.pinning(w.peer(u"dev-c"_s, u"Charlie"_s), u"dev-x"_s)});
             QTest::mouseClick(w.card(u"dev-c"_s), Qt::LeftButton);
             w.settle(100ms);
             QAbstractButton* send = w.dialogButton(SyncedDevicesIds::kPairBusyConfirm);
             ASSERT_NE(send, nullptr);
             // The questions come one after the other, the busy one first. The switch question
             // must not exist until that one is confirmed.
             EXPECT_EQ(w.dialogButton(SyncedDevicesIds::kPairSwitchConfirm), nullptr);
             auto* busyText = w.screen->window()->findChild<QLabel*>(u"pairBusyText"_s);
             ASSERT_NE(busyText, nullptr);
             EXPECT_EQ(busyText->text(), u"pairBusyConfirmMessage(device: Charlie)"_s);
             test::saveGrab(w.screen.get(), u"synced-devices-busy-confirmation"_s);
             QTest::mouseClick(send, Qt::LeftButton);
             w.settle(100ms);
             QAbstractButton* switchButton = w.dialogButton(SyncedDevicesIds::kPairSwitchConfirm);
             ASSERT_NE(switchButton, nullptr);
             auto* switchText = w.screen->window()->findChild<QLabel*>(u"pairSwitchText"_s);
             ASSERT_NE(switchText, nullptr);
             EXPECT_EQ(switchText->text(),
                       u"pairSwitchMessage(currentDevice: Bravo, newDevice: Charlie, project: Mill line)"_s);
             // Confirming the first question alone sends nothing; the request waits for the second
             // answer.
             EXPECT_TRUE(w.dispatcher->requests.isEmpty());
             test::saveGrab(w.screen.get(), u"synced-devices-switch-confirmation"_s);
             QTest::mouseClick(switchButton, Qt::LeftButton);
             w.settle(100ms);
             ASSERT_EQ(w.dispatcher->requests.size(), 1);
             // One request after both answers, addressed to the new device and not to the current
             // partner.
             EXPECT_EQ(w.dispatcher->requests[0][2], u"dev-c"_s);
         }},
        {"tap-paired-unpairs",
         [](ScreenWorld& w) {
             w.pins->projectPins.insert(kScreenProject, u"dev-b"_s);
             w.open();
             // Bravo points back at the local device, so the pair is mutual and needs no grace
             // period to read as paired.
             w.pushPeers({w.pinning(w.peer(u"dev-b"_s, u"Bravo"_s), kScreenLocal), w.peer(u"dev-a"_s, u"Alpha"_s)});
             // Alpha would come first by name; the paired device is expected ahead of it.
             EXPECT_EQ(w.cardOrder(), (QStringList{u"dev-b"_s, u"dev-a"_s}));
             EXPECT_EQ(w.badge(u"dev-b"_s), u"paired"_s);
             AutoSyncToggleSection* section = w.screen->body()->loadedBody()->autoSync();
             EXPECT_TRUE(section->toggle()->isEnabled());
             EXPECT_EQ(section->subtitle()->text(), u"syncedDevicesAutoSyncActive(device: Bravo)"_s);
             QTest::mouseClick(w.card(u"dev-b"_s), Qt::LeftButton);
             w.settle(100ms);
             // Tapping the paired card needs neither a switch nor a busy answer. It unpairs
             // directly, and the operation is recorded with the project's id.
             EXPECT_EQ(w.dialogButton(SyncedDevicesIds::kPairSwitchConfirm), nullptr);
             EXPECT_EQ(w.dialogButton(SyncedDevicesIds::kPairBusyConfirm), nullptr);
             EXPECT_TRUE(w.operations->calls.contains(u"unpair project-p"_s));
             // The recorded call alone would not show that the holder followed; its published
             // state must have dropped the device as well.
             EXPECT_EQ(w.screen->cubit()->state().loaded()->pairedDeviceId, std::nullopt);
         }},
        {"fresh-pin-grace",
         [](ScreenWorld& w) {
             w.pins->projectPins.insert(kScreenProject, u"dev-b"_s);
             // The pin is as old as the world's current time, and Bravo does not point back. Only
             // the five seconds of grace can make this card read as paired.
             w.pins->localPinSet = w.wall->now();
             w.open();
             w.pushPeers({w.peer(u"dev-b"_s, u"Bravo"_s)});
             // One second of the five has gone in settling.
             EXPECT_EQ(w.badge(u"dev-b"_s), u"paired"_s);
             test::saveGrab(w.screen.get(), u"synced-devices-fresh-pin"_s);
             // 1000 ms from pushPeers plus 3999 ms make 4999 ms, the last millisecond inside the
             // grace.
             w.scheduler->advance(3999ms);
             test::drainEventLoop();
             EXPECT_EQ(w.badge(u"dev-b"_s), u"paired"_s);
             // Now the pin is exactly 5000 ms old and the grace is over, as the limit itself is
             // excluded. No peers were pushed in between, so the badge has to change by the
             // passing of time alone.
             w.scheduler->advance(1ms);
             test::drainEventLoop();
             test::flushDeletes();
             EXPECT_EQ(w.badge(u"dev-b"_s), u"found"_s);
         }},
        {"offline-peer",
         [](ScreenWorld& w) {
             w.open();
             w.pushPeers({w.peer(u"dev-d"_s, u"Delta"_s, PeerStatus::offline), w.peer(u"dev-a"_s, u"Alpha"_s)});
             // An offline peer keeps its card and is not filtered out of the list. It merely has
             // no badge.
             ASSERT_NE(w.card(u"dev-d"_s), nullptr);
             EXPECT_EQ(w.badge(u"dev-d"_s), QString());
             EXPECT_EQ(w.card(u"dev-d"_s)->effectiveStatus(), PeerStatus::offline);
             EXPECT_EQ(w.card(u"dev-d"_s)->borderColor(), widgetColorTokens(w.card(u"dev-d"_s)).borderLight);
             // Online and offline peers share the plain border; the two differ here by their badge
             // and status.
             EXPECT_EQ(w.card(u"dev-a"_s)->borderColor(), widgetColorTokens(w.card(u"dev-a"_s)).borderLight);
         }},
        {"background-stops-refresh",
         [](ScreenWorld& w) {
             w.open();
             w.pushPeers({w.peer(u"dev-a"_s, u"Alpha"_s)});
             SyncedDevicesNotificationListener* listener = w.screen->listener();
             // One refresh at once, spinning the bar's icon.
             EXPECT_EQ(listener->ticks(), 1);
             EXPECT_EQ(w.screen->appBar()->refreshAnimations(), 1);
             // Taken after the refresh made on opening, so the sums below count only the later
             // ones.
             const int start = w.discoveryRepository->refreshes;
             // The second spent in pushPeers and these 29 s complete the first 30 s period, which
             // gives the second tick.
             w.scheduler->advance(29s);
             test::drainEventLoop();
             EXPECT_EQ(listener->ticks(), 2);
             EXPECT_EQ(w.discoveryRepository->refreshes, start + 1);
             // Fired in the order in which an application leaves the front. After both, the timer
             // must be stopped, not just ignored when it fires.
             w.lifecycle->fire(AppLifecycleState::inactive);
             w.lifecycle->fire(AppLifecycleState::paused);
             EXPECT_FALSE(listener->isRefreshTimerRunning());
             // Four whole periods pass without a tick, and they are not made up for later: the
             // return adds one refresh, not four.
             w.scheduler->advance(120s);
             test::drainEventLoop();
             EXPECT_EQ(listener->ticks(), 2);
             w.lifecycle->fire(AppLifecycleState::resumed);
             test::drainEventLoop();
             EXPECT_EQ(listener->ticks(), 3);
             EXPECT_TRUE(listener->isRefreshTimerRunning());
             // The period starts again from the return.
             w.scheduler->advance(29999ms);
             // One millisecond short of 30 s since the return. A period counted from before the
             // pause would have ended at another moment.
             EXPECT_EQ(listener->ticks(), 3);
             w.scheduler->advance(1ms);
             test::drainEventLoop();
             EXPECT_EQ(listener->ticks(), 4);
             // Ticks two, three and four each reached the repository once: one by period, one on
             // return and one by period again.
             EXPECT_EQ(w.discoveryRepository->refreshes, start + 3);
             // Resumed again while running: no extra refresh.
             w.lifecycle->fire(AppLifecycleState::resumed);
             // Resuming refreshes only when the timer had been stopped. A repeated event would
             // otherwise add a refresh beyond the period.
             EXPECT_EQ(listener->ticks(), 4);
         }},
        {"local-pin-failed-notice",
         [](ScreenWorld& w) {
             w.open();
             w.pushPeers({w.peer(u"dev-b"_s, u"Bravo"_s)});
             // Only the local write of the pin is made to fail. The request itself still goes out,
             // so the failure shows up after the peer has agreed.
             w.operations->failPair = true;
             QTest::mouseClick(w.card(u"dev-b"_s), Qt::LeftButton);
             w.settle(100ms);
             ASSERT_EQ(w.dispatcher->requests.size(), 1);
             // Answers the recorded request with its own id, taken from index 1, and with
             // acceptance. The response has to carry that id to be matched with the pending
             // pairing.
             w.responses->controller.add(
                 PairResponseEvent{w.dispatcher->requests[0][1], true, std::nullopt, std::nullopt});
             w.settle(100ms);
             EXPECT_EQ(w.toastTitle(), u"pairRequestLocalPinFailed(device: Bravo)"_s);
             // The toast slides in before the grab.
             w.scheduler->advance(600ms);
             test::drainEventLoop();
             // Despite the peer's yes the card is back to an ordinary found device, neither
             // connecting nor paired.
             EXPECT_EQ(w.badge(u"dev-b"_s), u"found"_s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round of the loop. Its destructor clears the toast controller before the
        // next world sets its own, so no toast or timer carries over.
        ScreenWorld world;
        c.run(world);
        // A case that never opened a screen has nothing to grab.
        if (world.screen) {
            test::saveGrab(world.screen.get(), u"synced-devices-"_s + QLatin1String(c.name));
        }
    }
}

// Asks the listener's mapping directly, without a screen. An empty optional means that the
// listener shows no toast for this notice.
TEST_F(SyncedDevicesManageScreenTest, NoticesReadAsTheirHeadingsAndTheOldBuildOneIsLeftToTheApplication) {
    using Text = SyncedDevicesNotificationListener::ToastText;
    struct Case {
        SyncedDevicesNotification notification;
        std::optional<Text> expected;
    };
    // The rejection's reason picks the heading. A running sync, a queued request and a failed
    // local pin have their own, while user_rejected and no_ui_listener share one, as both come
    // down to a refusal by the peer. Rejections and revocations also carry the device name as the
    // message.
    const std::vector<Case> cases{
        {PairThrottledNotification{}, Text{u"pairThrottled"_s, QString()}},
        {PairRequestTimedOutNotification{u"Alpha"_s}, Text{u"pairRequestTimedOut(device: Alpha)"_s, QString()}},
        {PairRequestRejectedNotification{u"Alpha"_s, u"sync_in_progress"_s},
         Text{u"pairRequestRejectedSyncInProgress(device: Alpha)"_s, u"Alpha"_s}},
        {PairRequestRejectedNotification{u"Alpha"_s, u"queued_request_in_progress"_s},
         Text{u"pairRequestRejectedBusy(device: Alpha)"_s, u"Alpha"_s}},
        {PairRequestRejectedNotification{u"Alpha"_s, u"user_rejected"_s},
         Text{u"pairRequestRejectedByPeer(device: Alpha)"_s, u"Alpha"_s}},
        {PairRequestRejectedNotification{u"Alpha"_s, u"no_ui_listener"_s},
         Text{u"pairRequestRejectedByPeer(device: Alpha)"_s, u"Alpha"_s}},
        {PairRequestRejectedNotification{u"Alpha"_s, u"local_pin_failed"_s},
         Text{u"pairRequestLocalPinFailed(device: Alpha)"_s, u"Alpha"_s}},
        {PairRevokedByPeerNotification{u"Alpha"_s}, Text{u"pairRevokedByPeer(device: Alpha)"_s, u"Alpha"_s}},
        {PeerOnOldBuildNotification{u"Alpha"_s}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Text> text = SyncedDevicesNotificationListener::toastFor(c.notification);
        // Fatal on a mismatch, so that the expected value below is read only where there is one.
        // The variant's index tells which kind of notice failed.
        ASSERT_EQ(text.has_value(), c.expected.has_value()) << c.notification.index();
        if (text) {
            EXPECT_EQ(text->heading, c.expected->heading);
            EXPECT_EQ(text->message, c.expected->message);
        }
    }
}

TEST_F(SyncedDevicesManageScreenTest, CardStatusSwitchQuestionAndLabelsFollowTheirRules) {
    // A fixed time passed in as an argument makes the ages of the pins exact to the millisecond.
    const DateTime now = DateTime::utc(2026, 12, 1, 10);
    Peer online;
    online.status = PeerStatus::online;
    Peer syncing = online;
    syncing.status = PeerStatus::syncing;
    struct Case {
        const char* name;
        bool mutual;
        bool paired;
        std::optional<DateTime> pinnedAt;
        Peer peer;
        PeerStatus expected;
    };
    // The rules in order of precedence: a status like syncing stays as it is; a mutual pair is
    // paired even without a pin time; a one-sided pair is paired only while the pin's age is at
    // least zero and below five seconds. So 4999 ms gives paired, 5 s gives online, and a pin one
    // second in the future gives online too, so that a clock set back cannot stretch the grace.
    const std::vector<Case> cases{
        {"peer's own status wins", true, true, now, syncing, PeerStatus::syncing},
        {"mutual", true, true, std::nullopt, online, PeerStatus::paired},
        {"not paired", false, false, now, online, PeerStatus::online},
        {"paired without a pin time", false, true, std::nullopt, online, PeerStatus::online},
        {"pinned just now", false, true, now, online, PeerStatus::paired},
        {"pinned 4.999 s ago", false, true, now.subtract(4999ms), online, PeerStatus::paired},
        {"pinned 5 s ago", false, true, now.subtract(5s), online, PeerStatus::online},
        {"pin time in the future", false, true, now.add(1s), online, PeerStatus::online},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(computeSyncedDevicePairCardStatus(c.mutual, c.paired, c.pinnedAt, c.peer, now), c.expected) << c.name;
    }
    // The first argument is the current partner, the second the device tapped. The question is due
    // only when a partner exists and differs from the target.
    EXPECT_FALSE(shouldConfirmPairSwitch(std::nullopt, u"dev-a"_s));
    EXPECT_FALSE(shouldConfirmPairSwitch(u"dev-a"_s, u"dev-a"_s));
    EXPECT_TRUE(shouldConfirmPairSwitch(u"dev-b"_s, u"dev-a"_s));
    // A lookup that throws must not take the label down with it; the id is shown instead.
    const SyncedDevicesProjectNameLookup failing = [](const QString&) -> std::optional<QString> {
        throw std::runtime_error("database closed");
    };
    const SyncedDevicesProjectNameLookup missing = [](const QString&) -> std::optional<QString> {
        return std::nullopt;
    };
    // No project at all reads as a dash. With an id, an absent lookup, an unknown name and a
    // failing lookup all fall back to the id itself.
    EXPECT_EQ(syncedDevicesProjectLabel(std::nullopt, missing), u"-"_s);
    EXPECT_EQ(syncedDevicesProjectLabel(u"p1"_s, {}), u"p1"_s);
    EXPECT_EQ(syncedDevicesProjectLabel(u"p1"_s, missing), u"p1"_s);
    EXPECT_EQ(syncedDevicesProjectLabel(u"p1"_s, failing), u"p1"_s);
}

TEST_F(SyncedDevicesManageScreenTest, StatesOfTheHolderAndTheSyncFlagOff) {
    ScreenWorld world;
    // Set before open(), which hands the flag over. The stored pin shows that an existing pair
    // does not bring the controls back.
    world.syncEnabled = false;
    world.pins->projectPins.insert(kScreenProject, u"dev-b"_s);
    world.open();
    world.pushPeers({world.peer(u"dev-b"_s, u"Bravo"_s), world.peer(u"dev-a"_s, u"Alpha"_s)});
    LoadedBodyWidget* body = world.screen->body()->loadedBody();
    ASSERT_NE(body, nullptr);
    // With sync off the section is not built at all, instead of being shown disabled as it is
    // without a partner.
    EXPECT_EQ(body->autoSync(), nullptr);
    // Neither pairing nor unpairing can be started: the free and the pinned card are both locked.
    EXPECT_FALSE(world.card(u"dev-a"_s)->isTappable());
    EXPECT_FALSE(world.card(u"dev-b"_s)->isTappable());
    EXPECT_EQ(world.screen->appBar()->titleLabel()->text(), u"Mill line"_s);

    // The body's other states, as the holder would publish them.
    SyncedDevicesBodyComponent::Dependencies dependencies;
    dependencies.scheduler = world.scheduler;
    dependencies.wallClock = world.wall;
    // A second body without a holder behind it, so states can be rendered by hand that the
    // scripted neighbours do not lead to here.
    SyncedDevicesBodyComponent component(dependencies);
    component.render(SyncedDevicesLoading{});
    EXPECT_FALSE(component.loadingIndicator()->isHidden());
    EXPECT_TRUE(component.errorLabel()->isHidden());
    EXPECT_EQ(component.loadedBody(), nullptr);
    component.render(SyncedDevicesError{u"The devices could not be loaded."_s});
    EXPECT_TRUE(component.loadingIndicator()->isHidden());
    EXPECT_FALSE(component.errorLabel()->isHidden());
    EXPECT_EQ(component.errorLabel()->text(), u"The devices could not be loaded."_s);
    const int builds = component.builds();
    component.render(SyncedDevicesError{u"The devices could not be loaded."_s});
    // Rendering an equal state again must not rebuild the widgets, which the unchanged counter
    // shows.
    EXPECT_EQ(component.builds(), builds);
}

TEST_F(SyncedDevicesManageScreenTest, RefreshPullAndClosing) {
    ScreenWorld world;
    world.open();
    world.pushPeers({world.peer(u"dev-a"_s, u"Alpha"_s)});
    // The bar's button asks for a rediscovery and turns its icon once.
    QTest::mouseClick(world.screen->appBar()->refreshButton(), Qt::LeftButton);
    test::drainEventLoop();
    // The button asks for a rediscovery, which is counted apart from the refreshes that the
    // periodic timer makes.
    EXPECT_EQ(world.discoveryRepository->rediscoveries, 1);
    // The first turn came from the refresh on opening, and its 800 ms ended within the second of
    // pushPeers.
    EXPECT_EQ(world.screen->appBar()->refreshAnimations(), 2);
    EXPECT_TRUE(world.screen->appBar()->isRefreshTurning());
    // One turn takes 800 ms: still turning at 799, at rest one millisecond later and back at angle
    // zero, so that the next turn starts clean.
    world.scheduler->advance(799ms);
    EXPECT_TRUE(world.screen->appBar()->isRefreshTurning());
    world.scheduler->advance(1ms);
    EXPECT_FALSE(world.screen->appBar()->isRefreshTurning());
    EXPECT_EQ(world.screen->appBar()->refreshButton()->turns(), 0.0);

    // Two notches of the wheel upwards at the top pull the list down; one is not enough.
    QWidget* viewport = world.screen->body()->scrollArea()->viewport();
    // An angle delta of 120 is one notch in Qt, and a positive y scrolls up. The event goes
    // straight to the viewport, and the list is already at its top, so the movement becomes pull
    // instead of scrolling.
    const auto notch = [viewport] {
        QWheelEvent wheel(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    };
    notch();
    test::drainEventLoop();
    EXPECT_EQ(world.discoveryRepository->rediscoveries, 1);
    notch();
    test::drainEventLoop();
    // Gives the pull's indicator time to run out, so that it is hidden again for the checks at the
    // end.
    world.scheduler->advance(1s);
    test::drainEventLoop();
    EXPECT_EQ(world.discoveryRepository->rediscoveries, 2);
    // F5 refreshes as well.
    QTest::keyClick(world.screen.get(), Qt::Key_F5);
    test::drainEventLoop();
    EXPECT_EQ(world.discoveryRepository->rediscoveries, 3);
    EXPECT_FALSE(world.screen->body()->isPullRefreshing());
    EXPECT_TRUE(world.screen->body()->pullIndicator()->isHidden());

    // Closing the screen closes its holder.
    std::shared_ptr<SyncedDevicesCubit> cubit = world.screen->cubit();
    world.screen.reset();
    test::drainEventLoop();
    // The local pointer keeps the holder alive beyond the screen. The check thus shows a real
    // close by the screen, not just the end of the object's life.
    EXPECT_TRUE(cubit->isClosed());
}

TEST_F(SyncedDevicesManageScreenTest, EveryControlIsNamedAndTheKeyboardReachesAndPressesThem) {
    // Real English texts replace the echoed keys here, because the names a screen reader speaks
    // are what this test compares.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    ScreenWorld world;
    world.pins->projectPins.insert(kScreenProject, u"dev-b"_s);
    SyncedDevicesManageScreen& screen = world.open();
    world.pushPeers(
        {world.pinning(world.peer(u"dev-b"_s, u"Bravo"_s), kScreenLocal), world.peer(u"dev-a"_s, u"Alpha"_s)});
    screen.activateWindow();
    // Qt has a focus widget only in the active window; without this wait the keyboard steps below
    // would have nothing to act on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&screen)), QStringList());
    EXPECT_EQ(screen.appBar()->closeButton()->accessibleName(), u"Close"_s);
    EXPECT_EQ(screen.appBar()->refreshButton()->accessibleName(), u"Refresh devices"_s);
    AppSwitch* toggle = screen.body()->loadedBody()->autoSync()->toggle();
    EXPECT_EQ(toggle->accessibleName(), u"Automatic sync"_s);
    EXPECT_EQ(world.card(u"dev-b"_s)->accessibleName(), u"Bravo"_s);
    // The name identifies the device and the description carries the status, so the badge is also
    // available to those who cannot see it.
    EXPECT_EQ(world.card(u"dev-b"_s)->accessibleDescription(), u"Paired"_s);
    EXPECT_EQ(world.card(u"dev-a"_s)->accessibleDescription(), u"Found"_s);

    // The tab order follows the layout from top to bottom: the bar, the switch, then the cards
    // with the paired one first.
    const QList<QWidget*> expected{screen.appBar()->closeButton(), screen.appBar()->refreshButton(), toggle,
                                   world.card(u"dev-b"_s), world.card(u"dev-a"_s)};
    screen.appBar()->closeButton()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> reached{QApplication::focusWidget()};
    // Four Tab presses for five controls, as the first has the focus already. Each key goes to the
    // widget that holds the focus at that moment, so one wrong stop shows up in the whole list.
    for (int step = 1; step < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    EXPECT_EQ(reached, expected);

    // Space on the switch turns automatic sync off.
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    world.settle(100ms);
    // The switch answers to the keyboard because Bravo is paired; without a partner it would be
    // disabled.
    EXPECT_TRUE(world.operations->calls.contains(u"auto-sync off"_s));
    // Enter on the paired card unpairs; the keyboard stays on the card that is there again.
    world.scheduler->advance(5s);
    // Looked up again, since the settling after the switch may have replaced the cards.
    SyncedDevicePairCardWidget* paired = world.card(u"dev-b"_s);
    paired->setFocus(Qt::TabFocusReason);
    QTest::keyClick(paired, Qt::Key_Return);
    world.settle(100ms);
    EXPECT_TRUE(world.operations->calls.contains(u"unpair project-p"_s));
    ASSERT_NE(world.card(u"dev-b"_s), nullptr);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The name is compared first for a readable failure. The pointer check after it makes sure
    // that the focus is on the card now shown and not on a predecessor of the same name.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"syncedDeviceCard.dev-b"_s);
    EXPECT_EQ(QApplication::focusWidget(), world.card(u"dev-b"_s));
    // The texts are process-wide, so echoing is restored for tests that compare keys.
    Translations::setEchoMode();
}

TEST_F(SyncedDevicesManageScreenTest, TheRouteBuildsTheScreenAndCloseGoesBack) {
    ScreenWorld world;
    // Declared after the world and so destroyed before it: the pages use the world's neighbours,
    // and the builder below holds a reference to the world.
    AppRouter router(AppRouter::Dependencies{});
    router.setPageBuilder(QLatin1String(RouteNames::syncedDevices), [&world](const RouteMatch& match) -> QWidget* {
        // Null when the push carried no route data. Project id and name then keep their defaults,
        // and the screen falls back to its own title.
        const SyncedDevicesRouteData* route = match.extraAs<SyncedDevicesRouteData>();
        SyncedDevicesManageScreen::Dependencies dependencies;
        if (route != nullptr) {
            dependencies.projectId = route->projectId;
            dependencies.projectName = route->projectName;
        }
        dependencies.cubit = world.makeCubit();
        dependencies.scheduler = world.scheduler;
        dependencies.wallClock = world.wall;
        // The page belongs to the navigator, not to world.screen, which stays empty in this test.
        return new SyncedDevicesManageScreen(std::move(dependencies));
    });
    router.navigator()->resize(420, 720);
    router.navigator()->show();
    router.start();
    const SyncedDevicesRouteData route{kScreenProject, u"Mill line"_s};
    // The path selects the page, and the route object travels along as the extra from which the
    // builder reads the project's id and name.
    router.push(route.path(), std::any(route));
    test::drainEventLoop();
    auto* screen = qobject_cast<SyncedDevicesManageScreen*>(router.navigator()->topPage());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->titleLabel()->text(), u"Mill line"_s);
    std::shared_ptr<SyncedDevicesCubit> cubit = screen->cubit();
    // The start page and the pushed screen. Closing must take off exactly one of them.
    EXPECT_EQ(router.depth(), 2);
    QTest::mouseClick(screen->appBar()->closeButton(), Qt::LeftButton);
    test::drainEventLoop();
    // The removed page goes by deferred deletion; flushing it lets the closed holder be checked
    // right away.
    test::flushDeletes();
    EXPECT_EQ(router.depth(), 1);
    EXPECT_TRUE(cubit->isClosed());

    // Without route data: the device-wide view under the screen's own title.
    router.push(QLatin1String(RoutePaths::syncedDevices), std::any());
    test::drainEventLoop();
    screen = qobject_cast<SyncedDevicesManageScreen*>(router.navigator()->topPage());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->titleLabel()->text(), u"syncedDevicesManageTitle"_s);
    router.pop();
    test::drainEventLoop();
    // Lets the second page go while the world's neighbours are still in place.
    test::flushDeletes();
}

} // namespace
} // namespace tovrin
