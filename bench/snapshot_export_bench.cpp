// The owner's side of a project hand-over: a 10,000-node project with details (general and maintenance
// data, a remark, an event, a performance parameter and value per node: 70,002 rows) read by the snapshot
// export and written as chunk payload text, against the baseline of a plain select-all of the very same
// rows on a raw SQLite connection to the same file, every column read as text, in the same run.
// Counters: rows per second of both, "ratio" (export as a share of the plain select) and the time of the
// first chunk (which runs every selection) and of the slowest later chunk.

#include "core/util/json.h"
#include "qt_benchmark_main.h"
#include "snapshot_bench_project.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace tovrin;
using bench::SnapshotBenchProject;

struct SnapshotBenchExportRun {
    qint64 rows = 0;
    qint64 bytes = 0;
    double firstChunkSeconds = 0;
    double slowestLaterChunkSeconds = 0;
};

// Every chunk of the export, written as its payload text.
SnapshotBenchExportRun snapshotBenchExport(SnapshotBenchProject& project) {
    SnapshotBenchExportRun run;
    std::unique_ptr<ProjectSnapshotReader> reader = project.service->exportProject(project.projectId);
    for (bool first = true;; first = false) {
        const auto start = bench::StopWatch::now();
        std::optional<DbSyncChunk> chunk = reader->next();
        if (!chunk) {
            break;
        }
        run.bytes += toJsonBytes(*chunk->sharedPayload()).size();
        run.rows += static_cast<qint64>(chunk->rows().size());
        const double took = bench::seconds(bench::StopWatch::now() - start);
        if (first) {
            run.firstChunkSeconds = took;
        } else {
            run.slowestLaterChunkSeconds = std::max(run.slowestLaterChunkSeconds, took);
        }
    }
    return run;
}

// The same rows by a plain select-all, each column read as text.
qint64 snapshotBenchPlainSelect(bench::RawConnection& raw) {
    qint64 rows = 0;
    qint64 bytes = 0;
    for (const char* table : bench::kSnapshotBenchTables) {
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql = QByteArrayLiteral("SELECT * FROM ") + table;
        raw.check(sqlite3_prepare_v2(raw.handle(), sql.constData(), -1, &statement, nullptr));
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(statement, c);
                bytes += text != nullptr ? sqlite3_column_bytes(statement, c) : 0;
            }
            ++rows;
        }
        sqlite3_finalize(statement);
    }
    benchmark::DoNotOptimize(bytes);
    return rows;
}

void BM_SnapshotExportAgainstPlainSelect(benchmark::State& state) {
    SnapshotBenchProject project;
    bench::RawConnection raw(project.databasePath, {});
    double plainSeconds = 0;
    double exportSeconds = 0;
    qint64 iterations = 0;
    SnapshotBenchExportRun last;
    double slowest = 0;
    for (auto _ : state) {
        const auto t0 = bench::StopWatch::now();
        const qint64 plainRows = snapshotBenchPlainSelect(raw);
        const auto t1 = bench::StopWatch::now();
        last = snapshotBenchExport(project);
        const auto t2 = bench::StopWatch::now();
        if (plainRows != project.rows || last.rows != project.rows) {
            std::abort();
        }
        plainSeconds += bench::seconds(t1 - t0);
        exportSeconds += bench::seconds(t2 - t1);
        slowest = std::max(slowest, last.slowestLaterChunkSeconds);
        ++iterations;
    }
    const double rows = static_cast<double>(project.rows * iterations);
    state.counters["export_rows_per_s"] = exportSeconds > 0 ? rows / exportSeconds : 0;
    state.counters["select_rows_per_s"] = plainSeconds > 0 ? rows / plainSeconds : 0;
    state.counters["ratio"] = exportSeconds > 0 ? plainSeconds / exportSeconds : 0;
    state.counters["first_chunk_ms"] = last.firstChunkSeconds * 1000;
    state.counters["slowest_later_chunk_ms"] = slowest * 1000;
    state.counters["wire_mb"] = static_cast<double>(last.bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SnapshotExportAgainstPlainSelect)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
