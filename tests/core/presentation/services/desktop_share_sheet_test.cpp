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

// How the desktop share ends: shared when the user put at least one file somewhere, dismissed when
// every save dialog was cancelled.
TEST(DesktopShareSheetTest, SaysWhetherAnyFileWasHandedOn) {
    const QString folder = test::makeTestSubdir(QStringLiteral("share"));
    const QString first = QDir(folder).filePath(QStringLiteral("a.log"));
    const QString second = QDir(folder).filePath(QStringLiteral("b.log"));
    test::writeTextFile(first, "first");
    test::writeTextFile(second, "second");
    const QString target = QDir(folder).filePath(QStringLiteral("saved.log"));
    struct Case {
        const char* name;
        QStringList answers; // one per file; empty = cancelled
        ShareResult result;
    };
    const Case cases[] = {
        {"both cancelled", {QString(), QString()}, ShareResult::dismissed},
        {"one saved", {QString(), target}, ShareResult::shared},
        {"saved onto itself", {first, QString()}, ShareResult::shared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        QStringList answers = c.answers;
        DesktopShareSheet sheet(nullptr,
                                [&answers](QWidget*, const QString&, const QString&) { return answers.takeFirst(); });
        EXPECT_EQ(test::await(sheet.shareFiles({first, second}, QStringLiteral("Logs"))), c.result);
        EXPECT_TRUE(answers.isEmpty());
        EXPECT_EQ(QFileInfo::exists(target), c.answers.contains(target));
        if (QFileInfo::exists(target)) {
            EXPECT_EQ(test::readFileBytes(target), QByteArray("second"));
        }
        EXPECT_EQ(test::readFileBytes(first), QByteArray("first"));
    }
    DesktopShareSheet sheet(nullptr, [](QWidget*, const QString&, const QString&) { return QString(); });
    EXPECT_THROW(test::await(sheet.shareFiles({QDir(folder).filePath(QStringLiteral("gone.log"))}, QString())),
                 TovrinException);
}

} // namespace
} // namespace tovrin
