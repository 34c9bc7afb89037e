/*
 * Converts the paths stored in attachment and image rows to the form relative to the storage
 * folder. rewriteAll reads both tables inside one transaction, passes each path through
 * relativeForm and writes back only rows whose text differs. The conversion works on text alone
 * and never looks at the disk, so it does not notice whether a file exists at its new place.
 */
#include "core/infrastructure/storage/stored_path_rewriter.h"

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

QString StoredPathRewriter::relativeForm(const QString& storedPath) {
    // The order decides when both names occur: "/data/images/attachments/a.pdf" becomes
    // "attachments/a.pdf", not "images/attachments/a.pdf".
    for (const QString& name : {QStringLiteral("attachments"), QStringLiteral("images")}) {
        // Requiring a separator on both sides keeps a folder such as "myimages" from matching. The
        // comparison is case-sensitive.
        const QString slashed = QLatin1Char('/') + name + QLatin1Char('/');
        const qsizetype slashAt = storedPath.indexOf(slashed);
        if (slashAt >= 0) {
            // In "/old/root/images/x.jpg" the match is at 9, so the text from 10 on is
            // "images/x.jpg": the leading separator goes and the folder name stays.
            return storedPath.mid(slashAt + 1);
        }
        // A relative path has no separator before the folder name, so the search above misses it.
        if (storedPath.startsWith(name + QLatin1Char('/'))) {
            return storedPath;
        }
        const QString backslashed = QLatin1Char('\\') + name + QLatin1Char('\\');
        const qsizetype backslashAt = storedPath.indexOf(backslashed);
        if (backslashAt >= 0) {
            // "C:\old\images\sub\x.jpg" becomes "images/sub/x.jpg"; separators are converted only
            // in the part that is kept.
            QString rest = storedPath.mid(backslashAt + 1);
            rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
            return rest;
        }
    }
    // Unchanged text tells rewriteAll to leave the row alone.
    return storedPath;
}

StoredPathRewriter::Counts StoredPathRewriter::rewriteAll(db::Database& database) {
    const auto log = AppLogger::tag(QStringLiteral("StorageFolderCubit"));
    // One transaction: rows either all point into the new folder or all keep their old text.
    return database.transaction([&] {
        Counts counts;
        // The rows are loaded into a vector first, so the updates below do not disturb a query
        // still being read.
        const std::vector<db::EventAttachment> attachments = database.select(database.eventAttachments());
        log->i(QStringLiteral("Starting attachment path extraction"),
               Json{{"totalCount", static_cast<qint64>(attachments.size())}});
        for (const db::EventAttachment& row : attachments) {
            const QString extracted = relativeForm(row.filePath);
            const bool willUpdate = extracted != row.filePath;
            log->i(QStringLiteral("Processing attachment path"), Json{{"id", row.id},
                                                                      {"eventId", row.eventId},
                                                                      {"original", row.filePath},
                                                                      {"extracted", extracted},
                                                                      {"willUpdate", willUpdate}});
            if (willUpdate) {
                db::EventAttachmentsCompanion update;
                update.filePath = extracted;
                database.update(update, db::Where::eq("id", row.id));
                ++counts.attachmentsUpdated;
            }
        }
        // Here count is the number of rows read and updated the number rewritten, so they differ
        // when some paths were already relative.
        log->i(QStringLiteral("Updated attachment paths after migration"),
               Json{{"count", static_cast<qint64>(attachments.size())}, {"updated", counts.attachmentsUpdated}});

        // Still inside the same transaction: a failure among the images also undoes the attachment
        // updates above.
        const std::vector<db::Image> images = database.select(database.images());
        log->i(QStringLiteral("Starting image path extraction"),
               Json{{"totalCount", static_cast<qint64>(images.size())}});
        for (const db::Image& row : images) {
            const QString extracted = relativeForm(row.localPath);
            const bool willUpdate = extracted != row.localPath;
            log->i(QStringLiteral("Processing image path"), Json{{"id", row.id},
                                                                 {"original", row.localPath},
                                                                 {"extracted", extracted},
                                                                 {"willUpdate", willUpdate}});
            if (willUpdate) {
                db::ImagesCompanion update;
                update.localPath = extracted;
                database.update(update, db::Where::eq("id", row.id));
                ++counts.imagesUpdated;
            }
        }
        log->i(QStringLiteral("Updated image paths after migration"),
               Json{{"count", static_cast<qint64>(images.size())}, {"updated", counts.imagesUpdated}});
        return counts;
    });
}

} // namespace tovrin
