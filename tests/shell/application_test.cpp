/*
 * Runs the application's whole start-up against a temporary data folder and checks which screen it
 * ends on. A recording shell stands in for the window and turns each launch into a string, while a
 * fixture empties the process-wide service registry around every test. Most tests first put a
 * particular database file, lock or preference store in place, then start, then compare the
 * shell's list, the logged messages and the files left on disk. The remaining tests call single
 * pieces directly: the registration order, the firewall check, the classification of socket errors
 * and the build configurations.
 */
#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/error/socket_exception.h"
#include "core/infrastructure/app/app_config.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/channels/channel_error.h"
#include "core/infrastructure/database/migration/backup/reset_copy_cleanup.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/lifecycle/app_lifecycle_manager.h"
#include "core/infrastructure/network/internet_connection_checker.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/shared/changelog/platform_device_id_source.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/shared/logger/outputs/log_history.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/no_op_sync_auto_trigger_service.h"
#include "features/changelog_sync/data/no_op_sync_repository.h"
#include "features/changelog_sync/data/no_op_sync_request_handler.h"
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_request_handler_impl.h"
#include "features/changelog_sync/data/services/pin_changed_outgoing_sender_impl.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_auto_trigger_service_impl.h"
#include "features/changelog_sync/domain/usecases/cancel_sync.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"
#include "features/network_access/domain/inbound_access_repository.h"
#include "features/network_access/domain/usecases/check_inbound_access.h"
#include "features/network_access/domain/usecases/repair_inbound_access.h"
#include "features/network_access/presentation/state/windows_network_access_cubit.h"
#include "features/user/presentation/state/user_cubit.h"
#include "shell/app_shell.h"
#include "shell/application.h"
#include "shell/di.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_application_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

// Appends one string per call, so comparing the whole list proves both which screen was shown and
// that no second one followed it. A start that launched recovery and then the application would
// leave two entries and fail a one-entry comparison.
class RecordingShell final : public AppShell {
public:
    QStringList launches;
    void registerUiServices(ServiceLocator&) override {}
    void launchApp() override { launches << QStringLiteral("app"); }
    void launchRecoveryApp() override { launches << QStringLiteral("recovery"); }
    void launchDowngradeRecoveryApp(int actual, int required) override {
        // The version found comes first and the version needed second: a file at 16 under a
        // program that needs 15 is recorded as "downgrade 16/15", and a failed upgrade from 9 as
        // "downgrade 9/15".
        launches << QStringLiteral("downgrade %1/%2").arg(actual).arg(required);
    }
    void showDatabaseInUse(const QString& file, std::function<void()> again) override {
        launches << QStringLiteral("in use: ") + QFileInfo(file).fileName();
        // Kept so a test can press the retry button itself, as often as it likes. A later call
        // replaces the callback with that attempt's own.
        retry = std::move(again);
    }
    void showStartupFailure(const QString& error) override { launches << QStringLiteral("failure: ") + error; }
    std::function<void()> retry;
};

// Runs whole start-ups on the process-wide registry, which each test starts empty.
class ApplicationStartupTest : public ::testing::Test {
protected:
    void SetUp() override { sl().reset(); }
    // The logger, the console sinks and the bloc configuration are process-wide objects like the
    // registry, so whatever a start-up installed there would carry over into the next test. The
    // retry callback goes first because shell and callback own each other, and that cycle would
    // outlive the fixture's own pointer.
    void TearDown() override {
        shell->retry = nullptr; // it holds the shell, as the window's view does
        sl().reset();
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
        BlocConfigImpl::instance().resetForTests();
    }

    // The fixture's scheduler goes into every platform, so a test that reads its wall clock works
    // with the same clock object it handed to the application. Left out, the preference source is
    // passed on as an empty function.
    Application::Platform platform(std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> preferences = {}) {
        return test::applicationPlatform(scheduler, std::move(preferences));
    }

