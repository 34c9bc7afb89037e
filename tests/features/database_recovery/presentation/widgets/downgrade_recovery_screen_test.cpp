/*
 * Drives the downgrade recovery screen with clicks on widgets found by object name, and checks
 * what it shows, which toast appears and what it asked of the repository. A test sets the fake
 * repository's answers, opens the screen, clicks, and lets the event loop settle before it looks.
 * The screen is given two cubits over the same repository, one for the downgrade actions and one
 * for the backups, plus a factory for the panel's expansion holder. Answers that are read while
 * opening must be set before open(). Translated texts are compared as keys, except in the last
 * test, which loads the English file.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/widgets/backup_card.h"
#include "features/database_recovery/presentation/widgets/diagnostics_component.h"
#include "features/database_recovery/presentation/widgets/downgrade_recovery_screen.h"
#include "features/database_recovery/presentation/widgets/fake_recovery_actions_repository.h"
#include "features/database_recovery/presentation/widgets/recovery_button.h"
#include "features/database_recovery/presentation/widgets/two_line_value_label.h"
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

// The day is a parameter so that two backups can have different dates. Equal arguments give equal
// values, which lets a test compare a restored backup with a newly built one. The size is 1.5 *
// 1024 * 1024 bytes.
db::DbBackupInfo preMigrationBackup(int version, int day) {
    db::DbBackupInfo info;
    info.file = QStringLiteral("/support/db_backups/velk_db_v%1.sqlite").arg(version);
    info.version = version;
    info.timestamp = DateTime::local(2026, 3, day, 9, 41);
    info.sizeBytes = 1572864;
    return info;
}

// The versions match the 16 and 15 that open() gives the cubit. The size is taken as Json so that
// a test can pass another number; the default of 2500000 bytes is 2500000 / 1048576 = 2.38 MB on
// the screen.
Json fullDiagnostics(Json size = 2500000) {
    return Json{{"appVersion", "1.0.0"},         {"buildNumber", "1"},
                {"requiredDbVersion", 15},       {"dbFileExists", true},
                {"dbFileSize", std::move(size)}, {"dbLastModified", "2026-03-05T09:41:07.254"},
                {"actualDbVersion", 16}};
}

class DowngradeRecoveryScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before any screen opens, because a failed listing can raise a toast during
        // open() itself.
        AppToast::setController(m_toasts);
        m_repo->diagnostics = fullDiagnostics();
    }
    void TearDown() override {
        // The translation mode is global, so the test that loads English would otherwise change
        // the texts the next test sees.
        Translations::setEchoMode();
        // The screen goes before the controller is taken away, so its toasts have somewhere to go
        // for as long as it exists.
        m_screen.reset();
        AppToast::setController(nullptr);
        // Objects released with deleteLater() are still waiting at this point. Delivering their
        // events here keeps them from living on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void open(bool expanded = true) {
        // Captures the flag by value, because the screen may call the factory after open() has
        // returned.
        auto factory = [this, expanded] {
            auto cubit = std::make_shared<DiagnosticsExpansionCubit>();
            cubit->setExpanded(expanded);
            ++m_panelsMade;
            return cubit;
        };
        // The new screen would be built before the old one is destroyed by this assignment, so
        // tests that open a second time reset m_screen and settle first.
        m_screen = std::make_unique<DowngradeRecoveryScreen>(test::makeDowngradeRecoveryCubit(m_repo, 16, 15),
                                                             test::makeRecoveryCubit(m_repo), factory);
        // A fixed size keeps the layout checks and the saved images comparable from run to run.
        m_screen->resize(1280, 900);
        // Needed for shown(): a widget is not visible to Qt until its window is shown.
        m_screen->show();
        settle();
    }
    // Drains twice because deleting objects can queue further events. Deferred deletes are sent
    // explicitly, since Qt holds them back when events are processed outside the loop that is due
    // to handle them. It does not touch m_screen, so it may be called after the screen is gone.
    void settle() {
        test::drainEventLoop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::drainEventLoop();
    }
    template <typename T = QWidget>
    T* find(const QString& name) const {
        // Gives null both when no child has this name and when the child is of another type.
        // m_screen must be set.
        return m_screen->findChild<T*>(name);
    }
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        // A fatal assertion in a helper leaves the helper but not the test, so after a missing
        // button the test records the failure and carries on.
        ASSERT_NE(button, nullptr) << name.toStdString();
        // As the window system delivers it: a dialog that deletes itself once closed is gone before
        // anything queued to it runs.
        test::clickInRunningLoop(button);
        // Dialogs, new states and toasts have arrived by the time click() returns. Whatever is
        // visible just during the action must be caught through the repository's onCall hook.
        settle();
    }
    // Looks for either kind of label. A missing one yields a marker with its name, so a comparison
    // fails with a readable message instead of a null access.
    QString text(const QString& name) const {
        if (auto* label = find<QLabel>(name)) {
            return label->text();
        }
        if (auto* value = find<TwoLineValueLabel>(name)) {
            return value->text();
        }
        return QStringLiteral("<missing %1>").arg(name);
    }
    // False for a hidden widget as well as for one that does not exist. Tests that mean "was not
    // built" compare find() with null.
    bool shown(const QString& name) const {
        QWidget* widget = find(name);
        return widget != nullptr && widget->isVisible();
    }
    // Null when no toast is up. Tests ask again after each action instead of keeping the pointer,
    // since the current toast can change.
    AnimatedToast* toast() const { return m_toasts->current(); }

    // Must stay the first member, because the log capture and the toast controller below are built
    // from its clock.
    std::shared_ptr<test::FakeScheduler> m_scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture m_logs{m_scheduler->wallClock()};
    std::shared_ptr<AppToastController> m_toasts =
        std::make_shared<AppToastController>(m_scheduler, m_scheduler->wallClock());
    std::shared_ptr<test::FakeRecoveryActionsRepository> m_repo =
        std::make_shared<test::FakeRecoveryActionsRepository>();
    std::unique_ptr<DowngradeRecoveryScreen> m_screen;
    int m_panelsMade = 0;
};

TEST_F(DowngradeRecoveryScreenTest, TheInitialStateShowsBothVersionsAndTheDiagnostics) {
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("downgrade_recovery_screen_initial"));
    EXPECT_TRUE(shown(QStringLiteral("versionInfo")));
    // The subtitle and the two version values come from the cubit's versions, while the
    // diagnostics rows further down come from the repository's map. Both sources say 16 and 15
    // here.
    EXPECT_EQ(text(QStringLiteral("versionInfoSubtitle")),
              QStringLiteral("downgradeRecovery.subtitle(version: 16, requiredVersion: 15)"));
    EXPECT_EQ(text(QStringLiteral("actualDbVersionValue")), QStringLiteral("v16"));
    EXPECT_EQ(text(QStringLiteral("requiredDbVersionValue")), QStringLiteral("v15"));
    EXPECT_EQ(text(QStringLiteral("downgradeHeading")), QStringLiteral("downgradeRecovery.title"));
    EXPECT_EQ(text(QStringLiteral("diagnosticsValue_actualDbVersion")), QStringLiteral("v16"));
    EXPECT_EQ(text(QStringLiteral("diagnosticsValue_requiredDbVersion")), QStringLiteral("v15"));
    // Opening the screen reads the diagnostics exactly once.
    EXPECT_EQ(m_repo->count(QStringLiteral("getDatabaseDiagnostics")), 1);
    for (const char* name :
         {"retryMigrationButton", "resetToDefaultsButton", "exportDataButton", "contactSupportButton"}) {
        EXPECT_TRUE(shown(QString::fromLatin1(name))) << name;
    }
}

TEST_F(DowngradeRecoveryScreenTest, DiagnosticsRowsFormatEveryValueAndShowTheReadError) {
    struct Case {
        const char* name;
        Json diagnostics;
        // In the same order as the row names in keys below; the loop pairs them by index.
        std::array<const char*, 5> values; // app, actual, required, size, modified
        const char* readError;
    };
    Json unreadable = fullDiagnostics(4096);
    // The size stays readable although the version is not: 4096 bytes show as 4.00 KB next to an
    // N/A version and the error box.
    unreadable["actualDbVersion"] = nullptr;
    unreadable["dbReadError"] = "file is not a database";
    // Units step by 1024: 2048 bytes are 2.00 KB and 1023 still count as bytes. Without a value
    // the actual version drops its prefix and reads N/A, while the required one keeps it and reads
    // vN/A. Of the wrong types, a number is accepted as the app version and the text "16" as a
    // version, but the text "big" is no size and becomes N/A.
    const Case cases[] = {
        {"full", fullDiagnostics(), {"1.0.0", "v16", "v15", "2.38 MB", "2026-03-05T09:41:07.254"}, nullptr},
        {"kilobytes", fullDiagnostics(2048), {"1.0.0", "v16", "v15", "2.00 KB", "2026-03-05T09:41:07.254"}, nullptr},
        {"bytes", fullDiagnostics(1023), {"1.0.0", "v16", "v15", "1023 B", "2026-03-05T09:41:07.254"}, nullptr},
        {"no file",
         Json{{"appVersion", "1.0.0"}, {"buildNumber", "1"}, {"requiredDbVersion", 15}, {"dbFileExists", false}},
         {"1.0.0", "N/A", "v15", "N/A", "N/A"},
         nullptr},
        {"unreadable",
         unreadable,
         {"1.0.0", "N/A", "v15", "4.00 KB", "2026-03-05T09:41:07.254"},
         "file is not a database"},
        {"empty", Json::object(), {"N/A", "N/A", "vN/A", "N/A", "N/A"}, nullptr},
        {"wrong types",
         Json{{"appVersion", 7}, {"dbFileSize", "big"}, {"actualDbVersion", "16"}},
         {"7", "v16", "vN/A", "N/A", "N/A"},
         nullptr},
    };
    // These are row names, not the keys of the map: the row called lastModified shows the value
    // stored as dbLastModified.
    const char* keys[] = {"appVersion", "actualDbVersion", "requiredDbVersion", "dbFileSize", "lastModified"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before open(), which is when the panel reads it.
        m_repo->diagnostics = c.diagnostics;
        open();
        if (QString::fromLatin1(c.name) == QLatin1String("unreadable")) {
            test::saveGrab(m_screen.get(), QStringLiteral("downgrade_recovery_screen_read_error"));
        }
        for (int index = 0; index < 5; ++index) {
            EXPECT_EQ(text(QStringLiteral("diagnosticsValue_") + QString::fromLatin1(keys[index])),
                      QString::fromLatin1(c.values[index]))
                << keys[index];
        }
        if (c.readError != nullptr) {
            EXPECT_TRUE(shown(QStringLiteral("dbReadErrorBox")));
            EXPECT_EQ(text(QStringLiteral("dbReadErrorText")),
                      QStringLiteral("Error: ") + QString::fromLatin1(c.readError));
        } else {
            // The box must not exist at all without an error; a hidden one would fail here.
            EXPECT_EQ(find(QStringLiteral("dbReadErrorBox")), nullptr);
        }
        // Removes this case's rows before the next screen is built.
        m_screen.reset();
        settle();
    }
}

TEST_F(DowngradeRecoveryScreenTest, UnreadableDiagnosticsShowEmptyRowsNotAnError) {
    m_repo->diagnosticsFailure = Failure(QStringLiteral("Unexpected error occurred"));
    open();
    // The cubit turns a failed read into an empty object, so the rows look like the "empty" case
    // above, down to the vN/A of the required version.
    EXPECT_EQ(text(QStringLiteral("diagnosticsValue_appVersion")), QStringLiteral("N/A"));
    EXPECT_EQ(text(QStringLiteral("diagnosticsValue_requiredDbVersion")), QStringLiteral("vN/A"));
    EXPECT_EQ(find(QStringLiteral("diagnosticsLoadError")), nullptr);
    EXPECT_EQ(toast(), nullptr);
}

TEST_F(DowngradeRecoveryScreenTest, ThePanelStartsAsItsExpansionHolderSaysAndTogglesIt) {
    open(false);
    // Kept across both clicks, so toggling is expected to change this panel and not to replace it
    // with a new one.
    auto* panel = find<DiagnosticsComponent>(QStringLiteral("diagnosticsPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isExpanded());
    EXPECT_FALSE(shown(QStringLiteral("diagnosticsBody")));
    click(QStringLiteral("diagnosticsHeader"));
    EXPECT_TRUE(panel->isExpanded());
    EXPECT_TRUE(shown(QStringLiteral("diagnosticsBody")));
    // The rows hold their values even though the panel was opened collapsed.
    EXPECT_EQ(text(QStringLiteral("diagnosticsValue_dbFileSize")), QStringLiteral("2.38 MB"));
    click(QStringLiteral("diagnosticsHeader"));
    EXPECT_FALSE(shown(QStringLiteral("diagnosticsBody")));
}

TEST_F(DowngradeRecoveryScreenTest, ResetAsksOnceAndCancelLeavesTheDatabaseAlone) {
    open();
    click(QStringLiteral("resetToDefaultsButton"));
    EXPECT_EQ(text(QStringLiteral("resetToDefaultsTitle")), QStringLiteral("downgradeRecovery.resetToDefaults"));
    EXPECT_EQ(text(QStringLiteral("resetToDefaultsMessage")), QStringLiteral("downgradeRecovery.resetConfirm"));
    // The dialog's buttons are found through the screen, so the dialog has to be among its
    // children.
    auto* confirm = find<InkButton>(QStringLiteral("resetToDefaultsConfirmButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->label(), QStringLiteral("downgradeRecovery.resetConfirmButton"));
    // The destructive choice is marked by the error colour of the light theme.
    EXPECT_EQ(confirm->contentColor(), AppColorTokens::light().error);
    click(QStringLiteral("resetToDefaultsCancelButton"));
    EXPECT_EQ(m_repo->count(QStringLiteral("resetDatabase")), 0);
    EXPECT_EQ(toast(), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("versionInfo")));

    QString progress;
    // Looks at the screen from within the repository call, when the progress state is already
    // showing. It also proves that the progress appears before the database is touched.
    m_repo->onCall = [this, &progress](const QString& action) {
        if (action == QLatin1String("resetDatabase")) {
            progress = text(QStringLiteral("downgradeProgressText"));
        }
    };
    click(QStringLiteral("resetToDefaultsButton"));
    click(QStringLiteral("resetToDefaultsConfirmButton"));
    EXPECT_EQ(progress, QStringLiteral("databaseRecovery.resettingDatabase"));
    // Only the last two calls matter here; the listing and the diagnostics read from opening come
    // before them. The restart has to follow the reset.
    EXPECT_EQ(m_repo->calls.mid(m_repo->calls.size() - 2),
              (QStringList{QStringLiteral("resetDatabase"), QStringLiteral("restartApp")}));
    // The program quits and starts again: the progress stays and nothing claims success.
    EXPECT_TRUE(shown(QStringLiteral("downgradeProgressView")));
    EXPECT_EQ(toast(), nullptr);

    // A restart that cannot happen is an error telling the user to start Tovrin again; the column comes
    // back with the diagnostics read anew.
    m_screen.reset();
    settle();
    // Starts the count anew, so the first screen's diagnostics read is not included in the total
    // at the end.
    m_repo->calls.clear();
    m_repo->restartFailure = Failure(QStringLiteral("no program to run"));
    open();
    click(QStringLiteral("resetToDefaultsButton"));
    click(QStringLiteral("resetToDefaultsConfirmButton"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->title(), QStringLiteral("downgradeRecovery.title"));
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.resetRestartFailed(error: %1)")
                                      .arg(Failure(QStringLiteral("no program to run")).toString()));
    EXPECT_TRUE(shown(QStringLiteral("resetToDefaultsButton")));
    // One read from open() and one from the column being rebuilt after the error.
    EXPECT_EQ(m_repo->count(QStringLiteral("getDatabaseDiagnostics")), 2);
}

// A failed upgrade lands here too: its pre-migration backups are listed and restored as on the
// migration-failure screen.
TEST_F(DowngradeRecoveryScreenTest, ListsTheBackupsAndRestoresTheTappedOneWhenConfirmed) {
    // Set before open(), because the backup cubit lists as soon as it is made. Cards are numbered
    // from 0, so backupCard_1 is the second entry, v13 of day 2.
    m_repo->backups = {preMigrationBackup(14, 5), preMigrationBackup(13, 2)};
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("downgrade_recovery_screen_backups"));
    EXPECT_EQ(text(QStringLiteral("restoreBackupTitle")), QStringLiteral("databaseRecovery.restoreBackup"));
    auto* second = find<BackupCard>(QStringLiteral("backupCard_1"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->titleLabel()->text(),
              QStringLiteral("databaseRecovery.backupItem(version: 13, date: 2026-03-02 09:41)"));
    // Below the ways out, above the diagnostics.
    const auto top = [this](const QString& name) { return find(name)->mapTo(m_screen.get(), QPoint(0, 0)).y(); };
    // Positions are mapped to the screen, because the widgets may sit in different parents and
    // their own y values would not compare.
    EXPECT_LT(top(QStringLiteral("actionButtons")), top(QStringLiteral("backupCard_1")));
    EXPECT_LT(top(QStringLiteral("backupCard_1")), top(QStringLiteral("diagnosticsPanel")));

    click(QStringLiteral("backupCard_1"));
    EXPECT_EQ(text(QStringLiteral("restoreMessage")),
              QStringLiteral("databaseRecovery.restoreFromVersionMessage(version: 13)"));
    click(QStringLiteral("restoreCancelButton"));
    // Opening the dialog and cancelling it must not reach the repository.
    EXPECT_EQ(m_repo->count(QStringLiteral("restoreBackup")), 0);

    QString progress;
    // Takes the text only if the progress view is really visible, so a label that exists but is
    // hidden leaves the string empty and fails the check below. The restore belongs to the backup
    // cubit, yet it shows in the same progress view as the downgrade actions.
    m_repo->onCall = [this, &progress](const QString& action) {
        if (action == QLatin1String("restoreBackup")) {
            progress = shown(QStringLiteral("downgradeProgressView")) ? text(QStringLiteral("downgradeProgressText"))
                                                                      : QString();
        }
    };
    click(QStringLiteral("backupCard_1"));
    click(QStringLiteral("restoreConfirmButton"));
    EXPECT_EQ(progress, QStringLiteral("databaseRecovery.restoringBackup"));
    ASSERT_EQ(m_repo->restored.size(), 1);
    // Compares the whole backup and not just its version, which shows that the tapped card's entry
    // was passed on and not the first in the list.
    EXPECT_EQ(m_repo->restored.first(), preMigrationBackup(13, 2));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::success);
    EXPECT_EQ(toast()->title(), QStringLiteral("downgradeRecovery.title"));
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.restoreSuccess"));
    // A restore does not change the downgrade cubit's state, so the version panel is back once the
    // progress ends.
    EXPECT_TRUE(shown(QStringLiteral("versionInfo")));
}

TEST_F(DowngradeRecoveryScreenTest, AFailedRestoreOrListingShowsItsErrorAndTheRestStays) {
    m_repo->listFailure = Failure(QStringLiteral("No backup folder"));
    open();
    // No click is needed: the listing starts with the screen, and its failure is already a toast
    // when open() returns.
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->message(), Failure(QStringLiteral("No backup folder")).toString());
    // The failure leaves the list empty, and the screen then shows this card where the backups
    // would be. The way out by resetting stays available.
    EXPECT_TRUE(shown(QStringLiteral("noBackupsCard")));
    EXPECT_TRUE(shown(QStringLiteral("resetToDefaultsButton")));
    m_screen.reset();
    settle();

    // The repository outlives the screen, so the listing failure of the first half has to be
    // removed by hand.
    m_repo->listFailure.reset();
    m_repo->backups = {preMigrationBackup(14, 5)};
    m_repo->restoreFailure = Failure(QStringLiteral("disk full"));
    open();
    click(QStringLiteral("backupCard_0"));
    click(QStringLiteral("restoreConfirmButton"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.restoreFailed(error: %1)")
                                      .arg(Failure(QStringLiteral("disk full")).toString()));
    // The error state after a failed restore still carries the backups, so the card is there for
    // another try.
    EXPECT_TRUE(shown(QStringLiteral("backupCard_0")));
    EXPECT_TRUE(shown(QStringLiteral("versionInfo")));
}

TEST_F(DowngradeRecoveryScreenTest, RetryConfirmedAnnouncesTheMigrationWithoutTouchingTheFile) {
    open();
    click(QStringLiteral("retryMigrationButton"));
    EXPECT_EQ(text(QStringLiteral("retryMigrationMessage")), QStringLiteral("databaseRecovery.retryMigrationMessage"));
    click(QStringLiteral("retryMigrationConfirmButton"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::success);
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.attemptingMigration"));
    // The toast alone could hide a side effect, so the repository is checked for the two actions
    // that work on the database.
    EXPECT_EQ(m_repo->count(QStringLiteral("resetDatabase")), 0);
    EXPECT_EQ(m_repo->count(QStringLiteral("exportDatabaseAsCsv")), 0);
}

TEST_F(DowngradeRecoveryScreenTest, ExportShowsProgressThenThePathAndHidesTheVersionPanel) {
    open();
    QString progress;
    // The export is over when click() returns and its progress text is gone with it, so it is read
    // during the repository call.
    m_repo->onCall = [this, &progress](const QString& action) {
        if (action == QLatin1String("exportDatabaseAsCsv")) {
            progress = text(QStringLiteral("downgradeProgressText"));
        }
    };
    click(QStringLiteral("exportDataButton"));
    EXPECT_EQ(progress, QStringLiteral("databaseRecovery.exportingDataProgress(progress: 0)"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->message(),
              QStringLiteral("downgradeRecovery.exportedTo(path: /data/exports/db_export_1000.csv)"));
    // The state after an export carries a path and no versions, so the version panel has nothing
    // to show. The buttons do not depend on it and stay.
    EXPECT_FALSE(shown(QStringLiteral("versionInfo")));
    EXPECT_TRUE(shown(QStringLiteral("exportDataButton")));
}

TEST_F(DowngradeRecoveryScreenTest, ContactSupportReturnsToTheVersionPanelOrToastsItsFailure) {
    open();
    m_repo->csvFailure = Failure(QStringLiteral("disk full"));
    click(QStringLiteral("exportDataButton"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.exportFailed(error: %1)")
                                      .arg(Failure(QStringLiteral("disk full")).toString()));
    // The error state has no versions either, so a failed export hides the panel just as a
    // successful one does.
    EXPECT_FALSE(shown(QStringLiteral("versionInfo")));

    // Contacting support ends in the initial state, which carries both versions and so brings the
    // panel back after the failed export.
    click(QStringLiteral("contactSupportButton"));
    EXPECT_EQ(m_repo->count(QStringLiteral("contactSupportWithDiagnostics")), 1);
    EXPECT_TRUE(shown(QStringLiteral("versionInfo")));
    EXPECT_EQ(text(QStringLiteral("actualDbVersionValue")), QStringLiteral("v16"));

    // Set while the screen is open; it applies from the next call on.
    m_repo->contactFailure = Failure(QStringLiteral("no share sheet"));
    click(QStringLiteral("contactSupportButton"));
    EXPECT_EQ(toast()->message(), QStringLiteral("databaseRecovery.couldNotOpenSupport(error: %1)")
                                      .arg(Failure(QStringLiteral("no share sheet")).toString()));
}

TEST_F(DowngradeRecoveryScreenTest, TheEnglishTextsFitTheColumn) {
    // Stops the test if the file cannot be loaded, because the width checks below would otherwise
    // measure keys instead of English words. TearDown switches back to keys.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    Json unreadable = fullDiagnostics();
    // Far longer than a row is wide, so the label must cut it after two lines for the height check
    // below to pass.
    unreadable["dbLastModified"] = "2026-03-05T09:41:07.254 and a long tail of text that has to be cut after two lines "
                                   "because the row would otherwise grow without end when something odd is stored";
    m_repo->diagnostics = unreadable;
    m_repo->backups = {preMigrationBackup(14, 5)};
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("downgrade_recovery_screen_english"));
    EXPECT_EQ(text(QStringLiteral("actualDbVersionLabel")), QStringLiteral("Database version"));
    auto* modified = find<TwoLineValueLabel>(QStringLiteral("diagnosticsValue_lastModified"));
    ASSERT_NE(modified, nullptr);
    // Measured with the label's own font, so the limit holds whatever font the platform provides.
    EXPECT_LE(modified->height(), 2 * QFontMetrics(modified->font()).lineSpacing());
    for (RecoveryButton* button : m_screen->findChildren<RecoveryButton*>()) {
        // A label wider than its button would be cut off. Asking for the buttons by type also
        // covers any that are added later.
        EXPECT_LE(button->textLabel()->width(), button->width()) << button->objectName().toStdString();
    }
    click(QStringLiteral("resetToDefaultsButton"));
    test::saveGrab(m_screen.get(), QStringLiteral("downgrade_recovery_screen_reset_dialog"));
    // Closes the dialog that was opened for the saved image, and the count confirms that nothing
    // was reset on the way.
    click(QStringLiteral("resetToDefaultsCancelButton"));
    EXPECT_EQ(m_repo->count(QStringLiteral("resetDatabase")), 0);
}

} // namespace
} // namespace tovrin
