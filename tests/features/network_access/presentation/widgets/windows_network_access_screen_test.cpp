/*
 * Takes the network access page through a real AppRouter whose route gate asks the same cubit that
 * the page shows. Behind the cubit stand a scripted firewall, in-memory preferences and a
 * scheduler whose time moves when a test advances it. A routed test applies a startup status to
 * the cubit, navigates, lets queued work settle, and then reads the location, the page's widgets
 * and the stored dismissal. Firewall answers are queued before the press or recheck that uses
 * them. The last two tests build the page directly, without the router.
 */
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/util/translations.h"
#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"
#include "features/network_access/domain/inbound_access_repository.h"
#include "features/network_access/domain/network_access_route_gate.h"
#include "features/network_access/domain/usecases/check_inbound_access.h"
#include "features/network_access/domain/usecases/repair_inbound_access.h"
#include "features/network_access/network_access_test_doubles.h"
#include "features/network_access/presentation/state/windows_network_access_cubit.h"
#include "features/network_access/presentation/widgets/network_access_actions_widget.h"
#include "features/network_access/presentation/widgets/network_access_body_component.h"
#include "features/network_access/presentation/widgets/network_access_cause_card_widget.h"
#include "features/network_access/presentation/widgets/windows_network_access_screen.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The tests read and write this key themselves, so renaming it in the store alone makes them fail.
constexpr const char* kDismissedAt = "windows_firewall_gate_dismissed_at";

// The router is built on first use, which lets a test apply its startup status before the gate is
// asked for the first time.
class WindowsNetworkAccessScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In echo mode a text is its key plus its arguments, such as
        // "networkAccessThirdParty(products: firewalld)", so expectations do not depend on the
        // wording.
        Translations::setEchoMode();
        // This is a static switch shared with other tests in the process, so TearDown turns it on
        // again.
        AppPageTransitions::setAnimationsEnabled(false);
        toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        // AppToast holds the controller statically, so TearDown has to set it back to null before
        // this fixture goes away.
        AppToast::setController(toasts);
        const auto repository = createInboundAccessRepository(firewall);
        // Check and repair share one repository and so one scripted firewall, which means a single
        // answer queue and a single list of prompts cover both.
        cubit = std::make_shared<WindowsNetworkAccessCubit>(
            std::make_shared<CheckInboundAccess>(repository), std::make_shared<RepairInboundAccess>(repository),
            std::make_shared<FirewallPromptBackoffStoreImpl>(preferences), lifecycle, scheduler->wallClock());
    }

    void TearDown() override {
        // The router goes first because its gate and its pages hold the cubit, which is closed a
        // few lines below.
        m_router.reset();
        AppToast::setController(nullptr);
        toasts.reset();
        cubit->close();
        AppPageTransitions::setAnimationsEnabled(true);
        // Deferred deletions and queued events left over from the test run here, while the
        // fixture's members still exist.
        test::flushDeletes();
        test::drainEventLoop();
    }

    // The first call builds and starts the router and later calls return the same one. The startup
    // status must be applied before that first call if the gate is to see it from the beginning.
    AppRouter& router() {
        if (!m_router) {
            AppRouter::Dependencies dependencies;
            // The gate gets the very cubit the page drives, so a dismissal or a granted repair
            // made on the page counts in the next routing decision.
            dependencies.gate = std::make_shared<NetworkAccessRouteGate>(cubit);
            const auto page = [this](const QString& name) {
                return [this, name](const RouteMatch& match) -> QWidget* {
                    // Both placeholder pages record the route's extra, so a test can tell whether
                    // it survived the detour through the gate.
                    lastExtra = match.extra;
                    auto* label = new QLabel(name);
                    // shown() returns this object name, "home" or "graph", to tell which
                    // placeholder is on top.
                    label->setObjectName(name);
                    return label;
                };
            };
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::templates), page(QStringLiteral("home")));
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::graph), page(QStringLiteral("graph")));
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::networkAccess),
                                             [this](const RouteMatch& match) -> QWidget* {
                                                 WindowsNetworkAccessScreen::Dependencies screen;
                                                 screen.cubit = cubit;
                                                 screen.scheduler = scheduler;
                                                 screen.lifecycleEvents = lifecycle;
                                                 // Stays nullopt when the query has no "from" at all,
                                                 // which keeps a missing parameter apart from an
                                                 // empty one.
                                                 std::optional<QString> from;
                                                 if (match.queryParams.contains(QStringLiteral("from"))) {
                                                     from = match.queryParams.value(QStringLiteral("from"));
                                                 }
                                                 // The extra of the blocked route travels with the
                                                 // page, so that leaving the page can hand it back to
                                                 // the original target.
                                                 return new WindowsNetworkAccessScreen(screen, from, match.extra);
                                             });
            m_router = std::make_unique<AppRouter>(std::move(dependencies));
            m_router->navigator()->resize(480, 760);
            m_router->start();
        }
        return *m_router;
    }

    // The cast gives null when another page is on top, so a non-null result also proves that the
    // gate page is showing.
    WindowsNetworkAccessScreen* screen() {
        return qobject_cast<WindowsNetworkAccessScreen*>(router().navigator()->topPage());
    }

    // Gives an empty string when there is no page, so a comparison fails instead of crashing.
    QString shown() {
        QWidget* top = router().navigator()->topPage();
        return top != nullptr ? top->objectName() : QString();
    }

    // Settles queued navigation and the holder's deliveries.
    void settle() {
        // The scheduler runs first because its work may post events, and the deletions run last
        // because those events may replace pages.
        scheduler->flush();
        test::drainEventLoop();
        test::flushDeletes();
    }

    void press(InkButton* button) {
        // A failed ASSERT returns from this helper alone. The calling test carries on, and its own
        // expectations then fail as well.
        ASSERT_NE(button, nullptr);
        button->click();
        settle();
    }

    // Opens a project's graph while blocked, as a user would from the templates.
    void openGraph() {
        // The project name "Plant" is not part of the path. It travels in the extra, which makes
        // it a good probe for route data lost on the way.
        router().go(QStringLiteral("/graph/p1"),
                    std::any(GraphRouteData{QStringLiteral("p1"), QStringLiteral("Plant")}));
        settle();
    }

    // Declared first, so it is destroyed last and outlives the other members.
    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Takes the scheduler, so it must be declared after it: members are initialised in the order
    // of their declaration.
    std::shared_ptr<test::ScriptedFirewall> firewall = std::make_shared<test::ScriptedFirewall>(scheduler);
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<test::FakeAppLifecycleEvents> lifecycle = std::make_shared<test::FakeAppLifecycleEvents>();
    std::shared_ptr<AppToastController> toasts;
    std::shared_ptr<WindowsNetworkAccessCubit> cubit;
    std::unique_ptr<AppRouter> m_router;
    std::any lastExtra;
};

