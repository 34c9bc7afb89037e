// The whole hand-over of a project's snapshot: a 10,000-node project with details (general and maintenance
// data, a remark, an event, a performance parameter and value per node: 70,002 rows) read by the owner's
// export, written as chunk payload text, read back from that text and stored by the joiner's import in
// another database file, against the baseline of a plain SQLite copy of the very same rows between the
// same two files (a select-all on one raw connection, inserted on another in one transaction), in the
// same run. Counters: rows per second of both, "ratio" (the hand-over as a share of the plain copy) and
// the slowest chunk end to end (export, text, decode, import).

#include "core/util/isolate_runner.h"
#include "core/util/json.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "loop_hold_meter.h"
#include "qt_benchmark_main.h"
#include "snapshot_bench_project.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_device_identity.h"

#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace tovrin;
using bench::snapshotBenchId;
using bench::SnapshotBenchProject;

// A fresh joining device's database: the schema and this device's own user.
struct RoundTripBenchJoiner {
    QTemporaryDir folder;
    QString databasePath = folder.filePath(QStringLiteral("joiner.sqlite"));
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>(databasePath);
    QString userId = snapshotBenchId('j', 1);

    RoundTripBenchJoiner() {
        const DateTime at = DateTime::utc(2026, 1, 12, 8, 30);
        database->insert(db::UsersCompanion::insert(userId, QStringLiteral("Joiner"), QStringLiteral("joi"),
                                                    QStringLiteral("joiner@example.com"), at, at));
    }
};

struct RoundTripBenchRun {
    qint64 rows = 0;
    qint64 chunks = 0;
    double slowestChunkSeconds = 0;
    double slowestExportSeconds = 0;
    double slowestImportSeconds = 0;
    double longestLoopHoldSeconds = 0;
};

// Every chunk: exported, written as payload text, read back from it and imported.
RoundTripBenchRun roundTripBenchHandOver(SnapshotBenchProject& owner, RoundTripBenchJoiner& joiner) {
    RoundTripBenchRun run;
    auto storage = std::make_shared<ImageStorageService>(
        [path = joiner.folder.path()]() -> QCoro::Task<QString> { co_return path; });
    bench::awaitVoid(storage->initialize());
    auto importer = std::make_shared<DatabaseImportServiceImpl>(
        joiner.database, std::make_shared<test::FakeHybridClock>(), std::make_shared<IsolateRunner>(), storage,
        std::make_shared<test::FixedDeviceIdentity>(snapshotBenchId('d', 2), QStringLiteral("Joiner")),
        std::make_shared<ProjectImportBackup>(joiner.database, joiner.folder.path()));
    if (bench::await(importer->prepareForImport(joiner.userId, owner.projectId)).isLeft()) {
        std::abort();
    }
    std::unique_ptr<ProjectSnapshotReader> reader = owner.service->exportProject(owner.projectId);
    bench::LoopHoldMeter hold;
    for (;;) {
        const auto start = bench::StopWatch::now();
        std::optional<DbSyncChunk> chunk = reader->next();
        if (!chunk) {
            break;
        }
        const QByteArray wire = toJsonBytes(*chunk->sharedPayload());
        chunk.reset();
        DbSyncChunk received = DbSyncChunk::fromPayload(std::make_shared<const Json>(parseJson(wire)));
        const auto exported = bench::StopWatch::now();
        // The import is what runs on the joiner's event loop: only its holds are measured.
        hold.start();
        const FailureOr<qint64> imported = bench::await(importer->importChunk(std::move(received)));
        hold.stop();
        if (imported.isLeft()) {
            std::abort();
        }
        const auto end = bench::StopWatch::now();
        run.rows += imported.right();
        ++run.chunks;
        run.slowestChunkSeconds = std::max(run.slowestChunkSeconds, bench::seconds(end - start));
        run.slowestExportSeconds = std::max(run.slowestExportSeconds, bench::seconds(exported - start));
        run.slowestImportSeconds = std::max(run.slowestImportSeconds, bench::seconds(end - exported));
    }
    run.longestLoopHoldSeconds = hold.longestMs() / 1000;
    if (bench::await(importer->finalizeImport()).isLeft()) {
        std::abort();
    }
    return run;
}

