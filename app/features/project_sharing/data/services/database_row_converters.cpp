/*
 * Turns stored rows into the JSON objects that a project snapshot carries, with one function per
 * table. Each function fills a small append-only builder in wire order and moves the finished
 * object out, so no state outlives a call. The importers look the same keys up by name on the
 * receiving side, so renaming or dropping a key here makes them raise an error or fall back to a
 * default. Two helpers give times and file extensions their text form, and the checksum is left to
 * the chunk type.
 */
#include "features/project_sharing/data/services/database_row_converters.h"

#include "core/shared/changelog/sensitive_field_policy.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"

namespace tovrin {

namespace {

// Appends a key known to be new, without the lookup operator[] makes; the order of calls is the order
// of the keys on the wire.
class RowConvertersMap {
public:
    // Starts from an explicit empty object, because asking a null Json for a reference to its
    // object type raises an error. The key count is only a capacity hint: a wrong number costs
    // memory or a reallocation, not correctness.
    explicit RowConvertersMap(std::size_t keys) : m_json(Json::object()) {
        m_json.get_ref<Json::object_t&>().reserve(keys);
    }

    // Nothing here notices a key appended twice, and both entries would be kept, so a chain has to
    // name each key once.
    RowConvertersMap& put(const char* key, Json value) {
        m_json.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
        return *this;
    }
    RowConvertersMap& text(const char* key, const QString& value) { return put(key, Json(value)); }
    // A nullable column keeps its key and gets a null value, so the set of keys is the same for
    // every row of a table.
    RowConvertersMap& text(const char* key, const std::optional<QString>& value) { return put(key, jsonOrNull(value)); }
    RowConvertersMap& integer(const char* key, qint64 value) { return put(key, Json(value)); }
    RowConvertersMap& integer(const char* key, const std::optional<qint64>& value) {
        return put(key, jsonOrNull(value));
    }
    RowConvertersMap& time(const char* key, const DateTime& value) {
        return put(key, Json(DatabaseRowConverters::timeText(value)));
    }
    RowConvertersMap& time(const char* key, const std::optional<DateTime>& value) {
        // A present value goes through the overload above, so required and nullable times share
        // one format.
        return value ? time(key, *value) : put(key, Json(nullptr));
    }

