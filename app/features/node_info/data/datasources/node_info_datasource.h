#pragma once

#include "features/node_info/data/models/general_data_model.h"
#include "features/node_info/data/models/image_model.h"
#include "features/node_info/data/models/maintenance_data_model.h"
#include "features/node_info/data/models/media_data_model.h"
#include "features/node_info/data/models/remark_model.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin {

// Synchronous access to a node's nameplate parameters, maintenance data, remarks and photos; errors are
// thrown. Creates return the new row's row id, updates and deletes the number of rows changed.
class NodeInfoDatasource {
public:
    virtual ~NodeInfoDatasource() = default;

    virtual QList<GeneralDataModel> getGeneralDataListByNodeId(const QString& nodeId) = 0;
    virtual qint64 createGeneralData(const GeneralDataModel& model) = 0;
    virtual int updateGeneralData(const GeneralDataModel& model) = 0;
    virtual int deleteGeneralData(const QString& id) = 0;
    virtual QList<MaintenanceDataModel> getMaintenanceDataByNodeId(const QString& nodeId) = 0;
    virtual qint64 createMaintenanceData(const MaintenanceDataModel& model) = 0;
    virtual QList<RemarkModel> getRemarksByNodeId(const QString& nodeId) = 0;
    virtual qint64 createRemark(const RemarkModel& model) = 0;
    virtual QList<MediaDataModel> getMediaDataListByNodeId(const QString& nodeId) = 0;
    virtual qint64 createMediaData(const MediaDataModel& model) = 0;
    // The ids of the given images whose rows went with their last link (see the media delete operations).
    virtual QStringList removeImagesFromMediaData(const QList<ImageModel>& images, const QString& mediaDataId) = 0;
};

} // namespace tovrin
