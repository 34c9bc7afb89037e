/*
 * Turns changes to a node's details into change records. Each method has the mapper flatten the
 * model into a map, pairs it with the model's id and the object type constant of its kind, and
 * hands them to the base recorder's insert, update or delete operation. No method reads the
 * database or keeps anything between calls, so a record is only as accurate as the models the
 * caller passes. The model's map and the object type must belong together; a new kind needs both.
 */
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"

namespace tovrin {

namespace {

// The object types are plain char constants in the header, while the base operations are given a
// QString. Latin-1 conversion is exact for them as they are all ASCII.
QString nodeInfoKind(const char* objectType) {
    return QString::fromLatin1(objectType);
}

} // namespace

// The base takes the context provider and the three record operations; only the mapper is kept
// here. It must not be null, since every record method dereferences it.
NodeInfoChangelogRecorder::NodeInfoChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                     std::shared_ptr<RecordInsertChangelog> insert,
                                                     std::shared_ptr<RecordUpdateChangelog> update,
                                                     std::shared_ptr<RecordDeleteChangelog> deletion,
                                                     std::shared_ptr<NodeInfoMapper> mapper)
    : BaseChangelogRecorder(QStringLiteral("NodeInfoChangelogRecorder"), std::move(contextProvider), std::move(insert),
                            std::move(update), std::move(deletion)),
      m_mapper(std::move(mapper)) {}

void NodeInfoChangelogRecorder::recordGeneralDataInsert(const GeneralDataModel& model) {
    recordInsert(model.id(), nodeInfoKind(kGeneralDataObjectType), m_mapper->generalDataToMap(model));
}

// Takes the old model first, but recordUpdate expects the new map first. Both maps have the same
// type, so the compiler would not notice a swap, and the record would then describe the change
// backwards. Both models must be the same row: the id comes from the new one and is not compared
// with the old.
void NodeInfoChangelogRecorder::recordGeneralDataUpdate(const GeneralDataModel& oldModel,
                                                        const GeneralDataModel& newModel) {
    recordUpdate(m_mapper->generalDataToMap(newModel), m_mapper->generalDataToMap(oldModel), newModel.id(),
                 nodeInfoKind(kGeneralDataObjectType));
}

// The map comes from the model in hand, so this works after the row is gone. That is why the
// caller has to read the row before deleting it.
void NodeInfoChangelogRecorder::recordGeneralDataDelete(const GeneralDataModel& model) {
    recordDelete(model.id(), nodeInfoKind(kGeneralDataObjectType), m_mapper->generalDataToMap(model));
}

void NodeInfoChangelogRecorder::recordMaintenanceDataInsert(const MaintenanceDataModel& model) {
    recordInsert(model.id(), nodeInfoKind(kMaintenanceDataObjectType), m_mapper->maintenanceDataToMap(model));
}

void NodeInfoChangelogRecorder::recordRemarkInsert(const RemarkModel& model) {
    recordInsert(model.id(), nodeInfoKind(kRemarkObjectType), m_mapper->remarkToMap(model));
}

void NodeInfoChangelogRecorder::recordMediaDataInsert(const MediaDataModel& model) {
    recordInsert(model.id(), nodeInfoKind(kMediaDataObjectType), m_mapper->mediaDataToMap(model));
}

void NodeInfoChangelogRecorder::recordPerformanceParameterInsert(const PerformanceParameterModel& model) {
    recordInsert(model.id(), nodeInfoKind(kPerformanceParameterObjectType), m_mapper->performanceParameterToMap(model));
}

// Both sides go through the same mapper function, so a difference between the maps reflects a
// difference between the models and not in how they were mapped.
void NodeInfoChangelogRecorder::recordPerformanceParameterUpdate(const PerformanceParameterModel& oldModel,
                                                                 const PerformanceParameterModel& newModel) {
    recordUpdate(m_mapper->performanceParameterToMap(newModel), m_mapper->performanceParameterToMap(oldModel),
                 newModel.id(), nodeInfoKind(kPerformanceParameterObjectType));
}

// Makes one record, for the parameter itself. Its values have their own object type and are not
// looked up here; a caller that removes them too records each with recordPerformanceValueDelete.
void NodeInfoChangelogRecorder::recordPerformanceParameterDelete(const PerformanceParameterModel& model) {
    recordDelete(model.id(), nodeInfoKind(kPerformanceParameterObjectType), m_mapper->performanceParameterToMap(model));
}

void NodeInfoChangelogRecorder::recordPerformanceValueInsert(const PerformanceValueModel& model) {
    recordInsert(model.id(), nodeInfoKind(kPerformanceValueObjectType), m_mapper->performanceValueToMap(model));
}

void NodeInfoChangelogRecorder::recordPerformanceValueDelete(const PerformanceValueModel& model) {
    recordDelete(model.id(), nodeInfoKind(kPerformanceValueObjectType), m_mapper->performanceValueToMap(model));
}

void NodeInfoChangelogRecorder::recordEventInsert(const EventModel& model) {
    recordInsert(model.id(), nodeInfoKind(kEventObjectType), m_mapper->eventToMap(model));
}

// Same order as the other updates: old then new in the signature, new then old in the call.
void NodeInfoChangelogRecorder::recordEventUpdate(const EventModel& oldModel, const EventModel& newModel) {
    recordUpdate(m_mapper->eventToMap(newModel), m_mapper->eventToMap(oldModel), newModel.id(),
                 nodeInfoKind(kEventObjectType));
}

void NodeInfoChangelogRecorder::recordEventDelete(const EventModel& model) {
    recordDelete(model.id(), nodeInfoKind(kEventObjectType), m_mapper->eventToMap(model));
}

void NodeInfoChangelogRecorder::recordEventAttachmentInsert(const EventAttachmentModel& model) {
    recordInsert(model.id(), nodeInfoKind(kEventAttachmentObjectType), m_mapper->eventAttachmentToMap(model));
}

// Records the attachment only; the event it belongs to gets no record from this call.
void NodeInfoChangelogRecorder::recordEventAttachmentDelete(const EventAttachmentModel& model) {
    recordDelete(model.id(), nodeInfoKind(kEventAttachmentObjectType), m_mapper->eventAttachmentToMap(model));
}

} // namespace tovrin
