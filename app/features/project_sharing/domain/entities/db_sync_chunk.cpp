#include "features/project_sharing/domain/entities/db_sync_chunk.h"

#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "features/project_sharing/domain/entities/export_table.h"

namespace tovrin {

namespace {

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
    return QString::fromStdString(id->dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

DbSyncChunk::DbSyncChunk(QString table, Json rows, qint64 chunkIndex, qint64 totalChunks,
                         std::optional<QString> checksum)
    : m_table(std::move(table)), m_rows(std::make_shared<const Json>(std::move(rows))), m_chunkIndex(chunkIndex),
      m_totalChunks(totalChunks), m_checksum(std::move(checksum)) {
    if (!m_rows->is_array()) {
        throw FormatException(QStringLiteral("DbSyncChunk rows must be a list"));
    }
}

DbSyncChunk DbSyncChunk::fromPayload(const Json& payload) {
    if (!payload.is_object()) {
        throw FormatException(
            QStringLiteral("DbSyncChunk payload must be a JSON object, got %1").arg(jsonKindName(payload)));
    }
    QString table = requireString(payload, QStringLiteral("table"));
    const std::optional<ExportTable> known = ExportTable::tryFromName(table);
    if (!known) {
        throw FormatException(QStringLiteral("Unknown snapshot table '%1'").arg(table.left(64)));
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
                                  .arg(table)
                                  .arg(rows->size())
                                  .arg(known->chunkSize()));
    }
    for (const Json& row : *rows) {
        if (!row.is_object()) {
            throw FormatException(
                QStringLiteral("Every row must be Map<String, dynamic>, got %1").arg(jsonKindName(row)));
        }
    }
    const qint64 chunkIndex = requireInt(payload, QStringLiteral("chunk_index"));
    const qint64 totalChunks = requireInt(payload, QStringLiteral("total_chunks"));
    if (chunkIndex < 0 || chunkIndex >= totalChunks) {
        throw FormatException(QStringLiteral("Chunk index %1 outside 0…%2").arg(chunkIndex).arg(totalChunks - 1));
    }
    return DbSyncChunk(std::move(table), *rows, chunkIndex, totalChunks,
                       optionalString(payload, QStringLiteral("checksum")));
}

QString DbSyncChunk::checksumOf(const Json& rows) {
    if (!rows.is_array() || rows.empty()) {
        return QStringLiteral("empty");
    }
    return QStringLiteral("%1:%2:%3").arg(rows.size()).arg(chunkRowIdText(rows.front()), chunkRowIdText(rows.back()));
}

Json DbSyncChunk::toPayload() const {
    Json payload = Json::object();
    payload["table"] = m_table;
    payload["rows"] = *m_rows;
    payload["chunk_index"] = m_chunkIndex;
    payload["total_chunks"] = m_totalChunks;
    if (m_checksum) {
        payload["checksum"] = *m_checksum;
    }
    return payload;
}

bool DbSyncChunk::operator==(const DbSyncChunk& other) const {
    return m_table == other.m_table && (m_rows == other.m_rows || *m_rows == *other.m_rows) &&
           m_chunkIndex == other.m_chunkIndex && m_totalChunks == other.m_totalChunks && m_checksum == other.m_checksum;
}

} // namespace tovrin
