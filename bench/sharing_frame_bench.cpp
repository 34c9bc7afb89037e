// Cost of the snapshot chunk frames of a project hand-over: 1,000 "db_sync_chunk" frames of 100 node rows
// each, written by the sharing writer and read back through the joiner's frame reader and the chunk reader
// (bounds and all), against the baseline of a plain dump and parse of the very same JSON values. The
// counter "ratio" is the baseline's time over ours: 1 means as fast as the plain JSON round trip.

#include "core/util/json.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tovrin;

constexpr int kSharingBenchChunks = 1000;
constexpr int kSharingBenchRows = 100;

const DateTime kSharingBenchNow = DateTime::utc(2026, 3, 5, 9, 41, 7, 123);

Json sharingBenchNodeRow(int chunk, int row) {
    const QString id =
        QStringLiteral("01HZX%1N%2").arg(chunk, 6, 10, QLatin1Char('0')).arg(row, 4, 10, QLatin1Char('0'));
    return Json{{"id", id},
                {"project_id", "01HZXPROJECT000000000000001"},
                {"parent_id",
                 row == 0 ? Json(nullptr) : Json(QStringLiteral("01HZX%1N0000").arg(chunk, 6, 10, QLatin1Char('0')))},
                {"name", QStringLiteral("Pump station %1-%2").arg(chunk).arg(row)},
                {"description", "Centrifugal pump, 7.5 kW, inlet DN80, outlet DN65; serviced quarterly."},
                {"node_type", "equipment"},
                {"position_x", 120.5 + row},
                {"position_y", 48.25 * (row % 7)},
                {"sort_order", row},
                {"is_deleted", false},
                {"created_at", "2026-01-12T08:30:00.000Z"},
                {"updated_at", "2026-02-03T14:05:09.517Z"},
                {"created_by", "01HZXUSER0000000000000000001"}};
}

std::vector<DbSyncChunk> sharingBenchChunks() {
    std::vector<DbSyncChunk> chunks;
    chunks.reserve(kSharingBenchChunks);
    for (int c = 0; c < kSharingBenchChunks; ++c) {
        Json rows = Json::array();
        for (int r = 0; r < kSharingBenchRows; ++r) {
            rows.push_back(sharingBenchNodeRow(c, r));
        }
        const QString checksum = DbSyncChunk::checksumOf(rows);
        chunks.emplace_back(QStringLiteral("nodes"), std::move(rows), c, kSharingBenchChunks, checksum);
    }
    return chunks;
}

// The same frames as plain JSON values, keys in the order the writer writes them.
std::vector<Json> sharingBenchPlainFrames(const std::vector<DbSyncChunk>& chunks) {
    std::vector<Json> frames;
    frames.reserve(chunks.size());
    for (const DbSyncChunk& chunk : chunks) {
        frames.push_back(Json{{"type", "db_sync_chunk"},
                              {"payload", chunk.toPayload()},
                              {"timestamp", kSharingBenchNow.toIso8601String()}});
    }
    return frames;
}

qint64 sharingRoundTrip(const std::vector<DbSyncChunk>& chunks) {
    qint64 rows = 0;
    for (const DbSyncChunk& chunk : chunks) {
        const QString text = WsSyncMessage::dbSyncChunk(kSharingBenchNow, chunk).toJson();
        const WsSyncMessage message = WsSyncMessage::fromJson(text, kSharingBenchNow);
        rows += static_cast<qint64>(DbSyncChunk::fromPayload(message.sharedPayload()).rows().size());
    }
    return rows;
}

qint64 plainRoundTrip(const std::vector<Json>& frames) {
    qint64 rows = 0;
    for (const Json& frame : frames) {
        const std::string text = frame.dump();
        const Json parsed = Json::parse(text);
        rows += static_cast<qint64>(parsed["payload"]["rows"].size());
    }
    return rows;
}

// Both sides must write the very same bytes and read back the same rows.
void checkSharingBenchSameBytes(const std::vector<DbSyncChunk>& chunks, const std::vector<Json>& frames) {
    for (std::size_t i = 0; i < chunks.size(); i += 97) {
        if (WsSyncMessage::dbSyncChunk(kSharingBenchNow, chunks[i]).toJson().toStdString() != frames[i].dump()) {
            std::abort();
        }
    }
}

void BM_SharingChunkFramesPlainBaseline(benchmark::State& state) {
    const std::vector<Json> frames = sharingBenchPlainFrames(sharingBenchChunks());
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainRoundTrip(frames));
    }
}
BENCHMARK(BM_SharingChunkFramesPlainBaseline)->Unit(benchmark::kMillisecond);

void BM_SharingChunkFrames(benchmark::State& state) {
    const std::vector<DbSyncChunk> chunks = sharingBenchChunks();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sharingRoundTrip(chunks));
    }
}
BENCHMARK(BM_SharingChunkFrames)->Unit(benchmark::kMillisecond);

// Baseline time over ours, both measured in each iteration, as the counter "ratio".
void BM_SharingChunkFramesRatio(benchmark::State& state) {
    const std::vector<DbSyncChunk> chunks = sharingBenchChunks();
    const std::vector<Json> frames = sharingBenchPlainFrames(chunks);
    checkSharingBenchSameBytes(chunks, frames);
    double plainSeconds = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const qint64 plainRows = plainRoundTrip(frames);
        const auto t1 = std::chrono::steady_clock::now();
        const qint64 ourRows = sharingRoundTrip(chunks);
        const auto t2 = std::chrono::steady_clock::now();
        if (plainRows != ourRows || ourRows != qint64(kSharingBenchChunks) * kSharingBenchRows) {
            std::abort();
        }
        plainSeconds += std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
}
BENCHMARK(BM_SharingChunkFramesRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
