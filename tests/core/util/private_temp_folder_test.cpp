/*
 * Checks both ways a private temporary folder goes away: with the scope of the object that made
 * it, or in a later sweep that removes old folders by name prefix and age. Both parts work on real
 * folders under a test directory. The sweep gets its limit as an argument, so the ages are set
 * against a fixed time instead of the machine's clock.
 */
#include "core/error/exceptions.h"
#include "core/util/private_temp_folder.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tovrin {
namespace {

TEST(ScopedPrivateTempFolderTest, TheFolderAndWhatItHoldsGoWithTheScope) {
    const QString root = test::makeTestSubdir(QStringLiteral("scoped"));
    // Kept outside the inner scope, so the path can still be checked after the folder object is
    // destroyed.
    QString path;
    {
        const ScopedPrivateTempFolder folder(root, QString::fromLatin1(kLogExportFolderPrefix));
        path = folder.path();
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("velk_log_export_")));
        // A file inside a subfolder means the destructor has to remove a whole tree, not just an
        // empty folder.
        test::writeTextFile(folder.filePath(QStringLiteral("nested/file.txt")), "x");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    // The parent does not exist, so no folder can be made, and the constructor throws instead of
    // leaving an object without one.
    EXPECT_THROW(ScopedPrivateTempFolder(root + QStringLiteral("/missing/deeper"), QStringLiteral("p_")),
                 TovrinException);
}

// What a start takes for a crash's leftover: a share folder of one of the prefixes, changed before the
// limit. Young folders (another instance may be sharing from them), other names and files stay.
TEST(StalePrivateTempFoldersTest, OnlyOldFoldersOfThePrefixesGo) {
    const QString root = test::makeTestSubdir(QStringLiteral("stale"));
    const DateTime now = DateTime::utc(2026, 3, 5, 9, 41, 7);
    struct Entry {
        QString name;
        bool folder;
        qint64 ageHours;
        bool removed;
    };
    // With a limit of 24 hours, the matching folders aged 30 and 48 hours go and the one of 23
    // hours stays. The name velk_logs_base01 is close to a prefix but does not match it, and the
    // last entry matches by name but is a file.
    const Entry entries[] = {
        {QStringLiteral("velk_log_export_abc123"), true, 30, true},
        {QStringLiteral("velk_diagnostics_xyz789"), true, 48, true},
        {QStringLiteral("velk_log_export_young1"), true, 2, false},
        {QStringLiteral("velk_diagnostics_young2"), true, 23, false},
        {QStringLiteral("velk_logs_base01"), true, 100, false},
        {QStringLiteral("other_folder"), true, 100, false},
        {QStringLiteral("velk_log_export_file"), false, 100, false},
    };
    for (const Entry& entry : entries) {
        const QString path = QDir(root).filePath(entry.name);
        // The content is written before the time is set below, since adding a file to a folder
        // would bring the folder's own time up to the present.
        test::writeTextFile(entry.folder ? QDir(path).filePath(QStringLiteral("inner.txt")) : path, "x");
        // Through std::filesystem: it sets a folder's time as well as a file's.
        const auto changed = std::chrono::sys_time<std::chrono::microseconds>(
            std::chrono::microseconds(now.subtract(std::chrono::hours(entry.ageHours)).microsecondsSinceEpoch()));
        std::filesystem::last_write_time(std::filesystem::path(path.toStdString()),
                                         std::chrono::file_clock::from_sys(changed));
    }
    const QStringList removed = removeStalePrivateTempFolders(
        root, {QString::fromLatin1(kLogExportFolderPrefix), QString::fromLatin1(kSupportDiagnosticsFolderPrefix)},
        now.subtract(std::chrono::hours(24)));
    QStringList expected;
    for (const Entry& entry : entries) {
        EXPECT_EQ(QFileInfo::exists(QDir(root).filePath(entry.name)), !entry.removed) << entry.name.toStdString();
        if (entry.removed) {
            expected << entry.name;
        }
    }
    // The result holds bare names in sorted order, while the table lists a log export before the
    // diagnostics folder.
    expected.sort();
    EXPECT_EQ(removed, expected);
    // A root that does not exist gives an empty list, not an error.
    EXPECT_TRUE(
        removeStalePrivateTempFolders(root + QStringLiteral("/missing"), {QStringLiteral("velk_")}, now).isEmpty());
}

} // namespace
} // namespace tovrin
