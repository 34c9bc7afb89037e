/*
 * Drives the storage folder screen with a cubit and a file migrator working on temporary folders,
 * while the folder service, the time and the directory picker are test doubles. A test writes its
 * files and sets a custom folder first, calls open(), then sets m_picked and clicks controls found
 * by object name. A choice may raise the migrate dialog, and confirmed files are copied through a
 * hook that records what the screen shows during the first copy. Results are read from the labels,
 * the current toast, the service's stored folder and the files on disk.
 */
#include "core/infrastructure/storage/storage_folder_migrator.h"
#include "core/presentation/state/storage_folder/in_memory_storage_folder_service.h"
#include "core/presentation/state/storage_folder/storage_folder_cubit.h"
#include "core/presentation/storage_folder/storage_folder_screen.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The framework builds a new fixture object for each test, so folders, counters and flags start
// fresh. The toast controller is set through a static call and outlives the object, which is why
// SetUp and TearDown handle it.
class StorageFolderScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppToast::setController(m_toasts);
        m_database = std::make_shared<test::MigratedDatabase>();
    }
    // The screen goes first, while the toast controller is still set. Deletions posted with
    // deleteLater() wait for an event loop, so they are run here by hand and do not leak into the
    // next test.
    void TearDown() override {
        m_screen.reset();
        AppToast::setController(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Files and m_service->custom must be in place before this call, because the tests read the
    // summary right after it. m_picked and m_cancelOnFirstCopy may be set later: the lambdas read
    // them through this when they run.
    void open() {
        StorageFolderCubit::Dependencies deps;
        deps.database = m_database;
        deps.folderService = m_service;
        // The hook runs in the middle of a move, the one moment when the progress view can be
        // observed. It acts on the first copy only, then hands every file to the default copy
        // function, so files really are copied.
        deps.migrator = std::make_shared<StorageFolderMigrator>(
            m_scheduler->wallClock(), [this](const QString& source, const QString& destination) {
                if (++m_copies == 1) {
                    test::saveGrab(m_screen.get(), QStringLiteral("storage_folder_screen_progress"));
                    m_progressTextDuringCopy =
                        m_screen->findChild<QLabel*>(QStringLiteral("storageFolderProgressText"))->text();
                    if (m_cancelOnFirstCopy) {
                        auto* cancel =
                            m_screen->findChild<QAbstractButton*>(QStringLiteral("storageFolderProgressCancel"));
                        m_cancelShown = cancel != nullptr && cancel->isVisible();
                        if (cancel != nullptr) {
                            // The click is delivered synchronously, before the first file is
                            // copied. That copy still runs afterwards, so a cancelled move counts
                            // one copy and not zero.
                            QTest::mouseClick(cancel, Qt::LeftButton);
                        }
                    }
                }
                StorageFolderMigrator::defaultCopyFile()(source, destination);
            });
        deps.pickDirectory = [this](QString) -> QCoro::Task<std::optional<QString>> {
            // Read when the picker is asked, not when the screen is built, so a test can open the
            // screen first and decide the answer afterwards. An empty optional stands for no
            // folder picked.
            const std::optional<QString> picked = m_picked;
            co_return picked;
        };
        m_screen = std::make_unique<StorageFolderScreen>(std::make_shared<StorageFolderCubit>(deps));
        m_screen->resize(480, 640);
        m_screen->show();
        test::drainEventLoop();
    }
    template <typename T = QWidget>
    T* find(const char* name) const {
        return m_screen->findChild<T*>(QString::fromLatin1(name));
    }
    // A missing button fails the test, but ASSERT_NE returns from this helper only; the test body
    // goes on. Draining the loop lets the coroutines started by the click finish before the caller
    // checks anything.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        test::drainEventLoop();
        // The loaded view's old controls go away later; drop them so lookups find the new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Creates the parent folders as needed and writes 1536 bytes, so each file adds 1.5 KB to the
    // expected sizes: one file reads 1.5 KB, two read 3.0 KB.
    void writeFile(const QString& root, const QString& relative) {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, QByteArray(1536, 'x'));
    }
    AnimatedToast* toast() const { return m_toasts->current(); }

    // Declaration order matters from here on: the log capture and the toast controller are built
    // from the scheduler, and the service from m_default, so those must be initialised earlier.
    std::shared_ptr<test::FakeScheduler> m_scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture m_logs{m_scheduler->wallClock()};
    std::shared_ptr<AppToastController> m_toasts =
        std::make_shared<AppToastController>(m_scheduler, m_scheduler->wallClock());
    QString m_default = test::makeTestSubdir(QStringLiteral("support"));
    QString m_target = test::makeTestSubdir(QStringLiteral("chosen"));
    std::shared_ptr<test::InMemoryStorageFolderService> m_service =
        std::make_shared<test::InMemoryStorageFolderService>(m_default);
    std::shared_ptr<db::Database> m_database;
    std::unique_ptr<StorageFolderScreen> m_screen;
    std::optional<QString> m_picked;
    int m_copies = 0;
    QString m_progressTextDuringCopy;
    bool m_cancelOnFirstCopy = false;
    bool m_cancelShown = false;
};

