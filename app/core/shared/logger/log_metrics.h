#pragma once

#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

// The four optional metrics records a log entry can carry. The logger never fills them; they survive
// reading and writing log files. Doubles are written with a fraction and read only as such.

struct NetworkMetrics {
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    qint64 latencyMs = 0;
    double packetLoss = 0.0;
    double throughputMbps = 0.0;
    qint64 retryCount = 0;
    std::optional<QString> connectionId;

    Json toJson() const;
    static NetworkMetrics fromJson(const Json& object);
    bool operator==(const NetworkMetrics&) const = default;
};

struct UserActionMetrics {
    QString action;
    std::optional<QString> screen;
    std::optional<QString> component;
    std::optional<QString> gestureType;
    std::optional<QString> coordinates;
    qint64 durationMs = 0;
    bool triggeredNetworkCall = false;
    std::optional<QString> networkEndpoint;
    std::optional<Json> metadata;

    Json toJson() const;
    static UserActionMetrics fromJson(const Json& object);
    bool operator==(const UserActionMetrics&) const = default;
};

struct DatabaseMetrics {
    // In the order written, so a record read and written again gives the same text.
    std::optional<std::vector<std::pair<QString, qint64>>> tableRowCounts;
    std::optional<std::vector<std::pair<QString, QString>>> indexStatus;
    double diskUsageMb = 0.0;
    std::optional<qint64> migrationVersion;
    std::optional<DateTime> lastBackupAt;
    qint64 pendingSyncChanges = 0;
    std::optional<Json> metadata;

    Json toJson() const;
    static DatabaseMetrics fromJson(const Json& object);
    bool operator==(const DatabaseMetrics&) const = default;
};

struct ConnectionQualityMetrics {
    double signalStrengthPercent = 0.0;
    qint64 connectionDropCount = 0;
    qint64 stallCount = 0;
    qint64 dnsResolutionMs = 0;
    qint64 rttLatencyMs = 0;
    bool isConnected = true;
    std::optional<QString> connectionType;

    Json toJson() const;
    static ConnectionQualityMetrics fromJson(const Json& object);
    bool operator==(const ConnectionQualityMetrics&) const = default;
};

} // namespace tovrin