    // Awaiting the initialisation is not enough on its own: calls still queued on the event loop
    // are run as well, so that their launches and log lines are there when the test looks.
    void start() {
        test::await(Application::initialize(shell, platform()));
        test::drainEventLoop();
    }

    QString databaseFile() const { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }

    // Without the table the file is a valid database that claims a version but holds none of that
    // version's tables, which is what makes an upgrade fail. The connection closes on return, so
    // the file is complete and unlocked before a start-up opens it.
    void makeDatabase(int version, bool withTable) {
        db::SqliteConnection connection(databaseFile());
        if (withTable) {
            connection.execute(QStringLiteral("CREATE TABLE stuff (id TEXT)"));
        }
        connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

    // The history is looked up in the registry at each call, so this works after a start-up has
    // registered it and before the registry is reset.
    QStringList messages() const {
        QStringList list;
        for (const HistoryLogRecord& record : sl().get<LogHistory>()->records()) {
            list << record.message;
        }
        return list;
    }

    int userVersion() {
        db::SqliteConnection connection(databaseFile());
        return static_cast<int>(
            connection.select(QStringLiteral("PRAGMA user_version")).front().entries().front().second.toInteger());
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

TEST_F(ApplicationStartupTest, AFreshFolderStartsTheApplicationOnANewDatabase) {
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("app")});
    EXPECT_EQ(userVersion(), 15);
    const QStringList logged = messages();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.front(), QStringLiteral("[Session] Session started"));
    EXPECT_TRUE(logged.contains(QStringLiteral("App started")));
    EXPECT_TRUE(logged.contains(QStringLiteral("Firewall rule verified")));
    // The two checks above are needed for this one to mean anything: a missing message has index
    // -1, so without them an absent firewall line would count as coming earlier.
    EXPECT_GT(logged.indexOf(QStringLiteral("App started")), logged.indexOf(QStringLiteral("Firewall rule verified")));

    // Every module ran: the lifecycle manager is made on first request, once.
    const auto manager = sl().get<AppLifecycleManager>();
    EXPECT_EQ(manager, sl().get<AppLifecycleManager>());
    EXPECT_TRUE(sl().isRegistered<UserCubit>());
    // Each project screen gets a search holder of its own.
    EXPECT_NE(sl().get<SearchCubit>(), sl().get<SearchCubit>());
}

TEST_F(ApplicationStartupTest, AQuitStopsDiscoveryBeforeTheServicesGo) {
    start();
    // The test's own pointer keeps the object alive past the shutdown, so it can still be asked
    // whether it was closed once the registry has let go of it.
    const std::shared_ptr<DiscoveryCubit> discovery = sl().get<DiscoveryCubit>();
    EXPECT_EQ(std::static_pointer_cast<PeerProvider>(discovery), sl().get<PeerProvider>());
    EXPECT_EQ(std::static_pointer_cast<DiscoveryActivity>(discovery), sl().get<DiscoveryActivity>());
    Application::shutdown();
    EXPECT_TRUE(discovery->isClosed());
    EXPECT_FALSE(sl().isRegistered<DiscoveryCubit>());
}

// The flag "sync" is read once at start: on, the working sessions; off, inert ones.
TEST_F(ApplicationStartupTest, WithTheSyncFlagOnTheWorkingSessionsAreRegistered) {
    start();
    // The cast gives null for any other implementation, so this tells the working handler from the
    // inert one registered under the same interface.
    EXPECT_NE(std::dynamic_pointer_cast<SyncRequestHandlerImpl>(sl().get<SyncRequestHandler>()), nullptr);
    // The repository is one object under both names.
    EXPECT_NE(sl().get<PerPeerSyncMutex>(), nullptr);
    const auto repository = sl().get<SyncRepository>();
    EXPECT_EQ(repository, sl().get<SyncRepository>());
    EXPECT_EQ(std::static_pointer_cast<SyncRepository>(sl().get<SyncRepositoryImpl>()), repository);
    EXPECT_TRUE(sl().isRegistered<StartSync>());
    EXPECT_TRUE(sl().isRegistered<CancelSync>());
    // The automatic trigger, too, is one object under both names.
    const auto trigger = sl().get<SyncAutoTriggerService>();
    EXPECT_NE(std::dynamic_pointer_cast<SyncAutoTriggerServiceImpl>(trigger), nullptr);
    EXPECT_EQ(sl().get<AutoTriggerControl>(), std::static_pointer_cast<AutoTriggerControl>(trigger));
}

