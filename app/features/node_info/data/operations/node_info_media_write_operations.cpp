/*
 * Stores a media data together with its images and one link per image. One transaction checks the
 * node, inserts the media data, adds the images not yet stored, inserts the links and then records
 * it all. The records depend on two things prepared earlier: the fields of images that were
 * already stored, and the link ids, kept in the same order as the model's images. With no images,
 * just the media data is written and recorded.
 */
#include "features/node_info/data/operations/node_info_media_write_operations.h"

#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/changelog/local_write_project_guard.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QHash>

namespace tovrin {

NodeInfoMediaWriteOperations::NodeInfoMediaWriteOperations(std::shared_ptr<db::Database> database,
                                                           std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                                                           std::shared_ptr<IdGenerator> idGenerator)
    : m_database(std::move(database)), m_recorder(std::move(recorder)), m_idGenerator(std::move(idGenerator)),
      m_log(AppLogger::tag(QStringLiteral("NodeInfoWriteOps"))) {}

qint64 NodeInfoMediaWriteOperations::createMediaData(const MediaDataModel& model) {
    const QList<ImageModel>& images = model.images();
    const auto imageCount = static_cast<qint64>(images.size());
    m_log->d(QStringLiteral("Creating media data"), Json{{"id", model.id()}, {"imageCount", imageCount}});

    const qint64 rowId = m_database->transaction([&] {
        LocalWriteProjectGuard(*m_database, *m_recorder).requireNode(model.nodeId());
        const qint64 inserted = m_database->insert(model.toCompanion());

        // The fields each image is recorded with: the stored row's for an image kept from before, else
        // the first model given with that id (the one the batch stores).
        QHash<QString, FieldMap> imageFields;
        if (!images.isEmpty()) {
            QStringList imageIds;
            std::vector<db::ImagesCompanion> imageRecords;
            imageRecords.reserve(images.size());
            for (const ImageModel& image : images) {
                imageIds.append(image.id());
                imageRecords.push_back(image.toCompanion());
            }
            // Read before the batch insert, so what is found here are the rows that insert will
            // leave as they are.
            for (const db::Image& stored : db::selectWhereIn(*m_database, m_database->images(), "id", imageIds)) {
                imageFields.insert(stored.id, m_recorder->mapper().imageToMap(ImageModel::fromRow(stored)));
            }
            // Ignoring clashes lets an image already stored be linked again without changing its
            // row; it also drops the second of two new images with the same id.
            m_database->insertMany(imageRecords, db::InsertMode::insertOrIgnore);
        }

        QStringList linkIds;
        std::vector<db::MediaDataImagesCompanion> linkRecords;
        for (const ImageModel& image : images) {
            // One id per list entry, so linkIds.at(i) belongs to images.at(i); the recording loop
            // relies on this.
            linkIds.append(m_idGenerator->generate());
            linkRecords.push_back(db::MediaDataImagesCompanion::insert(linkIds.back(), model.id(), image.id()));
        }
        if (!linkRecords.empty()) {
            // A plain insert, unlike the images: a clashing link fails and undoes the whole
            // creation.
            m_database->insertMany(linkRecords, db::InsertMode::insert);
        }

        m_recorder->recordMediaDataInsert(model);
        const QString imageKind = QString::fromLatin1(NodeInfoChangelogRecorder::kImageObjectType);
        const QString linkKind = QString::fromLatin1(NodeInfoChangelogRecorder::kMediaDataImageObjectType);
        for (qsizetype i = 0; i < images.size(); ++i) {
            const ImageModel& image = images.at(i);
            // Fills in just what is missing, so stored values win and, for a repeated new id, the
            // first model wins. With images A (new), B (stored) and A again, the records are A and
            // its link, B with its stored fields and its link, then A with the first model's
            // fields and the third link.
            if (!imageFields.contains(image.id())) {
                imageFields.insert(image.id(), m_recorder->mapper().imageToMap(image));
            }
            m_recorder->recordInsert(image.id(), imageKind, imageFields.value(image.id()));
            m_recorder->recordInsert(linkIds.at(i), linkKind,
                                     m_recorder->mapper().mediaDataImageToMap(image.id(), model.id()));
        }
        return inserted;
    });
    AppLogger::db()->i(QStringLiteral("MediaData created with images"),
                       Json{{"id", model.id()}, {"nodeId", model.nodeId()}, {"imageCount", imageCount}});
    return rowId;
}

} // namespace tovrin