// The same rows by a plain copy: select-all on the owner's file, inserted into the joiner's in one
// transaction.
qint64 roundTripBenchPlainCopy(bench::RawConnection& source, bench::RawConnection& target) {
    qint64 rows = 0;
    target.exec("BEGIN");
    for (const char* table : bench::kSnapshotBenchTables) {
        sqlite3_stmt* select = nullptr;
        const QByteArray sql = QByteArrayLiteral("SELECT * FROM ") + table;
        source.check(sqlite3_prepare_v2(source.handle(), sql.constData(), -1, &select, nullptr));
        const int columns = sqlite3_column_count(select);
        QByteArray insertSql = QByteArrayLiteral("INSERT INTO ") + table + QByteArrayLiteral(" VALUES (");
        for (int c = 0; c < columns; ++c) {
            insertSql += c == 0 ? "?" : ", ?";
        }
        insertSql += ')';
        sqlite3_stmt* insert = nullptr;
        target.check(sqlite3_prepare_v2(target.handle(), insertSql.constData(), -1, &insert, nullptr));
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                target.check(sqlite3_bind_value(insert, c + 1, sqlite3_column_value(select, c)));
            }
            target.check(sqlite3_step(insert));
            target.check(sqlite3_reset(insert));
            ++rows;
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
    }
    target.exec("COMMIT");
    return rows;
}

void BM_SnapshotRoundTripAgainstPlainCopy(benchmark::State& state) {
    SnapshotBenchProject owner;
    bench::RawConnection source(owner.databasePath, {});
    double plainSeconds = 0;
    double handOverSeconds = 0;
    qint64 iterations = 0;
    RoundTripBenchRun slowest;
    qint64 chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto plainTarget = std::make_unique<RoundTripBenchJoiner>();
        plainTarget->database->close();
        bench::RawConnection target(plainTarget->databasePath, {});
        auto joiner = std::make_unique<RoundTripBenchJoiner>();
        state.ResumeTiming();

        const auto t0 = bench::StopWatch::now();
        const qint64 plainRows = roundTripBenchPlainCopy(source, target);
        const auto t1 = bench::StopWatch::now();
        const RoundTripBenchRun run = roundTripBenchHandOver(owner, *joiner);
        const auto t2 = bench::StopWatch::now();
        if (plainRows != owner.rows || run.rows != owner.rows) {
            std::abort();
        }
        plainSeconds += bench::seconds(t1 - t0);
        handOverSeconds += bench::seconds(t2 - t1);
        slowest.slowestChunkSeconds = std::max(slowest.slowestChunkSeconds, run.slowestChunkSeconds);
        slowest.slowestExportSeconds = std::max(slowest.slowestExportSeconds, run.slowestExportSeconds);
        slowest.slowestImportSeconds = std::max(slowest.slowestImportSeconds, run.slowestImportSeconds);
        slowest.longestLoopHoldSeconds = std::max(slowest.longestLoopHoldSeconds, run.longestLoopHoldSeconds);
        chunks = run.chunks;
        ++iterations;
    }
    const double rows = static_cast<double>(owner.rows * iterations);
    state.counters["hand_over_rows_per_s"] = handOverSeconds > 0 ? rows / handOverSeconds : 0;
    state.counters["plain_copy_rows_per_s"] = plainSeconds > 0 ? rows / plainSeconds : 0;
    state.counters["ratio"] = handOverSeconds > 0 ? plainSeconds / handOverSeconds : 0;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["slowest_chunk_ms"] = slowest.slowestChunkSeconds * 1000;
    state.counters["slowest_export_part_ms"] = slowest.slowestExportSeconds * 1000;
    state.counters["slowest_import_part_ms"] = slowest.slowestImportSeconds * 1000;
    state.counters["longest_loop_hold_ms"] = slowest.longestLoopHoldSeconds * 1000;
}
BENCHMARK(BM_SnapshotRoundTripAgainstPlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