TEST_F(ApplicationStartupTest, WithTheSyncFlagOffNoRunStartsNoSocketOpensAndNoRecordIsRead) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    preferences->setBool(QStringLiteral("feature_flag_sync"), false);
    // Calls the initialisation itself instead of the fixture's helper, because the flag has to be
    // in the preference store before the start-up reads it.
    test::await(Application::initialize(
        shell, platform([preferences]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> { co_return preferences; })));
    test::drainEventLoop();
    const auto inert = sl().get<SyncRepository>();
    EXPECT_NE(std::dynamic_pointer_cast<NoOpSyncRepository>(inert), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<NoOpSyncRequestHandler>(sl().get<SyncRequestHandler>()), nullptr);
    // These belong to working sessions and must be absent altogether, not merely unused. The
    // interfaces that other code asks for stay registered, with inert objects behind them.
    for (const bool registered :
         {sl().isRegistered<RetryHandler>(), sl().isRegistered<PerPeerSyncMutex>(), sl().isRegistered<StartSync>(),
          sl().isRegistered<CancelSync>(), sl().isRegistered<SyncClientStateTracker>(),
          sl().isRegistered<PinChangedOutgoingSender>()}) {
        EXPECT_FALSE(registered);
    }
    bool ended = false;
    int values = 0;
    Peer peer;
    peer.id = DeviceId(QStringLiteral("peer"));
    const Subscription run = inert->startSync(peer, QStringLiteral("project"))
                                 .listen([&](const SyncProgress&) { ++values; }, {}, [&] { ended = true; });
    test::drainEventLoop();
    // The inert run has to end as well as stay silent: a listener that waits for completion would
    // otherwise hang. No progress value may arrive on the way.
    EXPECT_TRUE(ended);
    EXPECT_EQ(values, 0);
    EXPECT_TRUE(test::await(inert->cancelSync(std::nullopt, false)).isRight());
    const auto inertTrigger = sl().get<SyncAutoTriggerService>();
    EXPECT_NE(std::dynamic_pointer_cast<NoOpSyncAutoTriggerService>(inertTrigger), nullptr);
    EXPECT_EQ(sl().get<AutoTriggerControl>(), std::static_pointer_cast<AutoTriggerControl>(inertTrigger));
    // Asks whether the object was built, not whether it is registered. A registration may stand,
    // but building either object would mean that something had asked for the records or the server
    // in spite of the flag.
    EXPECT_FALSE(sl().isCreated<ChangelogDatasource>());
    EXPECT_FALSE(sl().isCreated<WebSocketServerService>());
}

// The search registers over the equipment tree's module, and the templates' module over the search.
TEST(RegistrationChainTest, TheSearchModuleRunsBetweenTheTreeAndTheTemplates) {
    const QStringList chain = DI::chainOrder();
    const qsizetype search = chain.indexOf(QStringLiteral("SearchDI"));
    // A missing module gives -1 and a first place gives 0, and in both cases the lookup of its
    // predecessor below would be out of range, so the test stops here.
    ASSERT_GE(search, 1);
    EXPECT_EQ(chain.at(search - 1), QStringLiteral("GraphDI"));
    EXPECT_EQ(chain.at(search + 1), QStringLiteral("TemplateDI"));
}

