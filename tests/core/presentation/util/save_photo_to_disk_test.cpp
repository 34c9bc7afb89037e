/*
 * Runs savePhotoToDisk against a fake desktop and real files in test folders, then compares the
 * disk, the toast and the log. A test first queues the save dialog's answer, then calls save(),
 * which waits for the task to end, and only then looks at the results. The outcomes covered are a
 * confirmed copy, an error toast with a logged error, and a quiet end after a cancelled dialog or
 * a missing source.
 */
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/save_photo_to_disk.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class SavePhotoToDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_controller = std::make_shared<AppToastController>(m_scheduler, m_scheduler->wallClock());
        AppToast::setController(m_controller);
        m_window.resize(480, 320);
        m_window.show();
        m_source = test::makeTestSubdir(QStringLiteral("store/images")) + QStringLiteral("/01HPHOTO.jpg");
        test::writeTextFile(m_source, "jpeg bytes");
        // The target has a folder apart from the source, so listing it shows just what a save left
        // there.
        m_targetFolder = test::makeTestSubdir(QStringLiteral("chosen"));
    }
    void TearDown() override {
        // The controller is set through a static call and would outlive the test, so it is taken
        // back before the fixture drops its own reference. The event loop is drained here because
        // the window and the fakes are members and still exist until the fixture is destroyed.
        AppToast::setController(nullptr);
        m_controller.reset();
        test::drainEventLoop();
    }

    void save() { test::await(savePhotoToDisk(m_source, &m_window, m_desktop)); }
    // Null while no toast is showing, so tests assert on it before they read its fields.
    AnimatedToast* toast() const { return m_controller->current(); }

    test::LogCapture m_logs;
    std::shared_ptr<test::FakeScheduler> m_scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> m_controller;
    test::FakeDesktopServices m_desktop;
    QWidget m_window;
    QString m_source;
    QString m_targetFolder;
};

TEST_F(SavePhotoToDiskTest, WritesTheCopyAndThenConfirms) {
    const QString target = m_targetFolder + QStringLiteral("/copy.jpg");
    m_desktop.answerNext(target);
    save();

    ASSERT_EQ(m_desktop.dialogs.size(), 1);
    EXPECT_EQ(m_desktop.dialogs[0].kind, test::FakeDesktopServices::DialogKind::Save);
    EXPECT_EQ(m_desktop.dialogs[0].title, QStringLiteral("imageViewer.saveDialogTitle"));
    // The dialog is offered the bare file name of the source, without its folder.
    EXPECT_EQ(m_desktop.dialogs[0].suggestedNameOrFolder, QStringLiteral("01HPHOTO.jpg"));
    EXPECT_EQ(test::readFileBytes(target), QByteArray("jpeg bytes"));
    // Nothing but the finished file is left beside it.
    EXPECT_EQ(QDir(m_targetFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("copy.jpg")});
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::success);
    EXPECT_EQ(toast()->title(), QStringLiteral("imageViewer.saveToastTitle"));
    EXPECT_TRUE(toast()->message().contains(target));
    // Ends the toast's animation so that the picture does not catch it midway.
    toast()->finishAnimation();
    test::saveGrab(&m_window, QStringLiteral("save_photo_to_disk_success"));
}

TEST_F(SavePhotoToDiskTest, AFileTheUserChoseToReplaceIsReplaced) {
    const QString target = m_targetFolder + QStringLiteral("/existing.jpg");
    // The old content is 16 bytes and the new one 10, so the full comparison below would also
    // notice a tail of the old file left behind.
    test::writeTextFile(target, "an older picture");
    m_desktop.answerNext(target);
    save();
    EXPECT_EQ(test::readFileBytes(target), QByteArray("jpeg bytes"));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::success);
}

TEST_F(SavePhotoToDiskTest, AFailedWriteIsReportedAndNeverConfirmed) {
    const QString intoMissingFolder = m_targetFolder + QStringLiteral("/no/such/folder/copy.jpg");
    const QString ontoAFolder = test::makeTestSubdir(QStringLiteral("chosen/folder.jpg"));
    // Three ways for a picked target to fail: its parent folder does not exist, its name is
    // already taken by a folder, or it is a web address and not a local path.
    for (const QString& target : {intoMissingFolder, ontoAFolder, QStringLiteral("https://example.invalid/x.jpg")}) {
        SCOPED_TRACE(target.toStdString());
        // Each round starts with no toast and an empty log; otherwise the checks below could pass
        // on what the round before had left.
        m_controller->removeImmediately();
        m_logs.clear();
        m_desktop.answerNext(target);
        save();
        const auto errors = m_logs.withMessage(QStringLiteral("Failed to copy photo to picked path"));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].level, LogLevel::error);
        EXPECT_EQ(errors[0].tag, QStringLiteral("PhotoSaveToDisk"));
        EXPECT_TRUE(errors[0].exception.has_value());
        ASSERT_NE(toast(), nullptr);
        EXPECT_EQ(toast()->type(), ToastType::error);
        EXPECT_EQ(toast()->title(), QStringLiteral("imageViewer.saveFailedTitle"));
        EXPECT_FALSE(toast()->message().isEmpty());
        if (target == intoMissingFolder) {
            toast()->finishAnimation();
            test::saveGrab(&m_window, QStringLiteral("save_photo_to_disk_failed"));
        }
    }
    // A failed save must not leave a file at the missing path, nor put a file in the place of the
    // existing folder.
    EXPECT_FALSE(QFileInfo::exists(intoMissingFolder));
    EXPECT_TRUE(QFileInfo(ontoAFolder).isDir());
}

TEST_F(SavePhotoToDiskTest, AMissingSourceOrACancelledDialogEndsQuietly) {
    m_desktop.cancelNext();
    save();
    EXPECT_EQ(m_desktop.dialogs.size(), 1);
    EXPECT_EQ(toast(), nullptr);
    EXPECT_TRUE(QDir(m_targetFolder).entryList(QDir::Files).isEmpty());

    QFile::remove(m_source);
    // No answer is queued this time, because the save has to stop before it opens a dialog; the
    // count stays at the 1 left by the cancelled save.
    save();
    EXPECT_EQ(m_desktop.dialogs.size(), 1); // no dialog for a file that is not there
    EXPECT_EQ(toast(), nullptr);
    const auto warnings = m_logs.withMessage(QStringLiteral("Source file does not exist"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ((*warnings[0].data)["path"].get<QString>(), m_source);
}

} // namespace
} // namespace tovrin