// The expected texts are keys with their arguments written out, so the test checks which message
// is chosen and with what values, not its wording.
TEST_F(StorageFolderScreenTest, AnEmptyDefaultFolderShowsItsSummaryWithoutResetOrDefaultSection) {
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("storage_folder_screen_default"));
    EXPECT_EQ(find<QLabel>("storageFolderCurrentPath")->text(), m_default);
    EXPECT_EQ(find<QLabel>("storageFolderSummary")->text(),
              QStringLiteral("storageFolder.defaultBadge · storageFolder.filesSummary(count: 0, size: 0 B)"));
    EXPECT_EQ(find("storageFolderResetButton"), nullptr);
    EXPECT_EQ(find("storageFolderDefaultPath"), nullptr);
    EXPECT_NE(find("storageFolderChooseButton"), nullptr);
}

TEST_F(StorageFolderScreenTest, ACustomFolderShowsTheDefaultSectionAndTheResetButton) {
    // Set before open() so that the screen starts out with the custom folder.
    m_service->custom = m_target;
    writeFile(m_target, QStringLiteral("images/a.jpg"));
    open();
    test::saveGrab(m_screen.get(), QStringLiteral("storage_folder_screen_custom"));
    EXPECT_EQ(find<QLabel>("storageFolderSummary")->text(),
              QStringLiteral("storageFolder.customBadge · storageFolder.filesSummary(count: 1, size: 1.5 KB)"));
    EXPECT_EQ(find<QLabel>("storageFolderDefaultPath")->text(), m_default);
    EXPECT_NE(find("storageFolderResetButton"), nullptr);
}

// With no files to move there is nothing to ask, so the choice takes effect at once. The toast
// then carries the new path, where a move would report a file count.
TEST_F(StorageFolderScreenTest, ChoosingWithAnEmptyFolderAsksNothingAndToastsTheNewPath) {
    open();
    m_picked = m_target;
    click("storageFolderChooseButton");
    EXPECT_EQ(find("storageFolderMigrateDialog"), nullptr);
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::success);
    EXPECT_EQ(toast()->title(), QStringLiteral("storageFolder.migrationSuccessTitle"));
    EXPECT_EQ(toast()->message(), m_target);
    EXPECT_EQ(m_service->custom, m_target);
    EXPECT_EQ(find<QLabel>("storageFolderCurrentPath")->text(), m_target);
}

TEST_F(StorageFolderScreenTest, ConfirmingTheDialogMovesTheFilesWithProgress) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    writeFile(m_default, QStringLiteral("attachments/b.pdf"));
    open();
    m_picked = m_target;
    click("storageFolderChooseButton");
    auto* body = find<QLabel>("storageFolderMigrateBody");
    ASSERT_NE(body, nullptr);
    // Two files of 1536 bytes make 3072 bytes, which is 3.0 KB.
    EXPECT_EQ(body->text(), QStringLiteral("storageFolder.migrateDialogBody(count: 2, size: 3.0 KB)"));
    EXPECT_TRUE(find<QCheckBox>("storageFolderMigrateCheckbox")->isChecked());
    test::saveGrab(m_screen.get(), QStringLiteral("storage_folder_screen_dialog"));
    click("storageFolderConfirmButton");
    // This text was captured inside the hook before the first file was copied, hence 0 of 2 files
    // and 0 B of 3.0 KB.
    EXPECT_EQ(m_progressTextDuringCopy, QStringLiteral("storageFolder.migratingProgressBytes(copied: 0, total: 2, "
                                                       "copiedSize: 0 B, totalSize: 3.0 KB)"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->message(), QStringLiteral("storageFolder.migrationSuccessSubtitle(count: 2)"));
    EXPECT_TRUE(QFileInfo::exists(QDir(m_target).filePath(QStringLiteral("attachments/b.pdf"))));
    EXPECT_EQ(find<QLabel>("storageFolderCurrentPath")->text(), m_target);
}