// A start that opens its database removes the files older resets moved aside, keeping the newest.
TEST_F(ApplicationStartupTest, AStartRemovesOldResetCopiesButKeepsTheNewest) {
    // Ages are counted from the fake clock the application is given, so they do not depend on when
    // the test runs.
    const qint64 now = scheduler->wallClock()->nowMilliseconds();
    // The 64-bit type matters for the products below: a day is 86,400,000 ms, and 40 of them are
    // 3,456,000,000 ms, more than a 32-bit int holds.
    const qint64 day = 24LL * 60 * 60 * 1000;
    const QString old = test::testDir() + QLatin1Char('/') + db::ResetCopyCleanup::fileName(now - 40 * day);
    const QString newest = test::testDir() + QLatin1Char('/') + db::ResetCopyCleanup::fileName(now - 35 * day);
    // The names carry the time of the reset, which is why the contents can be a dummy text. The
    // older copy also gets a journal beside it, which has to go together with its database.
    for (const QString& path : {old, old + QStringLiteral("-journal"), newest}) {
        test::writeTextFile(path, "copy");
    }
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("app")});
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(old + QStringLiteral("-journal")));
    EXPECT_TRUE(QFileInfo::exists(newest));
}

TEST_F(ApplicationStartupTest, ANewerFileStartsTheMismatchRecoveryWithoutTouchingIt) {
    // One version above the 15 this program writes, the smallest step that counts as newer.
    makeDatabase(16, true);
    const QByteArray before = test::readFileBytes(databaseFile());
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("downgrade 16/15")});
    // Comparing all bytes also catches a change that leaves the version alone, such as a rewritten
    // header. No backup folder may appear either, since no upgrade is attempted.
    EXPECT_EQ(test::readFileBytes(databaseFile()), before);
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/db_backups")));
    EXPECT_FALSE(messages().contains(QStringLiteral("App started")));
}

// A crash image of a newer build's file: a write of its own was cut short, so its journal holds the
// committed first page. The version check finds the committed newer version and changes neither file.
TEST_F(ApplicationStartupTest, ANewerFileWithAHotJournalStartsTheMismatchRecoveryWithoutTouchingIt) {
    // Built in a folder of its own, so the data folder receives just the two copied files and
    // nothing the writing connection does afterwards reaches them.
    const QString source = test::makeTestSubdir(QStringLiteral("newer")) + QStringLiteral("/velk_db.sqlite");
    {
        db::SqliteConnection connection(source);
        connection.execute(QStringLiteral("CREATE TABLE stuff (data BLOB)"));
        connection.execute(QStringLiteral("PRAGMA user_version = 16"));
        // With room for two pages in the cache, the insert of 200 blobs of 3000 bytes, about
        // 600,000 bytes, cannot stay in memory. SQLite has to write pages to the file before the
        // commit, and for that it must first put the journal on disk.
        connection.execute(QStringLiteral("PRAGMA cache_size = 2"));
        connection.execute(QStringLiteral("BEGIN"));
        // Changing the version inside the transaction makes SQLite save the old first page, with
        // version 16, in the journal. That saved page is what the version check has to find.
        connection.execute(QStringLiteral("PRAGMA user_version = 3"));
        connection.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                          "200) INSERT INTO stuff SELECT randomblob(3000) FROM n"));
        // The copy taken now is what a power cut would leave.
        ASSERT_TRUE(QFile::copy(source, databaseFile()));
        // SQLite finds a journal by the database's name plus this suffix, so the copy must be
        // renamed along with its database.
        ASSERT_TRUE(QFile::copy(source + QStringLiteral("-journal"), databaseFile() + QStringLiteral("-journal")));
        connection.execute(QStringLiteral("ROLLBACK"));
    }
    // The cut-short write had reached the file's own first page too: its header says version 3.
    QByteArray image = test::readFileBytes(databaseFile());
    // SQLite keeps the user version as four big-endian bytes at offset 60 of the header, so byte
    // 63 is the lowest one and holds all of 16. The check proves the offset before the next line
    // overwrites it.
    ASSERT_EQ(static_cast<unsigned char>(image.at(63)), 16);
    // A check that trusted the header alone would now read 3 and take the file for an old one to
    // upgrade. The right answer, 16, takes the journal into account.
    image[63] = 3;
    test::writeTextFile(databaseFile(), image);
    // Taken after the header was altered, so the comparison below is with exactly what the
    // start-up was given. Rolling the journal back into the file would change these bytes and fail
    // the test.
    const QByteArray before = test::readFileBytes(databaseFile());
    const QByteArray journalBefore = test::readFileBytes(databaseFile() + QStringLiteral("-journal"));

    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("downgrade 16/15")});
    EXPECT_EQ(test::readFileBytes(databaseFile()), before);
    EXPECT_EQ(test::readFileBytes(databaseFile() + QStringLiteral("-journal")), journalBefore);
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/db_backups")));
}

