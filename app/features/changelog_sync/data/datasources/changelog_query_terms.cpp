#include "features/changelog_sync/data/datasources/changelog_query_terms.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/tables.h"
#include "core/util/json.h"

namespace tovrin::changelog_terms {

QString timelineSql() {
    return QStringLiteral("COALESCE(received_at, created_at)");
}

QString keysetOrderSql() {
    return QStringLiteral("COALESCE(received_at, created_at), origin_device_id, local_index");
}

db::Where afterPosition(const DateTime& time, const QString& originDeviceId, qint64 localIndex) {
    // A row value compares field by field: exactly the rows that follow the position in keyset order.
    return db::Where::raw(
        QStringLiteral("(COALESCE(received_at, created_at), origin_device_id, local_index) > (?, ?, ?)"),
        {db::SqlValue(time), db::SqlValue(originDeviceId), db::SqlValue(localIndex)});
}

db::Where sinceFilter(const DateTime& since, const std::optional<QString>& sinceOriginDeviceId,
                      const std::optional<qint64>& sinceLocalIndex) {
    if (sinceOriginDeviceId.has_value() != sinceLocalIndex.has_value()) {
        throw ArgumentError(QStringLiteral("since cursor requires originDeviceId and localIndex together."));
    }
    if (sinceOriginDeviceId) {
        return afterPosition(since, *sinceOriginDeviceId, *sinceLocalIndex);
    }
    return db::Where::raw(QStringLiteral("COALESCE(received_at, created_at) > ?"), {db::SqlValue(since)});
}

db::Where inList(const char* column, const QStringList& values) {
    Json list = Json::array();
    for (const QString& value : values) {
        list.push_back(value);
    }
    return db::Where::raw(QString::fromLatin1(column) + QStringLiteral(" IN (SELECT value FROM json_each(?))"),
                          {db::SqlValue(toJsonText(list))});
}

db::Where filterWhere(const ChangelogFilter& filter) {
    db::Where where;
    if (filter.allowedTypes) {
        where = where && inList("object_type", *filter.allowedTypes);
    }
    if (filter.excludePeerId) {
        where = where && db::Where::raw(QStringLiteral("origin_device_id <> ?"), {db::SqlValue(*filter.excludePeerId)});
    }
    return where;
}

ChangelogEntry mapChangelogToEntity(const db::Changelog& row) {
    if (row.actionType != QLatin1String("add") && row.actionType != QLatin1String("update") &&
        row.actionType != QLatin1String("delete")) {
        throw ArgumentError(QStringLiteral("Invalid action type: ") + row.actionType);
    }
    return ChangelogEntry::fromRow(row);
}

} // namespace tovrin::changelog_terms
