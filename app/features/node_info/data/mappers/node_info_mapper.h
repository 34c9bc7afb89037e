#pragma once

#include "core/shared/changelog/field_value.h"
#include "features/node_info/data/models/event_attachment_model.h"
#include "features/node_info/data/models/event_model.h"
#include "features/node_info/data/models/general_data_model.h"
#include "features/node_info/data/models/image_model.h"
#include "features/node_info/data/models/maintenance_data_model.h"
#include "features/node_info/data/models/media_data_model.h"
#include "features/node_info/data/models/performance_parameter_model.h"
#include "features/node_info/data/models/performance_value_model.h"
#include "features/node_info/data/models/remark_model.h"

namespace tovrin {

// The fields of the node-details rows for change records, in the typed form of nodeDetailFieldMap: the
// same fields as the subtree copy records, from the same column lists. Each model goes through its
// storage record (every column), so a record carries what the row holds.
class NodeInfoMapper {
public:
    FieldMap generalDataToMap(const GeneralDataModel& model) const;
    FieldMap maintenanceDataToMap(const MaintenanceDataModel& model) const;
    FieldMap remarkToMap(const RemarkModel& model) const;
    // The media data's own row; its images are recorded on their own.
    FieldMap mediaDataToMap(const MediaDataModel& model) const;
    FieldMap imageToMap(const ImageModel& model) const;
    // "media_data_id", "image_id": no "id", the link row's id is the record's object id.
    FieldMap mediaDataImageToMap(const QString& imageId, const QString& mediaDataId) const;
    FieldMap performanceParameterToMap(const PerformanceParameterModel& model) const;
    FieldMap performanceValueToMap(const PerformanceValueModel& model) const;
    FieldMap eventToMap(const EventModel& model) const;
    FieldMap eventAttachmentToMap(const EventAttachmentModel& model) const;
};

} // namespace tovrin
