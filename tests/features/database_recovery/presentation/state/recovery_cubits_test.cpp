/*
 * Exercises the two cubits behind the database recovery screens, the small expansion cubit and the
 * registration that hands them out. A scripted repository sits under the use cases, so an action
 * runs from the cubit through a use case to an answer the test chose, and the test then compares
 * the emitted states, the repository's call list and the captured log. The recovery cubit starts
 * listing backups as soon as it is made, so tests drain the event loop before they attach a
 * recorder or clear the calls. Cubits made in one test share one repository, and with it the
 * failures and calls of earlier rounds.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/migration/backup/database_backup_service.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/export/log_export_service.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/database_recovery/database_recovery_di.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/diagnostic_logs/diagnostic_logs_di.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The version is also used as the minute of the timestamp, so v14 is stamped 10:14 and v13 10:13.
// Two backups of different versions thus differ in file, version and time, and the version has to
// stay within 0 to 59 to give a valid minute.
db::DbBackupInfo backup(int version) {
    db::DbBackupInfo info;
    info.file = QStringLiteral("/backups/pre-migration-v%1.sqlite").arg(version);
    info.version = version;
    info.timestamp = DateTime::local(2026, 12, 1, 10, version, 0);
    info.sizeBytes = 1024 * 1024;
    return info;
}

// Answers each action with what the test put in; records the calls.
class ScriptedRepository final : public RecoveryActionsRepository {
public:
    // One slot per action; an empty slot means the action succeeds. The slots are read when the
    // action is called, so a test can change them between two actions of the same cubit.
    std::optional<Failure> listFailure, restoreFailure, resetFailure, exportLogsFailure, restartFailure, csvFailure,
        diagnosticsFailure, supportFailure;
    // Two entries, the higher version first. The count of 2 expected in the log comes from here.
    QList<db::DbBackupInfo> backups{backup(14), backup(13)};
    ShareResult shareAnswer = ShareResult::shared;
    // Kept in call order, so a test can compare the sequence of actions and not just how often
    // each ran. The entries are short labels rather than method names, for example "exportLogs"
    // for exportDiagnostics.
    QStringList calls;

    // A failure wins over the value: when the slot is filled the value is dropped and the left
    // side is returned.
    template <typename T>
    static FailureOr<T> answer(const std::optional<Failure>& failure, T value) {
        if (failure) {
            return Left(*failure);
        }
        return Right(std::move(value));
    }

    QCoro::Task<FailureOr<QList<db::DbBackupInfo>>> listBackups() override {
        // The call is recorded before the answer is chosen, here and in the methods below, so an
        // action that fails still appears in the list. The failing reset row relies on this when
        // it expects "reset".
        calls << QStringLiteral("list");
        // Nothing is awaited in these bodies, so an answer is ready without a timer or another
        // event having to arrive.
        co_return answer(listFailure, backups);
    }
    QCoro::Task<FailureOr<Unit>> restoreBackup(db::DbBackupInfo info) override {
        // The version goes into the record so that restoring v14 can be told from restoring v13.
        calls << QStringLiteral("restore v%1").arg(info.version);
        co_return answer(restoreFailure, Unit{});
    }
    QCoro::Task<FailureOr<Unit>> resetDatabase() override {
        calls << QStringLiteral("reset");
        co_return answer(resetFailure, Unit{});
    }
    QCoro::Task<FailureOr<ShareResult>> exportDiagnostics() override {
        calls << QStringLiteral("exportLogs");
        co_return answer(exportLogsFailure, shareAnswer);
    }
    QCoro::Task<FailureOr<Unit>> restartApp() override {
        calls << QStringLiteral("restart");
        co_return answer(restartFailure, Unit{});
    }
    QCoro::Task<FailureOr<QString>> exportDatabaseAsCsv() override {
        calls << QStringLiteral("csv");
        co_return answer(csvFailure, QStringLiteral("/data/exports/db_export_1.csv"));
    }
    QCoro::Task<FailureOr<Json>> getDatabaseDiagnostics() override {
        calls << QStringLiteral("diagnostics");
        // Deliberately not empty, so that a successful read differs from the empty object the
        // cubit returns when the read fails.
        co_return answer(diagnosticsFailure, Json{{"appVersion", "1.0"}});
    }
    QCoro::Task<FailureOr<ShareResult>> contactSupportWithDiagnostics() override {
        calls << QStringLiteral("support");
        co_return answer(supportFailure, shareAnswer);
    }
};

// Every state a holder emits, in order.
template <typename Holder, typename State>
class StateRecorder {
public:
    // Recording begins here. States the holder had before, such as the loaded list, are not in the
    // vector, which is why tests drain the event loop first and can then count exact sizes.
    explicit StateRecorder(Holder& holder) : m_holder(holder) {
        // The signal carries no state, so the handler reads the holder's current one while the
        // signal is being delivered. The connection has no context object and lasts as long as the
        // holder, so the holder must not emit once the recorder is gone.
        QObject::connect(&holder, &CubitBase::stateChanged, [this] { states.push_back(m_holder.state()); });
    }
    std::vector<State> states;

private:
    Holder& m_holder;
};

// GoogleTest builds a new fixture for each test, so the repository and the log start fresh there.
// Inside a test that loops over cases they carry over, and each round has to set or clear what it
// depends on.
class RecoveryCubitTest : public ::testing::Test {
protected:
    // The use cases are passed by position and all share the fixture's repository. The returned
    // cubit has its first listing under way, so a test that wants the loaded state must drain the
    // event loop.
    std::unique_ptr<RecoveryCubit> makeCubit() {
        return std::make_unique<RecoveryCubit>(RecoveryCubit::Usecases{
            std::make_shared<ExportDiagnostics>(repository), std::make_shared<ListBackups>(repository),
            std::make_shared<ResetDatabase>(repository), std::make_shared<RestartApp>(repository),
            std::make_shared<RestoreBackup>(repository)});
    }

    // Declared first, so it captures before the repository exists and is destroyed after it.
    // Cubits are locals of the test body and are gone before either.
    test::LogCapture capture;
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    // The expected messages are built from this object's toString(), so they follow the failure's
    // text format instead of repeating it.
    const Failure unexpected{kUnexpectedErrorMessage};
};

TEST_F(RecoveryCubitTest, StartsLoadingAndShowsTheBackups) {
    auto cubit = makeCubit();
    test::drainEventLoop();
    // No load method is called in this test; making the cubit is enough to cause exactly one
    // listing.
    EXPECT_EQ(repository->calls, QStringList{QStringLiteral("list")});
    EXPECT_EQ(cubit->state(), RecoveryState(RecoveryIdleState{repository->backups}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Loaded backups")).front().data, (Json{{"count", 2}}));
}

TEST_F(RecoveryCubitTest, AFailedListingShowsTheFailureWithoutBackups) {
    // Must be set before the cubit is made, because the listing begins with it.
    repository->listFailure = unexpected;
    auto cubit = makeCubit();
    test::drainEventLoop();
    // The backups are empty because no listing has succeeded yet. The message is the failure's own
    // text without a translation key, unlike the errors of the actions below, which wrap it in
    // one.
    EXPECT_EQ(cubit->state(), RecoveryState(RecoveryErrorState{unexpected.toString(), {}}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Failed to load backups")).size(), 1);
}

struct ActionCase {
    const char* name;
    std::function<QCoro::Task<void>(RecoveryCubit&)> run;
    std::optional<Failure> ScriptedRepository::*failure;
    QString progress;
    QString success;
    QString failed;
};

TEST_F(RecoveryCubitTest, RestoreShowsProgressThenItsOutcomeKeepingTheListOnFailure) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Assigned in both rounds, not just the failing one, because the repository is shared by
        // the whole loop.
        repository->restoreFailure = fails ? std::optional<Failure>(unexpected) : std::nullopt;
        auto cubit = makeCubit();
        test::drainEventLoop();
        // Attached after the first listing has ended, so the two states counted below are the
        // progress and the outcome and nothing from startup.
        StateRecorder<RecoveryCubit, RecoveryState> recorder(*cubit);
        test::await(cubit->restoreBackup(backup(14)));
        // An assertion that stops the test, since the lines below index the vector.
        ASSERT_EQ(recorder.states.size(), 2u);
        // Texts are compared as translation keys, with any arguments in brackets behind the key,
        // so the wording of a language file does not matter here.
        EXPECT_EQ(recorder.states[0],
                  RecoveryState(RecoveryInProgressState{QStringLiteral("databaseRecovery.restoringBackup")}));
        if (fails) {
            const QString message =
                QStringLiteral("databaseRecovery.restoreFailed(error: %1)").arg(unexpected.toString());
            // The error state carries the backups loaded at startup, so the user can pick another
            // one after a failed restore.
            EXPECT_EQ(recorder.states[1], RecoveryState(RecoveryErrorState{message, repository->backups}));
        } else {
            EXPECT_EQ(recorder.states[1],
                      RecoveryState(RecoverySuccessState{QStringLiteral("databaseRecovery.restoreSuccess")}));
        }
    }
}

// A reset is followed by a restart, which opens the new empty database; the screen keeps its progress
// until the program quits. A failed reset restarts nothing; a restart that cannot happen is an error
// that says the file is already aside.
struct ResetCase {
    const char* name;
    bool resetFails;
    bool restartFails;
    QStringList calls;
    const char* errorKey; // null: no error, the progress stays
};

// Both cubits are run over these rows, so the calls and error keys have to hold for each of them.
// The log counts in the recovery cubit's test also depend on the table: three rows, of which one
// has a failing restart.
const ResetCase kResetCases[] = {
    {"reset and restart", false, false, {QStringLiteral("reset"), QStringLiteral("restart")}, nullptr},
    {"reset fails", true, false, {QStringLiteral("reset")}, "databaseRecovery.resetFailed"},
    {"restart fails",
     false,
     true,
     {QStringLiteral("reset"), QStringLiteral("restart")},
     "databaseRecovery.resetRestartFailed"},
};

TEST_F(RecoveryCubitTest, ResetRestartsTheProgramOrSaysWhatFailed) {
    for (const ResetCase& c : kResetCases) {
        SCOPED_TRACE(c.name);
        repository->resetFailure = c.resetFails ? std::optional<Failure>(unexpected) : std::nullopt;
        repository->restartFailure = c.restartFails ? std::optional<Failure>(unexpected) : std::nullopt;
        auto cubit = makeCubit();
        test::drainEventLoop();
        // Drops the "list" recorded at startup, so the comparison below sees just what the reset
        // itself called.
        repository->calls.clear();
        StateRecorder<RecoveryCubit, RecoveryState> recorder(*cubit);
        test::await(cubit->resetDatabase());
        EXPECT_EQ(repository->calls, c.calls);
        // The progress state is expected in each row. Where errorKey is null the vector stays at
        // one entry, so a success state emitted after the restart would fail the comparison.
        std::vector<RecoveryState> expected{
            RecoveryInProgressState{QStringLiteral("databaseRecovery.resettingDatabase")}};
        if (c.errorKey != nullptr) {
            // For the second row this gives "databaseRecovery.resetFailed(error: ...)" with the
            // failure's text in the brackets. The backups stay in the state even after a reset
            // error.
            expected.push_back(RecoveryErrorState{
                QStringLiteral("%1(error: %2)").arg(QLatin1String(c.errorKey), unexpected.toString()),
                repository->backups});
        }
        EXPECT_EQ(recorder.states, expected);
    }
    // The log is not cleared between rows, so these are totals: three resets were requested, and
    // one of them got as far as a restart that failed.
    EXPECT_EQ(capture.withMessage(QStringLiteral("User requested database reset (destructive)")).size(), 3);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Restart after reset failed")).size(), 1);
}

// Try again restarts the program: the screen shows its progress until the application quits, and only
// a restart that cannot happen says so, as an error.
TEST_F(RecoveryCubitTest, RetryRestartsOrSaysWhyItCannot) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        repository->restartFailure = fails ? std::optional<Failure>(unexpected) : std::nullopt;
        auto cubit = makeCubit();
        test::drainEventLoop();
        StateRecorder<RecoveryCubit, RecoveryState> recorder(*cubit);
        test::await(cubit->retry());
        // Checked before the first entry is read; the exact size differs between the two outcomes
        // and is checked in the branches below.
        ASSERT_FALSE(recorder.states.empty());
        EXPECT_EQ(recorder.states[0],
                  RecoveryState(RecoveryInProgressState{QStringLiteral("databaseRecovery.retrying")}));
        if (fails) {
            ASSERT_EQ(recorder.states.size(), 2u);
            const QString message =
                QStringLiteral("databaseRecovery.restartFailed(error: %1)").arg(unexpected.toString());
            EXPECT_EQ(recorder.states[1], RecoveryState(RecoveryErrorState{message, repository->backups}));
        } else {
            // A restart that goes through emits nothing more, so the progress state is the last
            // one.
            EXPECT_EQ(recorder.states.size(), 1u);
        }
    }
    // Two retries ran but the line is expected once, so it does not simply record that the user
    // asked.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Restart requested")).size(), 1);
}

TEST_F(RecoveryCubitTest, SendingDiagnosticsReloadsTheListOrShowsTheExportFailure) {
    auto cubit = makeCubit();
    test::drainEventLoop();
    repository->calls.clear();
    test::await(cubit->sendDiagnostics());
    // A successful export is followed by a new listing, and the idle state checked next holds its
    // result. The startup listing was cleared above and does not count here.
    EXPECT_EQ(repository->calls, (QStringList{QStringLiteral("exportLogs"), QStringLiteral("list")}));
    EXPECT_EQ(cubit->state(), RecoveryState(RecoveryIdleState{repository->backups}));

    // Held as a plain Failure, which is the type the repository's slot stores. The expected
    // message below is built from this same object.
    const Failure noLogs = LogExportEmptyFailure(kLogExportEmptyMessage);
    repository->exportLogsFailure = noLogs;
    test::await(cubit->sendDiagnostics());
    EXPECT_EQ(cubit->state(), RecoveryState(RecoveryErrorState{
                                  QStringLiteral("databaseRecovery.exportFailed(error: %1)").arg(noLogs.toString()),
                                  repository->backups}));
}

// What the log says is what happened at the share sheet: shared, or cancelled by the user.
TEST_F(RecoveryCubitTest, SendingDiagnosticsLogsWhetherTheyWereSharedOrCancelled) {
    const std::pair<ShareResult, const char*> cases[] = {{ShareResult::shared, "Diagnostics shared"},
                                                         {ShareResult::dismissed, "Diagnostics export cancelled"}};
    auto cubit = makeCubit();
    test::drainEventLoop();
    for (const auto& [answer, message] : cases) {
        SCOPED_TRACE(message);
        // Removes the startup lines and those of the previous round, so the counts below belong to
        // this one send.
        capture.clear();
        repository->shareAnswer = answer;
        test::await(cubit->sendDiagnostics());
        EXPECT_EQ(capture.withMessage(QString::fromLatin1(message)).size(), 1);
        const QString other = answer == ShareResult::shared ? QStringLiteral("Diagnostics export cancelled")
                                                            : QStringLiteral("Diagnostics shared");
        EXPECT_TRUE(capture.withMessage(other).isEmpty());
        // Neither outcome may use this wording, since it would not tell whether the user shared
        // the files or closed the sheet.
        EXPECT_TRUE(capture.withMessage(QStringLiteral("Diagnostics exported")).isEmpty());
        // A cancelled share is not an error: both outcomes end in the same idle state.
        EXPECT_EQ(cubit->state(), RecoveryState(RecoveryIdleState{repository->backups}));
    }
}

// Takes over the repository, the log capture and the failure. The recovery cubit's tests are not
// run again for this class, as TEST_F ties a test to the fixture it names.
class DowngradeRecoveryCubitTest : public RecoveryCubitTest {
protected:
    // The first number is the version of the database file and the second the one the program
    // requires. There is no use case for listing or restoring backups here.
    std::unique_ptr<DowngradeRecoveryCubit> makeDowngrade() {
        return std::make_unique<DowngradeRecoveryCubit>(
            16, 15,
            DowngradeRecoveryCubit::Usecases{
                std::make_shared<ContactSupportWithDiagnostics>(repository),
                std::make_shared<ExportDatabaseAsCsv>(repository), std::make_shared<GetDatabaseDiagnostics>(repository),
                std::make_shared<ResetDatabase>(repository), std::make_shared<RestartApp>(repository)});
    }
};

TEST_F(DowngradeRecoveryCubitTest, StartsWithBothVersionsAndRetryOnlyAnnouncesTheNextStart) {
    auto cubit = makeDowngrade();
    // No draining is needed, since this cubit has its first state as soon as it is built.
    EXPECT_EQ(cubit->state(), DowngradeRecoveryState(DowngradeRecoveryInitial{16, 15}));
    StateRecorder<DowngradeRecoveryCubit, DowngradeRecoveryState> recorder(*cubit);
    test::await(cubit->retryMigration());
    // Retrying ends in a success that merely announces the attempt. No restart is asked for, which
    // the empty call list below confirms.
    EXPECT_EQ(recorder.states, (std::vector<DowngradeRecoveryState>{
                                   DowngradeRecoveryRetrying{},
                                   DowngradeRecoverySuccess{QStringLiteral("databaseRecovery.attemptingMigration")}}));
    EXPECT_TRUE(repository->calls.isEmpty());
}

TEST_F(DowngradeRecoveryCubitTest, ActionsEndInTheirStates) {
    auto cubit = makeDowngrade();
    StateRecorder<DowngradeRecoveryCubit, DowngradeRecoveryState> recorder(*cubit);
    test::await(cubit->exportData());
    test::await(cubit->contactSupport());
    // The first two states come from the export and the last from contacting support. Support has
    // no progress state of its own; on success it goes straight back to the initial state with
    // both versions.
    EXPECT_EQ(recorder.states, (std::vector<DowngradeRecoveryState>{
                                   DowngradeRecoveryExporting{0},
                                   DowngradeRecoveryExportSuccess{QStringLiteral("/data/exports/db_export_1.csv")},
                                   DowngradeRecoveryInitial{16, 15}}));

    repository->csvFailure = unexpected;
    repository->supportFailure = unexpected;
    // The same recorder serves both halves, so the states of the successful run have to go first.
    recorder.states.clear();
    test::await(cubit->exportData());
    test::await(cubit->contactSupport());
    const auto failed = [&](const char* key) {
        return DowngradeRecoveryState(
            DowngradeRecoveryError{QStringLiteral("%1(error: %2)").arg(QLatin1String(key), unexpected.toString())});
    };
    // The failed export still shows its progress first, while the failed support contact goes
    // directly to the error.
    EXPECT_EQ(recorder.states, (std::vector<DowngradeRecoveryState>{DowngradeRecoveryExporting{0},
                                                                    failed("databaseRecovery.exportFailed"),
                                                                    failed("databaseRecovery.couldNotOpenSupport")}));
}

TEST_F(DowngradeRecoveryCubitTest, ContactSupportLogsWhetherTheDiagnosticsWereSharedOrCancelled) {
    const std::pair<ShareResult, const char*> cases[] = {{ShareResult::shared, "Diagnostics shared with support"},
                                                         {ShareResult::dismissed, "Support contact cancelled"}};
    auto cubit = makeDowngrade();
    for (const auto& [answer, message] : cases) {
        SCOPED_TRACE(message);
        capture.clear();
        repository->shareAnswer = answer;
        test::await(cubit->contactSupport());
        EXPECT_EQ(capture.withMessage(QString::fromLatin1(message)).size(), 1);
        const QString other = answer == ShareResult::shared ? QStringLiteral("Support contact cancelled")
                                                            : QStringLiteral("Diagnostics shared with support");
        EXPECT_TRUE(capture.withMessage(other).isEmpty());
        EXPECT_TRUE(capture.withMessage(QStringLiteral("Support contact opened")).isEmpty());
        // Cancelling counts as a normal end here too and leads to the same state as sharing.
        EXPECT_EQ(cubit->state(), DowngradeRecoveryState(DowngradeRecoveryInitial{16, 15}));
    }
}

TEST_F(DowngradeRecoveryCubitTest, ResetRestartsTheProgramOrSaysWhatFailed) {
    for (const ResetCase& c : kResetCases) {
        SCOPED_TRACE(c.name);
        repository->resetFailure = c.resetFails ? std::optional<Failure>(unexpected) : std::nullopt;
        repository->restartFailure = c.restartFails ? std::optional<Failure>(unexpected) : std::nullopt;
        // Cleared before the cubit is made, because this one calls nothing while it is being
        // built. The recovery cubit needs the clearing after its first listing.
        repository->calls.clear();
        auto cubit = makeDowngrade();
        StateRecorder<DowngradeRecoveryCubit, DowngradeRecoveryState> recorder(*cubit);
        test::await(cubit->resetDatabase());
        EXPECT_EQ(repository->calls, c.calls);
        std::vector<DowngradeRecoveryState> expected{DowngradeRecoveryResetting{}};
        if (c.errorKey != nullptr) {
            // The same keys as for the recovery cubit, but without backups, since this cubit holds
            // no list.
            expected.push_back(DowngradeRecoveryError{
                QStringLiteral("%1(error: %2)").arg(QLatin1String(c.errorKey), unexpected.toString())});
        }
        EXPECT_EQ(recorder.states, expected);
    }
}

TEST_F(DowngradeRecoveryCubitTest, DiagnosticsThatCannotBeReadAreAnEmptyMap) {
    auto cubit = makeDowngrade();
    EXPECT_EQ(test::await(cubit->getDiagnostics()), (Json{{"appVersion", "1.0"}}));
    repository->diagnosticsFailure = unexpected;
    // The failure does not reach the caller: it gets an empty object, and the failure shows up in
    // the log alone.
    EXPECT_EQ(test::await(cubit->getDiagnostics()), Json::object());
    EXPECT_EQ(capture.withMessage(QStringLiteral("Could not load diagnostics")).size(), 1);
    // Reading diagnostics is not an action with states, so neither the good nor the failed read
    // moves the cubit.
    EXPECT_EQ(cubit->state(), DowngradeRecoveryState(DowngradeRecoveryInitial{16, 15}));
}

TEST(DiagnosticsExpansionCubitTest, StartsCollapsedAndFollowsTheTile) {
    DiagnosticsExpansionCubit cubit;
    EXPECT_FALSE(cubit.state().expanded);
    cubit.setExpanded(true);
    EXPECT_EQ(cubit.state(), DiagnosticsExpansionState::expandedState());
    EXPECT_EQ(cubit.state().toString(), QStringLiteral("DiagnosticsExpanded()"));
}

// Stand-ins for what the registration expects to find.
class NullBackups final : public db::DatabaseBackupService {
public:
    QString snapshot(const QString&, int) override { return {}; }
    void pruneOldBackups() override {}
    // An empty list is still a successful listing, so the holders made below end in the idle state
    // and not in an error.
    QList<db::DbBackupInfo> listBackups() override { return {}; }
    void restore(const db::DbBackupInfo&, const QString&) override {}
    std::optional<int> readSqliteUserVersion(const QString&) override { return std::nullopt; }
};
class NullShare final : public ShareSheet {
public:
    QCoro::Task<ShareResult> shareFiles(QStringList, QString) override { co_return ShareResult::dismissed; }
};
class NullPackage final : public PackageInfoProvider {
public:
    PackageInfo read() override { return {}; }
};
class NullLogExport final : public LogExportService {
public:
    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override { co_return Right(ShareResult::dismissed); }
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat, std::optional<LogLevel>,
                                                      std::optional<std::chrono::microseconds>) override {
        co_return Right(QString());
    }
};

TEST(DatabaseRecoveryDITest, EachScreenGetsItsOwnHolderOverSharedUseCases) {
    ServiceLocator registry;
    registry.registerSingleton<db::DatabaseBackupService>(std::make_shared<NullBackups>());
    registry.registerSingleton<ShareSheet>(std::make_shared<NullShare>());
    registry.registerSingleton<PackageInfoProvider>(std::make_shared<NullPackage>());
    registry.registerSingleton<LogExportService>(std::make_shared<NullLogExport>());
    registry.registerSingleton<WallClock>(std::make_shared<test::FakeWallClock>());
    DiagnosticLogsDI::registerServices(registry);
    DatabaseRecoveryDI::registerServices(registry);

    const auto first = registry.get<RecoveryCubit>();
    const auto second = registry.get<RecoveryCubit>();
    EXPECT_NE(first, second);
    // Pointers are compared, so this means one shared instance of the use case. The repository on
    // the next line is the opposite: each request yields a new object.
    EXPECT_EQ(registry.get<ListBackups>(), registry.get<ListBackups>());
    // Both temporaries live until the comparison is done, so the second cannot reuse the first
    // one's address and pass for the same object.
    EXPECT_NE(registry.get<RecoveryActionsRepository>(), registry.get<RecoveryActionsRepository>());
    // Both cubits began their listing when they were made; this lets the two finish before their
    // states are looked at.
    test::drainEventLoop();
    EXPECT_TRUE(first->state().is<RecoveryIdleState>());
    EXPECT_TRUE(second->state().is<RecoveryIdleState>());
    EXPECT_NE(registry.get<DiagnosticsExpansionCubit>(), registry.get<DiagnosticsExpansionCubit>());
    // Checked on a newly made holder, so one screen's expanded panel cannot carry over to the
    // next.
    EXPECT_FALSE(registry.get<DiagnosticsExpansionCubit>()->state().expanded);
}

} // namespace
} // namespace tovrin
