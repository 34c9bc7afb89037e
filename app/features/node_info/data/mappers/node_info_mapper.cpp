#include "features/node_info/data/mappers/node_info_mapper.h"

namespace tovrin {

namespace {

FieldValue nodeInfoRecordTime(const DateTime& time) {
    return FieldValue(time.toUtc());
}

} // namespace

FieldMap NodeInfoMapper::generalDataToMap(const GeneralDataModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("key"), model.key()},
        {QStringLiteral("value"), model.value()},
        {QStringLiteral("sort_order"), model.sortOrder()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
        {QStringLiteral("updated_at"), nodeInfoRecordTime(model.updatedAt())},
    };
}

FieldMap NodeInfoMapper::maintenanceDataToMap(const MaintenanceDataModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("key"), model.key()},
        {QStringLiteral("value"), model.value()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
        {QStringLiteral("updated_at"), nodeInfoRecordTime(model.updatedAt())},
    };
}

FieldMap NodeInfoMapper::remarkToMap(const RemarkModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("remark"), model.remark()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
    };
}

FieldMap NodeInfoMapper::mediaDataToMap(const MediaDataModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("name"), model.name()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
        {QStringLiteral("updated_at"), nodeInfoRecordTime(model.updatedAt())},
    };
}

FieldMap NodeInfoMapper::imageToMap(const ImageModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("localPath"), model.localPath()},
        {QStringLiteral("globalPath"), model.globalPath()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
        {QStringLiteral("updated_at"), nodeInfoRecordTime(model.updatedAt())},
    };
}

FieldMap NodeInfoMapper::mediaDataImageToMap(const QString& imageId, const QString& mediaDataId) const {
    return {
        {QStringLiteral("media_data_id"), mediaDataId},
        {QStringLiteral("image_id"), imageId},
    };
}

FieldMap NodeInfoMapper::performanceParameterToMap(const PerformanceParameterModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("name"), model.name()},
        {QStringLiteral("sort_order"), model.sortOrder()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
        {QStringLiteral("updated_at"), nodeInfoRecordTime(model.updatedAt())},
    };
}

FieldMap NodeInfoMapper::performanceValueToMap(const PerformanceValueModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("parameter_id"), model.parameterId()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("value"), model.value()},
        {QStringLiteral("description"), model.description()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
    };
}

FieldMap NodeInfoMapper::eventToMap(const EventModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("user_id"), model.userId()},
        {QStringLiteral("node_id"), model.nodeId()},
        {QStringLiteral("title"), model.title()},
        {QStringLiteral("description"), model.description()},
        {QStringLiteral("tags"), EventModel::encodeTags(model.tags())},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
        {QStringLiteral("updated_at"), nodeInfoRecordTime(model.updatedAt())},
    };
}

FieldMap NodeInfoMapper::eventAttachmentToMap(const EventAttachmentModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("event_id"), model.eventId()},
        {QStringLiteral("type"), eventAttachmentTypeName(model.type())},
        {QStringLiteral("file_path"), model.storedPath()},
        {QStringLiteral("file_name"), model.fileName()},
        {QStringLiteral("file_size"), model.fileSize()},
        {QStringLiteral("created_at"), nodeInfoRecordTime(model.createdAt())},
    };
}

} // namespace tovrin
