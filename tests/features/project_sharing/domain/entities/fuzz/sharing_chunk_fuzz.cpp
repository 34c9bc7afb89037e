// Fuzz entry of the snapshot chunk reader: one payload through the socket's frame rule and the chunk
// reader. What is accepted respects the table's chunk size and the index range, and reads back the
// same from its own payload.

#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"
#include "features/project_sharing/domain/entities/export_table.h"
#include "sharing_fuzz_entries.h"

#include <QByteArray>

#include <cstdlib>

int sharingChunkFuzzOne(const std::uint8_t* data, std::size_t size) {
    using namespace tovrin;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<DbSyncChunk> chunk;
    try {
        const std::optional<Json> value = parseWsFrame(bytes);
        if (!value) {
            return 0;
        }
        chunk = DbSyncChunk::fromPayload(*value);
    } catch (const FormatException&) {
        return 0;
    }
    const std::optional<ExportTable> table = ExportTable::tryFromName(chunk->table());
    if (!table || static_cast<qint64>(chunk->rows().size()) > table->chunkSize() || chunk->chunkIndex() < 0 ||
        chunk->chunkIndex() >= chunk->totalChunks()) {
        std::abort();
    }
    if (!(DbSyncChunk::fromPayload(chunk->toPayload()) == *chunk)) {
        std::abort();
    }
    if (DbSyncChunk::checksumOf(chunk->rows()).isEmpty()) {
        std::abort();
    }
    return 0;
}

#ifdef TOVRIN_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return sharingChunkFuzzOne(data, size);
}
#endif