// A newer build's file in write-ahead-log mode, left with its last transactions in the log (that build was
// killed): the version comes from the log, and neither the file nor its log is changed, nor a "-shm" made.
TEST_F(ApplicationStartupTest, ANewerFileInWalModeStartsTheMismatchRecoveryWithoutTouchingItOrItsLog) {
    const QString source = test::makeTestSubdir(QStringLiteral("newer")) + QStringLiteral("/velk_db.sqlite");
    {
        db::SqliteConnection connection(source);
        connection.select(QStringLiteral("PRAGMA journal_mode = WAL"));
        connection.execute(QStringLiteral("CREATE TABLE stuff (id TEXT)"));
        // Closing the last connection normally moves the log's content into the database and
        // deletes the log. Keeping it leaves version 16 in the log, as a killed program would.
        connection.keepLogAtClose();
        connection.execute(QStringLiteral("PRAGMA user_version = 16"));
    }
    ASSERT_TRUE(QFile::copy(source, databaseFile()));
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("-wal"), databaseFile() + QStringLiteral("-wal")));
    const QByteArray before = test::readFileBytes(databaseFile());
    const QByteArray logBefore = test::readFileBytes(databaseFile() + QStringLiteral("-wal"));
    ASSERT_NE(static_cast<unsigned char>(before.at(63)), 16); // the version is only in the log

    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("downgrade 16/15")});
    EXPECT_EQ(test::readFileBytes(databaseFile()), before);
    EXPECT_EQ(test::readFileBytes(databaseFile() + QStringLiteral("-wal")), logBefore);
    EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-shm")));
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/db_backups")));
}

TEST_F(ApplicationStartupTest, AZeroByteFileIsKeptAsideWithAWarningAndANewDatabaseStarts) {
    test::writeTextFile(databaseFile(), QByteArray());
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("app")});
    EXPECT_EQ(userVersion(), 15);
    // The middle of the name is not fixed, so the file is found by pattern. Exactly one match of
    // size 0 shows that the empty file itself was moved and not copied twice or filled.
    const QStringList aside = QDir(test::testDir()).entryList({QStringLiteral("velk_db_empty_*.sqlite")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(test::testDir() + QLatin1Char('/') + aside.front()).size(), 0);
    EXPECT_TRUE(messages().contains(
        QStringLiteral("[Database] Database file was empty; kept aside, starting with a fresh database")));
}

