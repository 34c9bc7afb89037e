#pragma once

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/duplication/duplication_context.h"
#include "core/shared/changelog/field_value.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/graph/data/changelog/graph_changelog_recorder.h"

#include <memory>

namespace tovrin {

// Records the rows a subtree copy (a duplicate or a paste) has just inserted, as inserts through the
// graph recorder, so that peers replay the copy. Must run inside the transaction that made the copies,
// after them; any error propagates and rolls the copy back with it.
//
// The node-detail maps below serve both these inserts and the delete records of a cut-and-paste move.
class GraphDuplicationChangelogRecorder {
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

    explicit GraphDuplicationChangelogRecorder(std::shared_ptr<GraphChangelogRecorder> recorder);

    // Records every copied row of the context's copied nodes, kind by kind: nodes, relations ending at a
    // copy, general data, maintenance data, remarks, media data (each followed by its images and join
    // rows), performance parameters, performance values, events, event attachments. The context also
    // maps copied parameters and events; only the ids that name copied nodes count as the copy's nodes.
    // Returns how many copied nodes were recorded.
    qsizetype recordDuplicationChangelogs(db::Database& database, const db::DuplicationContext& context);

    // The fields of the node-detail rows, in the text form of nodeDetailFieldMap: the same fields as the
    // node details record, from the same column lists.
    static FieldMap generalDataToMap(const db::GeneralData& row);
    static FieldMap maintenanceDataToMap(const db::MaintenanceData& row);
    static FieldMap remarkToMap(const db::Remark& row);
    static FieldMap mediaDataToMap(const db::MediaData& row);
    static FieldMap imageToMap(const db::Image& row);
    // No "id": the join row's id is the record's object id only.
    static FieldMap mediaDataImageToMap(const db::MediaDataImage& row);
    static FieldMap performanceParameterToMap(const db::PerformanceParameter& row);
    static FieldMap performanceValueToMap(const db::PerformanceValue& row);
    static FieldMap eventToMap(const db::Event& row);
    static FieldMap eventAttachmentToMap(const db::EventAttachment& row);

private:
    void recordRelations(db::Database& database, const QStringList& nodeIds);
    void recordMedia(db::Database& database, const QStringList& nodeIds);
    void insert(const QString& objectId, const char* objectType, const FieldMap& fields);
    // One insert record per row of the table whose column holds one of the ids; the rows in read order.
    template <typename Row>
    std::vector<Row> recordWhereIn(db::Database& database, const db::Table<Row>& table, const char* column,
                                   const QStringList& ids, const char* objectType, FieldMap (*toMap)(const Row&));

    std::shared_ptr<GraphChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
