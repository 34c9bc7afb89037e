/*
 * Checks how stored file paths are turned into paths that begin at the images or attachments
 * folder, first as a plain string conversion and then over the rows of a migrated database. The
 * second test fills both tables through raw SQL, runs the rewrite once, and compares the returned
 * counts and the paths read back by id. One of its image rows is relative from the start, which
 * shows that such a row is neither changed nor counted.
 */
#include "core/infrastructure/storage/stored_path_rewriter.h"
#include "support/migrated_database.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(StoredPathRewriterTest, RelativeFormOfStoredPaths) {
    // Where a path holds both folder names, the inner one wins: C:\data\images\attachments\x.pdf
    // gives attachments/x.pdf. Folders below it are kept. A path that already starts at its folder
    // keeps even its backslashes, and one with neither folder comes back whole.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("C:\\Users\\u\\Store\\attachments\\01H.pdf"), QStringLiteral("attachments/01H.pdf")},
        {QStringLiteral("/home/u/store/images/01H.jpg"), QStringLiteral("images/01H.jpg")},
        {QStringLiteral("/home/u/store/images/a/b.jpg"), QStringLiteral("images/a/b.jpg")},
        {QStringLiteral("images\\01H.jpg"), QStringLiteral("images\\01H.jpg")},
        {QStringLiteral("attachments/01H.pdf"), QStringLiteral("attachments/01H.pdf")},
        {QStringLiteral("C:\\data\\images\\attachments\\x.pdf"), QStringLiteral("attachments/x.pdf")},
        {QStringLiteral("/elsewhere/photo.jpg"), QStringLiteral("/elsewhere/photo.jpg")},
        {QString(), QString()},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(StoredPathRewriter::relativeForm(stored), expected) << stored.toStdString();
    }
}

TEST(StoredPathRewriterTest, RewritesImageAndAttachmentRowsToRelativeForm) {
    test::MigratedDatabase database;
    // The attachment row below names an event that is never inserted, so its insert needs foreign
    // key checks off.
    database.customStatement(QStringLiteral("PRAGMA foreign_keys = OFF"));
    const QString image(26, QLatin1Char('i'));
    const QString relative(26, QLatin1Char('r'));
    const QString attachment(26, QLatin1Char('a'));
    database.customStatement(
        QStringLiteral("INSERT INTO images (id, local_path, created_at, updated_at) VALUES (?, ?, 1, 1), (?, ?, 1, 1)"),
        {image, QStringLiteral("/old/store/images/a/b.jpg"), relative, QStringLiteral("images/c.jpg")});
    database.customStatement(
        QStringLiteral("INSERT INTO event_attachments (id, event_id, type, file_path, file_name, "
                       "created_at) VALUES (?, ?, 'file', ?, 'c.pdf', 1)"),
        {attachment, QString(26, QLatin1Char('e')), QStringLiteral("C:\\old\\attachments\\c.pdf")});

    const StoredPathRewriter::Counts counts = StoredPathRewriter::rewriteAll(database);
    EXPECT_EQ(counts.imagesUpdated, 1);
    EXPECT_EQ(counts.attachmentsUpdated, 1);
    EXPECT_EQ(database.selectSingle(database.images(), db::Where::eq("id", image)).localPath,
              QStringLiteral("images/a/b.jpg"));
    EXPECT_EQ(database.selectSingle(database.images(), db::Where::eq("id", relative)).localPath,
              QStringLiteral("images/c.jpg"));
    EXPECT_EQ(database.selectSingle(database.eventAttachments(), db::Where::eq("id", attachment)).filePath,
              QStringLiteral("attachments/c.pdf"));
}

} // namespace
} // namespace tovrin