// Clicked as the window system delivers it: the dialog deletes itself before any call queued to it runs,
// and the answer still arrives.
TEST_F(StorageFolderScreenTest, AConfirmationClickedAsInTheApplicationMovesTheFiles) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    open();
    m_picked = m_target;
    click("storageFolderChooseButton");
    auto* confirm = find<QAbstractButton>("storageFolderConfirmButton");
    ASSERT_NE(confirm, nullptr);
    // The button is clicked directly and not through click(), so the draining and the deferred
    // deletes that click() does are repeated below.
    test::clickInRunningLoop(confirm);
    test::drainEventLoop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QFileInfo::exists(QDir(m_target).filePath(QStringLiteral("images/a.jpg"))));
    EXPECT_EQ(m_service->custom, m_target);
}

// Three files are to be moved and the stop arrives during the first. One copy is made, yet the
// target ends up without images/a.jpg and the service has no custom folder.
TEST_F(StorageFolderScreenTest, StoppingTheMoveKeepsTheCurrentFolderAndItsFiles) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    writeFile(m_default, QStringLiteral("images/b.jpg"));
    writeFile(m_default, QStringLiteral("attachments/c.pdf"));
    open();
    m_picked = m_target;
    // Must be set before the confirm click, because the whole move runs inside that click's
    // draining of the event loop.
    m_cancelOnFirstCopy = true;
    click("storageFolderChooseButton");
    click("storageFolderConfirmButton");
    EXPECT_TRUE(m_cancelShown);
    EXPECT_EQ(m_copies, 1);
    // No toast or a different one is accepted; only the message reporting all three files as moved
    // is ruled out.
    EXPECT_TRUE(toast() == nullptr ||
                toast()->message() != QStringLiteral("storageFolder.migrationSuccessSubtitle(count: 3)"));
    EXPECT_EQ(find<QLabel>("storageFolderCurrentPath")->text(), m_default);
    EXPECT_EQ(m_service->custom, std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(QDir(m_default).filePath(QStringLiteral("images/a.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(m_target).filePath(QStringLiteral("images/a.jpg"))));
}

// The folder changes but the files stay behind, so the toast shows the path as it does for an
// empty folder, and the copy hook is never reached.
TEST_F(StorageFolderScreenTest, ConfirmingWithTheCheckboxClearedChangesWithoutMoving) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    open();
    m_picked = m_target;
    click("storageFolderChooseButton");
    find<QCheckBox>("storageFolderMigrateCheckbox")->setChecked(false);
    click("storageFolderConfirmButton");
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->message(), m_target);
    EXPECT_EQ(m_copies, 0);
    EXPECT_EQ(m_service->custom, m_target);
    EXPECT_TRUE(QFileInfo::exists(QDir(m_default).filePath(QStringLiteral("images/a.jpg"))));
}

TEST_F(StorageFolderScreenTest, CancellingTheDialogChangesNothing) {
    writeFile(m_default, QStringLiteral("images/a.jpg"));
    open();
    m_picked = m_target;
    click("storageFolderChooseButton");
    click("storageFolderCancelButton");
    EXPECT_EQ(toast(), nullptr);
    EXPECT_EQ(m_service->custom, std::nullopt);
    EXPECT_EQ(find<QLabel>("storageFolderCurrentPath")->text(), m_default);
}

TEST_F(StorageFolderScreenTest, AnUnwritableFolderShowsTheWriteTestToastAndKeepsTheView) {
    open();
    // A child of the target that was never created, so writing into it fails. The default folder
    // is empty, so no dialog comes between the choice and the error.
    m_picked = QDir(m_target).filePath(QStringLiteral("missing"));
    click("storageFolderChooseButton");
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->title(), QStringLiteral("storageFolder.migrationFailedTitle"));
    EXPECT_EQ(toast()->message(), QStringLiteral("storageFolder.writeTestFailed"));
    EXPECT_EQ(find<QLabel>("storageFolderCurrentPath")->text(), m_default);
    EXPECT_TRUE(find("storageFolderLoadedView")->isVisible());
}

} // namespace
} // namespace tovrin
