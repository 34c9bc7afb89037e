#pragma once

#include "core/util/json.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace tovrin {

// One chunk of a project snapshot as it travels in "db_sync_chunk". Immutable; the rows are shared
// between copies.
class DbSyncChunk {
public:
    // rows must be a JSON array of objects.
    DbSyncChunk(QString table, Json rows, qint64 chunkIndex, qint64 totalChunks,
                std::optional<QString> checksum = std::nullopt);

    // The chunk a peer sent. Throws FormatException unless "table" names a snapshot table, "rows" is a
    // list of at most that table's chunk size of objects, "chunk_index" and "total_chunks" are whole
    // numbers with the index inside 0…total−1, and "checksum" is absent, null or text.
    static DbSyncChunk fromPayload(const Json& payload);
    // The same, sharing the payload's rows instead of copying them (a received frame's payload).
    static DbSyncChunk fromPayload(std::shared_ptr<const Json> payload);

    // "<rows>:<first id>:<last id>" ("" for a row without "id"), "empty" without rows.
    static QString checksumOf(const Json& rows);

    // About the bytes the rows take as JSON text (walked anew on each call): what holding the chunk
    // costs. Bounded by the frame it came in and the parser's nesting limit.
    qint64 rowsTextBytes() const;

    const QString& table() const { return m_table; }
    const Json& rows() const { return *m_rows; }
    qint64 chunkIndex() const { return m_chunkIndex; }
    qint64 totalChunks() const { return m_totalChunks; }
    const std::optional<QString>& checksum() const { return m_checksum; }

    // "table", "rows", "chunk_index", "total_chunks", then "checksum" when there is one.
    Json toPayload() const { return *m_payload; }
    // That payload itself, shared: a frame is built around it without copying the rows.
    const std::shared_ptr<const Json>& sharedPayload() const { return m_payload; }

    bool operator==(const DbSyncChunk& other) const;

private:
    struct Fields;
    DbSyncChunk(const Fields& fields, std::shared_ptr<const Json> payload);
    static Fields readFields(const Json& payload);

    QString m_table;
    std::shared_ptr<const Json> m_rows;
    qint64 m_chunkIndex = 0;
    qint64 m_totalChunks = 0;
    std::optional<QString> m_checksum;
    // The payload form; m_rows points into it.
    std::shared_ptr<const Json> m_payload;
};

} // namespace tovrin
