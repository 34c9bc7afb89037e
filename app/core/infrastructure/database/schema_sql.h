#pragma once

#include "core/infrastructure/database/column_info.h"
#include "core/infrastructure/database/sql_value.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tovrin::db {

inline constexpr int kSchemaVersion = 15;

// A quoted SQL identifier: "name", with inner quotes doubled.
QString quoteIdentifier(const QString& name);

// CREATE TABLE IF NOT EXISTS "<name>" (<columns>, PRIMARY KEY ("<key>")); under tableName when given.
QString createTableSql(const TableInfo& table, const QString& tableName = QString());

// I(getter, "name", "table", "columns", unique) for the 28 declared indexes, in schema order.
// clang-format off
#define TOVRIN_DB_INDEXES(I) \
    I(idxNodesProject,                     "idx_nodes_project",                       "nodes",                  "project_id",                                false) \
    I(idxNodesType,                        "idx_nodes_type",                          "nodes",                  "type",                                      false) \
    I(idxRelationsSource,                  "idx_relations_source",                    "relations",              "source_id",                                 false) \
    I(idxRelationsTarget,                  "idx_relations_target",                    "relations",              "target_id",                                 false) \
    I(idxRelationsProject,                 "idx_relations_project",                   "relations",              "project_id",                                false) \
    I(idxGeneralDatasNode,                 "idx_general_datas_node",                  "general_datas",          "node_id",                                   false) \
    I(idxMaintenanceDatasNode,             "idx_maintenance_datas_node",              "maintenance_datas",      "node_id",                                   false) \
    I(idxRemarksNode,                      "idx_remarks_node",                        "remarks",                "node_id",                                   false) \
    I(idxChangelogsProject,                "idx_changelogs_project",                  "changelogs",             "project_id",                                false) \
    I(idxChangelogsProjectCreated,         "idx_changelogs_project_created",          "changelogs",             "project_id, created_at",                    false) \
    I(idxChangelogsProjectReceivedCreated, "idx_changelogs_project_received_created", "changelogs",             "project_id, received_at, created_at",       false) \
    I(idxChangelogsObjectType,             "idx_changelogs_object_type",              "changelogs",             "object_type",                               false) \
    I(idxChangelogsObject,                 "idx_changelogs_object",                   "changelogs",             "object_id",                                 false) \
    I(idxChangelogsDeviceOrder,            "idx_changelogs_device_order",             "changelogs",             "origin_device_id, local_index",             true)  \
    I(idxChangelogsProjectOriginLocal,     "idx_changelogs_project_origin_local",     "changelogs",             "project_id, origin_device_id, local_index", false) \
    I(idxChangelogsOriginProjectLocal,     "idx_changelogs_origin_project_local",     "changelogs",             "origin_device_id, project_id, local_index", false) \
    I(idxChangelogsHash,                   "idx_changelogs_hash",                     "changelogs",             "hash",                                      false) \
    I(idxMediaDatasNode,                   "idx_media_datas_node",                    "media_datas",            "node_id",                                   false) \
    I(idxPeerDevicesUser,                  "idx_peer_devices_user",                   "peer_devices",           "user_id",                                   false) \
    I(idxPeerDevicesUpdated,               "idx_peer_devices_updated",                "peer_devices",           "updated_at",                                false) \
    I(idxSyncStatusProjectPeer,            "idx_sync_status_project_peer",            "sync_statuses",          "project_id, peer_device_id",                true)  \
    I(idxSyncStatusUpdated,                "idx_sync_status_updated",                 "sync_statuses",          "updated_at",                                false) \
    I(idxPerfParamsNode,                   "idx_perf_params_node",                    "performance_parameters", "node_id",                                   false) \
    I(idxPerfValuesParam,                  "idx_perf_values_param",                   "performance_values",     "parameter_id",                              false) \
    I(idxPerfValuesCreated,                "idx_perf_values_created",                 "performance_values",     "created_at",                                false) \
    I(idxEventsNode,                       "idx_events_node",                         "events",                 "node_id",                                   false) \
    I(idxEventsCreated,                    "idx_events_created",                      "events",                 "created_at",                                false) \
    I(idxEventAttachmentsEvent,            "idx_event_attachments_event",             "event_attachments",      "event_id",                                  false)
// clang-format on

// The 28 declared indexes, in schema order.
const std::vector<IndexInfo>& schemaIndexes();
// The 47 schema entities the creation makes, in order: the 19 tables, then the 28 indexes.
std::vector<QString> schemaEntityNames();
const IndexInfo& schemaIndex(const char* name);

// The index replay's last-writer-wins lookup relies on; made sure of at every open.
extern const char* const kLwwLookupIndexSql;
// The diffs of given change records, found without reading every diff (deleting records of a project or
// of vanished ones); made sure of at every open.
extern const char* const kChangelogFieldDiffsChangelogIndexSql;
// The orders the project search reads rows in, made sure of at every open: a project's nodes by creation,
// its nodes by id (the details are read node by node through these, each node's through its node_id
// index), and the node_id index the performance values lack. The search stops at the hits it keeps, so
// rows read in order without a sort end the statement early.
extern const char* const kNodesProjectCreatedIndexSql;
extern const char* const kNodesProjectIdIndexSql;
extern const char* const kPerformanceValuesNodeIndexSql;
// Device-local notes of rows that replay removed with a node (see ReplayTombstones); made sure of at every
// open, like the index above, so files of every version get it without a schema step.
extern const char* const kReplayTombstonesSql;
extern const char* const kReplayTombstoneOwnerIndexSql;
// Received change records that could not apply yet, by object, for replay to try again (see
// ChangelogReplayRepositoryImpl); made sure of at every open.
extern const char* const kReplayPendingSql;
extern const char* const kReplayPendingObjectIndexSql;

// Checks a record's columns against the table's rules before anything is written (see
// InvalidDataException). For an insert, required columns must be present.
void validateColumns(const TableInfo& table, const char* recordName, const SqlColumns& columns, bool isInsert);

} // namespace tovrin::db
