#include "core/error/exceptions.h"
#include "shell/testing/scripted_desktop_services.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

struct ScriptedDesktop {
    std::shared_ptr<test::FakeDesktopServices> real = std::make_shared<test::FakeDesktopServices>();
    ScriptedDesktopServices scripted{real};
};

// Queued paths answer the picks in order; with none left the real dialog answers, and bad queueing is
// refused.
TEST(ScriptedDesktopServicesTest, ImagePicksAnswerFromTheQueueThenFromTheRealDialog) {
    ScriptedDesktop desktop;
    desktop.real->answerNext(u"/real/pick.png"_s);
    EXPECT_FALSE(desktop.scripted.queueImagePick(QString()));
    EXPECT_TRUE(desktop.scripted.queueImagePick(u"/queued/one.png"_s));
    EXPECT_TRUE(desktop.scripted.queueImagePick(u"/queued/two.png"_s));
    EXPECT_EQ(desktop.scripted.queuedImagePicks(), 2);

    EXPECT_EQ(test::await(desktop.scripted.pickImage(u"Pick"_s)), std::optional<QString>(u"/queued/one.png"_s));
    EXPECT_EQ(test::await(desktop.scripted.pickImage(u"Pick"_s)), std::optional<QString>(u"/queued/two.png"_s));
    EXPECT_TRUE(desktop.real->dialogs.isEmpty());
    EXPECT_EQ(test::await(desktop.scripted.pickImage(u"Pick"_s)), std::optional<QString>(u"/real/pick.png"_s));
    ASSERT_EQ(desktop.real->dialogs.size(), 1);
    EXPECT_EQ(desktop.real->dialogs.first().title, u"Pick"_s);
    // The real dialog cancelled: nothing picked.
    EXPECT_EQ(test::await(desktop.scripted.pickImage(u"Pick"_s)), std::nullopt);

    for (qsizetype index = 0; index < ScriptedDesktopServices::kMaxQueuedPicks; ++index) {
        EXPECT_TRUE(desktop.scripted.queueImagePick(u"/queued/%1.png"_s.arg(index)));
    }
    EXPECT_FALSE(desktop.scripted.queueImagePick(u"/queued/over.png"_s));
    EXPECT_EQ(desktop.scripted.queuedImagePicks(), ScriptedDesktopServices::kMaxQueuedPicks);
}

// While a capture folder is named, each shared file is copied into it under a numbered name (two files
// of one name kept apart) and the real share sheet is not asked; without one it is.
TEST(ScriptedDesktopServicesTest, SharedFilesAreCopiedIntoTheCaptureFolderWhileOneIsNamed) {
    ScriptedDesktop desktop;
    const QString sources = test::makeTestSubdir(u"sources"_s);
    const QString other = test::makeTestSubdir(u"other"_s);
    const QString captures = test::makeTestSubdir(u"captures"_s);
    test::writeTextFile(sources + u"/qr.png"_s, "first picture");
    test::writeTextFile(other + u"/qr.png"_s, "second picture");

    test::await(desktop.scripted.shareFiles({sources + u"/qr.png"_s}, u"Subject"_s));
    ASSERT_EQ(desktop.real->shares.size(), 1);
    EXPECT_TRUE(desktop.scripted.capturedFiles().isEmpty());

    EXPECT_EQ(desktop.scripted.setCaptureFolder(captures + u"/missing"_s), u"no such folder"_s);
    EXPECT_EQ(desktop.scripted.setCaptureFolder(sources + u"/qr.png"_s), u"no such folder"_s);
    EXPECT_EQ(desktop.scripted.setCaptureFolder(captures), QString());
    test::await(desktop.scripted.shareFiles({sources + u"/qr.png"_s, other + u"/qr.png"_s}, u"Subject"_s));
    EXPECT_EQ(desktop.real->shares.size(), 1);
    const QStringList expected{QDir(captures).filePath(u"1-qr.png"_s), QDir(captures).filePath(u"2-qr.png"_s)};
    EXPECT_EQ(desktop.scripted.capturedFiles(), expected);
    EXPECT_EQ(test::readFileBytes(expected.at(0)), QByteArray("first picture"));
    EXPECT_EQ(test::readFileBytes(expected.at(1)), QByteArray("second picture"));
    // The sources stay where they were.
    EXPECT_TRUE(QFileInfo::exists(sources + u"/qr.png"_s));

    // An empty folder hands shares back to the real desktop.
    EXPECT_EQ(desktop.scripted.setCaptureFolder(QString()), QString());
    test::await(desktop.scripted.shareFiles({sources + u"/qr.png"_s}, u"Subject"_s));
    EXPECT_EQ(desktop.real->shares.size(), 2);
    EXPECT_EQ(desktop.scripted.capturedFiles().size(), 2);
}

// A file that cannot be read fails the share as the real one does, and no copy is listed for it; a name
// already taken in the folder is passed over.
TEST(ScriptedDesktopServicesTest, AShareOfAMissingFileFailsAndTakenNamesArePassedOver) {
    ScriptedDesktop desktop;
    const QString sources = test::makeTestSubdir(u"sources"_s);
    const QString captures = test::makeTestSubdir(u"captures"_s);
    test::writeTextFile(sources + u"/qr.png"_s, "picture");
    test::writeTextFile(captures + u"/1-qr.png"_s, "left from before");
    ASSERT_EQ(desktop.scripted.setCaptureFolder(captures), QString());

    EXPECT_THROW(test::await(desktop.scripted.shareFiles({sources + u"/gone.png"_s}, u"Subject"_s)), TovrinException);
    EXPECT_TRUE(desktop.scripted.capturedFiles().isEmpty());

    test::await(desktop.scripted.shareFiles({sources + u"/qr.png"_s}, u"Subject"_s));
    ASSERT_EQ(desktop.scripted.capturedFiles().size(), 1);
    EXPECT_EQ(desktop.scripted.capturedFiles().first(), QDir(captures).filePath(u"2-qr.png"_s));
    EXPECT_EQ(test::readFileBytes(captures + u"/1-qr.png"_s), QByteArray("left from before"));
    EXPECT_TRUE(desktop.real->shares.isEmpty());
}

} // namespace
} // namespace tovrin
