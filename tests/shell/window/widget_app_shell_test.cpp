// Start-up through the window shell: the root view of a fresh start, the recovery screens of databases
// that cannot be used, the start-up failure and the database-in-use views.

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/routing/app_router.h"
#include "features/database_recovery/presentation/widgets/downgrade_recovery_screen.h"
#include "features/database_recovery/presentation/widgets/migration_failure_screen.h"
#include "shell/lifecycle/discovery_start_listener.h"
#include "shell/window/database_in_use_view.h"
#include "shell/window/discovery_start_listener_view.h"
#include "shell/window/lifecycle_observer_start_listener_view.h"
#include "shell/window/startup_failure_view.h"
#include "shell/window/velk_app.h"
#include "shell/window/widget_app_shell.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

TEST_F(WidgetAppShellTest, AFreshStartShowsTheRootViewAtHomeAndCreatesTheOwner) {
    start();
    auto* root = qobject_cast<VelkApp*>(window.centralWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), QStringLiteral("/"));
    test::drainEventLoop();
    db::SqliteConnection connection(databaseFile());
    EXPECT_EQ(connection.select(QStringLiteral("SELECT id FROM users")).size(), 1u);
    // Discovery starts inside the lifecycle start, once the owner is there.
    auto* discovery = root->findChild<DiscoveryStartListenerView*>();
    ASSERT_NE(discovery, nullptr);
    EXPECT_NE(qobject_cast<LifecycleObserverStartListenerView*>(discovery->parentWidget()), nullptr);
    EXPECT_TRUE(discovery->listener()->isStarted());
    test::saveGrab(&window, QStringLiteral("shell_root_view"));
}

TEST_F(WidgetAppShellTest, DatabasesThatCannotBeUsedShowTheirRecoveryScreens) {
    {
        db::SqliteConnection connection(databaseFile());
        connection.execute(QStringLiteral("PRAGMA user_version = 16"));
    }
    start();
    ASSERT_NE(qobject_cast<DowngradeRecoveryScreen*>(window.centralWidget()), nullptr);
    test::saveGrab(&window, QStringLiteral("shell_downgrade_recovery"));
}

TEST_F(WidgetAppShellTest, AGarbageFileShowsTheMigrationFailureScreen) {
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
}

// Every line whole (wrapped, never cut), the folders named, and Quit / Try again that work.
TEST_F(WidgetAppShellTest, TheStartupErrorShowsEveryLineTheFoldersAndItsActions) {
    const QString error =
        QStringLiteral("The database cannot be changed: its file or folder is read-only.\n"
                       "attempt to write a readonly database (code 8) in: CREATE TABLE IF NOT EXISTS replay_tombstones "
                       "(object_type TEXT NOT NULL, object_id TEXT NOT NULL, deleted_at INTEGER NOT NULL)\nlast line");
    int retries = 0;
    QString refusal = QStringLiteral("Tovrin cannot start itself again: /gone is not a program it can run");
    window.setCentralWidget(new StartupFailureView(error, [&](QString* why) {
        ++retries;
        *why = refusal;
        return false;
    }));
    window.resize(800, 600);
    test::drainEventLoop();
    auto* view = qobject_cast<StartupFailureView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    auto* shownError = view->findChild<QLabel*>(QStringLiteral("startupFailureError"));
    EXPECT_EQ(shownError->text(), error);
    // Tall enough for all its wrapped lines at the width it got.
    EXPECT_GE(shownError->height(), shownError->heightForWidth(shownError->width()));
    EXPECT_LE(shownError->width(), 640);
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("startupFailureDataFolder"))->text().contains(test::testDir()));
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("startupFailureLogFolder"))
                    ->text()
                    .contains(QStringLiteral("diagnostic_logs")));
    test::saveGrab(&window, QStringLiteral("shell_startup_failure"));

    auto* retry = view->findChild<QAbstractButton*>(QStringLiteral("startupFailureRetry"));
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(view->findChild<QAbstractButton*>(QStringLiteral("startupFailureQuit")), nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    auto* retryError = view->findChild<QLabel*>(QStringLiteral("startupFailureRetryError"));
    EXPECT_TRUE(retryError->isVisible());
    EXPECT_EQ(retryError->text(), refusal);
    EXPECT_TRUE(retry->isEnabled());
}