// Another program holds the file's lock: the user is told so and may retry; no recovery screen offers
// to reset or restore a file that is fine.
TEST_F(ApplicationStartupTest, ADatabaseInUseByAnotherProgramWaitsForARetryInsteadOfRecovery) {
    // A real database from an earlier run.
    start();
    ASSERT_EQ(shell->launches, QStringList{QStringLiteral("app")});
    // Ends the first run in the middle of the test, as the fixture would between two tests, so the
    // second start finds an empty registry. The new shell starts with an empty list, so the first
    // run's "app" cannot be mistaken for a later one.
    TearDown();
    SetUp();
    shell = std::make_shared<RecordingShell>();

    auto other = std::make_unique<db::SqliteConnection>(databaseFile());
    // The exclusive form takes the lock at once, not at the first write, so it is already held
    // when the start-up tries the file.
    other->execute(QStringLiteral("BEGIN EXCLUSIVE"));
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("in use: velk_db.sqlite")});
    // Calling an empty function would throw, so the test stops here if the start-up handed over no
    // retry.
    ASSERT_TRUE(shell->retry);

    // Still held: the same view again.
    shell->retry();
    test::drainEventLoop();
    EXPECT_EQ(shell->launches,
              (QStringList{QStringLiteral("in use: velk_db.sqlite"), QStringLiteral("in use: velk_db.sqlite")}));

    // Ending the transaction gives up the lock and closing the connection lets go of the file, so
    // the next retry meets a free database and goes all the way to the application.
    other->execute(QStringLiteral("ROLLBACK"));
    other.reset();
    shell->retry();
    test::drainEventLoop();
    EXPECT_EQ(shell->launches.last(), QStringLiteral("app"));
    EXPECT_FALSE(shell->launches.contains(QStringLiteral("recovery")));
}

// A database that cannot be opened where it is (here a folder in its place; a read-only folder or a full
// disk alike) is the folder's problem, not the file's: the start-up error, never reset or restore.
TEST_F(ApplicationStartupTest, ADatabaseThatCannotBeOpenedThereShowsTheStartupErrorNotRecovery) {
    // A folder with the database's name makes opening fail on every platform, with no need to
    // alter permissions or fill a disk.
    ASSERT_TRUE(QDir().mkpath(databaseFile()));
    start();
    ASSERT_EQ(shell->launches.size(), 1);
    EXPECT_TRUE(shell->launches.front().startsWith(
        QStringLiteral("failure: The database file cannot be opened or created: check that the data folder exists "
                       "and can be written to.\n")))
        << shell->launches.front().toStdString();
    EXPECT_TRUE(messages().contains(QStringLiteral("Database cannot be used here \u2014 showing the start-up error")));
}

TEST_F(ApplicationStartupTest, AGarbageFileStartsTheMigrationFailureRecovery) {
    // The file must have some content: an empty one would be set aside and replaced instead. 8192
    // equal bytes have a plausible size but no SQLite header.
    test::writeTextFile(databaseFile(), QByteArray(8192, 'z'));
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("recovery")});
    EXPECT_TRUE(messages().contains(QStringLiteral("Database warm-up failed")));
}

// An old file whose upgrade fails on a missing table: the mismatch screen with the old version, and the
// backup taken before the upgrade is still there for it.
TEST_F(ApplicationStartupTest, AFailedUpgradeKeepsItsBackupAndShowsTheOldVersion) {
    // Version 9 is below 15, so an upgrade is tried, and it fails because the file has no tables
    // to change. The screen then has to name 9, the version the file still has.
    makeDatabase(9, false);
    start();
    EXPECT_EQ(shell->launches, QStringList{QStringLiteral("downgrade 9/15")});
    const QStringList backups =
        QDir(test::testDir() + QStringLiteral("/db_backups")).entryList(QDir::Files | QDir::NoDotAndDotDot);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(backups.front().startsWith(QStringLiteral("pre-migration-v9-")));
}

TEST_F(ApplicationStartupTest, AFailingChainIsLoggedAndShownInsteadOfLeavingAnEmptyWindow) {
    Application::run(shell, platform([]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
                         // The co_return after the throw is what makes this lambda a coroutine.
                         // The exception is therefore stored in the task and comes out where the
                         // start-up awaits it, as a failed read would, and not at the call itself.
                         throw TovrinException(QStringLiteral("preferences unreadable"));
                         co_return std::shared_ptr<PreferenceStore>();
                     }));
    test::drainEventLoop();
    ASSERT_EQ(shell->launches.size(), 1);
    EXPECT_EQ(shell->launches.front(), QStringLiteral("failure: preferences unreadable"));
    EXPECT_TRUE(messages().contains(QStringLiteral("Uncaught error")));
}

