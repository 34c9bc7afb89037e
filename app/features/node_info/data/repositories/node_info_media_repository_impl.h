#pragma once

#include "features/node_info/data/datasources/node_info_datasource.h"
#include "features/node_info/domain/repositories/media_data_repository.h"

#include <memory>

namespace tovrin {

// The media operations over the node-details data source. Every call goes through
// RepositoryRequestHandler, so an error becomes the failure "Unexpected error occurred".
class NodeInfoMediaRepositoryImpl final : public MediaDataRepository {
public:
    explicit NodeInfoMediaRepositoryImpl(std::shared_ptr<NodeInfoDatasource> datasource);

    QCoro::Task<FailureOr<QList<MediaData>>> getMediaDataListByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createMediaData(MediaData mediaData) override;
    QCoro::Task<FailureOr<QStringList>> removeImagesFromMediaData(QList<Image> images, QString mediaDataId) override;

private:
    std::shared_ptr<NodeInfoDatasource> m_datasource;
};

} // namespace tovrin
