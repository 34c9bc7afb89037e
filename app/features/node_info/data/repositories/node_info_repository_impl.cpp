/*
 * Serves a node's details as tasks over one synchronous data source. General data, remarks and
 * maintenance data are logged and converted here, with the data source call made in a lambda given
 * to handleRepositoryRequest. Media calls take another path: they are forwarded to the media
 * repository, which does its own logging, conversion and error handling. The factory at the end
 * wires both repositories to the same data source, so reads and writes on either path meet in one
 * place.
 */
#include "features/node_info/data/repositories/node_info_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/data/repositories/node_info_entity_list.h"

namespace tovrin {

// Both pointers are used without a null check in the methods below, so the caller must supply
// both; createNodeInfoRepository does so for the media repository.
NodeInfoRepositoryImpl::NodeInfoRepositoryImpl(std::shared_ptr<NodeInfoDatasource> datasource,
                                               std::shared_ptr<NodeInfoMediaRepositoryImpl> mediaRepository)
    : m_datasource(std::move(datasource)), m_mediaRepository(std::move(mediaRepository)) {}

QCoro::Task<FailureOr<QList<GeneralData>>> NodeInfoRepositoryImpl::getGeneralDataListByNodeId(QString nodeId) {
    AppLogger::repository()->d(QStringLiteral("Getting general data list"), Json{{"nodeId", nodeId}});
    // The pointer and the id are captured by value, since the task may be finished after this
    // method has returned and its parameters are gone.
    return handleRepositoryRequest<QList<GeneralData>>(
        [datasource = m_datasource, nodeId]() -> QCoro::Task<QList<GeneralData>> {
            co_return nodeInfoEntityList(datasource->getGeneralDataListByNodeId(nodeId));
        });
}

QCoro::Task<FailureOr<qint64>> NodeInfoRepositoryImpl::createGeneralData(GeneralData generalData) {
    AppLogger::repository()->d(QStringLiteral("Creating general data"),
                               Json{{"nodeId", generalData.nodeId()}, {"id", generalData.id()}});
    return handleRepositoryRequest<qint64>([datasource = m_datasource, generalData]() -> QCoro::Task<qint64> {
        // The model is built inside the lambda, so a failing conversion ends up in the returned
        // failure rather than being thrown at the caller.
        co_return datasource->createGeneralData(GeneralDataModel::fromEntity(generalData));
    });
}

QCoro::Task<FailureOr<int>> NodeInfoRepositoryImpl::updateGeneralData(GeneralData generalData) {
    AppLogger::repository()->d(QStringLiteral("Updating general data"),
                               Json{{"nodeId", generalData.nodeId()}, {"id", generalData.id()}});
    return handleRepositoryRequest<int>([datasource = m_datasource, generalData]() -> QCoro::Task<int> {
        // The model is built from the whole entity and the write replaces the full row, so callers
        // must pass a complete GeneralData; a field left at its default overwrites the stored one.
        co_return datasource->updateGeneralData(GeneralDataModel::fromEntity(generalData));
    });
}

// Needs only the id, so there is no entity to convert; the data source's row count is returned as
// it is.
QCoro::Task<FailureOr<int>> NodeInfoRepositoryImpl::deleteGeneralData(QString id) {
    AppLogger::repository()->d(QStringLiteral("Deleting general data"), Json{{"id", id}});
    return handleRepositoryRequest<int>(
        [datasource = m_datasource, id]() -> QCoro::Task<int> { co_return datasource->deleteGeneralData(id); });
}

QCoro::Task<FailureOr<QList<Remark>>> NodeInfoRepositoryImpl::getRemarksByNodeId(QString nodeId) {
    AppLogger::repository()->d(QStringLiteral("Getting remarks by node"), Json{{"nodeId", nodeId}});
    return handleRepositoryRequest<QList<Remark>>([datasource = m_datasource, nodeId]() -> QCoro::Task<QList<Remark>> {
        // An empty model list gives an empty entity list, so a node without remarks is a success
        // with no items, not a failure.
        co_return nodeInfoEntityList(datasource->getRemarksByNodeId(nodeId));
    });
}

QCoro::Task<FailureOr<qint64>> NodeInfoRepositoryImpl::createRemark(Remark remark) {
    AppLogger::repository()->d(QStringLiteral("Creating remark"),
                               Json{{"nodeId", remark.nodeId()}, {"id", remark.id()}});
    return handleRepositoryRequest<qint64>([datasource = m_datasource, remark]() -> QCoro::Task<qint64> {
        co_return datasource->createRemark(RemarkModel::fromEntity(remark));
    });
}

QCoro::Task<FailureOr<QList<MaintenanceData>>> NodeInfoRepositoryImpl::getMaintenanceDataByNodeId(QString nodeId) {
    AppLogger::repository()->d(QStringLiteral("Getting maintenance data by node"), Json{{"nodeId", nodeId}});
    return handleRepositoryRequest<QList<MaintenanceData>>(
        [datasource = m_datasource, nodeId]() -> QCoro::Task<QList<MaintenanceData>> {
            // Keeps the order in which the data source returned the rows; no sorting is added
            // here.
            co_return nodeInfoEntityList(datasource->getMaintenanceDataByNodeId(nodeId));
        });
}

QCoro::Task<FailureOr<qint64>> NodeInfoRepositoryImpl::createMaintenanceData(MaintenanceData maintenanceData) {
    AppLogger::repository()->d(QStringLiteral("Creating maintenance data"),
                               Json{{"nodeId", maintenanceData.nodeId()}, {"id", maintenanceData.id()}});
    return handleRepositoryRequest<qint64>([datasource = m_datasource, maintenanceData]() -> QCoro::Task<qint64> {
        co_return datasource->createMaintenanceData(MaintenanceDataModel::fromEntity(maintenanceData));
    });
}

// Forwarded without a log line or a handler of its own, because the media repository already has
// both; adding them here would log the call twice and wrap a result that is already a FailureOr.
QCoro::Task<FailureOr<QList<MediaData>>> NodeInfoRepositoryImpl::getMediaDataListByNodeId(QString nodeId) {
    return m_mediaRepository->getMediaDataListByNodeId(std::move(nodeId));
}

QCoro::Task<FailureOr<qint64>> NodeInfoRepositoryImpl::createMediaData(MediaData mediaData) {
    return m_mediaRepository->createMediaData(std::move(mediaData));
}

QCoro::Task<FailureOr<QStringList>> NodeInfoRepositoryImpl::removeImagesFromMediaData(QList<Image> images,
                                                                                      QString mediaDataId) {
    // Both arguments were taken by value and are not needed again, so they are moved on instead of
    // copied.
    return m_mediaRepository->removeImagesFromMediaData(std::move(images), std::move(mediaDataId));
}

std::shared_ptr<NodeInfoRepository> createNodeInfoRepository(std::shared_ptr<NodeInfoDatasource> datasource) {
    // The data source is copied here and moved only in the next statement. Swapping that order
    // would leave the media repository with a null data source.
    auto mediaRepository = std::make_shared<NodeInfoMediaRepositoryImpl>(datasource);
    return std::make_shared<NodeInfoRepositoryImpl>(std::move(datasource), std::move(mediaRepository));
}

} // namespace tovrin