TEST_F(WindowsNetworkAccessScreenTest, BlockedSendsTheGraphToTheGateUntilTheUserContinues) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    openGraph();
    // The wanted location is percent-encoded into "from", so /graph/p1 becomes %2Fgraph%2Fp1. The
    // page's from() gives it back decoded.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fgraph%2Fp1"));
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(screen()->from(), QStringLiteral("/graph/p1"));
    ASSERT_NE(screen()->body(), nullptr);
    EXPECT_EQ(screen()->body()->messageLabel()->text(), QStringLiteral("networkAccessMissingRuleMessage"));
    // isVisibleTo asks whether the card would show if the screen did, so the answer does not
    // depend on the window itself being on display.
    EXPECT_FALSE(screen()->body()->causeCard()->isVisibleTo(screen()));
    EXPECT_EQ(screen()->body()->actions()->failureLabel(), nullptr);

    press(screen()->body()->actions()->continueButton());
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/graph/p1"));
    EXPECT_EQ(shown(), QStringLiteral("graph"));
    // The project's route data came back with the user.
    ASSERT_NE(std::any_cast<GraphRouteData>(&lastExtra), nullptr);
    // The pointer form above gives null on a wrong type, where this form would throw.
    EXPECT_EQ(std::any_cast<GraphRouteData>(lastExtra).projectName, QStringLiteral("Plant"));
    EXPECT_TRUE(preferences->getInt(QLatin1String(kDismissedAt)).has_value());

    // The dismissal opens the graph but not a sync page: the gate still catches /sync-details
    // straight after it.
    router().push(QStringLiteral("/sync-details"));
    settle();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fsync-details"));
}

TEST_F(WindowsNetworkAccessScreenTest, ContinuingFromASyncSurfaceGoesHomeAndASecondPressLogsNothing) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    // Continuing means going on without sync, so a sync page cannot be the way back. The press
    // below has to lead home and not to "from".
    router().go(QStringLiteral("/synced-devices"));
    settle();
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(screen()->from(), QStringLiteral("/synced-devices"));
    // One button is clicked twice with no settling in between, so the second click comes before
    // the test has let the navigation finish. The single log entry shows that the repeat was
    // ignored.
    InkButton* button = screen()->body()->actions()->continueButton();
    button->click();
    button->click();
    settle();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/"));
    EXPECT_EQ(shown(), QStringLiteral("home"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Network access gate dismissed \u2014 continuing without sync")).size(),
              1);
}

