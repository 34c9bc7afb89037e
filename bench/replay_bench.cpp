// Replay of received change records through the batch engine, on the database worker as the application
// runs it, into a file database, against a raw prepared INSERT of the same change-record rows in one
// transaction on a connection with the application's own settings, both measured in the same run. The
// application logs at debug level while it replays, so the main figures run with its logging pipeline
// installed (logger:1); logger:0 is the same work without it. The stall figures deliver the records in
// batches of 500, as sync does, and report how long the event loop was held (every gap between its turns)
// and how long each batch took, against a raw insert of the same change-record rows in the same 500-row
// transactions. The local-edit figure is one small transaction's commit, as a rename in the tree makes it.

#include "bench_support.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "qt_benchmark_main.h"
#include "replay_records.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

const QString& kProject = bench::kReplayProject;
const QString& kUser = bench::kReplayUser;
const DateTime& kStart = bench::kReplayStart;
using bench::ReplayTarget;

QString id26(QChar kind, qint64 n) {
    return bench::replayId(kind, n);
}

QList<ChangelogEntry> makeBatch(int records) {
    return bench::makeReplayRecords(records);
}

void createDatabaseFile(const QString& path) {
    bench::createReplayDatabaseFile(path);
}

// The receiving session's own work around one batch's replay: the frame parsed under the socket's frame
// rule, its wire maps read back into records, the one query for records already held, and the
// acknowledgement written. Gives the records to replay.
QList<ChangelogEntry> receiveAsSession(const QString& frameText, const SyncChangelogMapper& mapper,
                                       ChangelogDatasource& source, QString* acknowledgement) {
    const std::optional<Json> value = parseWsFrame(frameText);
    if (!value) {
        throw std::runtime_error("batch frame above the frame rule");
    }
    const WsChangelogMessage frame = WsChangelogMessage::fromValue(*value, kStart);
    QList<ChangelogEntry> parsed;
    QStringList ids;
    for (const Json& map : (*frame.payload())["changelogs"]) {
        if (std::optional<ChangelogEntry> entry = mapper.fromMap(map)) {
            ids.append(entry->id);
            parsed.append(std::move(*entry));
        }
    }
    const QSet<QString> held = source.getExistingChangelogIds(ids);
    QList<ChangelogEntry> fresh;
    for (ChangelogEntry& entry : parsed) {
        if (!held.contains(entry.id)) {
            fresh.append(std::move(entry));
        }
    }
    const qint64 index = (*frame.payload())["batchIndex"].get<qint64>();
    *acknowledgement = WsChangelogMessage::batchAck(kStart, index, fresh.size(), parsed.size() - fresh.size()).toJson();
    return fresh;
}

// Seconds to replay and persist the batch into a fresh file database, the log lines it wrote included.
double timeReplay(const QString& path, const QList<ChangelogEntry>& entries, bench::ApplicationLogging* logging) {
    createDatabaseFile(path);
    ReplayTarget target(path);
    const auto start = bench::StopWatch::now();
    target.apply(entries);
    if (logging != nullptr) {
        logging->flush();
    }
    return bench::seconds(bench::StopWatch::now() - start);
}

