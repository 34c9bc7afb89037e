#pragma once

#include "core/infrastructure/database/tables.h"
#include "core/shared/changelog/field_value.h"

#include <QStringList>

#include <vector>

// The node-detail tables, X(Row, Record, COLUMNS): their change records name each field after its
// column. Both recorders of these rows (the node details and the subtree copy) take their fields from
// the functions below, which are generated from the tables' column lists: a column added to a list is a
// field of both without another edit here or in either recorder.
// clang-format off
#define TOVRIN_NODE_DETAIL_TABLES(X) \
    X(GeneralData,          GeneralDatasCompanion,          TOVRIN_DB_GENERAL_DATAS_COLUMNS) \
    X(MaintenanceData,      MaintenanceDatasCompanion,      TOVRIN_DB_MAINTENANCE_DATAS_COLUMNS) \
    X(Remark,               RemarksCompanion,               TOVRIN_DB_REMARKS_COLUMNS) \
    X(MediaData,            MediaDatasCompanion,            TOVRIN_DB_MEDIA_DATAS_COLUMNS) \
    X(Image,                ImagesCompanion,                TOVRIN_DB_IMAGES_COLUMNS) \
    X(MediaDataImage,       MediaDataImagesCompanion,       TOVRIN_DB_MEDIA_DATA_IMAGES_COLUMNS) \
    X(PerformanceParameter, PerformanceParametersCompanion, TOVRIN_DB_PERFORMANCE_PARAMETERS_COLUMNS) \
    X(PerformanceValue,     PerformanceValuesCompanion,     TOVRIN_DB_PERFORMANCE_VALUES_COLUMNS) \
    X(Event,                EventsCompanion,                TOVRIN_DB_EVENTS_COLUMNS) \
    X(EventAttachment,      EventAttachmentsCompanion,      TOVRIN_DB_EVENT_ATTACHMENTS_COLUMNS)
// clang-format on

namespace tovrin {

// How a recorder hands over the values; the field names and their order are the same in both forms.
enum class NodeDetailValueForm {
    // Numbers as numbers, times as time values in UTC, a null column as null. The node details record
    // updates, and an unchanged time compares equal however it was read.
    typed,
    // Numbers as decimal text, times as UTC ISO-8601 text with "Z"; a null column is left out, but an
    // image's absent global path is handed over as null. The subtree copy and a move's delete records.
    text,
};

// The node-detail tables, in the order of TOVRIN_NODE_DETAIL_TABLES.
const std::vector<const db::TableInfo*>& nodeDetailTables();

// The fields of a node-detail table's change records, in column order: each column's SQL name, but
// "localPath" and "globalPath" for the image's paths (as peers expect them), and no field for the id of
// a media_data_images row (it is the record's object id only). Empty for any other table.
QStringList nodeDetailFieldNames(const db::TableInfo& table);

// The fields of one row, named as nodeDetailFieldNames gives them. A record (companion) must hold every
// column: an absent slot throws StateError, since a change record without the column would lose it.
#define TOVRIN_NODE_DETAIL_DECLARE_FIELD_MAP(Row, Record, COLUMNS)                                                     \
    FieldMap nodeDetailFieldMap(const db::Row& row, NodeDetailValueForm form);                                         \
    FieldMap nodeDetailFieldMap(const db::Record& record, NodeDetailValueForm form);
TOVRIN_NODE_DETAIL_TABLES(TOVRIN_NODE_DETAIL_DECLARE_FIELD_MAP)
#undef TOVRIN_NODE_DETAIL_DECLARE_FIELD_MAP

} // namespace tovrin
