/*
 * Drives the real migration failure screen with clicks and checks its labels, dialogs, toasts and
 * the actions that reach the fake repository. A test first scripts the repository, then opens the
 * screen, clicks widgets by object name and inspects the result once the event loop is drained.
 * Expected texts are mostly translation keys with their arguments, since translations run in echo
 * mode; one test loads the English file to check wording and widths. Toasts go through a
 * controller that the fixture installs globally for the length of each test.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/widgets/backup_card.h"
#include "features/database_recovery/presentation/widgets/fake_recovery_actions_repository.h"
#include "features/database_recovery/presentation/widgets/migration_failure_screen.h"
#include "features/database_recovery/presentation/widgets/recovery_button.h"
#include "features/database_recovery/presentation/widgets/recovery_scroll_column.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Builds the same value for the same arguments, so a test can call it again to get the expected
// backup instead of keeping a copy. `day` is a day of March 2026 at 09:41 local time, which shows
// up in the card titles.
db::DbBackupInfo backup(int version, int day, qint64 bytes) {
    db::DbBackupInfo info;
    info.file = QStringLiteral("/support/backups/velk_db_v%1.sqlite").arg(version);
    info.version = version;
    info.timestamp = DateTime::local(2026, 3, day, 9, 41);
    info.sizeBytes = bytes;
    return info;
}

class MigrationFailureScreenTest : public ::testing::Test {
protected:
    // Installed before a test opens the screen, so that a toast raised while the first listing
    // runs already lands in this controller.
    void SetUp() override { AppToast::setController(m_toasts); }
    void TearDown() override {
        // Also covers a test that loaded the English texts and stopped early at a failed
        // assertion; otherwise the later tests would see sentences instead of keys.
        Translations::setEchoMode();
        // The screen goes first, while the toast controller is still installed. The deferred
        // deletes are flushed by hand at the end because no event loop is running that would carry
        // them out before the next test.
        m_screen.reset();
        AppToast::setController(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opening the screen already asks for the backups, so a test must set `backups` or
    // `listFailure` before this call. Draining the loop lets that first listing finish, and
    // callers see the loaded state.
    void open() {
        m_screen = std::make_unique<MigrationFailureScreen>(test::makeRecoveryCubit(m_repo));
        m_screen->resize(1280, 800);
        m_screen->show();
        test::drainEventLoop();
    }
    // Searches the whole widget tree under the screen and gives null when no child has both the
    // name and the type. Tests use that null to show that a card or a dialog does not exist, which
    // is stricter than being hidden.
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return m_screen->findChild<T*>(name);
    }
    // A failed assertion here leaves only this helper, not the calling test, which goes on with
    // its next line; the printed name tells which button was missing.
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        // As the window system delivers it: a dialog that deletes itself once closed is gone before
        // anything queued to it runs.
        test::clickInRunningLoop(button);
        // Draining finishes the work the click started, and the explicit flush then removes
        // widgets closed with `deleteLater`. Without it a closed dialog could still be found by
        // name, and the checks that it is gone would fail.
        test::drainEventLoop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A missing label yields a marker text such as `<missing restoreTitle>`, so the comparison
    // fails with a readable message instead of dereferencing null.
    QString text(const QString& name) const {
        auto* label = find<QLabel>(name);
        return label != nullptr ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }
    // `isVisible` is true only if the ancestors are visible too, so a widget inside a hidden view
    // counts as not shown.
    bool shown(const QString& name) const {
        QWidget* widget = find(name);
        return widget != nullptr && widget->isVisible();
    }
    AnimatedToast* toast() const { return m_toasts->current(); }

    // Declared first because the log capture and the toast controller are built from its clock,
    // and members are initialised in declaration order.
    std::shared_ptr<test::FakeScheduler> m_scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture m_logs{m_scheduler->wallClock()};
    std::shared_ptr<AppToastController> m_toasts =
        std::make_shared<AppToastController>(m_scheduler, m_scheduler->wallClock());
    std::shared_ptr<test::FakeRecoveryActionsRepository> m_repo =
        std::make_shared<test::FakeRecoveryActionsRepository>();
    std::unique_ptr<MigrationFailureScreen> m_screen;
};

TEST_F(MigrationFailureScreenTest, WithoutBackupsTheNoBackupsCardShowsAndTheOtherActionsRemain) {
    // The repository's backup list is empty by default, so nothing has to be scripted for this
    // case.
    open();
    EXPECT_TRUE(shown(QStringLiteral("noBackupsCard")));
    EXPECT_EQ(text(QStringLiteral("noBackupsText")), QStringLiteral("databaseRecovery.noBackups"));
    EXPECT_EQ(find(QStringLiteral("backupCard_0")), nullptr);
    EXPECT_EQ(find(QStringLiteral("restoreBackupTitle")), nullptr);
    EXPECT_EQ(text(QStringLiteral("recoveryMessage")), QStringLiteral("databaseRecovery.message"));
    for (const char* name : {"retryButton", "sendDiagnosticsButton", "resetDatabaseButton"}) {
        EXPECT_TRUE(shown(QString::fromLatin1(name))) << name;
    }
    EXPECT_EQ(find<RecoveryButton>(QStringLiteral("resetDatabaseButton"))->contentColor(),
              AppColorTokens::light().error);
    EXPECT_EQ(toast(), nullptr);
}

TEST_F(MigrationFailureScreenTest, ListsTheBackupsInOrderWithVersionDateAndSize) {
    // The sizes pin the unit to 1024 * 1024 bytes: 1572864 / 1048576 is exactly 1.50, and 2500000
    // / 1048576 is about 2.384, shown as 2.38. With a decimal megabyte the second card would read
    // 2.50.
    m_repo->backups = {backup(14, 5, 1572864), backup(13, 2, 2500000)};
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("migration_failure_screen_idle"));
    EXPECT_EQ(text(QStringLiteral("restoreBackupTitle")), QStringLiteral("databaseRecovery.restoreBackup"));
    EXPECT_EQ(text(QStringLiteral("restoreBackupHint")), QStringLiteral("databaseRecovery.restoreBackupHint"));
    auto* first = find<BackupCard>(QStringLiteral("backupCard_0"));
    auto* second = find<BackupCard>(QStringLiteral("backupCard_1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->titleLabel()->text(),
              QStringLiteral("databaseRecovery.backupItem(version: 14, date: 2026-03-05 09:41)"));
    EXPECT_EQ(first->subtitleLabel()->text(), QStringLiteral("1.50 MB"));
    EXPECT_EQ(second->titleLabel()->text(),
              QStringLiteral("databaseRecovery.backupItem(version: 13, date: 2026-03-02 09:41)"));
    EXPECT_EQ(second->subtitleLabel()->text(), QStringLiteral("2.38 MB"));
    // The index in the object name alone would not prove the order on screen, so the vertical
    // positions are compared as well.
    EXPECT_LT(first->geometry().top(), second->geometry().top());
    EXPECT_EQ(find(QStringLiteral("noBackupsCard")), nullptr);
}

TEST_F(MigrationFailureScreenTest, RestoringAsksFirstAndRestoresTheTappedBackupOnlyWhenConfirmed) {
    m_repo->backups = {backup(14, 5, 1572864), backup(13, 2, 2500000)};
    open();
    // The second of two cards is tapped, so a screen that restored the first or newest backup
    // regardless of the tap would fail on version 13.
    click(QStringLiteral("backupCard_1"));
    EXPECT_EQ(text(QStringLiteral("restoreTitle")), QStringLiteral("databaseRecovery.restoreBackup"));
    EXPECT_EQ(text(QStringLiteral("restoreMessage")),
              QStringLiteral("databaseRecovery.restoreFromVersionMessage(version: 13)"));
    click(QStringLiteral("restoreCancelButton"));
    EXPECT_EQ(m_repo->count(QStringLiteral("restoreBackup")), 0);
    EXPECT_EQ(toast(), nullptr);

    QString progressDuringRestore;
    // The progress view can only be observed while the action runs, because the click helper
    // returns after the restore has finished. The action name is checked so that another
    // repository call cannot overwrite the captured text.
    m_repo->onCall = [this, &progressDuringRestore](const QString& action) {
        if (action == QLatin1String("restoreBackup")) {
            progressDuringRestore = shown(QStringLiteral("recoveryProgressView"))
                                        ? text(QStringLiteral("recoveryProgressText"))
                                        : QString();
        }
    };
    click(QStringLiteral("backupCard_1"));
    click(QStringLiteral("restoreConfirmButton"));
    EXPECT_EQ(progressDuringRestore, QStringLiteral("databaseRecovery.restoringBackup"));
    ASSERT_EQ(m_repo->restored.size(), 1);
    EXPECT_EQ(m_repo->restored.first(), backup(13, 2, 2500000));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::success);
    EXPECT_EQ(toast()->title(), QStringLiteral("databaseRecovery.title"));
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.restoreSuccess"));
    // The success state carries no backups: the list shows none until the next start.
    EXPECT_TRUE(shown(QStringLiteral("noBackupsCard")));
}

TEST_F(MigrationFailureScreenTest, ResetNeedsBothConfirmationsAndCancellingTheSecondDoesNothing) {
    open();
    click(QStringLiteral("resetDatabaseButton"));
    EXPECT_EQ(text(QStringLiteral("resetFirstTitle")), QStringLiteral("databaseRecovery.resetDatabase"));
    EXPECT_EQ(text(QStringLiteral("resetFirstMessage")), QStringLiteral("databaseRecovery.resetWarning"));
    click(QStringLiteral("resetFirstConfirmButton"));
    // Confirming the first dialog must remove it and open the second; no repository action may
    // have run yet.
    EXPECT_EQ(find(QStringLiteral("resetFirstDialog")), nullptr);
    EXPECT_EQ(text(QStringLiteral("resetFinalTitle")), QStringLiteral("databaseRecovery.areYouSure"));
    EXPECT_EQ(text(QStringLiteral("resetFinalMessage")), QStringLiteral("databaseRecovery.resetFinalMessage"));
    auto* finalConfirm = find<InkButton>(QStringLiteral("resetFinalConfirmButton"));
    ASSERT_NE(finalConfirm, nullptr);
    EXPECT_EQ(finalConfirm->label(), QStringLiteral("databaseRecovery.yesResetDatabase"));
    EXPECT_EQ(finalConfirm->fillColor(), AppColorTokens::light().error);
    click(QStringLiteral("resetFinalCancelButton"));
    EXPECT_EQ(find(QStringLiteral("resetFinalDialog")), nullptr);
    EXPECT_EQ(m_repo->count(QStringLiteral("resetDatabase")), 0);
    EXPECT_EQ(toast(), nullptr);

    // Cancelling leaves no half-given consent behind: the second attempt starts at the first
    // dialog again and needs both confirmations.
    click(QStringLiteral("resetDatabaseButton"));
    click(QStringLiteral("resetFirstConfirmButton"));
    click(QStringLiteral("resetFinalConfirmButton"));
    // Only the last two calls are compared, which skips the listing made on opening. Their order
    // matters: the database is reset before the restart is requested.
    EXPECT_EQ(m_repo->calls.mid(m_repo->calls.size() - 2),
              (QStringList{QStringLiteral("resetDatabase"), QStringLiteral("restartApp")}));
    // The program quits and starts again: the progress stays and nothing claims success.
    EXPECT_TRUE(shown(QStringLiteral("recoveryProgressView")));
    EXPECT_EQ(text(QStringLiteral("recoveryProgressText")), QStringLiteral("databaseRecovery.resettingDatabase"));
    EXPECT_EQ(toast(), nullptr);
}

TEST_F(MigrationFailureScreenTest, AResetThatCannotRestartSaysToStartTovrinAgain) {
    // Only the restart fails; the reset itself succeeds. The single recorded reset and the special
    // message show that the error concerns starting again, and the visible reset button shows that
    // the screen has left its progress view.
    m_repo->restartFailure = Failure(QStringLiteral("no program to run"));
    open();
    click(QStringLiteral("resetDatabaseButton"));
    click(QStringLiteral("resetFirstConfirmButton"));
    click(QStringLiteral("resetFinalConfirmButton"));
    EXPECT_EQ(m_repo->count(QStringLiteral("resetDatabase")), 1);
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.resetRestartFailed(error: %1)")
                                      .arg(Failure(QStringLiteral("no program to run")).toString()));
    EXPECT_TRUE(shown(QStringLiteral("resetDatabaseButton")));
}

TEST_F(MigrationFailureScreenTest, AFailedRestoreShowsAnErrorToastAndKeepsTheList) {
    m_repo->backups = {backup(14, 5, 1572864)};
    m_repo->restoreFailure = Failure(QStringLiteral("Unexpected error occurred"));
    open();
    click(QStringLiteral("backupCard_0"));
    click(QStringLiteral("restoreConfirmButton"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->title(), QStringLiteral("databaseRecovery.title"));
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.restoreFailed(error: %1)")
                                      .arg(Failure(QStringLiteral("Unexpected error occurred")).toString()));
    // In contrast to a successful restore, the failure must keep the loaded backups, so the user
    // can try again without a new listing.
    EXPECT_TRUE(shown(QStringLiteral("backupCard_0")));
    EXPECT_TRUE(shown(QStringLiteral("retryButton")));
}

TEST_F(MigrationFailureScreenTest, AFailedListingShowsTheErrorToastAndTheNoBackupsCard) {
    m_repo->listFailure = Failure(QStringLiteral("No backup folder"));
    open();
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    // The listing error appears as the plain failure text, without a translated sentence around it
    // as for restore, reset and export.
    EXPECT_EQ(toast()->message(), Failure(QStringLiteral("No backup folder")).toString());
    EXPECT_TRUE(shown(QStringLiteral("noBackupsCard")));
}

TEST_F(MigrationFailureScreenTest, RetryShowsItsProgressWhileTheProgramRestarts) {
    open();
    QString progress;
    // No filter on the action name here: each repository call overwrites the text, so the value
    // checked is the one seen by the last call of the retry.
    m_repo->onCall = [this, &progress](const QString&) { progress = text(QStringLiteral("recoveryProgressText")); };
    click(QStringLiteral("retryButton"));
    EXPECT_EQ(progress, QStringLiteral("databaseRecovery.retrying"));
    // No success toast: the program quits and starts again.
    EXPECT_TRUE(toast() == nullptr || toast()->type() != ToastType::success);
}

TEST_F(MigrationFailureScreenTest, SendingDiagnosticsReloadsTheListOrShowsTheExportFailure) {
    open();
    click(QStringLiteral("sendDiagnosticsButton"));
    EXPECT_EQ(m_repo->count(QStringLiteral("exportDiagnostics")), 1);
    // One listing comes from opening the screen and the second from the reload after the export: 1
    // + 1 = 2.
    EXPECT_EQ(m_repo->count(QStringLiteral("listBackups")), 2);
    EXPECT_EQ(toast(), nullptr);
    // The fake reads this field on every call, so the same open screen meets a failure on its
    // second export.
    m_repo->exportDiagnosticsFailure = Failure(QStringLiteral("No logs to export"));
    click(QStringLiteral("sendDiagnosticsButton"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.exportFailed(error: %1)")
                                      .arg(Failure(QStringLiteral("No logs to export")).toString()));
}

TEST_F(MigrationFailureScreenTest, TheEnglishTextsFitTheColumnAndTheDialogs) {
    // Loaded before the screen is opened, so the widgets are created with the English texts. The
    // path is built from the test's source directory, which makes it independent of the working
    // directory.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    m_repo->backups = {backup(14, 5, 1572864), backup(13, 2, 2500000)};
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("migration_failure_screen_english"));
    EXPECT_EQ(find<BackupCard>(QStringLiteral("backupCard_0"))->titleLabel()->text(),
              QStringLiteral("Version 14 – 2026-03-05 09:41"));
    // Two limits per button: the text label may not be wider than the button, and the button may
    // not be wider than the column's maximum. A translation that is too long for its button breaks
    // the first.
    for (RecoveryButton* button : m_screen->findChildren<RecoveryButton*>()) {
        EXPECT_LE(button->textLabel()->width(), button->width()) << button->objectName().toStdString();
        EXPECT_LE(button->width(), RecoveryScrollColumn::kMaxWidth);
    }
    // The first dialog is confirmed only to bring up the final one for the picture; it is then
    // cancelled, and the count below proves that nothing was reset.
    click(QStringLiteral("resetDatabaseButton"));
    click(QStringLiteral("resetFirstConfirmButton"));
    test::saveGrab(m_screen.get(), QStringLiteral("migration_failure_screen_final_reset_dialog"));
    EXPECT_EQ(text(QStringLiteral("resetFinalTitle")), QStringLiteral("Are you sure?"));
    click(QStringLiteral("resetFinalCancelButton"));
    Translations::setEchoMode();
    EXPECT_EQ(m_repo->count(QStringLiteral("resetDatabase")), 0);
}

} // namespace
} // namespace tovrin
