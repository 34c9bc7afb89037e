/*
 * Loads a node's detail rows with blocking selects and turns them into models through fromRow.
 * General data, maintenance data and remarks share one path: select by node id, log the row count,
 * convert in the order the rows came. Media data takes a longer path because its images sit in
 * another table behind link rows, so up to three selects are joined in memory through two hashes.
 * The methods share only the database handle and the logger, so they can be called in any order.
 */
#include "features/node_info/data/operations/node_info_query_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QHash>

namespace tovrin {

namespace {

// The rows of the node's media data, as a condition on the link rows' media data id.
const QString kNodeMediaDataIds = QStringLiteral("(SELECT id FROM media_datas WHERE node_id = ?)");

// The cast gives the Json one fixed integer type for the count, whatever width qsizetype has on
// the platform.
void logNodeQuery(const char* table, const QString& nodeId, qsizetype resultCount) {
    AppLogger::db()->d(QStringLiteral("Query executed"),
                       Json{{"table", table}, {"nodeId", nodeId}, {"resultCount", static_cast<qint64>(resultCount)}});
}

} // namespace

NodeInfoQueryOperations::NodeInfoQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("NodeInfoQueryOps"))) {}

// Rows that tie on sort_order fall back to created_at: (sort_order, created_at) pairs of (2, 10),
// (1, 30) and (1, 20) come out as (1, 20), (1, 30), (2, 10). The loop keeps that order, so callers
// need no sort of their own.
QList<GeneralDataModel> NodeInfoQueryOperations::getGeneralDataListByNodeId(const QString& nodeId) {
    m_log->d(QStringLiteral("Loading general data by node"), Json{{"nodeId", nodeId}});
    const std::vector<db::GeneralData> rows = m_database->select(
        m_database->generalDatas(), db::Where::eq("node_id", nodeId), QStringLiteral("sort_order ASC, created_at ASC"));
    logNodeQuery("general_datas", nodeId, static_cast<qsizetype>(rows.size()));
    QList<GeneralDataModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::GeneralData& row : rows) {
        models.append(GeneralDataModel::fromRow(row));
    }
    return models;
}

QList<MaintenanceDataModel> NodeInfoQueryOperations::getMaintenanceDataByNodeId(const QString& nodeId) {
    m_log->d(QStringLiteral("Loading maintenance data by node"), Json{{"nodeId", nodeId}});
    const std::vector<db::MaintenanceData> rows =
        m_database->select(m_database->maintenanceDatas(), db::Where::eq("node_id", nodeId));
    logNodeQuery("maintenance_datas", nodeId, static_cast<qsizetype>(rows.size()));
    QList<MaintenanceDataModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::MaintenanceData& row : rows) {
        models.append(MaintenanceDataModel::fromRow(row));
    }
    return models;
}

QList<RemarkModel> NodeInfoQueryOperations::getRemarksByNodeId(const QString& nodeId) {
    m_log->d(QStringLiteral("Loading remarks by node"), Json{{"nodeId", nodeId}});
    const std::vector<db::Remark> rows = m_database->select(m_database->remarks(), db::Where::eq("node_id", nodeId));
    logNodeQuery("remarks", nodeId, static_cast<qsizetype>(rows.size()));
    QList<RemarkModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Remark& row : rows) {
        models.append(RemarkModel::fromRow(row));
    }
    return models;
}

QList<MediaDataModel> NodeInfoQueryOperations::getMediaDataListByNodeId(const QString& nodeId) {
    m_log->d(QStringLiteral("Loading media data by node"), Json{{"nodeId", nodeId}});
    const std::vector<db::MediaData> mediaRows =
        m_database->select(m_database->mediaDatas(), db::Where::eq("node_id", nodeId));
    // Links are found through the node's media data, so with none there can be no links or images
    // either; returning here saves the two further selects.
    if (mediaRows.empty()) {
        AppLogger::db()->d(QStringLiteral("No media data found"), Json{{"nodeId", nodeId}, {"resultCount", 0}});
        return {};
    }

    // The link and image rows are selected through the node's id rather than lists of ids, so the read
    // stays at three statements however many media data and images the node has.
    const std::vector<db::MediaDataImage> links =
        m_database->select(m_database->mediaDataImages(),
                           db::Where::raw(QStringLiteral("media_data_id IN ") + kNodeMediaDataIds, {nodeId}));
    // The image select has no set order and returns an image once even when several media data
    // link to it, so the rows are keyed by id for lookup per link. Without links the select is
    // skipped and the hash stays empty.
    QHash<QString, db::Image> imagesById;
    if (!links.empty()) {
        // kNodeMediaDataIds brings its own parentheses and the only placeholder, so one bound
        // nodeId is enough; the appended bracket closes the outer subselect.
        const std::vector<db::Image> imageRows = m_database->select(
            m_database->images(),
            db::Where::raw(QStringLiteral("id IN (SELECT image_id FROM media_data_images WHERE media_data_id IN ") +
                               kNodeMediaDataIds + QLatin1Char(')'),
                           {nodeId}));
        for (const db::Image& image : imageRows) {
            imagesById.insert(image.id, image);
        }
    }
    // Groups the links by media data. Links A-1, A-2 and B-2 give A the ids 1, 2 and B the id 2;
    // image 2 is then built into both models, and imageCount ends at 3 although only two image
    // rows were read.
    QHash<QString, QStringList> imageIdsByMediaData;
    for (const db::MediaDataImage& link : links) {
        imageIdsByMediaData[link.mediaDataId].append(link.imageId);
    }

    QList<MediaDataModel> models;
    models.reserve(static_cast<qsizetype>(mediaRows.size()));
    qint64 imageCount = 0;
    for (const db::MediaData& row : mediaRows) {
        QList<ImageModel> images;
        // value() yields an empty list for a media data without links, so that row is still
        // returned, just with no images.
        for (const QString& imageId : imageIdsByMediaData.value(row.id)) {
            const auto image = imagesById.constFind(imageId);
            if (image != imagesById.constEnd()) {
                images.append(ImageModel::fromRow(*image));
            }
        }
        // The count has to be taken before the next statement, which moves the list into the
        // model.
        imageCount += images.size();
        models.append(MediaDataModel::fromRow(row, std::move(images)));
    }
    AppLogger::db()->d(QStringLiteral("Query executed with batch queries"),
                       Json{{"table", "media_datas"},
                            {"nodeId", nodeId},
                            {"resultCount", static_cast<qint64>(models.size())},
                            {"imageCount", imageCount}});
    return models;
}

} // namespace tovrin
