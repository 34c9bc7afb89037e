/*
 * Runs the application's start-up against a real main window and checks which central widget ends
 * up in it. The state of the database file decides the outcome: no file leads to the root view, a
 * file with a changed user_version or with garbage in it leads to a recovery screen. A test
 * therefore prepares the file first and calls start() afterwards. The last test skips the start-up
 * and asks the shell directly to show an error.
 */
#include "core/infrastructure/app/application.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/app/startup_failure_view.h"
#include "core/presentation/app/velk_app.h"
#include "core/presentation/app/widget_app_shell.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/widgets/downgrade_recovery_screen.h"
#include "features/database_recovery/presentation/widgets/migration_failure_screen.h"
#include "features/user/presentation/state/user_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/test_application_platform.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Whole start-ups into a real main window, on the process-wide registry, which each test starts empty.
class WidgetAppShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl().reset();
        window.resize(1280, 720);
        window.show();
    }
    void TearDown() override {
        window.takeCentralWidget();
        sl().reset();
        // The logger, its sinks and the bloc configuration are process-wide, so whatever a
        // start-up set on them would otherwise carry over into the next test.
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
        BlocConfigImpl::instance().resetForTests();
    }

    void start() {
        auto shell = std::make_shared<WidgetAppShell>(&window);
        Application::Platform platform = test::applicationPlatform(scheduler);
        // The callback holds its own shared pointer to the shell, so the shell lives at least as
        // long as the platform that may call it.
        platform.di.registerUiServices = [shell](ServiceLocator& registry) { shell->registerUiServices(registry); };
        Application::run(shell, std::move(platform));
        // Start-up work may still be queued when run() returns; the checks need it done.
        test::drainEventLoop();
    }

    QString databaseFile() const { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }

    // Declared before the window, and so destroyed after it.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QMainWindow window;
};

TEST_F(WidgetAppShellTest, AFreshStartShowsTheRootViewAtHomeAndCreatesTheOwner) {
    start();
    auto* root = qobject_cast<VelkApp*>(window.centralWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), QStringLiteral("/"));
    test::drainEventLoop();
    // A second connection sees only committed rows, so this proves that the owner was written to
    // the file and not merely held in memory.
    db::SqliteConnection connection(databaseFile());
    EXPECT_EQ(connection.select(QStringLiteral("SELECT id FROM users")).size(), 1u);
    test::saveGrab(&window, QStringLiteral("shell_root_view"));
}

TEST_F(WidgetAppShellTest, DatabasesThatCannotBeUsedShowTheirRecoveryScreens) {
    {
        // The inner scope ends this connection before start() opens the same file. Setting the
        // version is enough to change the outcome; no table has to exist.
        db::SqliteConnection connection(databaseFile());
        connection.execute(QStringLiteral("PRAGMA user_version = 16"));
    }
    start();
    ASSERT_NE(qobject_cast<DowngradeRecoveryScreen*>(window.centralWidget()), nullptr);
    test::saveGrab(&window, QStringLiteral("shell_downgrade_recovery"));
}

TEST_F(WidgetAppShellTest, AGarbageFileShowsTheMigrationFailureScreen) {
    // A SQLite file begins with a fixed header text, which a run of the letter q does not match,
    // so the file cannot be read as a database.
    test::writeTextFile(databaseFile(), QByteArray(4096, 'q'));
    start();
    ASSERT_NE(qobject_cast<MigrationFailureScreen*>(window.centralWidget()), nullptr);
    test::saveGrab(&window, QStringLiteral("shell_migration_failure"));
}

TEST_F(WidgetAppShellTest, AFailedStartShowsItsErrorInTheWindow) {
    WidgetAppShell shell(&window);
    shell.showStartupFailure(QStringLiteral("preferences unreadable"));
    auto* view = qobject_cast<StartupFailureView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("startupFailureError"))->text(),
              QStringLiteral("preferences unreadable"));
    test::saveGrab(&window, QStringLiteral("shell_startup_failure"));
}

} // namespace
} // namespace tovrin
