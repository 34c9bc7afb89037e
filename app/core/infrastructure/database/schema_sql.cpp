#include "core/infrastructure/database/schema_sql.h"

#include "core/infrastructure/database/database_exception.h"

namespace tovrin::db {

const char* const kLwwLookupIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_changelogs_project_object_created ON changelogs (project_id, object_id, created_at)";

QString quoteIdentifier(const QString& name) {
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString IndexInfo::createSql(bool ifNotExists) const {
    return QStringLiteral("CREATE %1INDEX %2%3 ON %4 (%5)")
        .arg(unique ? QStringLiteral("UNIQUE ") : QString(), ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(),
             QString::fromLatin1(name), QString::fromLatin1(table), QString::fromLatin1(columns));
}

QString createTableSql(const TableInfo& table, const QString& tableName) {
    QStringList definitions;
    for (const ColumnInfo& column : table.columns) {
        QString definition = quoteIdentifier(QString::fromLatin1(column.name)) + QLatin1Char(' ') +
                             (column.kind == ColumnKind::text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER")) +
                             (column.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        if (column.defaultSql != nullptr) {
            definition += QStringLiteral(" DEFAULT ") + QString::fromLatin1(column.defaultSql);
        }
        if (column.reference != nullptr) {
            definition += QLatin1Char(' ') + QString::fromLatin1(column.reference);
        }
        definitions << definition;
    }
    const QString name = tableName.isEmpty() ? QString::fromLatin1(table.name) : tableName;
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2, PRIMARY KEY (%3));")
        .arg(quoteIdentifier(name), definitions.join(QStringLiteral(", ")),
             quoteIdentifier(QString::fromLatin1(table.primaryKey)));
}

const std::vector<IndexInfo>& schemaIndexes() {
    static const std::vector<IndexInfo> indexes = {
        {"idx_nodes_project", "idxNodesProject", "nodes", "project_id", false},
        {"idx_nodes_type", "idxNodesType", "nodes", "type", false},
        {"idx_relations_source", "idxRelationsSource", "relations", "source_id", false},
        {"idx_relations_target", "idxRelationsTarget", "relations", "target_id", false},
        {"idx_relations_project", "idxRelationsProject", "relations", "project_id", false},
        {"idx_general_datas_node", "idxGeneralDatasNode", "general_datas", "node_id", false},
        {"idx_maintenance_datas_node", "idxMaintenanceDatasNode", "maintenance_datas", "node_id", false},
        {"idx_remarks_node", "idxRemarksNode", "remarks", "node_id", false},
        {"idx_changelogs_project", "idxChangelogsProject", "changelogs", "project_id", false},
        {"idx_changelogs_project_created", "idxChangelogsProjectCreated", "changelogs", "project_id, created_at", false},
        {"idx_changelogs_project_received_created", "idxChangelogsProjectReceivedCreated", "changelogs",
         "project_id, received_at, created_at", false},
        {"idx_changelogs_object_type", "idxChangelogsObjectType", "changelogs", "object_type", false},
        {"idx_changelogs_object", "idxChangelogsObject", "changelogs", "object_id", false},
        {"idx_changelogs_device_order", "idxChangelogsDeviceOrder", "changelogs", "origin_device_id, local_index",
         true},
        {"idx_changelogs_project_origin_local", "idxChangelogsProjectOriginLocal", "changelogs",
         "project_id, origin_device_id, local_index", false},
        {"idx_changelogs_origin_project_local", "idxChangelogsOriginProjectLocal", "changelogs",
         "origin_device_id, project_id, local_index", false},
        {"idx_changelogs_hash", "idxChangelogsHash", "changelogs", "hash", false},
        {"idx_media_datas_node", "idxMediaDatasNode", "media_datas", "node_id", false},
        {"idx_peer_devices_user", "idxPeerDevicesUser", "peer_devices", "user_id", false},
        {"idx_peer_devices_updated", "idxPeerDevicesUpdated", "peer_devices", "updated_at", false},
        {"idx_sync_status_project_peer", "idxSyncStatusProjectPeer", "sync_statuses", "project_id, peer_device_id",
         true},
        {"idx_sync_status_updated", "idxSyncStatusUpdated", "sync_statuses", "updated_at", false},
        {"idx_perf_params_node", "idxPerfParamsNode", "performance_parameters", "node_id", false},
        {"idx_perf_values_param", "idxPerfValuesParam", "performance_values", "parameter_id", false},
        {"idx_perf_values_created", "idxPerfValuesCreated", "performance_values", "created_at", false},
        {"idx_events_node", "idxEventsNode", "events", "node_id", false},
        {"idx_events_created", "idxEventsCreated", "events", "created_at", false},
        {"idx_event_attachments_event", "idxEventAttachmentsEvent", "event_attachments", "event_id", false},
    };
    return indexes;
}

const IndexInfo& schemaIndex(const char* name) {
    for (const IndexInfo& index : schemaIndexes()) {
        if (qstrcmp(index.name, name) == 0) {
            return index;
        }
    }
    throw StateError(QStringLiteral("Unknown index %1").arg(QString::fromLatin1(name)));
}

void validateColumns(const TableInfo& table, const char* recordName, const SqlColumns& columns, bool isInsert) {
    QStringList problems;
    for (const ColumnInfo& column : table.columns) {
        const QString name = QString::fromLatin1(column.name);
        const SqlValue* value = nullptr;
        for (const auto& [key, v] : columns) {
            if (key == name) {
                value = &v;
                break;
            }
        }
        const QString field = QString::fromLatin1(column.fieldName);
        if (value == nullptr) {
            if (isInsert && column.requiredOnInsert) {
                problems << field + QStringLiteral(": required value missing");
            }
            continue;
        }
        if (value->isNull()) {
            if (!column.nullable) {
                problems << field + QStringLiteral(": null in a column without null");
            }
            continue;
        }
        if (value->isText()) {
            const qsizetype length = value->toText().size();
            if (column.minLength >= 0 && length < column.minLength) {
                problems << field + QStringLiteral(": at least %1 characters needed, got %2").arg(column.minLength).arg(length);
            } else if (column.maxLength >= 0 && length > column.maxLength) {
                problems << field + QStringLiteral(": at most %1 characters allowed, got %2").arg(column.maxLength).arg(length);
            }
        }
    }
    if (!problems.isEmpty()) {
        throw InvalidDataException(QString::fromLatin1(recordName != nullptr ? recordName : table.rowTypeName),
                                   problems);
    }
}

} // namespace tovrin::db