// Answers with a fixed status and remembers the last prompt flag it was given, so the test sees
// what the start-up asked for without touching a real firewall.
class FixedFirewall final : public NativeNetworkDiagnosticsService {
public:
    // Left unset until the first request, which keeps "was not asked" apart from "was asked not to
    // prompt".
    std::optional<bool> askedToPrompt;
    FirewallRuleStatus status;
    QCoro::Task<void> startListening() override { co_return; }
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int, int, bool promptIfMissing) override {
        askedToPrompt = promptIfMissing;
        co_return status;
    }
    Stream<NativeNetworkEvent> events() const override { return {}; }
};

TEST_F(ApplicationStartupTest, TheStartUpFirewallCheckNeverPrompts) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    auto firewall = std::make_shared<FixedFirewall>();
    // The check is called on its own here, so the test registers by hand what a start-up would
    // have provided. The back-off store must come before the state holder, which fetches it from
    // the registry while being built.
    sl().registerSingleton<WallClock>(scheduler->wallClock());
    sl().registerSingleton<FirewallPromptBackoffStore>(std::make_shared<FirewallPromptBackoffStoreImpl>(preferences));
    sl().registerSingleton<NativeNetworkDiagnosticsService>(firewall);
    const auto inbound = createInboundAccessRepository(firewall);
    sl().registerSingleton<NetworkAccessStateHolder>(std::make_shared<WindowsNetworkAccessCubit>(
        std::make_shared<CheckInboundAccess>(inbound), std::make_shared<RepairInboundAccess>(inbound),
        sl().get<FirewallPromptBackoffStore>(), nullptr, scheduler->wallClock()));
    preferences->setInt(QStringLiteral("windows_firewall_uac_declined_at"), 1);

    // No dismissal at all, one 23 hours old and one 25 hours old, that is 82,800,000 and
    // 90,000,000 ms back, on either side of a full day. The expected answer is the same for all
    // three: no prompt.
    const qint64 now = scheduler->wallClock()->nowMilliseconds();
    const std::pair<std::optional<qint64>, bool> cases[] = {
        {std::nullopt, false}, {now - 23 * 3600 * 1000LL, false}, {now - 25 * 3600 * 1000LL, false}};
    for (const auto& [dismissedAt, prompt] : cases) {
        // Values stay in the store from one round to the next, so the case without a dismissal has
        // to run first.
        if (dismissedAt) {
            preferences->setInt(QStringLiteral("windows_firewall_gate_dismissed_at"), *dismissedAt);
        }
        test::await(Application::ensureWindowsFirewallRule());
        // An unset optional does not equal false, so the first round also proves that the service
        // was asked at all.
        EXPECT_EQ(firewall->askedToPrompt, prompt);
    }
    // The time of an earlier refusal, stored before the loop, has to be gone after the checks.
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("windows_firewall_uac_declined_at")));
}

