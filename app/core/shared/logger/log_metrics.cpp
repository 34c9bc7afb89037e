/*
 * Converts the four metrics records to JSON objects and back. Each toJson writes its full set of
 * keys, with null for an optional that is unset, and each fromJson picks the same keys out again
 * and puts a default where a plain field has no value. The key strings are the only link between
 * the two directions, so a key must be changed in both at once, or the value written under it is
 * not found on reading. Logs already on disk hold the old keys as well.
 */
#include "core/shared/logger/log_metrics.h"

#include "core/shared/helper/json_parse_helper.h"
#include "core/shared/logger/breadcrumb.h"

namespace tovrin {

Json NetworkMetrics::toJson() const {
    Json json = Json::object();
    json["bytesIn"] = bytesIn;
    json["bytesOut"] = bytesOut;
    json["latencyMs"] = latencyMs;
    json["packetLoss"] = packetLoss;
    json["throughputMbps"] = throughputMbps;
    json["retryCount"] = retryCount;
    json["connectionId"] = jsonOrNull(connectionId);
    return json;
}

// Plain fields fall back to the value their member initializer gives, so an empty object yields a
// record equal to a default-constructed one. An object holding only bytesIn 512 gives bytesIn 512,
// zeros for the other numbers and no connectionId.
NetworkMetrics NetworkMetrics::fromJson(const Json& object) {
    NetworkMetrics m;
    m.bytesIn = optionalInt(object, QStringLiteral("bytesIn")).value_or(0);
    m.bytesOut = optionalInt(object, QStringLiteral("bytesOut")).value_or(0);
    m.latencyMs = optionalInt(object, QStringLiteral("latencyMs")).value_or(0);
    m.packetLoss = optionalDouble(object, QStringLiteral("packetLoss")).value_or(0.0);
    m.throughputMbps = optionalDouble(object, QStringLiteral("throughputMbps")).value_or(0.0);
    m.retryCount = optionalInt(object, QStringLiteral("retryCount")).value_or(0);
    // Kept as an optional without a fallback, so that an unset id goes out as null again and not
    // as an empty string.
    m.connectionId = optionalString(object, QStringLiteral("connectionId"));
    return m;
}

Json UserActionMetrics::toJson() const {
    Json json = Json::object();
    json["action"] = action;
    json["screen"] = jsonOrNull(screen);
    json["component"] = jsonOrNull(component);
    json["gestureType"] = jsonOrNull(gestureType);
    json["coordinates"] = jsonOrNull(coordinates);
    json["durationMs"] = durationMs;
    json["triggeredNetworkCall"] = triggeredNetworkCall;
    json["networkEndpoint"] = jsonOrNull(networkEndpoint);
    // Both arms of the conditional must have one type, hence Json(nullptr) and not a bare nullptr.
    // Metadata that is set goes in as it stands, with no check of its keys.
    json["metadata"] = metadata ? *metadata : Json(nullptr);
    return json;
}

UserActionMetrics UserActionMetrics::fromJson(const Json& object) {
    UserActionMetrics m;
    // The one text here that is not optional: a missing action becomes an empty string, and is
    // then written as "" and not as null.
    m.action = optionalString(object, QStringLiteral("action")).value_or(QString());
    m.screen = optionalString(object, QStringLiteral("screen"));
    m.component = optionalString(object, QStringLiteral("component"));
    m.gestureType = optionalString(object, QStringLiteral("gestureType"));
    m.coordinates = optionalString(object, QStringLiteral("coordinates"));
    m.durationMs = optionalInt(object, QStringLiteral("durationMs")).value_or(0);
    m.triggeredNetworkCall = optionalBool(object, QStringLiteral("triggeredNetworkCall")).value_or(false);
    m.networkEndpoint = optionalString(object, QStringLiteral("networkEndpoint"));
    m.metadata = optionalMap(object, QStringLiteral("metadata"));
    return m;
}

Json DatabaseMetrics::toJson() const {
    Json json = Json::object();
    // Unset and empty stay apart: an unset list is written as null, an empty one as {}.
    if (tableRowCounts) {
        Json counts = Json::object();
        for (const auto& [table, count] : *tableRowCounts) {
            // A JSON object keeps one value per key, so a list that names a table twice keeps the
            // later count: ("a", 1), ("a", 2) becomes {"a": 2}.
            counts[table.toStdString()] = count;
        }
        json["tableRowCounts"] = counts;
    } else {
        json["tableRowCounts"] = nullptr;
    }
    if (indexStatus) {
        Json status = Json::object();
        for (const auto& [index, text] : *indexStatus) {
            status[index.toStdString()] = text;
        }
        json["indexStatus"] = status;
    } else {
        json["indexStatus"] = nullptr;
    }
    json["diskUsageMb"] = diskUsageMb;
    json["migrationVersion"] = jsonOrNull(migrationVersion);
    // The time is stored as text made by logTimestampText, and fromJson hands that text to
    // parseLogTimestamp, so the two must agree on the format.
    json["lastBackupAt"] = lastBackupAt ? Json(logTimestampText(*lastBackupAt)) : Json(nullptr);
    json["pendingSyncChanges"] = pendingSyncChanges;
    json["metadata"] = metadata ? *metadata : Json(nullptr);
    return json;
}

DatabaseMetrics DatabaseMetrics::fromJson(const Json& object) {
    DatabaseMetrics m;
    // The map is held by the if statement itself, so it outlives the loop over items(), which only
    // refers to it.
    if (const auto counts = optionalMap(object, QStringLiteral("tableRowCounts"))) {
        std::vector<std::pair<QString, qint64>> values;
        for (const auto& [table, count] : counts->items()) {
            const QString key = QString::fromStdString(table);
            // Entries have no fallback, unlike the plain fields: a count that cannot be read must
            // not turn into 0 rows.
            values.emplace_back(key, requireInt(*counts, key));
        }
        // Assigned after the loop even when it added nothing, so an empty map reads back as an
        // empty list and not as unset.
        m.tableRowCounts = std::move(values);
    }
    if (const auto status = optionalMap(object, QStringLiteral("indexStatus"))) {
        std::vector<std::pair<QString, QString>> values;
        for (const auto& [index, text] : status->items()) {
            const QString key = QString::fromStdString(index);
            values.emplace_back(key, requireString(*status, key));
        }
        m.indexStatus = std::move(values);
    }
    m.diskUsageMb = optionalDouble(object, QStringLiteral("diskUsageMb")).value_or(0.0);
    // No fallback to 0 here, because an unknown version is not the same as version 0.
    m.migrationVersion = optionalInt(object, QStringLiteral("migrationVersion"));
    if (const auto backup = optionalString(object, QStringLiteral("lastBackupAt"))) {
        m.lastBackupAt = parseLogTimestamp(*backup);
    }
    m.pendingSyncChanges = optionalInt(object, QStringLiteral("pendingSyncChanges")).value_or(0);
    m.metadata = optionalMap(object, QStringLiteral("metadata"));
    return m;
}

Json ConnectionQualityMetrics::toJson() const {
    Json json = Json::object();
    json["signalStrengthPercent"] = signalStrengthPercent;
    json["connectionDropCount"] = connectionDropCount;
    json["stallCount"] = stallCount;
    json["dnsResolutionMs"] = dnsResolutionMs;
    json["rttLatencyMs"] = rttLatencyMs;
    json["isConnected"] = isConnected;
    json["connectionType"] = jsonOrNull(connectionType);
    return json;
}

ConnectionQualityMetrics ConnectionQualityMetrics::fromJson(const Json& object) {
    ConnectionQualityMetrics m;
    m.signalStrengthPercent = optionalDouble(object, QStringLiteral("signalStrengthPercent")).value_or(0.0);
    m.connectionDropCount = optionalInt(object, QStringLiteral("connectionDropCount")).value_or(0);
    m.stallCount = optionalInt(object, QStringLiteral("stallCount")).value_or(0);
    m.dnsResolutionMs = optionalInt(object, QStringLiteral("dnsResolutionMs")).value_or(0);
    m.rttLatencyMs = optionalInt(object, QStringLiteral("rttLatencyMs")).value_or(0);
    // The fallback is true, as in the member initializer, so a record without this key reads as
    // connected. With false, an empty object would no longer equal a default record.
    m.isConnected = optionalBool(object, QStringLiteral("isConnected")).value_or(true);
    m.connectionType = optionalString(object, QStringLiteral("connectionType"));
    return m;
}

} // namespace tovrin
