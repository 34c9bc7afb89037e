/*
 * Turns each node-details model into the field map that change records carry. Every method takes
 * the same path: the model, or for an image link the two ids, becomes a storage companion, and one
 * shared function makes the map from it. A change to a model's toCompanion therefore also reaches
 * what is recorded.
 */
#include "features/node_info/data/mappers/node_info_mapper.h"

#include "core/shared/changelog/node_detail_field_map.h"

namespace tovrin {

FieldMap NodeInfoMapper::generalDataToMap(const GeneralDataModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::maintenanceDataToMap(const MaintenanceDataModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::remarkToMap(const RemarkModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::mediaDataToMap(const MediaDataModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::imageToMap(const ImageModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

// The ids come in as image, media data but the companion takes media data, image; both are texts,
// so a swap would still compile. For image "i1" and media data "m1" the map has media_data_id "m1"
// and image_id "i1".
FieldMap NodeInfoMapper::mediaDataImageToMap(const QString& imageId, const QString& mediaDataId) const {
    // The link row's own id is no field of its records.
    return nodeDetailFieldMap(db::MediaDataImagesCompanion::insert(QString(), mediaDataId, imageId),
                              NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::performanceParameterToMap(const PerformanceParameterModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::performanceValueToMap(const PerformanceValueModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::eventToMap(const EventModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

FieldMap NodeInfoMapper::eventAttachmentToMap(const EventAttachmentModel& model) const {
    return nodeDetailFieldMap(model.toCompanion(), NodeDetailValueForm::typed);
}

} // namespace tovrin