TEST(ApplicationGuardTest, KnownTransientSocketErrorsAreWarningsOnly) {
    // Taking the exception by value keeps its concrete type, so the guards see the same type they
    // would meet after a real throw.
    const auto error = [](auto exception) { return std::make_exception_ptr(exception); };
    EXPECT_TRUE(Application::isMdnsTransientSocketError(
        error(SocketException(QStringLiteral("bind"), QStringLiteral("::"), 5353))));
    EXPECT_TRUE(
        Application::isMdnsTransientSocketError(error(SocketException(QStringLiteral("bind"), std::nullopt, 5353))));
    EXPECT_TRUE(Application::isMdnsTransientSocketError(
        error(SocketException(QStringLiteral("bind"), QStringLiteral("0.0.0.0"), 5353))));
    // Both conditions are needed: the mDNS port 5353 and a wildcard or missing address. A
    // neighbouring port and a bind to one particular address are real errors, and so is another
    // exception type.
    EXPECT_FALSE(Application::isMdnsTransientSocketError(
        error(SocketException(QStringLiteral("bind"), QStringLiteral("::"), 5354))));
    EXPECT_FALSE(Application::isMdnsTransientSocketError(
        error(SocketException(QStringLiteral("bind"), QStringLiteral("10.0.0.2"), 5353))));
    EXPECT_FALSE(Application::isMdnsTransientSocketError(error(TovrinException(QStringLiteral("other")))));
    // What the error carries decides, whatever label the guard got.
    struct SetOptionCase {
        std::exception_ptr error;
        const char* where;
        bool suppressed;
    };
    // Error code 22 alone does not decide. It is suppressed when the message speaks of setting a
    // socket option, or when the trace does: the fourth and fifth rows carry the same error and
    // differ just in "setsockopt" against "connect". Code 98 is reported despite the matching
    // text, and so is an exception that carries the text but no code.
    const SetOptionCase setOptionCases[] = {
        {error(SocketException(QStringLiteral("OS Error: setsockopt failed: Invalid argument, errno = 22"),
                               QStringLiteral("0.0.0.0"), 8765, 22)),
         "Application start-up", true},
        {error(SocketException(
             QStringLiteral("Failed to set socket option while listening (OS Error: Invalid argument, errno = 22)"),
             std::nullopt, std::nullopt, 22)),
         "sync server", true},
        {error(OsError(QStringLiteral("setsockopt(SO_REUSEADDR) on a listening socket: Invalid argument"), 22)),
         "event loop", true},
        {error(OsError(QStringLiteral("Invalid argument"), 22)), "#0 setsockopt\n#1 HttpServer.listen", true},
        {error(OsError(QStringLiteral("Invalid argument"), 22)), "#0 connect", false},
        {error(SocketException(QStringLiteral("OS Error: setsockopt failed: Address already in use, errno = 98"),
                               QStringLiteral("0.0.0.0"), 8765, 98)),
         "Application start-up", false},
        {error(TovrinException(QStringLiteral("setsockopt failed: Invalid argument"))), "event loop", false},
    };
    for (const SetOptionCase& c : setOptionCases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(Application::isSdkSetOptionOnResetSocket(c.error, QString::fromUtf8(c.where)), c.suppressed);
    }
    EXPECT_TRUE(Application::isMdnsPluginChannelTeardown(
        error(MissingPluginException(QStringLiteral("No implementation found on channel com.velkora/mdns_browse")))));
}

TEST(AppConfigTest, FlavoursMapToTheirConfigurationsOrAreRefused) {
    EXPECT_TRUE(AppConfig::getForFlavor(QStringLiteral("Configs.prod"))->isProduction());
    EXPECT_FALSE(AppConfig::getForFlavor(QStringLiteral("Configs.prod"))->showPerformanceOverlay());
    EXPECT_TRUE(AppConfig::getForFlavor(QStringLiteral("Configs.profile"))->showPerformanceOverlay());
    EXPECT_FALSE(AppConfig::getForFlavor(QStringLiteral("Configs.dev"))->isProduction());
    EXPECT_EQ(AppConfig::buildFlavor(), QStringLiteral("Configs.prod"));
    // Caught by hand because the message is checked too. Without the failure after the call, a
    // configuration returned for the unknown name would let the test pass.
    try {
        AppConfig::getForFlavor(QStringLiteral("Configs.local"));
        FAIL() << "no configuration for local";
    } catch (const UnimplementedError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unsupported flavor: Configs.local"));
    }
}

} // namespace
} // namespace tovrin