    // Empties the builder, so it has to be the last call of a chain. The Json is returned by value
    // and therefore outlives the temporary builder.
    Json take() { return std::move(m_json); }

private:
    Json m_json;
};

} // namespace

// Converting to UTC first makes equal instants give equal text, whatever offset the value held.
QString DatabaseRowConverters::timeText(const DateTime& time) {
    // Stored times are whole seconds, so the fraction is always ".000".
    return time.toUtc().toIso8601String();
}

// Takes the later of the two separators, so mixed paths work; without any, both searches give -1
// and the name starts at 0. For "docs/v1.2/plan.tar.gz" the name starts at 10 and the last dot is
// at 18, which gives ".gz".
std::optional<QString> DatabaseRowConverters::fileExtensionOf(const QString& storedPath) {
    // Only the file's own name counts: a dot in a folder name ("img.d/file") is no extension.
    const qsizetype nameStart =
        std::max(storedPath.lastIndexOf(QLatin1Char('/')), storedPath.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = storedPath.lastIndexOf(QLatin1Char('.'));
    // Also covers a path without a dot, where the search gives -1. In "img.d/file" the dot is at 3
    // but the name starts at 6, so the result is none.
    if (dot < nameStart) {
        return std::nullopt;
    }
    return storedPath.mid(dot);
}

Json DatabaseRowConverters::userToMap(const db::User& row) {
    return RowConvertersMap(6)
        .text("id", row.id)
        .text("name", row.name)
        .text("nickname", row.nickname)
        .text("email", row.email)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

// The owner goes out as stored; importProjects puts the joining user's id in its place when the
// import has one.
Json DatabaseRowConverters::projectToMap(const db::Project& row) {
    return RowConvertersMap(6)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("name", row.name)
        .text("description", row.description)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::nodeToMap(const db::Node& row) {
    return RowConvertersMap(8)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("project_id", row.projectId)
        .text("name", row.name)
        .text("type", row.type)
        .text("description", row.description)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::relationToMap(const db::Relation& row) {
    return RowConvertersMap(8)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("project_id", row.projectId)
        .text("source_id", row.sourceId)
        .text("target_id", row.targetId)
        .text("description", row.description)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::generalDataToMap(const db::GeneralData& row) {
    return RowConvertersMap(7)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("key", row.key)
        .text("value", row.value)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::maintenanceDataToMap(const db::MaintenanceData& row) {
    return RowConvertersMap(7)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("key", row.key)
        .text("value", row.value)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

// Remarks carry no updated_at, and importRemarks writes exactly these five columns.
Json DatabaseRowConverters::remarkToMap(const db::Remark& row) {
    return RowConvertersMap(5)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("remark", row.remark)
        .time("created_at", row.createdAt)
        .take();
}

Json DatabaseRowConverters::mediaDataToMap(const db::MediaData& row) {
    return RowConvertersMap(6)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("name", row.name)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::mediaDataImageToMap(const db::MediaDataImage& row) {
    return RowConvertersMap(3)
        .text("id", row.id)
        .text("media_data_id", row.mediaDataId)
        .text("image_id", row.imageId)
        .take();
}

// Unlike the key and value rows, parameters do send their sort_order; the importer takes 0 when it
// is absent or null.
Json DatabaseRowConverters::performanceParameterToMap(const db::PerformanceParameter& row) {
    return RowConvertersMap(7)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("name", row.name)
        .integer("sort_order", row.sortOrder)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::performanceValueToMap(const db::PerformanceValue& row) {
    return RowConvertersMap(7)
        .text("id", row.id)
        .text("parameter_id", row.parameterId)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("value", row.value)
        .text("description", row.description)
        .time("created_at", row.createdAt)
        .take();
}

Json DatabaseRowConverters::eventToMap(const db::Event& row) {
    return RowConvertersMap(8)
        .text("id", row.id)
        .text("user_id", row.userId)
        .text("node_id", row.nodeId)
        .text("title", row.title)
        .text("description", row.description)
        .text("tags", row.tags)
        .time("created_at", row.createdAt)
        .time("updated_at", row.updatedAt)
        .take();
}

Json DatabaseRowConverters::eventAttachmentToMap(const db::EventAttachment& row) {
    // Seven columns are appended here. The larger reservation leaves room for three more keys,
    // which can be added to the returned object without a reallocation.
    return RowConvertersMap(10)
        .text("id", row.id)
        .text("event_id", row.eventId)
        .text("type", row.type)
        .text("file_path", row.filePath)
        .text("file_name", row.fileName)
        .integer("file_size", row.fileSize)
        .time("created_at", row.createdAt)
        .take();
}

// A null received_at marks a record the sending device made itself. When such a record arrives on
// another device, importChangelogs stores the import time instead.
Json DatabaseRowConverters::changelogToMap(const db::Changelog& row) {
    // Decided from the object type and the field name, not from the values. Both value keys stay
    // in the map and are merely null, which importChangelogs accepts because it reads them as
    // optional.
    const bool sensitive = SensitiveFieldPolicy::isSensitive(row.objectType, row.fieldName);
    return RowConvertersMap(14)
        .text("id", row.id)
        .text("project_id", row.projectId)
        .text("user_id", row.userId)
        .text("origin_device_id", row.originDeviceId)
        .text("action_type", row.actionType)
        .text("object_type", row.objectType)
        .text("object_id", row.objectId)
        .integer("local_index", row.localIndex)
        .text("field_name", row.fieldName)
        .text("before_value", sensitive ? std::nullopt : row.beforeValue)
        .text("after_value", sensitive ? std::nullopt : row.afterValue)
        .text("hash", row.hash)
        .time("created_at", row.createdAt)
        .time("received_at", row.receivedAt)
        .take();
}

Json DatabaseRowConverters::changelogFieldDiffToMap(const db::ChangelogFieldDiff& row) {
    return RowConvertersMap(5)
        .text("id", row.id)
        .text("changelog_id", row.changelogId)
        .text("field_name", row.fieldName)
        .text("before_value", row.beforeValue)
        .text("after_value", row.afterValue)
        .take();
}

// The formula lives in DbSyncChunk, so building a chunk and checking one can share the same code.
QString DatabaseRowConverters::calculateChecksum(const Json& rows) {
    return DbSyncChunk::checksumOf(rows);
}

} // namespace tovrin
