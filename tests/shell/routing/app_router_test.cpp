/*
 * Drives the app's router through pushes, pops, redirects and simulated input, then checks the
 * location, stack depth and page shown. The fixture wires a router to a fake network gate, an
 * in-memory flag service and stub pages that carry their text as object name, so one string tells
 * which page or fallback is on top. The router is built on first use, which lets a test set the
 * gate or the flags beforehand. Results of pushed pages are taken as pending values and awaited
 * after the pop that settles them. Tests that change global switches such as the translation mode,
 * the animations or the active window have to put them back, since these outlive the fixture.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/domain/entities/node.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/translations.h"
#include "features/network_access/domain/network_access_route_gate.h"
#include "features/network_access/domain/network_access_state_holder.h"
#include "features/node_info/presentation/state/event_form_route_data.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/widgets/event_form_navigation.h"
#include "features/settings/presentation/widgets/app_drawer_widget.h"
#include "features/settings/presentation/widgets/privacy_policy_screen.h"
#include "shell/routing/app_pages.h"
#include "shell/routing/router_settings_navigator.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Stands in for the firewall state so a test can flip it at will. The startup and lifecycle hooks
// do nothing, which leaves set() as the sole source of changes.
class FakeNetworkAccess final : public QObject, public NetworkAccessStateHolder {
    Q_OBJECT
public:
    bool isBlocked() const override { return m_blocked; }
    bool gateDismissed() const override { return m_dismissed; }
    void applyStartupStatus(const FirewallRuleStatus&) override {}
    void watchAppLifecycle() override {}
    // The connection is bound to the context object, so Qt drops the listener when that object is
    // destroyed and a later set() cannot call into a dead router.
    QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) override {
        return connect(this, &FakeNetworkAccess::changed, context, std::move(listener));
    }

    // Both values are stored before the signal goes out, so a listener that reads them back sees
    // the new pair and not a mix. The signal is sent even when nothing differs from before.
    void set(bool blocked, bool dismissed) {
        m_blocked = blocked;
        m_dismissed = dismissed;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool m_blocked = false;
    bool m_dismissed = false;
};

// A plain page named by its text.
class TextPage final : public QWidget {
    Q_OBJECT
public:
    // The text becomes the object name as well as the label; shown() reads the name, so two stub
    // pages with the same text could not be told apart. The label also gives the back tests a
    // child widget to aim at.
    explicit TextPage(const QString& text) {
        setObjectName(text);
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        setStyleSheet(QStringLiteral("background: #FAFAFA;"));
    }

Q_SIGNALS:
    // Sent by hand in the tests; the router is expected to answer it by popping the page without a
    // result.
    void backRequested();
};

// Holds a drawer the way the home screen's scaffold does.
class DrawerHost final : public QWidget {
    Q_OBJECT
public:
    // Counts the calls, so a test can tell one close from a repeated one.
    int closed = 0;
    // Invokable through the meta-object, because this class is local to the test and other code
    // cannot name its type.
    Q_INVOKABLE void closeDrawer() { ++closed; }
};

// A page with a step of its own: it takes "back" as long as it has steps left.
class SteppedPage final : public QWidget {
    Q_OBJECT
public:
    // Steps left to take. With the initial 1, the first "back" is used up by the page and the
    // second is declined.
    int steps = 1;
    // Counts every request, declined ones included, so it ends one above the steps taken once the
    // page has been popped.
    int asked = 0;
    // True means the page has dealt with "back" and stays; false hands it on to the router, which
    // then pops the page.
    Q_INVOKABLE bool handleBack() {
        ++asked;
        if (steps == 0) {
            return false;
        }
        --steps;
        return true;
    }
};

using test::flushDeletes;

// Shared setup for the router tests: the collaborators are made with the fixture, the router
// itself waits for the first call to router().
class AppRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In echo mode a translation comes back as its key with its arguments, so the expected
        // texts do not depend on any language file.
        Translations::setEchoMode();
        // Without animations a push or pop is settled when the call returns, and positions and
        // visibility can be checked at once. The switch is static, hence the reset in TearDown.
        AppPageTransitions::setAnimationsEnabled(false);
        // With this flag off the sync details route redirects to the home, so the tests start with
        // it on and one of them turns it off.
        test::await(m_flags->setEnabled(Feature::sync, true));
    }

    // The router goes first, while the gate and flag objects it was given are still held by the
    // fixture; the flush then carries out the deletions Qt had put off, so no widget lives on into
    // the next test.
    void TearDown() override {
        AppPageTransitions::setAnimationsEnabled(true);
        m_router.reset();
        flushDeletes();
    }

    // Builds and starts the router on the first call and returns the same one afterwards. A gate
    // state set before that call is therefore already in force for the very first location. After
    // m_router.reset() another call would build a fresh router.
    AppRouter& router() {
        if (!m_router) {
            AppRouter::Dependencies dependencies;
            dependencies.featureFlags = m_flags;
            dependencies.gate = std::make_shared<NetworkAccessRouteGate>(m_access);
            // Makes a builder for a stub page. The text is captured by value because the builder
            // is kept in the router long after this function has returned.
            const auto page = [](const QString& text) {
                return [text](const RouteMatch&) -> QWidget* { return new TextPage(text); };
            };
            // Builders are keyed by route name, not by path; the tests then navigate by path, so
            // the router's own route table is exercised too.
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::templates), page(QStringLiteral("home")));
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::storageFolder), page(QStringLiteral("storage")));
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::scanQr), page(QStringLiteral("scanner")));
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::syncDetails),
                                             page(QStringLiteral("syncDetails")));
            // Screens that take data, so their own fallback shows when it is missing.
            for (const char* name : {RouteNames::nodeInfo, RouteNames::mediaDataDetails, RouteNames::logDetail,
                                     RouteNames::shareProject, RouteNames::syncProgress, RouteNames::graph}) {
                // The page is named after its route, so a test expecting a fallback text fails
                // visibly if the builder ran in spite of the missing data.
                dependencies.pageBuilders.insert(QLatin1String(name), page(QLatin1String(name)));
            }
            // Puts the decoded "from" parameter into the page name. For
            // /network-access?from=%2Fscan-qr the name is "gate:/scan-qr", which shows that the
            // value survived encoding and decoding.
            dependencies.pageBuilders.insert(
                QLatin1String(RouteNames::networkAccess), [](const RouteMatch& match) -> QWidget* {
                    return new TextPage(QStringLiteral("gate:") + match.queryParams.value(QStringLiteral("from")));
                });
            // Keeps a copy of the data the route was opened with, so a test can inspect what the
            // form would have received. A second form overwrites the copy of the first.
            const auto form = [this](const RouteMatch& match) -> QWidget* {
                m_formData = *match.extraAs<EventFormRouteData>();
                return new TextPage(QStringLiteral("form"));
            };
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::eventCreate), form);
            dependencies.pageBuilders.insert(QLatin1String(RouteNames::eventEdit), form);
            m_router = std::make_unique<AppRouter>(std::move(dependencies));
            // Fixed before start(), so that the first page is laid out at this size; the saved
            // pictures and the slide positions depend on it.
            m_router->navigator()->resize(390, 640);
            m_router->start();
        }
        return *m_router;
    }

    // The fallback's text, or the name of the page shown.
    QString shown() {
        // Goes through router(), so calling this first also builds and starts the router. An empty
        // string means that there is no page at all.
        QWidget* top = router().navigator()->topPage();
        if (top == nullptr) {
            return QString();
        }
        // Asked before the object name, since a fallback is told apart by its message: the tests
        // expect a different text depending on why the route could not open.
        if (auto* fallback = qobject_cast<RouteFallbackPage*>(top)) {
            return fallback->text();
        }
        return top->objectName();
    }

    // The order of these members matters: the flag service is constructed from the preferences, so
    // they have to be declared ahead of it.
    std::shared_ptr<InMemoryPreferenceStore> m_preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<FeatureFlagServiceImpl> m_flags = std::make_shared<FeatureFlagServiceImpl>(m_preferences);
    std::shared_ptr<FakeNetworkAccess> m_access = std::make_shared<FakeNetworkAccess>();
    std::unique_ptr<AppRouter> m_router;
    // Empty until a form page has been built, which lets a test prove that the builder ran at all.
    std::optional<EventFormRouteData> m_formData;
};

TEST_F(AppRouterTest, StartsAtTheHomeWhichCannotBePopped) {
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/"));
    EXPECT_EQ(shown(), QStringLiteral("home"));
    EXPECT_FALSE(router().canPop());
    // A refused pop reports false and leaves the stack alone, so the depth stays at 1.
    EXPECT_FALSE(router().pop());
    EXPECT_EQ(router().depth(), 1);
}

TEST_F(AppRouterTest, RoutesWithoutTheirDataShowTheirFallback) {
    // Each location is paired with the text its fallback must show, a translation key in echo
    // mode. Several of these routes do have a page builder, such as /scan-qr, and still fall back
    // because no data comes with the push. The last path holds an encoded slash and space, which
    // must stay inside their segments for the route to match.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("/node/x"), QStringLiteral("nodeNotFound")},
        {QStringLiteral("/node/x/media/m1"), QStringLiteral("mediaDataNotFound")},
        {QStringLiteral("/settings/diagnostic-logs/detail"), QStringLiteral("Error")},
        {QStringLiteral("/scan-qr"), QStringLiteral("error")},
        {QStringLiteral("/share-project/p1"), QStringLiteral("error")},
        {QStringLiteral("/sync-progress"), QStringLiteral("peerNotFound")},
        {QStringLiteral("/graph/p1"), QStringLiteral("error")},
        {QStringLiteral("/nowhere"), QStringLiteral("routeFallback.cannotOpen")},
        // No screen yet for these: whatever comes with them, they say so.
        {QStringLiteral("/join-project"), QStringLiteral("routeFallback.notAvailableYet")},
        {QStringLiteral("/node/n%2F1/performance/p%201/timeline"), QStringLiteral("routeFallback.notAvailableYet")},
    };
    for (const auto& [location, text] : cases) {
        router().push(location);
        // The location must be the one asked for, encoded as it was: a fallback stands in for the
        // page and is not a redirect.
        EXPECT_EQ(router().currentLocation(), location);
        EXPECT_EQ(shown(), text) << location.toStdString();
        auto* fallback = qobject_cast<RouteFallbackPage*>(router().navigator()->topPage());
        ASSERT_NE(fallback, nullptr) << location.toStdString();
        EXPECT_EQ(fallback->path(), location);
        // Echo mode writes the argument into the text, so for /node/x the label reads
        // "routeFallback.path(path: /node/x)".
        EXPECT_EQ(fallback->pathLabel()->text(),
                  QStringLiteral("routeFallback.path(path: ") + location + QStringLiteral(")"));
        // The navigator is not shown in this test, so isVisible() would be false for any widget;
        // isVisibleTo asks whether the button would appear once the fallback does.
        EXPECT_TRUE(fallback->backButton()->isVisibleTo(fallback));
        // Back to the home, so each case starts from a stack of one page.
        router().pop();
    }
    router().push(QStringLiteral("/node/x"));
    test::saveGrab(router().navigator(), QStringLiteral("router_fallback_node_not_found"));
}

TEST_F(AppRouterTest, DataOfAnotherTypeShowsTheFallbackAndIsLogged) {
    // Set up before the push, so that it is listening when the message is written.
    test::LogCapture logs;
    // The data belongs to the graph route, not to the node route. It has to be treated like
    // missing data, with one log entry to tell the two cases apart.
    router().push(QStringLiteral("/node/x"), std::any(GraphRouteData{QStringLiteral("p1"), QStringLiteral("Plant")}));
    EXPECT_EQ(shown(), QStringLiteral("nodeNotFound"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Route opened with data of the wrong type")).size(), 1);
}

TEST_F(AppRouterTest, SyncRouteWithTheFlagOffLandsOnTheHome) {
    test::await(m_flags->setEnabled(Feature::sync, false));
    // The push carries proper data, so the flag is the one thing that can turn it away.
    router().push(QStringLiteral("/sync-details"),
                  std::any(SyncDetailsRouteData{QStringLiteral("Plant"), nullptr, QStringLiteral("p1")}));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/"));
    EXPECT_EQ(shown(), QStringLiteral("home"));

    // The same router is used on purpose: the flag has to be read at each navigation and not just
    // once when the router is built.
    test::await(m_flags->setEnabled(Feature::sync, true));
    NavigationExtensions::pushSyncDetails(router(), QStringLiteral("p1"), QStringLiteral("Plant"), nullptr);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/sync-details"));
    EXPECT_EQ(shown(), QStringLiteral("syncDetails"));
}

TEST_F(AppRouterTest, BlockedGateTakesEveryLocationUntilDismissed) {
    // Set before the first router() call, so the start location "/" itself meets the gate and ends
    // up encoded as %2F in the "from" parameter.
    m_access->set(true, false);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2F"));
    router().go(QStringLiteral("/settings/storage-folder"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fsettings%2Fstorage-folder"));
    EXPECT_EQ(shown(), QStringLiteral("gate:/settings/storage-folder"));

    // Still blocked, but dismissed: the same location that was redirected a moment ago now opens.
    m_access->set(true, true);
    router().go(QStringLiteral("/settings/storage-folder"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/storage-folder"));
    EXPECT_EQ(shown(), QStringLiteral("storage"));
    // Dismissing does not open every route. While the network is blocked, /scan-qr goes to the
    // gate even though the storage page was let through.
    router().push(QStringLiteral("/scan-qr"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fscan-qr"));
    EXPECT_EQ(shown(), QStringLiteral("gate:/scan-qr"));
}

TEST_F(AppRouterTest, AGateStateChangeRedirectsThePageShown) {
    router().push(QStringLiteral("/settings/storage-folder"));
    EXPECT_EQ(router().depth(), 2);
    // No navigation happens here; the change signal alone must make the router check its current
    // location again. The depth falls from 2 to 1 because the gate takes the place of the whole
    // stack and is not pushed on top.
    m_access->set(true, false);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fsettings%2Fstorage-folder"));
    EXPECT_EQ(router().depth(), 1);
    // Opening up again leaves the gate screen to send the user back itself.
    m_access->set(false, false);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/network-access?from=%2Fsettings%2Fstorage-folder"));
}

TEST_F(AppRouterTest, PushedPagesReturnWhatTheyArePoppedWith) {
    // The result is pending until the page is popped, so it is held here and moved into await()
    // afterwards. Awaiting it before the pop would wait for something that has not happened.
    auto first = router().pushForResult(QStringLiteral("/settings/storage-folder"));
    EXPECT_EQ(router().depth(), 2);
    QWidget* page = router().navigator()->topPage();
    // A widget inside the navigator is enough to find the router it belongs to; the event form
    // test relies on the same lookup.
    EXPECT_EQ(AppRouter::of(page), &router());
    EXPECT_TRUE(router().pop(QVariant(QStringLiteral("done"))));
    EXPECT_EQ(test::await(std::move(first)), QVariant(QStringLiteral("done")));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/"));

    // The page's own back signal pops it without a result.
    auto second = router().pushForResult(QStringLiteral("/settings/storage-folder"));
    Q_EMIT static_cast<TextPage*>(router().navigator()->topPage())->backRequested();
    // An empty optional stands for "closed without an answer", which keeps it distinct from a page
    // that was popped with a value.
    EXPECT_EQ(test::await(std::move(second)), std::nullopt);
    EXPECT_EQ(router().depth(), 1);
}

TEST_F(AppRouterTest, ScanQrGivesBackTheTextItIsClosedWith) {
    // The helper supplies the data the scanner route needs; a bare push of /scan-qr shows the
    // fallback instead.
    auto joined = NavigationExtensions::pushScanQr(router(), QStringLiteral("d1"), QStringLiteral("Laptop"),
                                                   QStringLiteral("u1"));
    EXPECT_EQ(shown(), QStringLiteral("scanner"));
    router().pop(QVariant(QStringLiteral("project-7")));
    EXPECT_EQ(test::await(std::move(joined)), QStringLiteral("project-7"));

    auto cancelled = NavigationExtensions::pushScanQr(router(), QStringLiteral("d1"), QStringLiteral("Laptop"),
                                                      QStringLiteral("u1"));
    // A number is not the text a scan gives. QVariant could turn 12 into "12", so this checks that
    // the helper looks at the type and reports no result.
    router().pop(QVariant(12));
    EXPECT_EQ(test::await(std::move(cancelled)), std::nullopt);
}

TEST_F(AppRouterTest, PendingResultsEndWhenTheNavigatorGoes) {
    auto pending = router().pushForResult(QStringLiteral("/settings/storage-folder"));
    // Destroying the router must settle the waiting result, or a caller would wait forever. From
    // here on router() must not be called, as it would build a new one.
    m_router.reset();
    EXPECT_EQ(test::await(std::move(pending)), std::nullopt);
}

TEST_F(AppRouterTest, EventFormOpensTheCreateOrTheEditPathAndAnswersWhetherItSaved) {
    // The cubit gets no collaborators because nothing is loaded or saved through it; the test
    // compares its identity and closes it at the end.
    auto events = std::make_shared<EventsCubit>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // No event is passed, so the form opens on the create path, with "new" where the edit path has
    // the event's id.
    auto created =
        EventFormNavigation::pushEventForm(router(), events, nullptr, QStringLiteral("n1"), true, QStringLiteral("u1"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/node/n1/event/new"));
    ASSERT_TRUE(m_formData.has_value());
    EXPECT_EQ(m_formData->eventsCubit, events);
    EXPECT_TRUE(m_formData->isCut);
    EXPECT_FALSE(m_formData->event.has_value());

    // A context inside the navigator finds the router.
    const DateTime at = DateTime::utc(2026, 3, 5, 9, 41, 7);
    const Event event(QStringLiteral("e9"), QStringLiteral("u1"), QStringLiteral("n1"), QStringLiteral("Seal"),
                      QString(), {}, at, at);
    // Given an event, the same helper picks the edit path with the id e9 in it. The first argument
    // is a page this time and not the router.
    auto edited = EventFormNavigation::pushEventForm(router().navigator()->topPage(), events, nullptr,
                                                     QStringLiteral("n1"), false, QStringLiteral("u1"), event);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/node/n1/event/e9/edit"));
    ASSERT_TRUE(m_formData->event.has_value());
    EXPECT_EQ(m_formData->event->id(), QStringLiteral("e9"));
    // Home, create form and edit form: the second form is stacked on the first and does not
    // replace it.
    EXPECT_EQ(router().depth(), 3);

    // The edit form saved; the create form was left without a result.
    router().pop(QVariant(true));
    // The edit form is on top, so it is popped and awaited first; the create form's result stays
    // pending through this.
    EXPECT_TRUE(test::await(std::move(edited)));
    router().pop();
    // The helper answers with a plain bool, so leaving the form without a result counts as not
    // saved.
    EXPECT_FALSE(test::await(std::move(created)));
    events->close();
}

TEST_F(AppRouterTest, SavedRouteInformationKeepsOnlyPlainExtras) {
    router().push(QStringLiteral("/graph/p1"), std::any(GraphRouteData{QStringLiteral("p1"), QStringLiteral("Plant")}));
    // A route data object is left out of the saved information while the location is kept, so
    // reopening from it alone would end in the route's fallback.
    EXPECT_FALSE(router().currentRouteInformation().extra.has_value());
    EXPECT_EQ(router().currentRouteInformation().location, QStringLiteral("/graph/p1"));
    router().push(QStringLiteral("/settings/diagnostic-logs/analytics"), std::any(QStringLiteral("/logs/a.log")));
    // A plain string is kept as it is. The cast throws if the extra is missing or of another type,
    // which fails the test.
    EXPECT_EQ(std::any_cast<QString>(router().currentRouteInformation().extra), QStringLiteral("/logs/a.log"));
}

TEST_F(AppRouterTest, SettingsNavigatorClosesTheDrawerOrPops) {
    // The settings screens navigate through this adapter; it has to choose between closing a
    // drawer and popping a page from the widget it is given.
    RouterSettingsNavigator navigator(&router());
    navigator.pushNamed(nullptr, QLatin1String(RouteNames::storageFolder));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/storage-folder"));
    // The page has no drawer host above it, so back means popping the route.
    navigator.back(router().navigator()->topPage());
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/"));

    DrawerHost host;
    // The host is the drawer's parent, which is how it can be found from the drawer, and it also
    // deletes the drawer when it goes out of scope.
    auto* drawer = new AppDrawerWidget(AppDrawerWidget::Dependencies{}, &host);
    navigator.back(drawer);
    // The drawer was closed exactly once and the stack was left alone; doing both would take the
    // user one step too far.
    EXPECT_EQ(host.closed, 1);
    EXPECT_EQ(router().depth(), 1);
    navigator.pushNamed(drawer, QLatin1String(RouteNames::privacyPolicy));
    // No privacy screen in this router: its fallback shows.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/privacy-policy"));
}

TEST_F(AppRouterTest, TheExistingScreensAreBuiltFromTheRegistry) {
    test::LogCapture logs;
    // Left empty, so a screen that needs services cannot be built while one without such needs
    // still can.
    ServiceLocator locator;
    AppRouter::Dependencies dependencies;
    dependencies.pageBuilders = AppPages::screens(locator);
    // A router of its own, because the fixture's router has stub pages; router() is not called in
    // this test.
    AppRouter app(std::move(dependencies));
    app.navigator()->resize(390, 640);
    app.start();
    // Without the template services the home cannot be built: it shows the fallback, without a way back
    // from the only page.
    auto* home = qobject_cast<RouteFallbackPage*>(app.navigator()->topPage());
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->backButton()->isVisibleTo(home));

    // Navigating by name reports whether the name is known, so the later checks run only if there
    // was a route to open.
    ASSERT_TRUE(app.pushNamed(QLatin1String(RouteNames::privacyPolicy)));
    auto* privacy = qobject_cast<PrivacyPolicyScreen*>(app.navigator()->topPage());
    ASSERT_NE(privacy, nullptr);
    // The real screen's signal must be wired to the router in the same way as the stub page's.
    Q_EMIT privacy->backRequested();
    EXPECT_EQ(app.currentLocation(), QStringLiteral("/"));

    // Without the storage services the screen cannot be built; the route falls back instead of crashing.
    ASSERT_TRUE(app.pushNamed(QLatin1String(RouteNames::storageFolder)));
    EXPECT_EQ(app.currentLocation(), QStringLiteral("/settings/storage-folder"));
    EXPECT_TRUE(qobject_cast<RouteFallbackPage*>(app.navigator()->topPage()) != nullptr);
    // One entry for the home and one for the storage screen. The privacy screen was built, so it
    // must not add a third.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Page builder failed")).size(), 2);
    EXPECT_FALSE(app.pushNamed(QStringLiteral("noSuchRoute")));
}

// The user's ways back, each given the widget under the pointer or holding the keyboard.
struct BackWay {
    const char* name;
    std::function<void(QWidget*)> perform;
};

// Shared by the tests below, so a new way back is covered in all of them by adding it here. The
// names show up in failure traces, and the dialog test compares against "mouse back button", so
// that one must be changed in both places.
QList<BackWay> backWays() {
    return {
        {"Escape", [](QWidget* target) { QTest::keyClick(target, Qt::Key_Escape); }},
        {"Alt+Left", [](QWidget* target) { QTest::keyClick(target, Qt::Key_Left, Qt::AltModifier); }},
        {"Back key", [](QWidget* target) { QTest::keyClick(target, Qt::Key_Back); }},
        {"mouse back button", [](QWidget* target) { QTest::mouseClick(target, Qt::BackButton); }},
    };
}

// A field that uses Escape itself, as a search box clears on it.
class EscapeEatingField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    int escapes = 0;

protected:
    // Accepting Escape ends its journey at the field; every other key takes the usual line edit
    // path, where a key the field has no use for is passed on to its parents.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            ++escapes;
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

TEST_F(AppRouterTest, EveryWayBackPopsAPushedPageFromAnywhereInIt) {
    // The widgets have to be on screen to receive simulated input as they would from a user.
    router().navigator()->show();
    struct Page {
        const char* location;
        // The widget the way back is aimed at, inside the page.
        std::function<QWidget*(QWidget* page)> target;
    };
    // Mixes stub pages and fallbacks, and aims at a child as well as at the page itself, since
    // input reaches the router by a different route depending on which widget gets it first.
    const QList<Page> pages = {
        {"/settings/storage-folder", [](QWidget* page) { return page->findChild<QLabel*>(); }},
        {"/settings/storage-folder", [](QWidget* page) { return page; }},
        // No screen yet: the fallback, aimed at its text and at its back button.
        {"/join-project", [](QWidget* page) { return static_cast<RouteFallbackPage*>(page)->label(); }},
        {"/settings/diagnostic-logs", [](QWidget* page) { return page->findChild<QLabel*>(); }},
        {"/graph/a%2Fb", [](QWidget* page) { return page; }},
        {"/nowhere", [](QWidget* page) { return static_cast<RouteFallbackPage*>(page)->backButton(); }},
    };
    // Four ways on six targets make 24 rounds, each starting from the home alone.
    for (const BackWay& way : backWays()) {
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(way.name) + " on " + page.location);
            // Puts a page between the home and the one under test. From depth 3 a single pop gives
            // 2; if one key press were handled twice the depth would be 1, which a shorter stack
            // could not show.
            router().push(QStringLiteral("/settings/storage-folder"));
            auto result = router().pushForResult(QLatin1String(page.location));
            ASSERT_EQ(router().depth(), 3);
            QWidget* target = page.target(router().navigator()->topPage());
            ASSERT_NE(target, nullptr);
            way.perform(target);
            ASSERT_EQ(router().depth(), 2);
            EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/storage-folder"));
            // Going back by input gives no answer, so the waiting caller gets an empty result.
            EXPECT_EQ(test::await(std::move(result)), std::nullopt);
            // Clears the page left at depth 2, and the flush removes the popped widgets before the
            // next round builds new ones.
            router().go(QStringLiteral("/"));
            flushDeletes();
        }
    }
}

// Every way back asks the top page first; only once it declines is the page popped.
TEST_F(AppRouterTest, APageThatTakesBackItselfIsPoppedOnlyWhenItDeclines) {
    router().navigator()->show();
    // Swapped in after the router is built; the builder is looked up when the route is opened, so
    // the pushes below get the stepped page.
    router().setPageBuilder(QLatin1String(RouteNames::privacyPolicy),
                            [](const RouteMatch&) -> QWidget* { return new SteppedPage(); });
    for (const BackWay& way : backWays()) {
        SCOPED_TRACE(way.name);
        router().push(QStringLiteral("/settings/privacy-policy"));
        auto* page = qobject_cast<SteppedPage*>(router().navigator()->topPage());
        ASSERT_NE(page, nullptr);
        // First time: the page has one step, takes it and stays, so the depth is still 2. Second
        // time: no steps are left, it declines, and the depth drops to 1.
        way.perform(page);
        EXPECT_EQ(router().depth(), 2);
        EXPECT_EQ(page->steps, 0);
        way.perform(page);
        EXPECT_EQ(router().depth(), 1);
        // Two requests for two attempts: the page is asked once per key press or click. It is read
        // after the pop, so the page has to stay alive until the flush below.
        EXPECT_EQ(page->asked, 2);
        flushDeletes();
    }
}

TEST_F(AppRouterTest, TheFallbackSaysThePageIsNotThereYetAndItsBackButtonPops) {
    // Real texts replace the echoed keys, so the wording a user sees is checked here. Echo mode is
    // set again after the picture is taken.
    Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json"));
    router().navigator()->show();
    router().push(QStringLiteral("/settings/storage-folder"));
    // The id contains a slash, a space and a hash, each of which would break the path if it were
    // inserted unescaped.
    NavigationExtensions::pushGraph(router(), QStringLiteral("plant/7 #2"), QStringLiteral("Plant"));
    router().push(QStringLiteral("/join-project"));
    auto* fallback = qobject_cast<RouteFallbackPage*>(router().navigator()->topPage());
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->text(), QStringLiteral("This page is not available yet."));
    EXPECT_EQ(fallback->pathLabel()->text(), QStringLiteral("Page: /join-project"));
    EXPECT_EQ(fallback->backButton()->accessibleName(), QStringLiteral("Back"));
    test::saveGrab(router().navigator(), QStringLiteral("router_fallback_not_available_yet"));
    Translations::setEchoMode();

    // Pops /join-project alone, which leaves home, storage folder and graph: depth 3.
    QTest::mouseClick(fallback->backButton(), Qt::LeftButton);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/graph/plant%2F7%20%232"));
    // The location keeps the escaped form plant%2F7%20%232 while the path parameter gives back the
    // original id.
    EXPECT_EQ(router().currentMatch()->pathParams.value(QStringLiteral("projectId")), QStringLiteral("plant/7 #2"));
    EXPECT_EQ(router().depth(), 3);
}

TEST_F(AppRouterTest, OnTheRootPageNoWayBackDoesAnything) {
    test::LogCapture logs;
    router().navigator()->show();
    QWidget* home = router().navigator()->topPage();
    for (const BackWay& way : backWays()) {
        SCOPED_TRACE(way.name);
        // The page, a child of it and the navigator itself, so that the root is covered wherever
        // the input arrives.
        for (QWidget* target : {home, home->findChild<QWidget*>(), static_cast<QWidget*>(router().navigator())}) {
            way.perform(target);
            EXPECT_EQ(router().depth(), 1);
            EXPECT_EQ(router().navigator()->topPage(), home);
            EXPECT_EQ(router().currentLocation(), QStringLiteral("/"));
        }
    }
    // The depth alone would not show an attempted pop that was refused. No such message means the
    // ways back check for a page to pop before they try.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Nothing to pop")).isEmpty());
}

TEST_F(AppRouterTest, KeysAWidgetOfThePageUsesOrThatComeFromOverThePagesDoNotPop) {
    // The navigator inside a window beside an overlay, as sheets and dialogs sit over the pages.
    QWidget window;
    window.resize(390, 640);
    auto* layout = new QVBoxLayout(&window);
    // The navigator now belongs to this local window, which would delete it on leaving the test;
    // it is detached again at the end.
    router().navigator()->setParent(&window);
    layout->addWidget(router().navigator(), 1);
    auto* overlayField = new QLineEdit(&window);
    overlayField->setObjectName("overlayField");
    layout->addWidget(overlayField);
    window.show();
    // Focus is given to widgets of the active window, so without this the focus checks below would
    // not hold.
    QApplication::setActiveWindow(&window);

    router().push(QStringLiteral("/settings/storage-folder"));
    auto* field = new EscapeEatingField(router().navigator()->topPage());
    field->show();
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    // The field accepts Escape, so it counts one and the page under it stays.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->escapes, 1);
    EXPECT_EQ(router().depth(), 2);

    overlayField->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), overlayField);
    for (const BackWay& way : backWays()) {
        SCOPED_TRACE(way.name);
        // The overlay field is in the same window but not inside the navigator, so nothing done in
        // it may reach the pages.
        way.perform(overlayField);
        EXPECT_EQ(router().depth(), 2);
    }

    // Keys the field leaves, and keys with nothing focused, still go back.
    field->setFocus();
    // The field handles Escape but not Alt+Left, so this one travels on and pops the page, taking
    // the field with it as its child.
    QTest::keyClick(field, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(router().depth(), 1);
    router().push(QStringLiteral("/settings/storage-folder"));
    // Takes the focus to the window itself, which lies outside the navigator but is no overlay:
    // the key still counts for the pages.
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(router().depth(), 1);

    QApplication::setActiveWindow(nullptr);
    // Detached before the window goes out of scope, as Qt deletes children with their parent and
    // the router would be left with a dead navigator until TearDown.
    router().navigator()->setParent(nullptr);
}

// A dialog over the pages whose keyboard went elsewhere (its focused button was replaced, or the window
// got the keyboard back from another one) still owns "back": the keys close the dialog, as they would
// with the keyboard in it, and no page is popped from under it.
TEST_F(AppRouterTest, WhileADialogIsOpenOverThePagesBackClosesItAndNoPageGoes) {
    QWidget window;
    window.resize(390, 640);
    auto* layout = new QVBoxLayout(&window);
    router().navigator()->setParent(&window);
    layout->addWidget(router().navigator(), 1);
    // Embedded in the window, as the application's dialogs and sheets are.
    auto* dialog = new QDialog(&window);
    dialog->setWindowFlags(Qt::Widget);
    dialog->setGeometry(0, 0, 390, 640);
    int closed = 0;
    // Counts closings, so that one key press can be seen to close the dialog once.
    QObject::connect(dialog, &QDialog::finished, [&closed] { ++closed; });
    window.show();
    QApplication::setActiveWindow(&window);
    router().push(QStringLiteral("/settings/storage-folder"));
    auto* field = new QLineEdit(router().navigator()->topPage());
    field->show();

    for (const BackWay& way : backWays()) {
        for (QWidget* target : {static_cast<QWidget*>(field), &window}) {
            SCOPED_TRACE(std::string(way.name) + (target == field ? " on the page" : " on the window"));
            // Shown anew in each round because the keys close it, and raised so that it lies above
            // the pages.
            dialog->show();
            dialog->raise();
            // Puts the keyboard outside the dialog on purpose, on the page or on the window, while
            // the dialog is still open.
            target->setFocus();
            const int before = closed;
            way.perform(target);
            EXPECT_EQ(router().depth(), 2);
            // The mouse's back button over the pages is nobody's while the dialog is open.
            EXPECT_EQ(closed, before + (std::string(way.name) == "mouse back button" ? 0 : 1));
        }
    }
    // Once it is closed, back goes to the pages again.
    dialog->hide();
    // The mouse is the last of the ways, so the loop ends with the dialog open and it had to be
    // hidden by hand before this check.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(router().depth(), 1);

    QApplication::setActiveWindow(nullptr);
    router().navigator()->setParent(nullptr);
}

TEST_F(AppRouterTest, PushSlidesTheNewPageOverTheShiftedOne) {
    router().navigator()->show();
    // Switched on once the navigator is up, so the push below is the first change of page to be
    // animated.
    AppPageTransitions::setAnimationsEnabled(true);
    router().push(QStringLiteral("/node/x"));
    QVariantAnimation* animation = router().navigator()->transition();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), AppPageTransitions::kForwardMilliseconds);
    // Pausing and setting the time by hand freezes the slide at 120 ms, so the positions do not
    // depend on how fast the machine runs.
    animation->pause();
    animation->setCurrentTime(120);
    const QList<QWidget*> pages = router().navigator()->pages();
    ASSERT_EQ(pages.size(), 2);
    const int width = router().navigator()->width();
    // The new page comes in from the right and has covered more than half its way, while the old
    // one has moved left by at most a third of the width. At a width of 390 that puts the new page
    // between 0 and 195 and the old one between -131 and 0, bounds excluded.
    EXPECT_GT(pages[1]->x(), 0);
    EXPECT_LT(pages[1]->x(), width / 2);
    EXPECT_LT(pages[0]->x(), 0);
    EXPECT_GT(pages[0]->x(), -width / 3 - 1);
    test::saveGrab(router().navigator(), QStringLiteral("router_push_midway"));

    // Jumps to the end state without waiting: no transition remains, the new page sits at 0 and
    // the covered one is hidden.
    router().navigator()->finishTransition();
    EXPECT_EQ(router().navigator()->transition(), nullptr);
    EXPECT_EQ(pages[1]->x(), 0);
    EXPECT_FALSE(pages[0]->isVisible());

    router().pop();
    QVariantAnimation* back = router().navigator()->transition();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->duration(), AppPageTransitions::kReverseMilliseconds);
    // Only the lower page is checked after this, because the popped one is on its way out and its
    // pointer in the list may no longer be valid.
    router().navigator()->finishTransition();
    EXPECT_EQ(pages[0]->x(), 0);
    EXPECT_TRUE(pages[0]->isVisible());
    EXPECT_EQ(router().depth(), 1);
}

} // namespace
} // namespace tovrin

#include "app_router_test.moc"