TEST_F(WindowsNetworkAccessScreenTest, ARepairThatOpensShowsTheGrantedToastAndGoesBack) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    // Plants a dismissal so the end of the test can show that a granted repair removes it. It does
    // not keep the gate from showing the page.
    preferences->setInt(QLatin1String(kDismissedAt), 1);
    openGraph();
    // The answer needs 2 s of scheduler time. Draining the event loop does not move that clock, so
    // the repair is still pending when the spinner is checked, and advance(2s) completes it.
    firewall->latency = 2s;
    firewall->answer(test::openFirewallStatus());
    InkButton* allow = screen()->body()->actions()->allowButton();
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->objectName(), QStringLiteral("networkAccessAllowButton"));
    allow->click();
    test::drainEventLoop();
    // While the host works the button shows its spinner.
    EXPECT_TRUE(screen()->body()->actions()->allowButton()->isLoading());

    scheduler->advance(2s);
    settle();
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->title(), QStringLiteral("networkAccessTitle"));
    EXPECT_EQ(toasts->current()->message(), QStringLiteral("networkAccessGranted"));
    EXPECT_EQ(toasts->current()->type(), ToastType::success);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/graph/p1"));
    EXPECT_EQ(shown(), QStringLiteral("graph"));
    EXPECT_FALSE(preferences->containsKey(QLatin1String(kDismissedAt)));
    // One call in all, and it was allowed to prompt. The page's own rechecks record false instead.
    EXPECT_EQ(firewall->prompts, std::vector<bool>{true});
}

TEST_F(WindowsNetworkAccessScreenTest, RechecksEveryThirtySecondsAndOnResumeWhileShown) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    openGraph();
    // The interval is pinned from both sides: nothing has been asked after 29 s, and one more
    // second makes 30 and brings the first recheck.
    scheduler->advance(29s);
    EXPECT_TRUE(firewall->prompts.empty());
    scheduler->advance(1s);
    EXPECT_EQ(firewall->prompts, std::vector<bool>{false});
    lifecycle->fire(AppLifecycleState::resumed);
    settle();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(firewall->prompts, (std::vector<bool>{false, false}));

    // Once the screen is gone, neither asks any more.
    press(screen()->body()->actions()->continueButton());
    // The cubit was given the same lifecycle source and is still alive, so zero means that neither
    // it nor the page listens any more.
    EXPECT_EQ(lifecycle->liveListeners(), 0);
    // 60 s would cover two more intervals, so a timer left running would raise the count above 2.
    scheduler->advance(60s);
    EXPECT_EQ(firewall->prompts.size(), 2U);
}

TEST_F(WindowsNetworkAccessScreenTest, NotRepairableShowsTheCauseCardAndOnlyTheWayOn) {
    FirewallRuleStatus status;
    status.present = true;
    status.blockedByRule = true;
    status.blockRepairable = false;
    // Each name is given twice while the card is expected to print it once, which pins that
    // duplicates are dropped.
    status.blockingRules = {QStringLiteral("tovrin-block (public)"), QStringLiteral("tovrin-block (public)")};
    status.thirdPartyFirewalls = {QStringLiteral("firewalld"), QStringLiteral("firewalld")};
    status.programPath = QStringLiteral("/opt/tovrin/bin/Tovrin");
    cubit->applyStartupStatus(status);
    openGraph();
    NetworkAccessBodyComponent* body = screen()->body();
    EXPECT_EQ(body->messageLabel()->text(), QStringLiteral("networkAccessNotRepairableMessage"));
    // With nothing to repair, the button is absent altogether, not merely disabled, so callers
    // must expect null here.
    EXPECT_EQ(body->actions()->allowButton(), nullptr);
    ASSERT_NE(body->actions()->continueButton(), nullptr);
    EXPECT_EQ(body->actions()->continueButton()->objectName(), QStringLiteral("networkAccessContinueLink"));
    NetworkAccessCauseCardWidget* card = body->causeCard();
    EXPECT_TRUE(card->isVisibleTo(screen()));
    EXPECT_EQ(card->rulesLine()->text(), QStringLiteral("inboundBlockedRuleNames(rules: tovrin-block (public))"));
    EXPECT_EQ(card->thirdPartyLine()->text(), QStringLiteral("networkAccessThirdParty(products: firewalld)"));
    EXPECT_EQ(card->programPathLine()->text(),
              QStringLiteral("networkAccessProgramPath(path: /opt/tovrin/bin/Tovrin)"));
    // findChildren searches all levels, so a button nested anywhere in the page needs an
    // accessible name too.
    for (QWidget* control : screen()->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    }
}

