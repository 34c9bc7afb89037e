// A sync session's send of 100,000 change records: pages of 100 in keyset order after the baseline, with
// the peer's records left out and a type filter, each page through the vector-clock filter, the wire map
// and the batch frame's text, against one plain SELECT of the same rows through the same database. Both
// rates are reported with their ratio (target: the paged send at least 40 % of the plain read's records
// per second), and the slowest page, which holds the event loop for its whole time (target: under 50 ms).

#include "bench_support.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/datasources/changelog_read_queries.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/changelog_sync/domain/vclock/sync_batch_cursor.h"
#include "features/changelog_sync/domain/vclock/vclock_delta_filter.h"
#include "qt_benchmark_main.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tovrin {
namespace {

constexpr int kSyncRecords = 100000;
const QString kSyncProject = QString(26, QLatin1Char('p'));
const QString kSyncUser = QString(26, QLatin1Char('u'));
const QString kSyncPeer = QString(26, QLatin1Char('Z'));
const DateTime kSyncStart = DateTime::utc(2026, 3, 5, 9);

QString syncId(QChar kind, qint64 n) {
    return QString(kind) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// Three origins interleaved, twenty records a second, every fourth record received three seconds after it
// was made, one in ten an image record; none of the peer's own.
void fillSyncDatabase(db::Database& database) {
    database.insert(db::UsersCompanion::insert(kSyncUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kSyncStart, kSyncStart));
    database.insert(
        db::ProjectsCompanion::insert(kSyncProject, QStringLiteral("Plant"), kSyncUser, kSyncStart, kSyncStart));
    std::vector<db::ChangelogsCompanion> rows;
    rows.reserve(kSyncRecords);
    for (qint64 i = 0; i < kSyncRecords; ++i) {
        const DateTime created = kSyncStart.add(std::chrono::seconds(i / 20));
        db::ChangelogsCompanion row = db::ChangelogsCompanion::insert(
            syncId(QLatin1Char('c'), i), kSyncProject, kSyncUser, QString(26, QLatin1Char("ABC"[i % 3])),
            QStringLiteral("update"), i % 10 == 0 ? QStringLiteral("images") : QStringLiteral("nodes"),
            syncId(QLatin1Char('n'), i / 10), i, QStringLiteral("name"), QString(64, QLatin1Char('h')), created,
            {.beforeValue = QStringLiteral("Pump %1").arg(i), .afterValue = QStringLiteral("Pump %1 (moved)").arg(i)});
        if (i % 4 == 0) {
            row.receivedAt = created.add(std::chrono::seconds(3));
        }
        rows.push_back(std::move(row));
    }
    database.insertMany(rows);
}

struct SyncSendFigures {
    double seconds = 0;
    double slowestPageMs = 0;
    qint64 sent = 0;
};

SyncSendFigures sendAllPages(ChangelogReadQueries& reads, const SyncVclock& peerVclock) {
    const ChangelogFilter filter{kSyncPeer, QStringList{QStringLiteral("nodes"), QStringLiteral("images")}};
    SyncSendFigures figures;
    SyncBatchCursor cursor;
    const auto start = bench::StopWatch::now();
    for (;;) {
        const auto pageStart = bench::StopWatch::now();
        const std::optional<SyncBaselineCursor> after = cursor.lastTimelineCursor();
        const QList<ChangelogEntry> page =
            reads.getChangelogsSince(kSyncProject, kSyncStart.subtract(std::chrono::seconds(1)), std::nullopt,
                                     std::nullopt, after ? std::optional<DateTime>(after->timelineTs) : std::nullopt,
                                     after ? std::optional<QString>(after->originDeviceId) : std::nullopt,
                                     after ? std::optional<qint64>(after->localIndex) : std::nullopt, filter);
        if (page.isEmpty()) {
            break;
        }
        cursor.advance(page);
        Json changelogs = Json::array();
        for (const ChangelogEntry& entry : VclockDeltaFilter::filter(page, peerVclock)) {
            changelogs.push_back(SyncChangelogMapper::toMap(entry));
        }
        const qint64 size = static_cast<qint64>(changelogs.size());
        const QString frame =
            WsChangelogMessage::batchChangelog(kSyncStart, cursor.batchIndex - 1, size, kSyncRecords, changelogs)
                .toJson();
        benchmark::DoNotOptimize(frame);
        figures.sent += size;
        figures.slowestPageMs =
            std::max(figures.slowestPageMs, 1000.0 * bench::seconds(bench::StopWatch::now() - pageStart));
    }
    figures.seconds = bench::seconds(bench::StopWatch::now() - start);
    return figures;
}

double plainSelect(db::Database& database) {
    const auto start = bench::StopWatch::now();
    const auto rows =
        database.customSelect(QStringLiteral("SELECT * FROM changelogs WHERE project_id = ?"), {kSyncProject});
    benchmark::DoNotOptimize(rows.size());
    if (static_cast<int>(rows.size()) != kSyncRecords) {
        throw std::runtime_error("the plain read did not see every record");
    }
    return bench::seconds(bench::StopWatch::now() - start);
}

void BM_SyncPagedSend(benchmark::State& state) {
    QTemporaryDir folder;
    auto database = std::make_shared<db::Database>(
        bench::applicationDatabaseOptions(folder.filePath(QString::fromLatin1(db::Database::kFileName))));
    fillSyncDatabase(*database);
    ChangelogReadQueries reads(database, AppLogger::sync());
    // The peer holds origin A's first half: those records are read and skipped, not sent.
    const SyncVclock peerVclock{{QString(26, QLatin1Char('A')), kSyncRecords / 2}};
    double slowest = 0;
    bench::measureAgainstRaw(state, "paged", kSyncRecords, [&](int) {
        const double raw = plainSelect(*database);
        const SyncSendFigures figures = sendAllPages(reads, peerVclock);
        slowest = std::max(slowest, figures.slowestPageMs);
        state.counters["records_sent"] = static_cast<double>(figures.sent);
        return bench::AgainstRaw{figures.seconds, raw};
    });
    state.counters["slowest_page_ms"] = slowest;
}
BENCHMARK(BM_SyncPagedSend)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
