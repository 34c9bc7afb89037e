#include "features/changelog_sync/data/datasources/changelog_query_terms.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/tables.h"
#include "core/util/json.h"

namespace tovrin::changelog_terms {

QString keysetOrderSql() {
    return QStringLiteral("COALESCE(received_at, created_at), origin_device_id, local_index");
}

namespace {

// `+` keeps the planner from taking a term as the index's lower bound.
QString termsTimeline(bool bound) {
    return bound ? QStringLiteral("COALESCE(received_at, created_at)")
                 : QStringLiteral("+COALESCE(received_at, created_at)");
}

db::Where termsAfter(const DateTime& time, const QString& originDeviceId, qint64 localIndex, bool bound) {
    // The row value compares field by field: exactly the rows that follow the position in keyset order.
    // SQLite does not seek an expression index by a row value, so its first field is also given alone,
    // as the bound the page starts its walk of the timeline index at.
    return db::Where::raw(
        termsTimeline(bound) + QStringLiteral(" >= ? AND (") + termsTimeline(bound) +
            QStringLiteral(", origin_device_id, local_index) > (?, ?, ?)"),
        {db::SqlValue(time), db::SqlValue(time), db::SqlValue(originDeviceId), db::SqlValue(localIndex)});
}

} // namespace

db::Where afterPosition(const DateTime& time, const QString& originDeviceId, qint64 localIndex) {
    return termsAfter(time, originDeviceId, localIndex, true);
}

db::Where sinceFilter(const DateTime& since, const std::optional<QString>& sinceOriginDeviceId,
                      const std::optional<qint64>& sinceLocalIndex, bool indexBound) {
    if (sinceOriginDeviceId.has_value() != sinceLocalIndex.has_value()) {
        throw ArgumentError(QStringLiteral("since cursor requires originDeviceId and localIndex together."));
    }
    if (sinceOriginDeviceId) {
        return termsAfter(since, *sinceOriginDeviceId, *sinceLocalIndex, indexBound);
    }
    return db::Where::raw(termsTimeline(indexBound) + QStringLiteral(" > ?"), {db::SqlValue(since)});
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
