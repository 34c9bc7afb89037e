/*
 * Checks DesktopShareSheet by handing it plain callbacks in place of its file and folder dialogs,
 * then comparing both the returned ShareResult and the bytes on disk. A table of single-file cases
 * comes first, with a new sheet for each row. A second sheet then serves all the multi-file cases
 * and the missing file, and the folder it is given changes between calls. The steps share one
 * folder of source files, so later checks rely on the earlier ones leaving those files as they
 * were.
 */
#include "core/error/exceptions.h"
#include "core/presentation/services/desktop_share_sheet.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// How the desktop share ends: one file goes through a save dialog; several go into one folder the user
// picks, a taken name getting " (2)"; a cancelled dialog is no share.
TEST(DesktopShareSheetTest, SaysWhetherAnyFileWasHandedOn) {
    const QString folder = test::makeTestSubdir(QStringLiteral("share"));
    const QString first = QDir(folder).filePath(QStringLiteral("a.log"));
    const QString second = QDir(folder).filePath(QStringLiteral("b.log"));
    test::writeTextFile(first, "first");
    test::writeTextFile(second, "second");
    const QString target = QDir(folder).filePath(QStringLiteral("saved.log"));
    // ADD_FAILURE marks the test as failed but doesn't stop it, so the callback still has to
    // return a string.
    const auto noFolder = [](QWidget*, const QString&, const QString&) -> QString {
        ADD_FAILURE() << "one file asks for no folder";
        return QString();
    };

    // One file: the save dialog's answer.
    struct OneCase {
        const char* name;
        QString answer; // empty = cancelled
        ShareResult result;
    };
    const OneCase oneCases[] = {
        {"cancelled", QString(), ShareResult::dismissed},
        {"saved", target, ShareResult::shared},
        {"saved onto itself", second, ShareResult::shared},
    };
    for (const OneCase& c : oneCases) {
        SCOPED_TRACE(c.name);
        // The "saved" row leaves this file behind. Without the removal, the next row, which
        // expects no target because its answer is the source itself, would find the old copy.
        QFile::remove(target);
        DesktopShareSheet sheet(
            nullptr, [&c](QWidget*, const QString&, const QString&) { return c.answer; }, noFolder);
        EXPECT_EQ(test::await(sheet.shareFiles({second}, QStringLiteral("Logs"))), c.result);
        EXPECT_EQ(QFileInfo::exists(target), c.answer == target);
        if (QFileInfo::exists(target)) {
            EXPECT_EQ(test::readFileBytes(target), QByteArray("second"));
        }
        EXPECT_EQ(test::readFileBytes(second), QByteArray("second"));
    }

    // Several files: one folder question, whatever the number of files.
    const QString into = test::makeTestSubdir(QStringLiteral("share-into"));
    test::writeTextFile(QDir(into).filePath(QStringLiteral("a.log")), "taken");
    int asked = 0;
    // Captured by reference, so changing it steers the next call on the same sheet. It is still
    // empty for the first call, which therefore counts as a cancelled dialog.
    QString folderAnswer;
    DesktopShareSheet sheet(
        nullptr,
        [](QWidget*, const QString&, const QString&) -> QString {
            ADD_FAILURE() << "several files ask for no file name";
            return QString();
        },
        [&asked, &folderAnswer](QWidget*, const QString&, const QString&) {
            ++asked;
            return folderAnswer;
        });
    EXPECT_EQ(test::await(sheet.shareFiles({first, second}, QStringLiteral("Logs"))), ShareResult::dismissed);
    EXPECT_EQ(asked, 1);
    folderAnswer = into;
    EXPECT_EQ(test::await(sheet.shareFiles({first, second}, QStringLiteral("Logs"))), ShareResult::shared);
    EXPECT_EQ(asked, 2);
    // The folder already held its own a.log, so that one stays "taken", the shared a.log lands
    // beside it as "a (2).log", and b.log keeps its name.
    EXPECT_EQ(test::readFileBytes(QDir(into).filePath(QStringLiteral("a.log"))), QByteArray("taken"));
    EXPECT_EQ(test::readFileBytes(QDir(into).filePath(QStringLiteral("a (2).log"))), QByteArray("first"));
    EXPECT_EQ(test::readFileBytes(QDir(into).filePath(QStringLiteral("b.log"))), QByteArray("second"));
    // Their own folder: nothing is copied over itself.
    folderAnswer = folder;
    EXPECT_EQ(test::await(sheet.shareFiles({first, second}, QStringLiteral("Logs"))), ShareResult::shared);
    EXPECT_EQ(test::readFileBytes(first), QByteArray("first"));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("a (2).log"))));

    // One path again, so the callback that records a failure would be the one asked for a name.
    // The missing file has to be reported before that question.
    EXPECT_THROW(test::await(sheet.shareFiles({QDir(folder).filePath(QStringLiteral("gone.log"))}, QString())),
                 TovrinException);
}

} // namespace
} // namespace tovrin
