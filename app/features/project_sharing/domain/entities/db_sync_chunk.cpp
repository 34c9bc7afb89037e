/*
 * Builds, checks and compares the chunks a project snapshot is sent in. A chunk keeps its whole
 * JSON payload behind a shared pointer, and its rows pointer leads into that same payload, so
 * copies and outgoing frames need not duplicate the rows. Input from a peer goes through
 * readFields, which throws FormatException at the first broken rule. Only a payload already in the
 * writer's exact form is adopted as it is; others are rebuilt from the fields read.
 */
#include "features/project_sharing/domain/entities/db_sync_chunk.h"

#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "features/project_sharing/domain/entities/export_table.h"

namespace tovrin {

namespace {

// Text ids are taken as they are and other values as compact JSON, so the number 7 gives "7". A
// row that is no object, or has a missing or null id, gives an empty string.
QString chunkRowIdText(const Json& row) {
    if (!row.is_object()) {
        return QString();
    }
    const auto id = row.find("id");
    if (id == row.end() || id->is_null()) {
        return QString();
    }
    if (id->is_string()) {
        return QString::fromStdString(id->get_ref<const std::string&>());
    }
    // The replace handler substitutes invalid UTF-8; with the default strict handler dump() would
    // throw.
    return QString::fromStdString(id->dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// `rows` points into the payload that was read, so a Fields must not outlive that payload.
struct DbSyncChunk::Fields {
    QString table;
    const Json* rows = nullptr;
    qint64 chunkIndex = 0;
    qint64 totalChunks = 0;
    std::optional<QString> checksum;
    // The payload holds exactly the keys its own writer writes, in that order.
    bool exactForm = false;
};

// Checks only that rows is an array; table name, row kinds and index range are checked in
// readFields alone. The keys are set in the order kOrder lists there, so the two must change
// together.
DbSyncChunk::DbSyncChunk(QString table, Json rows, qint64 chunkIndex, qint64 totalChunks,
                         std::optional<QString> checksum)
    : m_table(std::move(table)), m_chunkIndex(chunkIndex), m_totalChunks(totalChunks), m_checksum(std::move(checksum)) {
    if (!rows.is_array()) {
        throw FormatException(QStringLiteral("DbSyncChunk rows must be a list"));
    }
    Json payload = Json::object();
    payload["table"] = m_table;
    payload["rows"] = std::move(rows);
    payload["chunk_index"] = m_chunkIndex;
    payload["total_chunks"] = m_totalChunks;
    if (m_checksum) {
        payload["checksum"] = *m_checksum;
    }
    m_payload = std::make_shared<const Json>(std::move(payload));
    // The aliasing constructor shares ownership of the payload while pointing at its rows array.
    // The payload is const from here on, so the pointer stays valid.
    m_rows = std::shared_ptr<const Json>(m_payload, &m_payload->at("rows"));
}

// Expects fields read from this same payload with exactForm set. m_rows is set in the body because
// it is declared before m_payload: in the initializer list it would be built from a pointer not
// yet set.
DbSyncChunk::DbSyncChunk(const Fields& fields, std::shared_ptr<const Json> payload)
    : m_table(fields.table), m_chunkIndex(fields.chunkIndex), m_totalChunks(fields.totalChunks),
      m_checksum(fields.checksum), m_payload(std::move(payload)) {
    m_rows = std::shared_ptr<const Json>(m_payload, &m_payload->at("rows"));
}

DbSyncChunk::Fields DbSyncChunk::readFields(const Json& payload) {
    if (!payload.is_object()) {
        throw FormatException(
            QStringLiteral("DbSyncChunk payload must be a JSON object, got %1").arg(jsonKindName(payload)));
    }
    Fields fields;
    fields.table = requireString(payload, QStringLiteral("table"));
    // Looked up before the rows because the table decides how many are allowed. The name is cut to
    // 64 characters to keep the error text short.
    const std::optional<ExportTable> known = ExportTable::tryFromName(fields.table);
    if (!known) {
        throw FormatException(QStringLiteral("Unknown snapshot table '%1'").arg(fields.table.left(64)));
    }
    const auto rows = payload.find("rows");
    if (rows == payload.end() || rows->is_null()) {
        throw FormatException(QStringLiteral("Missing required field 'rows'"));
    }
    if (!rows->is_array()) {
        throw FormatException(QStringLiteral("Field 'rows' must be List<dynamic>, got %1").arg(jsonKindName(*rows)));
    }
    // A peer cannot make us hold more than one chunk's worth of rows per frame.
    if (static_cast<qint64>(rows->size()) > known->chunkSize()) {
        throw FormatException(QStringLiteral("Chunk of '%1' holds %2 rows, at most %3 allowed")
                                  .arg(fields.table)
                                  .arg(rows->size())
                                  .arg(known->chunkSize()));
    }
    for (const Json& row : *rows) {
        if (!row.is_object()) {
            throw FormatException(
                QStringLiteral("Every row must be Map<String, dynamic>, got %1").arg(jsonKindName(row)));
        }
    }
    fields.rows = &*rows;
    fields.chunkIndex = requireInt(payload, QStringLiteral("chunk_index"));
    fields.totalChunks = requireInt(payload, QStringLiteral("total_chunks"));
    // Of 3 chunks, index 2 passes and 3 does not. A total of 0 or less is refused as well, since
    // no index from 0 up lies below it.
    if (fields.chunkIndex < 0 || fields.chunkIndex >= fields.totalChunks) {
        throw FormatException(
            QStringLiteral("Chunk index %1 outside 0…%2").arg(fields.chunkIndex).arg(fields.totalChunks - 1));
    }
    fields.checksum = optionalString(payload, QStringLiteral("checksum"));
    static const char* const kOrder[] = {"table", "rows", "chunk_index", "total_chunks", "checksum"};
    // A null checksum reads as none, so 4 keys are expected while the payload has 5. The form is
    // then not exact and the chunk is rebuilt without that key.
    const std::size_t keys = fields.checksum ? 5 : 4;
    fields.exactForm = payload.size() == keys;
    std::size_t at = 0;
    // The equal key count checked above keeps `at` inside kOrder; the loop stops at the first key
    // out of place.
    for (auto item = payload.begin(); fields.exactForm && item != payload.end(); ++item, ++at) {
        fields.exactForm = item.key() == kOrder[at];
    }
    return fields;
}

DbSyncChunk DbSyncChunk::fromPayload(const Json& payload) {
    const Fields fields = readFields(payload);
    return DbSyncChunk(fields.table, *fields.rows, fields.chunkIndex, fields.totalChunks, fields.checksum);
}

DbSyncChunk DbSyncChunk::fromPayload(std::shared_ptr<const Json> payload) {
    if (!payload) {
        throw FormatException(QStringLiteral("DbSyncChunk payload is missing"));
    }
    const Fields fields = readFields(*payload);
    if (fields.exactForm) {
        // Moving the shared pointer does not move the JSON it owns, so fields.rows still points to
        // live data.
        return DbSyncChunk(fields, std::move(payload));
    }
    // Copies the rows and leaves out unknown keys, so toPayload() gives the writer's form again.
    return DbSyncChunk(fields.table, *fields.rows, fields.chunkIndex, fields.totalChunks, fields.checksum);
}

// Built from the row count and the two end ids: rows "a", "b", "c" give "3:a:c". Both ids go into
// one arg() call, so an id containing "%3" is not itself replaced.
QString DbSyncChunk::checksumOf(const Json& rows) {
    if (!rows.is_array() || rows.empty()) {
        return QStringLiteral("empty");
    }
    return QStringLiteral("%1:%2:%3").arg(rows.size()).arg(chunkRowIdText(rows.front()), chunkRowIdText(rows.back()));
}

namespace {

// Estimates by recursion without writing the text: {"id":"ab"} counts 2 for the braces, 2 + 4 for
// the key and 2 + 2 for the value, 12 in all. Escapes are not counted.
qint64 chunkJsonTextBytes(const Json& value) {
    if (value.is_string()) {
        return static_cast<qint64>(value.get_ref<const std::string&>().size()) + 2;
    }
    if (value.is_object()) {
        qint64 bytes = 2;
        for (auto it = value.begin(); it != value.end(); ++it) {
            bytes += static_cast<qint64>(it.key().size()) + 4 + chunkJsonTextBytes(it.value());
        }
        return bytes;
    }
    if (value.is_array()) {
        qint64 bytes = 2;
        for (const Json& item : value) {
            bytes += 1 + chunkJsonTextBytes(item);
        }
        return bytes;
    }
    // Numbers, booleans and null count a flat 8, whatever their printed length.
    return 8;
}

} // namespace

qint64 DbSyncChunk::rowsTextBytes() const {
    return chunkJsonTextBytes(*m_rows);
}

// Copies share their rows, so the pointer comparison spares them the deep one. The payload needs
// no comparison, being made of these same fields.
bool DbSyncChunk::operator==(const DbSyncChunk& other) const {
    return m_table == other.m_table && (m_rows == other.m_rows || *m_rows == *other.m_rows) &&
           m_chunkIndex == other.m_chunkIndex && m_totalChunks == other.m_totalChunks && m_checksum == other.m_checksum;
}

} // namespace tovrin
