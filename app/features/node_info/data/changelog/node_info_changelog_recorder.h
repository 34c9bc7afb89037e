#pragma once

#include "core/shared/changelog/base_changelog_recorder.h"
#include "features/node_info/data/mappers/node_info_mapper.h"

#include <memory>

namespace tovrin {

// Change records of a node's details. No project id is ever passed: the records belong to the project
// open on screen, and recording fails (rolling the write back) when none is open or no user is loaded.
// Synchronous: call inside the transaction that changes the row, after the change. Images and the
// links between images and media data are recorded through the base's operations with this mapper.
class NodeInfoChangelogRecorder final : public BaseChangelogRecorder {
public:
    static constexpr const char* kGeneralDataObjectType = "general_data";
    static constexpr const char* kMaintenanceDataObjectType = "maintenance_data";
    static constexpr const char* kRemarkObjectType = "remark";
    static constexpr const char* kMediaDataObjectType = "media_data";
    static constexpr const char* kImageObjectType = "image";
    static constexpr const char* kMediaDataImageObjectType = "media_data_image";
    static constexpr const char* kPerformanceParameterObjectType = "performance_parameter";
    static constexpr const char* kPerformanceValueObjectType = "performance_value";
    static constexpr const char* kEventObjectType = "event";
    static constexpr const char* kEventAttachmentObjectType = "event_attachment";

    NodeInfoChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                              std::shared_ptr<RecordInsertChangelog> insert,
                              std::shared_ptr<RecordUpdateChangelog> update,
                              std::shared_ptr<RecordDeleteChangelog> deletion, std::shared_ptr<NodeInfoMapper> mapper);

    // A delete is given the row as it was read before the delete; an update the row read before it and
    // the model written, and records only the fields whose values differ.
    void recordGeneralDataInsert(const GeneralDataModel& model);
    void recordGeneralDataUpdate(const GeneralDataModel& oldModel, const GeneralDataModel& newModel);
    void recordGeneralDataDelete(const GeneralDataModel& model);
    void recordMaintenanceDataInsert(const MaintenanceDataModel& model);
    void recordRemarkInsert(const RemarkModel& model);
    void recordMediaDataInsert(const MediaDataModel& model);
    void recordPerformanceParameterInsert(const PerformanceParameterModel& model);
    void recordPerformanceParameterUpdate(const PerformanceParameterModel& oldModel,
                                          const PerformanceParameterModel& newModel);
    void recordPerformanceParameterDelete(const PerformanceParameterModel& model);
    void recordPerformanceValueInsert(const PerformanceValueModel& model);
    void recordPerformanceValueDelete(const PerformanceValueModel& model);
    void recordEventInsert(const EventModel& model);
    void recordEventUpdate(const EventModel& oldModel, const EventModel& newModel);
    void recordEventDelete(const EventModel& model);
    void recordEventAttachmentInsert(const EventAttachmentModel& model);
    void recordEventAttachmentDelete(const EventAttachmentModel& model);

    const NodeInfoMapper& mapper() const { return *m_mapper; }

private:
    std::shared_ptr<NodeInfoMapper> m_mapper;
};

} // namespace tovrin