// Seconds for one prepared INSERT of every change-record row in one transaction, on the same schema and
// with the application's connection settings.
// `perTransaction` rows to a transaction (all of them in one when 0).
double timeRawInsert(const QString& path, const QList<ChangelogEntry>& entries,
                     const bench::ConnectionSettings& settings, qsizetype perTransaction = 0) {
    createDatabaseFile(path);
    bench::RawConnection raw(path, settings);
    const auto start = bench::StopWatch::now();
    sqlite3_stmt* statement =
        raw.prepare(QStringLiteral("INSERT OR IGNORE INTO changelogs (id, project_id, user_id, origin_device_id, "
                                   "action_type, object_type, object_id, local_index, field_name, after_value, "
                                   "hash, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
    const qsizetype step = perTransaction > 0 ? perTransaction : std::max<qsizetype>(1, entries.size());
    for (qsizetype offset = 0; offset < entries.size(); offset += step) {
        raw.exec("BEGIN");
        for (qsizetype i = offset; i < std::min(entries.size(), offset + step); ++i) {
            const ChangelogEntry& e = entries.at(i);
            raw.run(statement, {e.id, e.projectId, e.userId, e.originDeviceId, changelogActionText(e.actionType),
                                e.objectType, e.objectId, e.localIndex, e.fieldName, e.afterValue.value_or(QString()),
                                e.hash, e.createdAt.secondsSinceEpoch()});
        }
        raw.exec("COMMIT");
    }
    return bench::seconds(bench::StopWatch::now() - start);
}

// The application's connection settings, read once per process.
const bench::ConnectionSettings& replaySettings() {
    static const bench::ConnectionSettings settings = [] {
        QTemporaryDir scratch;
        return bench::applicationConnectionSettings(scratch.filePath(QStringLiteral("settings.sqlite")));
    }();
    return settings;
}

void BM_Replay(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const QList<ChangelogEntry> entries = makeBatch(records);
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(1) != 0) {
        logging.emplace(folder.path());
    }
    bench::measureAgainstRaw(state, "replay", records, [&](int run) {
        bench::AgainstRaw measured;
        measured.seconds = timeReplay(folder.filePath(QStringLiteral("replay%1.sqlite").arg(run)), entries,
                                      logging ? &*logging : nullptr);
        measured.rawSeconds =
            timeRawInsert(folder.filePath(QStringLiteral("raw%1.sqlite").arg(run)), entries, replaySettings());
        return measured;
    });
}

BENCHMARK(BM_Replay)->Apply(bench::smallRuns);
BENCHMARK(BM_Replay)->Apply(bench::largeRuns);

constexpr int kSyncBatchSize = 500;

// The value below which `share` of the samples lie (nearest rank); 0 for none.
double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// 100,000 records delivered as batches of 500, one after the other, the event loop turning between
// them. A 1 ms heartbeat on the loop measures every time it could not turn (what freezes the window):
// each gap between two turns is one hold, and the loop thread's CPU time in it tells its own work from
// waiting or preemption (longest_hold_cpu_ms beside longest_hold_ms). Each batch is timed with the
// receiving session's work around its replay (the frame and its wire maps parsed, the held-records query,
// the acknowledgement written; target: every batch and every hold within 50 ms), and the total (the log
// flush included) is set against a raw insert of the same change-record rows in 500-row transactions on a
// connection with the application's settings, measured in the same iteration.
void BM_ReplayStall(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const QList<ChangelogEntry> entries = makeBatch(records);
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(1) != 0) {
        logging.emplace(folder.path());
    }
    std::vector<double> holds;
    // The event loop thread's CPU time in each hold, in the same order as `holds`.
    std::vector<double> holdCpu;
    std::vector<double> batches;
    double total = 0;
    double rawTotal = 0;
    double load = 0;
    // Whether a batch costs more as the database grows: the first ten batches against the last ten.
    constexpr int kEndBatches = 10;
    const qsizetype batchCount = (entries.size() + kSyncBatchSize - 1) / kSyncBatchSize;
    double firstBatches = 0;
    double lastBatches = 0;
    qint64 acknowledgements = 0;
    int run = 0;
    for (auto _ : state) {
        try {
            ++run;
            load += bench::loadAverage();
            const QString path = folder.filePath(QStringLiteral("stall%1.sqlite").arg(run));
            createDatabaseFile(path);
            std::optional<ReplayTarget> target(std::in_place, path);
            const std::shared_ptr<ChangelogDatasource> source = createChangelogDatasource(target->database());
            const SyncChangelogMapper mapper(std::make_shared<HlcClock>(std::make_shared<SystemWallClock>()),
                                             AppLogger::sync());
            // What the sender puts on the wire, made before the clock starts.
            QStringList frames;
            for (qsizetype offset = 0; offset < entries.size(); offset += kSyncBatchSize) {
                const QList<ChangelogEntry> batch = entries.mid(offset, kSyncBatchSize);
                Json maps = Json::array();
                for (const ChangelogEntry& entry : batch) {
                    maps.push_back(SyncChangelogMapper::toMap(entry));
                }
                frames.append(WsChangelogMessage::batchChangelog(kStart, offset / kSyncBatchSize, batch.size(),
                                                                 entries.size(), maps)
                                  .toJson());
            }
            auto lastTurn = bench::StopWatch::now();
            double lastTurnCpu = bench::threadCpuSeconds();
            QTimer heartbeat;
            heartbeat.setTimerType(Qt::PreciseTimer);
            heartbeat.setInterval(1);
            QObject::connect(&heartbeat, &QTimer::timeout, [&lastTurn, &lastTurnCpu, &holds, &holdCpu] {
                const auto now = bench::StopWatch::now();
                const double cpu = bench::threadCpuSeconds();
                holds.push_back(bench::seconds(now - lastTurn));
                holdCpu.push_back(cpu - lastTurnCpu);
                lastTurn = now;
                lastTurnCpu = cpu;
            });
            const auto start = bench::StopWatch::now();
            lastTurn = start;
            lastTurnCpu = bench::threadCpuSeconds();
            heartbeat.start();
            for (qsizetype offset = 0; offset < entries.size(); offset += kSyncBatchSize) {
                const auto batchStart = bench::StopWatch::now();
                QString acknowledgement;
                const QList<ChangelogEntry> batch =
                    receiveAsSession(frames[offset / kSyncBatchSize], mapper, *source, &acknowledgement);
                target->apply(batch);
                acknowledgements += acknowledgement.size() > 0 ? 1 : 0;
                const auto batchEnd = bench::StopWatch::now();
                const double batchSeconds = bench::seconds(batchEnd - batchStart);
                batches.push_back(batchSeconds);
                const qsizetype index = offset / kSyncBatchSize;
                if (index < kEndBatches) {
                    firstBatches += batchSeconds;
                } else if (index >= batchCount - kEndBatches) {
                    lastBatches += batchSeconds;
                }
                // The loop turns between deliveries (the next batch comes from the network).
                holds.push_back(bench::seconds(batchEnd - lastTurn));
                holdCpu.push_back(bench::threadCpuSeconds() - lastTurnCpu);
                QCoreApplication::processEvents();
                lastTurn = bench::StopWatch::now();
                lastTurnCpu = bench::threadCpuSeconds();
            }
            heartbeat.stop();
            if (logging) {
                logging->flush();
            }
            const auto end = bench::StopWatch::now();
            const double elapsed = bench::seconds(end - start);
            total += elapsed;
            state.SetIterationTime(elapsed);
            target.reset();
            rawTotal += timeRawInsert(folder.filePath(QStringLiteral("stall-raw%1.sqlite").arg(run)), entries,
                                      replaySettings(), kSyncBatchSize);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    double longestBatch = 0;
    double batchSum = 0;
    for (const double batch : batches) {
        longestBatch = std::max(longestBatch, batch);
        batchSum += batch;
    }
    state.counters["records_per_s"] = records * run / total;
    state.counters["total_ms"] = 1000.0 * total / run;
    state.counters["raw_ms"] = 1000.0 * rawTotal / run;
    state.counters["ratio_to_raw"] = rawTotal / total;
    state.counters["longest_batch_ms"] = 1000.0 * longestBatch;
    state.counters["mean_batch_ms"] = batches.empty() ? 0 : 1000.0 * batchSum / static_cast<double>(batches.size());
    state.counters["p50_batch_ms"] = 1000.0 * percentile(batches, 0.50);
    state.counters["p99_batch_ms"] = 1000.0 * percentile(batches, 0.99);
    state.counters["longest_hold_ms"] = 1000.0 * percentile(holds, 1.0);
    // Of the longest hold, the time the loop's thread ran; and the most CPU any one hold took.
    const auto longest = std::max_element(holds.begin(), holds.end());
    state.counters["longest_hold_cpu_ms"] =
        longest == holds.end() ? 0 : 1000.0 * holdCpu[static_cast<std::size_t>(longest - holds.begin())];
    state.counters["most_hold_cpu_ms"] = 1000.0 * percentile(holdCpu, 1.0);
    state.counters["p50_hold_ms"] = 1000.0 * percentile(holds, 0.50);
    state.counters["p99_hold_ms"] = 1000.0 * percentile(holds, 0.99);
    state.counters["holds"] = static_cast<double>(holds.size()) / run;
    state.counters["first_batches_ms"] = 1000.0 * firstBatches / (kEndBatches * run);
    state.counters["last_batches_ms"] = 1000.0 * lastBatches / (kEndBatches * run);
    state.counters["batches"] = static_cast<double>((records + kSyncBatchSize - 1) / kSyncBatchSize);
    state.counters["acknowledged"] = static_cast<double>(acknowledgements) / run;
    // The target for one batch's whole receipt and for any hold of the loop.
    state.counters["stall_target_ms"] = 50;
    state.counters["load1"] = load / run;
}

// The logger-on figure is the one users get, so only it is repeated; this keeps the program's run short.
BENCHMARK(BM_ReplayStall)
    ->ArgNames({"records", "logger"})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayStall)
    ->ArgNames({"records", "logger"})
    ->Args({100000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A local edit: one node renamed in its own transaction through the application's database, one commit
// after the other with the event loop turning between them (background work posted to it runs). Reports
// the time of one commit, from the transaction's start to its end.
void BM_LocalEditCommit(benchmark::State& state) {
    const int commits = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    std::vector<double> times;
    double load = 0;
    int run = 0;
    for (auto _ : state) {
        try {
            ++run;
            load += bench::loadAverage();
            const QString path = folder.filePath(QStringLiteral("edit%1.sqlite").arg(run));
            createDatabaseFile(path);
            db::Database database(bench::applicationDatabaseOptions(path));
            // As in the application once a replay has run: the worker is there, so this connection's
            // transactions take the write lock when they begin.
            database.worker();
            const QString node = id26(QLatin1Char('n'), 1);
            database.insert(db::NodesCompanion::insert(node, kUser, kProject, QStringLiteral("Pump"),
                                                       QStringLiteral("item"), kStart, kStart, {}));
            double elapsed = 0;
            for (int i = 0; i < commits; ++i) {
                db::NodesCompanion rename;
                rename.name = QStringLiteral("Pump %1").arg(i);
                const auto start = bench::StopWatch::now();
                database.transaction([&] { database.update(rename, db::Where::eq("id", node)); });
                const double seconds = bench::seconds(bench::StopWatch::now() - start);
                times.push_back(seconds);
                elapsed += seconds;
                QCoreApplication::processEvents();
            }
            state.SetIterationTime(elapsed);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    double sum = 0;
    for (const double time : times) {
        sum += time;
    }
    state.counters["mean_commit_ms"] = times.empty() ? 0 : 1000.0 * sum / static_cast<double>(times.size());
    state.counters["p50_commit_ms"] = 1000.0 * percentile(times, 0.50);
    state.counters["p99_commit_ms"] = 1000.0 * percentile(times, 0.99);
    state.counters["longest_commit_ms"] = 1000.0 * percentile(times, 1.0);
    state.counters["load1"] = load / run;
}

BENCHMARK(BM_LocalEditCommit)
    ->ArgNames({"commits"})
    ->Args({300})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv, [] {
        benchmark::AddCustomContext("connection_settings", tovrin::bench::describeSettings(tovrin::replaySettings()));
    });
}