// A database another program holds: the in-use view, and "Try again" starts the application once the
// lock is gone, never through a recovery screen.
TEST_F(WidgetAppShellTest, ADatabaseInUseShowsItsViewAndTryAgainStartsOnceFree) {
    start();
    ASSERT_NE(qobject_cast<VelkApp*>(window.centralWidget()), nullptr);
    TearDown();
    SetUp();
    auto other = std::make_unique<db::SqliteConnection>(databaseFile());
    other->execute(QStringLiteral("BEGIN EXCLUSIVE"));
    start();
    auto* view = qobject_cast<DatabaseInUseView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    auto* retry = view->findChild<QAbstractButton*>(QStringLiteral("databaseInUse.retry"));
    auto* quit = view->findChild<QAbstractButton*>(QStringLiteral("databaseInUse.quit"));
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_FALSE(retry->accessibleName().isEmpty());
    EXPECT_FALSE(quit->accessibleName().isEmpty());
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("databaseInUse.message"))->text().contains(databaseFile()));
    test::saveGrab(&window, QStringLiteral("shell_database_in_use"));

    other->execute(QStringLiteral("ROLLBACK"));
    other.reset();
    QTest::mouseClick(retry, Qt::LeftButton);
    test::drainEventLoop();
    EXPECT_NE(qobject_cast<VelkApp*>(window.centralWidget()), nullptr);
    EXPECT_EQ(qobject_cast<MigrationFailureScreen*>(window.centralWidget()), nullptr);
}

// Reset on either recovery screen, clicked through to the end as a person would: the file goes aside
// (with its journal) under the reset name and the program starts again, which then opens a new database.
TEST_F(WidgetAppShellTest, ResetOnEitherRecoveryScreenMovesTheFileAsideAndRestarts) {
    struct Case {
        const char* name;
        QByteArray file; // empty: a database of a newer version
        QStringList clicks;
    };
    const Case cases[] = {
        {"migration failure",
         QByteArray(4096, 'q'),
         {QStringLiteral("resetDatabaseButton"), QStringLiteral("resetFirstConfirmButton"),
          QStringLiteral("resetFinalConfirmButton")}},
        {"newer database",
         QByteArray(),
         {QStringLiteral("resetToDefaultsButton"), QStringLiteral("resetToDefaultsConfirmButton")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.isEmpty()) {
            db::SqliteConnection connection(databaseFile());
            connection.execute(QStringLiteral("PRAGMA user_version = 16"));
        } else {
            test::writeTextFile(databaseFile(), c.file);
        }
        if (c.file.isEmpty()) {
            // A newer build's file is never touched before the reset: its journal goes along with it.
            test::writeTextFile(databaseFile() + QStringLiteral("-journal"), "journal");
        }
        const QByteArray before = test::readFileBytes(databaseFile());
        start();
        ASSERT_TRUE(qobject_cast<MigrationFailureScreen*>(window.centralWidget()) != nullptr ||
                    qobject_cast<DowngradeRecoveryScreen*>(window.centralWidget()) != nullptr);
        for (const QString& name : c.clicks) {
            ASSERT_TRUE(clickVisible(name)) << name.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(databaseFile()));
        EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-journal")));
        const QStringList aside =
            QDir(test::testDir()).entryList({QStringLiteral("velk_db_reset_*.sqlite")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(aside.front(),
                  QStringLiteral("velk_db_reset_%1.sqlite").arg(scheduler->wallClock()->nowMilliseconds()));
        EXPECT_EQ(test::readFileBytes(QDir(test::testDir()).filePath(aside.front())), before);
        if (c.file.isEmpty()) {
            EXPECT_EQ(test::readFileBytes(QDir(test::testDir()).filePath(aside.front() + QStringLiteral("-journal"))),
                      QByteArray("journal"));
        }
        EXPECT_EQ(restarter->calls, 1);

        // The new start finds no file and begins with an empty database.
        TearDown();
        SetUp();
        start();
        EXPECT_NE(qobject_cast<VelkApp*>(window.centralWidget()), nullptr);
        TearDown();
        SetUp();
        for (const QString& name : QDir(test::testDir()).entryList(QDir::Files)) {
            QFile::remove(QDir(test::testDir()).filePath(name));
        }
        restarter->calls = 0;
    }
}

} // namespace
} // namespace tovrin
