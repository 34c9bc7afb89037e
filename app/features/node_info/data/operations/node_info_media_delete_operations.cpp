/*
 * Unlinks a set of images from one media data and deletes those images that are then linked
 * nowhere. Inside one transaction it reads the image rows, removes the links, looks for links that
 * remain, deletes the unlinked images and records the deletes. The order matters: the rows must be
 * read before they go, and the search for remaining links must follow the link deletes. The ids of
 * the deleted images leave the transaction through a variable declared outside it.
 */
#include "features/node_info/data/operations/node_info_media_delete_operations.h"

#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QHash>
#include <QSet>

namespace tovrin {

NodeInfoMediaDeleteOperations::NodeInfoMediaDeleteOperations(std::shared_ptr<db::Database> database,
                                                             std::shared_ptr<NodeInfoChangelogRecorder> recorder)
    : m_database(std::move(database)), m_recorder(std::move(recorder)),
      m_log(AppLogger::tag(QStringLiteral("NodeInfoDeleteOps"))) {}

QStringList NodeInfoMediaDeleteOperations::removeImagesFromMediaData(const QList<ImageModel>& images,
                                                                     const QString& mediaDataId) {
    if (images.isEmpty()) {
        return {};
    }
    // Counts the list as given, so images A, B, A are logged as 3 although two ids are handled.
    const auto imageCount = static_cast<qint64>(images.size());
    m_log->d(QStringLiteral("Removing images from media data"),
             Json{{"mediaDataId", mediaDataId}, {"imageCount", imageCount}});
    // An image given twice is removed and recorded once.
    QStringList imageIds;
    for (const ImageModel& image : images) {
        // Keeps the first place of each id, which sets the order of the records below.
        if (!imageIds.contains(image.id())) {
            imageIds.append(image.id());
        }
    }

    qint64 orphanedCount = 0;
    QStringList removed;
    m_database->transaction([&] {
        // Copies of the rows as they stand before the delete, for the records and file paths. An
        // id with no stored image is simply missing here.
        QHash<QString, db::Image> imagesBefore;
        for (const db::Image& row : db::selectWhereIn(*m_database, m_database->images(), "id", imageIds)) {
            imagesBefore.insert(row.id, row);
        }
        // Every link row of this media data to one of the images, also when an image is linked twice.
        QHash<QString, QStringList> linkIdsByImage;
        // The select and the delete of a chunk share one condition, so the links noted for
        // recording are the ones deleted.
        for (const db::SqlParams& chunk : db::idChunks(imageIds)) {
            const db::Where where = db::Where::eq("media_data_id", mediaDataId) && db::Where::isIn("image_id", chunk);
            for (const db::MediaDataImage& link : m_database->select(m_database->mediaDataImages(), where)) {
                linkIdsByImage[link.imageId].append(link.id);
            }
            m_database->deleteWhere(m_database->mediaDataImages(), where);
        }

        const QString linkKind = QString::fromLatin1(NodeInfoChangelogRecorder::kMediaDataImageObjectType);
        for (const QString& imageId : imageIds) {
            // An image with no link to this media data gives an empty list here and so no link
            // record.
            for (const QString& linkId : linkIdsByImage.value(imageId)) {
                m_recorder->recordDelete(linkId, linkKind,
                                         m_recorder->mapper().mediaDataImageToMap(imageId, mediaDataId));
            }
        }

        // Searched across every media data, after this one's links are gone. If A and B are
        // unlinked here and B is also linked from another media data, B is found, A alone becomes
        // an orphan, and B gets just its link record.
        QSet<QString> stillLinked;
        for (const db::MediaDataImage& link :
             db::selectWhereIn(*m_database, m_database->mediaDataImages(), "image_id", imageIds)) {
            stillLinked.insert(link.imageId);
        }
        QStringList orphans;
        for (const QString& imageId : imageIds) {
            if (!stillLinked.contains(imageId)) {
                orphans.append(imageId);
            }
        }
        orphanedCount = db::deleteWhereIn(*m_database, m_database->images(), "id", orphans);
        // Declared outside the transaction body, so it is emptied first; were the body run again,
        // ids from the earlier run would otherwise stay in the result.
        removed.clear();

        const QString imageKind = QString::fromLatin1(NodeInfoChangelogRecorder::kImageObjectType);
        QStringList files;
        for (const QString& imageId : orphans) {
            const auto before = imagesBefore.constFind(imageId);
            // An id that had no image row is neither recorded nor returned, though it counts as an
            // orphan above.
            if (before != imagesBefore.constEnd()) {
                removed.append(imageId);
                m_recorder->recordDelete(imageId, imageKind,
                                         m_recorder->mapper().imageToMap(ImageModel::fromRow(*before)));
                files << before->localPath;
            }
        }
        // Once this commits, unless another image row (a duplicated template's, a peer's) names the file.
        m_database->releaseStoredFilesAfterCommit(files);
    });
    AppLogger::db()->i(
        QStringLiteral("Images removed from MediaData"),
        Json{{"mediaDataId", mediaDataId}, {"imageCount", imageCount}, {"orphanedCount", orphanedCount}});
    return removed;
}

} // namespace tovrin
