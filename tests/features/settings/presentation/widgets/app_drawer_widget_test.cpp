/*
 * Drives the real drawer widget with mouse clicks and checks what comes out at its edges: the
 * stored sync flag, the toast, the navigator calls, the version label and the close request. The
 * fixture wires the drawer to a real flag service over in-memory preferences, so a click travels
 * through the switch and the service into the store. Toasts run on a fake scheduler, whose time
 * moves only when a test advances it. Stored preferences have to be set before the drawer is
 * opened if a test depends on the starting state. One test replaces the flag service with a slow
 * one to look at the moments while a store is pending.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/util/translations.h"
#include "features/settings/domain/navigation/settings_navigation_interactor.h"
#include "features/settings/domain/navigation/settings_navigator.h"
#include "features/settings/presentation/widgets/app_drawer_widget.h"
#include "features/settings/presentation/widgets/drawer_entry_tile.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class RecordingNavigator final : public SettingsNavigator {
public:
    void back(QObject* context) override { calls.append({QStringLiteral("back"), context}); }
    void pushNamed(QObject* context, const QString& routeName) override {
        calls.append({QStringLiteral("push ") + routeName, context});
    }
    // Cleared between entries by the test that taps several rows, so that indexes 0 and 1 refer to
    // the latest tap.
    QList<QPair<QString, QObject*>> calls;
};

// A page that owns the drawer the way a scaffold does.
class DrawerHost final : public QWidget {
    Q_OBJECT
public:
    // Q_INVOKABLE makes this callable by name through the meta-object system, so code that knows
    // the host only as a QWidget can still reach it.
    Q_INVOKABLE void closeDrawer() { ++closes; }
    int closes = 0;
};

class AppDrawerWidgetTest : public ::testing::Test {
protected:
    // The flag service shares the preferences object with the fixture, so a test can write a
    // stored value or make writes fail underneath the service. The toast controller goes in
    // through a static setter and therefore reaches beyond this fixture, which is why TearDown has
    // to take it out again.
    void SetUp() override {
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        flags = std::make_shared<FeatureFlagServiceImpl>(preferences);
        navigator = std::make_shared<RecordingNavigator>();
        context = std::make_shared<LogSessionContext>();
        context->appVersion = QStringLiteral("1.4.2");
        context->buildNumber = QStringLiteral("87");
    }
    void TearDown() override {
        // The static slot is cleared before the fixture drops its own pointer, so it does not go
        // on referring to a controller the fixture has given up. Draining the loop here lets
        // queued work run while the window and the services still exist, since members are
        // destroyed only after TearDown.
        AppToast::setController(nullptr);
        controller.reset();
        test::drainEventLoop();
    }

    // The drawer at the leading edge of a window, as it opens over the home screen.
    AppDrawerWidget* openDrawer(std::shared_ptr<const LogSessionContext> session) {
        // Call this once per test: it installs a layout on the shared window, and a widget that
        // already has a layout does not accept a second. Adding the drawer to the layout makes the
        // window its parent and owner, so the returned pointer is valid as long as the window is.
        AppDrawerWidget::Dependencies dependencies;
        dependencies.featureFlags = flags;
        dependencies.navigation = std::make_shared<SettingsNavigationInteractor>(navigator);
        dependencies.sessionContext = std::move(session);
        auto* drawer = new AppDrawerWidget(dependencies);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(drawer);
        // The stretch takes up the spare width of the 720 pixel window, so the drawer is not
        // spread across it.
        layout->addStretch(1);
        window.resize(720, 640);
        // Shown here because isVisible() on a child is true only when its window is visible too,
        // and the version label tests rely on that.
        window.show();
        return drawer;
    }

    // Clicks, then drains the loop so that the work the click set off is done before the caller
    // checks. A store that waits for virtual time stays pending, because draining does not advance
    // the scheduler.
    void tapSwitch(AppDrawerWidget* drawer) {
        QTest::mouseClick(drawer->syncSwitch(), Qt::LeftButton);
        test::drainEventLoop();
    }

    // May be null, so tests assert on it before reading a title or message.
    AnimatedToast* currentToast() const { return controller->current(); }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<FeatureFlagServiceImpl> flags;
    std::shared_ptr<RecordingNavigator> navigator;
    std::shared_ptr<LogSessionContext> context;
    // Declared last and so destroyed first, which takes the drawer down while the services it uses
    // are still alive.
    DrawerHost window;
};

// Off and on again in one opening: each tap stores the flag, moves the switch and tells the user a
// restart is needed; the flag ends on.
TEST_F(AppDrawerWidgetTest, SwitchStoresTheSyncFlagAndAsksForARestart) {
    // Written under the raw key rather than through the flag service, so the test also covers
    // which key the sync feature is stored under.
    preferences->setBool(QStringLiteral("feature_flag_sync"), true);
    AppDrawerWidget* drawer = openDrawer(context);
    ASSERT_TRUE(drawer->syncSwitch()->value());

    tapSwitch(drawer);
    // Comparing with a filled optional tells a stored false from a missing entry, which would be
    // an empty optional and not equal.
    EXPECT_EQ(preferences->getBool(QStringLiteral("feature_flag_sync")), std::optional<bool>(false));
    EXPECT_FALSE(drawer->syncSwitch()->value());
    EXPECT_FALSE(drawer->syncEnabled());
    ASSERT_NE(currentToast(), nullptr);
    EXPECT_EQ(currentToast()->title(), QStringLiteral("drawer.syncDisabled"));
    EXPECT_EQ(currentToast()->message(), QStringLiteral("drawer.syncRestartRequired"));
    EXPECT_EQ(currentToast()->type(), ToastType::success);
    // Kept only to compare addresses after the second tap; it is not dereferenced, as that tap may
    // have replaced the toast.
    AnimatedToast* first = currentToast();

    tapSwitch(drawer);
    EXPECT_EQ(preferences->getBool(QStringLiteral("feature_flag_sync")), std::optional<bool>(true));
    EXPECT_TRUE(drawer->syncSwitch()->value());
    ASSERT_NE(currentToast(), nullptr);
    EXPECT_NE(currentToast(), first);
    EXPECT_EQ(currentToast()->title(), QStringLiteral("drawer.syncEnabled"));
    EXPECT_EQ(currentToast()->message(), QStringLiteral("drawer.syncRestartRequired"));
}

TEST_F(AppDrawerWidgetTest, SwitchStartsFromTheStoredFlag) {
    preferences->setBool(QStringLiteral("feature_flag_sync"), false);
    AppDrawerWidget* drawer = openDrawer(context);
    EXPECT_FALSE(drawer->syncSwitch()->value());
    EXPECT_EQ(drawer->syncSwitch()->accessibleName(), QStringLiteral("Sync toggle"));
    EXPECT_TRUE(drawer->syncSwitch()->isCheckable());
    // value() is the switch's own state and isChecked() the state Qt's button interface reports,
    // so the two have to agree.
    EXPECT_FALSE(drawer->syncSwitch()->isChecked());
}

// A save that fails is told as a failure, and the switch shows the value actually in force.
TEST_F(AppDrawerWidgetTest, AFailedSaveShowsAnErrorAndTheValueInForce) {
    preferences->setBool(QStringLiteral("feature_flag_sync"), true);
    AppDrawerWidget* drawer = openDrawer(context);
    // Writes start to fail only after the initial value is stored and the drawer is open, so the
    // tap is the first write to be refused.
    preferences->setFailWrites(true);

    tapSwitch(drawer);
    ASSERT_NE(currentToast(), nullptr);
    EXPECT_EQ(currentToast()->type(), ToastType::error);
    EXPECT_EQ(currentToast()->message(), QStringLiteral("drawer.syncSaveFailed"));
    // Compared with the service instead of a fixed true or false: the rule is that the switch
    // agrees with whatever the service reports after the failed write.
    EXPECT_EQ(drawer->syncSwitch()->value(), flags->isEnabled(Feature::sync));
}

TEST_F(AppDrawerWidgetTest, VersionLabelComesFromTheSessionContext) {
    AppDrawerWidget* drawer = openDrawer(context);
    EXPECT_EQ(drawer->versionLabel()->text(), QStringLiteral("v1.4.2 (87)"));
    EXPECT_TRUE(drawer->versionLabel()->isVisible());
}

TEST(AppDrawerVersionTextTest, ReadsVersionAndBuildWithUnknownParts) {
    struct Case {
        const char* version;
        const char* build;
        const char* expected;
    };
    // The two parts are judged separately, and an empty or blank one reads as "unknown": "1.0.0"
    // with a build of " " gives "v1.0.0 (unknown)". The "v" is put in front even of an unknown
    // version.
    const Case cases[] = {
        {"2.0.1", "310", "v2.0.1 (310)"},
        {"unknown", "unknown", "vunknown (unknown)"},
        {"", "", "vunknown (unknown)"},
        {"1.0.0", " ", "v1.0.0 (unknown)"},
    };
    for (const Case& c : cases) {
        LogSessionContext session;
        session.appVersion = QString::fromUtf8(c.version);
        session.buildNumber = QString::fromUtf8(c.build);
        EXPECT_EQ(AppDrawerWidget::versionText(&session), QString::fromUtf8(c.expected)) << c.version;
    }
    // No session at all is a different case from a session with empty fields: it gives an empty
    // text, not "vunknown (unknown)".
    EXPECT_EQ(AppDrawerWidget::versionText(nullptr), QString());
}

TEST_F(AppDrawerWidgetTest, NoSessionContextShowsNoVersion) {
    AppDrawerWidget* drawer = openDrawer(nullptr);
    EXPECT_TRUE(drawer->versionLabel()->text().isEmpty());
    // The label must be hidden as well as empty when there is nothing to show.
    EXPECT_FALSE(drawer->versionLabel()->isVisible());
}

// A tap anywhere on an entry's row closes the drawer, then opens the entry's route.
TEST_F(AppDrawerWidgetTest, EntriesCloseTheDrawerAndOpenTheirRoutes) {
    AppDrawerWidget* drawer = openDrawer(context);
    const QList<QPair<DrawerEntryTile*, QString>> entries = {
        {drawer->diagnosticLogsEntry(), QStringLiteral("diagnosticLogs")},
        {drawer->storageFolderEntry(), QStringLiteral("storageFolder")},
        {drawer->privacyPolicyEntry(), QStringLiteral("privacyPolicy")},
    };
    for (const auto& [tile, route] : entries) {
        // The recording navigator does not really close anything, so the same drawer serves all
        // three entries; clearing the list leaves just the two calls of this tap.
        navigator->calls.clear();
        // Near the trailing end of the row, away from icon and label.
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(tile->width() - 20, tile->height() / 2));
        ASSERT_EQ(navigator->calls.size(), 2) << route.toStdString();
        EXPECT_EQ(navigator->calls[0].first, QStringLiteral("back"));
        // The drawer passes itself as the context of the navigation.
        EXPECT_EQ(navigator->calls[0].second, drawer);
        EXPECT_EQ(navigator->calls[1].first, QStringLiteral("push ") + route);
    }
    // No translations are loaded in this test, so the expected labels are the translation keys.
    EXPECT_EQ(drawer->diagnosticLogsEntry()->label(), QStringLiteral("drawer.diagnosticLogs"));
    EXPECT_EQ(drawer->storageFolderEntry()->label(), QStringLiteral("drawer.storageFolder"));
    EXPECT_EQ(drawer->privacyPolicyEntry()->label(), QStringLiteral("drawer.privacyPolicy"));
}

TEST_F(AppDrawerWidgetTest, CloseButtonClosesTheDrawer) {
    AppDrawerWidget* drawer = openDrawer(context);
    // Without a listener, the page that holds the drawer closes it.
    QTest::mouseClick(drawer->closeButton(), Qt::LeftButton);
    EXPECT_EQ(window.closes, 1);

    // The spy connects to closeRequested and so counts as a listener. From here the click is
    // reported by the signal alone, and the host's counter stays at the 1 it reached before.
    QSignalSpy spy(drawer, &AppDrawerWidget::closeRequested);
    QTest::mouseClick(drawer->closeButton(), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(window.closes, 1);
}

// Stores a flag only after a delay in virtual time, like a slow disk.
class SlowFlagService final : public FeatureFlagService {
public:
    explicit SlowFlagService(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    bool isEnabled(Feature) const override { return stored; }
    // The call is counted before the wait and the value changes after it, so isEnabled() goes on
    // returning the old value for 50 ms while writes already shows the attempt.
    QCoro::Task<void> setEnabled(Feature, bool enabled) override {
        ++writes;
        // The local copy lives in the coroutine frame and keeps the scheduler alive while the
        // coroutine is suspended.
        std::shared_ptr<Scheduler> scheduler = m_scheduler;
        co_await scheduler->delay(std::chrono::milliseconds(50));
        stored = enabled;
    }
    bool stored = true;
    int writes = 0;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

// While a value is being stored a second tap is ignored, and a drawer closed before the store ends
// neither crashes nor shows a toast.
TEST_F(AppDrawerWidgetTest, SlowStoresAreNotRacedAndOutliveTheDrawer) {
    auto slow = std::make_shared<SlowFlagService>(scheduler);
    AppDrawerWidget::Dependencies dependencies;
    dependencies.featureFlags = slow;
    // Built without a parent or openDrawer(), so the unique_ptr is the only owner and the test can
    // destroy the drawer while a store is running. Navigation and session context keep their
    // default values, as the switch is all this test uses.
    auto drawer = std::make_unique<AppDrawerWidget>(dependencies);
    drawer->resize(AppDrawerWidget::kWidth, 640);
    drawer->show();

    tapSwitch(drawer.get());
    // Virtual time has not moved, so the first store is still waiting when this tap arrives. One
    // write is counted, and the switch keeps showing true until the 50 ms have passed.
    tapSwitch(drawer.get());
    EXPECT_EQ(slow->writes, 1);
    EXPECT_TRUE(drawer->syncSwitch()->value());
    scheduler->advance(std::chrono::milliseconds(50));
    test::drainEventLoop();
    EXPECT_FALSE(drawer->syncSwitch()->value());
    ASSERT_NE(currentToast(), nullptr);
    EXPECT_EQ(currentToast()->title(), QStringLiteral("drawer.syncDisabled"));
    // Removes the toast of the first store, so that the null check at the end speaks only about
    // the second.
    controller->removeImmediately();

    tapSwitch(drawer.get());
    // The store begun by the tap above is now suspended halfway, with its drawer gone.
    drawer.reset();
    scheduler->advance(std::chrono::milliseconds(50));
    test::drainEventLoop();
    // The first store left this at false, so true shows that the second one ran to its end without
    // the drawer.
    EXPECT_TRUE(slow->stored);
    EXPECT_EQ(currentToast(), nullptr);
}

TEST_F(AppDrawerWidgetTest, EveryControlHasItsHumanName) {
    // Loaded before the drawer is built, so that its names are taken from the English table. An
    // ASSERT, since the names checked below come from that file.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppDrawerWidget* drawer = openDrawer(context);
    const QList<test::AccessibleNode> nodes = test::accessibleTree(drawer);
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
    // offending names.
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
}

TEST_F(AppDrawerWidgetTest, Grab) {
    // Fixed texts keep the picture independent of the wording in the translation files. This test
    // checks no values; it only saves an image.
    Translations::setEntries({
        {QStringLiteral("logo"), QStringLiteral("Tovrin")},
        {QStringLiteral("drawer.diagnosticLogs"), QStringLiteral("Diagnostic logs")},
        {QStringLiteral("drawer.storageFolder"), QStringLiteral("Storage folder")},
        {QStringLiteral("drawer.privacyPolicy"), QStringLiteral("Privacy policy")},
        {QStringLiteral("drawer.syncTitle"), QStringLiteral("Sync")},
        {QStringLiteral("drawer.syncBadge"), QStringLiteral("Beta")},
        {QStringLiteral("drawer.syncDescription"),
         QStringLiteral("Share projects with other devices on your local network.")},
    });
    AppDrawerWidget* drawer = openDrawer(context);
    // Narrows the window that openDrawer() made 720 wide to the drawer's own width; the events are
    // then processed so that the new layout is in place before the grab.
    window.resize(AppDrawerWidget::kWidth, 640);
    QApplication::processEvents();
    test::saveGrab(drawer, QStringLiteral("app_drawer"));
}

} // namespace
} // namespace tovrin

#include "app_drawer_widget_test.moc"
