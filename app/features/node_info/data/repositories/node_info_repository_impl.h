#pragma once

#include "features/node_info/data/datasources/node_info_datasource.h"
#include "features/node_info/data/repositories/node_info_media_repository_impl.h"
#include "features/node_info/domain/repositories/node_info_repository.h"

#include <memory>

namespace tovrin {

// Nameplate parameters, remarks and maintenance data over the node-details data source; the media
// operations are handed unchanged to the media repository. Every call goes through
// RepositoryRequestHandler, so an error becomes the failure "Unexpected error occurred".
class NodeInfoRepositoryImpl final : public NodeInfoRepository {
public:
    NodeInfoRepositoryImpl(std::shared_ptr<NodeInfoDatasource> datasource,
                           std::shared_ptr<NodeInfoMediaRepositoryImpl> mediaRepository);

    QCoro::Task<FailureOr<QList<GeneralData>>> getGeneralDataListByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createGeneralData(GeneralData generalData) override;
    QCoro::Task<FailureOr<int>> updateGeneralData(GeneralData generalData) override;
    QCoro::Task<FailureOr<int>> deleteGeneralData(QString id) override;

    QCoro::Task<FailureOr<QList<Remark>>> getRemarksByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createRemark(Remark remark) override;

    QCoro::Task<FailureOr<QList<MaintenanceData>>> getMaintenanceDataByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createMaintenanceData(MaintenanceData maintenanceData) override;

    QCoro::Task<FailureOr<QList<MediaData>>> getMediaDataListByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createMediaData(MediaData mediaData) override;
    QCoro::Task<FailureOr<QStringList>> removeImagesFromMediaData(QList<Image> images, QString mediaDataId) override;

private:
    std::shared_ptr<NodeInfoDatasource> m_datasource;
    std::shared_ptr<NodeInfoMediaRepositoryImpl> m_mediaRepository;
};

// The repository and its media repository, both over the one data source.
std::shared_ptr<NodeInfoRepository> createNodeInfoRepository(std::shared_ptr<NodeInfoDatasource> datasource);

} // namespace tovrin