TEST_F(WindowsNetworkAccessScreenTest, AFailedRepairSaysWhyAndOffersTheRepairAgain) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    openGraph();
    FirewallRuleStatus declined;
    declined.uacDeclined = true;
    // Answers are used in the order they are queued: the first press gets the declined prompt, the
    // second gets a rule that is still missing.
    firewall->answer(declined);
    firewall->answer(test::missingRuleStatus());
    press(screen()->body()->actions()->allowButton());
    ASSERT_NE(screen()->body()->actions()->failureLabel(), nullptr);
    EXPECT_EQ(screen()->body()->actions()->failureLabel()->text(), QStringLiteral("networkAccessUacDeclined"));

    press(screen()->body()->actions()->allowButton());
    ASSERT_NE(screen()->body()->actions()->failureLabel(), nullptr);
    // The second failure replaces the first text: without uacDeclined, a status that still blocks
    // reads as "still blocked".
    EXPECT_EQ(screen()->body()->actions()->failureLabel()->text(), QStringLiteral("networkAccessStillBlocked"));
    ASSERT_NE(screen()->body()->actions()->allowButton(), nullptr);
    EXPECT_FALSE(screen()->body()->actions()->allowButton()->isLoading());
    // The failed repairs keep "from" in the location, so a later success can still return to the
    // graph.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fgraph%2Fp1"));
}

TEST_F(WindowsNetworkAccessScreenTest, ADismissalThatCannotBeSavedIsToldAndTheUserStillGoesOn) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    openGraph();
    // Switched on just before the press, so the write that fails is the one that stores the
    // dismissal.
    preferences->setFailWrites(true);
    press(screen()->body()->actions()->continueButton());
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->type(), ToastType::error);
    EXPECT_EQ(toasts->current()->message(), QStringLiteral("networkAccessPreferenceNotSaved"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/graph/p1"));
}

TEST_F(WindowsNetworkAccessScreenTest, WaitsWithAProgressIndicatorUntilTheVerdictIsIn) {
    WindowsNetworkAccessScreen::Dependencies dependencies;
    dependencies.cubit = cubit;
    dependencies.scheduler = scheduler;
    // No status has been applied to the cubit, so the page has no verdict to show. It is a local
    // object and is destroyed before TearDown closes the cubit.
    WindowsNetworkAccessScreen page(dependencies, std::nullopt);
    EXPECT_EQ(page.body(), nullptr);
    EXPECT_TRUE(page.loading()->isVisibleTo(&page));
}

// Pictures of the three pages people meet, in the shipped English texts.
TEST_F(WindowsNetworkAccessScreenTest, GrabsOfTheMissingRuleNotRepairableAndFailedRepairPages) {
    // Replaces echo mode with the real texts for this test. That state is static too, so the last
    // line restores echo mode.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    WindowsNetworkAccessScreen::Dependencies dependencies;
    dependencies.cubit = cubit;
    dependencies.scheduler = scheduler;
    // Built before any status is applied, so the page has to move from waiting to its body by
    // following the cubit.
    WindowsNetworkAccessScreen page(dependencies, QStringLiteral("/graph/p1"));
    page.resize(480, 760);
    page.show();

    cubit->applyStartupStatus(test::missingRuleStatus());
    settle();
    EXPECT_EQ(page.body()->titleLabel()->text(), QStringLiteral("Allow network access"));
    test::saveGrab(&page, QStringLiteral("network_access_missing_rule"));

    FirewallRuleStatus declined;
    declined.uacDeclined = true;
    firewall->answer(declined);
    // The repair is started on the cubit and not through the button. The page still has to show
    // the failure, because it follows the cubit's state.
    test::await(cubit->repair());
    settle();
    ASSERT_NE(page.body()->actions()->failureLabel(), nullptr);
    test::saveGrab(&page, QStringLiteral("network_access_failed_repair"));

    FirewallRuleStatus rule;
    rule.present = true;
    rule.blockedByRule = true;
    rule.blockRepairable = false;
    rule.blockingRules = {QStringLiteral("tovrin-block (public)")};
    rule.thirdPartyFirewalls = {QStringLiteral("firewalld")};
    rule.programPath = QStringLiteral("/opt/tovrin/bin/Tovrin");
    // A plain recheck is enough to turn the failed repair page into the one that cannot be
    // repaired.
    firewall->answer(rule);
    test::await(cubit->recheck());
    settle();
    EXPECT_TRUE(page.body()->causeCard()->isVisibleTo(&page));
    test::saveGrab(&page, QStringLiteral("network_access_not_repairable"));
    Translations::setEchoMode();
}

} // namespace
} // namespace tovrin
