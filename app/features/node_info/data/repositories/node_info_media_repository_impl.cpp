/*
 * Carries a node's media data between entities and the data source, which is called synchronously
 * inside coroutine lambdas run by handleRepositoryRequest. Models become entities on the way out,
 * and entities become models on the way in. The lambdas hold their own reference to the data
 * source, so they do not need this object to outlive them.
 */
#include "features/node_info/data/repositories/node_info_media_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/data/repositories/node_info_entity_list.h"

namespace tovrin {

NodeInfoMediaRepositoryImpl::NodeInfoMediaRepositoryImpl(std::shared_ptr<NodeInfoDatasource> datasource)
    : m_datasource(std::move(datasource)) {}

QCoro::Task<FailureOr<QList<MediaData>>> NodeInfoMediaRepositoryImpl::getMediaDataListByNodeId(QString nodeId) {
    AppLogger::repository()->d(QStringLiteral("Getting media data list by node"), Json{{"nodeId", nodeId}});
    return handleRepositoryRequest<QList<MediaData>>(
        [datasource = m_datasource, nodeId]() -> QCoro::Task<QList<MediaData>> {
            co_return nodeInfoEntityList(datasource->getMediaDataListByNodeId(nodeId));
        });
}

QCoro::Task<FailureOr<qint64>> NodeInfoMediaRepositoryImpl::createMediaData(MediaData mediaData) {
    AppLogger::repository()->d(QStringLiteral("Creating media data"),
                               Json{{"nodeId", mediaData.nodeId()}, {"id", mediaData.id()}});
    return handleRepositoryRequest<qint64>([datasource = m_datasource, mediaData]() -> QCoro::Task<qint64> {
        co_return datasource->createMediaData(MediaDataModel::fromEntity(mediaData));
    });
}

// An empty image list is not filtered out: the data source is still called, with an empty model
// list. The string list it returns is passed on untouched.
QCoro::Task<FailureOr<QStringList>> NodeInfoMediaRepositoryImpl::removeImagesFromMediaData(QList<Image> images,
                                                                                           QString mediaDataId) {
    AppLogger::repository()->d(QStringLiteral("Removing images from media data"),
                               Json{{"mediaDataId", mediaDataId}, {"imageCount", static_cast<qint64>(images.size())}});
    return handleRepositoryRequest<QStringList>(
        [datasource = m_datasource, images, mediaDataId]() -> QCoro::Task<QStringList> {
            // The shared list helper only goes from models to entities, so the opposite direction
            // is written out here. Order and duplicates are kept: three images with one repeated
            // give three models. Converting inside the lambda keeps a conversion error within the
            // handler.
            QList<ImageModel> models;
            models.reserve(images.size());
            for (const Image& image : images) {
                models.append(ImageModel::fromEntity(image));
            }
            co_return datasource->removeImagesFromMediaData(models, mediaDataId);
        });
}

} // namespace tovrin
