/*
 * Implements the data source interface by forwarding to three operation objects: reads go to the
 * query operations, creates and updates to the write operations, and deletes, including unlinking
 * images, to the delete operations. Nothing is cached, checked or caught here, so results and
 * exceptions reach the caller unchanged. No transaction is opened either; a caller that needs
 * several calls to succeed together has to provide one.
 */
#pragma once

#include "features/node_info/data/datasources/node_info_datasource.h"
#include "features/node_info/data/operations/node_info_delete_operations.h"
#include "features/node_info/data/operations/node_info_query_operations.h"
#include "features/node_info/data/operations/node_info_write_operations.h"

#include <memory>

namespace tovrin {

// Passes each operation to the operation class that holds it.
class NodeInfoDatasourceImpl final : public NodeInfoDatasource {
public:
    // All three pointers must be set, because the methods dereference them without a test. They
    // are shared, so the same operation objects can serve other users as well.
    NodeInfoDatasourceImpl(std::shared_ptr<NodeInfoQueryOperations> queryOps,
                           std::shared_ptr<NodeInfoWriteOperations> writeOps,
                           std::shared_ptr<NodeInfoDeleteOperations> deleteOps)
        : m_queryOps(std::move(queryOps)), m_writeOps(std::move(writeOps)), m_deleteOps(std::move(deleteOps)) {}

    QList<GeneralDataModel> getGeneralDataListByNodeId(const QString& nodeId) override {
        return m_queryOps->getGeneralDataListByNodeId(nodeId);
    }
    qint64 createGeneralData(const GeneralDataModel& model) override { return m_writeOps->createGeneralData(model); }
    int updateGeneralData(const GeneralDataModel& model) override { return m_writeOps->updateGeneralData(model); }
    int deleteGeneralData(const QString& id) override { return m_deleteOps->deleteGeneralData(id); }
    QList<MaintenanceDataModel> getMaintenanceDataByNodeId(const QString& nodeId) override {
        return m_queryOps->getMaintenanceDataByNodeId(nodeId);
    }
    qint64 createMaintenanceData(const MaintenanceDataModel& model) override {
        return m_writeOps->createMaintenanceData(model);
    }
    QList<RemarkModel> getRemarksByNodeId(const QString& nodeId) override {
        return m_queryOps->getRemarksByNodeId(nodeId);
    }
    qint64 createRemark(const RemarkModel& model) override { return m_writeOps->createRemark(model); }
    QList<MediaDataModel> getMediaDataListByNodeId(const QString& nodeId) override {
        return m_queryOps->getMediaDataListByNodeId(nodeId);
    }
    qint64 createMediaData(const MediaDataModel& model) override { return m_writeOps->createMediaData(model); }
    // Belongs to the delete operations although it takes a media data id: besides unlinking, it
    // can remove image rows. The returned list holds only the ids of images whose rows went, so it
    // may be shorter than the list passed in.
    QStringList removeImagesFromMediaData(const QList<ImageModel>& images, const QString& mediaDataId) override {
        return m_deleteOps->removeImagesFromMediaData(images, mediaDataId);
    }

private:
    std::shared_ptr<NodeInfoQueryOperations> m_queryOps;
    std::shared_ptr<NodeInfoWriteOperations> m_writeOps;
    std::shared_ptr<NodeInfoDeleteOperations> m_deleteOps;
};

// The data source over the three operation classes.
inline std::shared_ptr<NodeInfoDatasource> createNodeInfoDatasource(std::shared_ptr<NodeInfoDeleteOperations> deleteOps,
                                                                    std::shared_ptr<NodeInfoQueryOperations> queryOps,
                                                                    std::shared_ptr<NodeInfoWriteOperations> writeOps) {
    // The parameters arrive as delete, query, write, but the constructor takes query, write,
    // delete. The three types differ, so a mix-up here fails to compile. Callers get the interface
    // type and do not depend on the implementation class.
    return std::make_shared<NodeInfoDatasourceImpl>(std::move(queryOps), std::move(writeOps), std::move(deleteOps));
}

} // namespace tovrin
