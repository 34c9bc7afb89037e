// Opening a large session log on the analytics screen (offscreen): how soon its first entries are shown,
// when the full analysis is shown, and the event loop's longest hold meanwhile, against two baselines of
// the same run over the same file: reading its bytes whole, and reading it line by line.
//
// The generated log is 100 MB of lines written by the application's own line formatter (mixed levels,
// 1 % errors, data maps on every line). TOVRIN_LOG_BENCH_MB sets another size (a smaller one when a run
// at 100 MB takes longer than wanted on a slow machine; the report names the size used).
//
// Counters:
// - "first_entries_ms": from opening the screen until its loading view lists the first entries
//   (target <= 1000), "first_entries_to_bytes_read": that over the plain byte read;
// - "full_analysis_ms": until the loaded analysis is shown, "analysis_to_line_read": that over the line read;
// - "longest_hold_ms": the longest gap between two turns of the event loop while the screen loads and
//   for a second after the analysis is shown, seen by a 1 ms timer;
// - "file_mb", "lines"; "target_met": 1 when the first entries came within the target.

#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/util/isolate_runner.h"
#include "core/util/wall_clock.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/log_analytics_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_reading_view.h"
#include "qt_widget_benchmark_main.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace tovrin {
namespace {

using OpenBenchWatch = std::chrono::steady_clock;

// How long the event loop is still watched after the analysis is shown.
constexpr double kOpenBenchSettleMs = 1000;

double openBenchMsSince(OpenBenchWatch::time_point start) {
    return std::chrono::duration<double, std::milli>(OpenBenchWatch::now() - start).count();
}

qint64 openBenchTargetBytes() {
    bool ok = false;
    const qint64 mb = qEnvironmentVariableIntValue("TOVRIN_LOG_BENCH_MB", &ok);
    return (ok && mb > 0 ? mb : 100) * 1024 * 1024;
}

struct OpenBenchFile {
    QString path;
    qint64 bytes = 0;
    qint64 lines = 0;
};

const OpenBenchFile& openBenchFile() {
    static QTemporaryDir dir;
    static const OpenBenchFile file = [] {
        OpenBenchFile made;
        made.path = dir.path() + QStringLiteral("/large-session.log");
        QFile out(made.path);
        if (!out.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the bench log");
        }
        const JsonlFileLogFormatter formatter;
        const DateTime start = DateTime::local(2026, 6, 1, 8, 0, 0);
        const qint64 target = openBenchTargetBytes();
        for (int i = 0; made.bytes < target; ++i) {
            LogEntry entry;
            entry.id = QStringLiteral("log-%1").arg(i);
            entry.timestamp = start.add(std::chrono::milliseconds(i * 37));
            entry.level = i % 100 == 0
                              ? LogLevel::error
                              : (i % 10 == 0 ? LogLevel::warning : (i % 3 == 0 ? LogLevel::debug : LogLevel::info));
            entry.category = LogCategory(i % kLogCategoryCount);
            entry.tag = QStringLiteral("Tag%1").arg(i % 17);
            entry.message = QStringLiteral("Operation %1 finished for node %2").arg(i % 250).arg(i);
            entry.data =
                Json{{"nodeId", i}, {"project", "p-42"}, {"durationMs", (i % 900) * 1.5}, {"ok", i % 100 != 0}};
            entry.sessionId = QStringLiteral("sess-bench");
            const QByteArray line = formatter.formatUtf8(entry) + '\n';
            if (out.write(line) != line.size()) {
                throw std::runtime_error("cannot write the bench log");
            }
            made.bytes += line.size();
            ++made.lines;
        }
        return made;
    }();
    return file;
}

double openBenchReadBytes(const QString& path) {
    const auto start = OpenBenchWatch::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the bench log");
    }
    benchmark::DoNotOptimize(file.readAll().size());
    return openBenchMsSince(start);
}

double openBenchReadLines(const QString& path) {
    const auto start = OpenBenchWatch::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the bench log");
    }
    qint64 lines = 0;
    while (!file.atEnd()) {
        if (!file.readLine().isEmpty()) {
            ++lines;
        }
    }
    benchmark::DoNotOptimize(lines);
    return openBenchMsSince(start);
}

struct OpenBenchRun {
    double firstEntriesMs = -1;
    double fullMs = -1;
    double longestHoldMs = 0;
};

OpenBenchRun openBenchScreen(const QString& path) {
    auto runner = std::make_shared<IsolateRunner>();
    auto clock = std::make_shared<SystemWallClock>();
    auto cubit = std::make_shared<LogAnalyticsCubit>(LogAnalyticsCubit::Dependencies{
        std::make_shared<ParseLogFile>(std::make_shared<JsonlLogFileParser>(runner)),
        std::make_shared<ImportExternalLogFile>(
            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }),
        std::make_shared<GetCurrentSessionFile>(nullptr), std::make_shared<ConvertHistoryLogs>(),
        std::make_shared<AnalyzeLogEntries>(runner, clock), std::make_shared<LogHistory>(100)});

    OpenBenchRun run;
    QEventLoop loop;
    auto last = OpenBenchWatch::now();
    const auto start = OpenBenchWatch::now();
    auto screen = std::make_unique<LogAnalyticsScreen>(
        LogAnalyticsScreen::Dependencies{cubit, std::make_shared<GetLogFiles>(nullptr), path, runner});
    screen->resize(1280, 720);
    screen->show();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = OpenBenchWatch::now();
        run.longestHoldMs =
            std::max(run.longestHoldMs, std::chrono::duration<double, std::milli>(now - last).count() - 1.0);
        last = now;
        if (run.firstEntriesMs < 0) {
            if (LogReadingView* reading = screen->readingView(); reading != nullptr &&
                                                                 reading->firstEntriesList()->model() != nullptr &&
                                                                 reading->firstEntriesList()->model()->rowCount() > 0) {
                run.firstEntriesMs = openBenchMsSince(start);
            }
        }
        if (run.fullMs < 0 && (cubit->state().is<LogAnalyticsLoaded>() || cubit->state().is<LogAnalyticsError>())) {
            run.fullMs = openBenchMsSince(start);
        }
        // The loaded screen finishes its work (the entry list, the first paints) in the turns after the
        // analysis arrives: those count towards the hold too.
        if (run.fullMs >= 0 && openBenchMsSince(start) > run.fullMs + kOpenBenchSettleMs) {
            loop.quit();
        }
    });
    tick.start();
    last = OpenBenchWatch::now();
    loop.exec();
    tick.stop();
    screen.reset();
    QCoreApplication::processEvents();
    return run;
}

void BM_OpenLargeLogOnTheAnalyticsScreen(benchmark::State& state) {
    const OpenBenchFile& file = openBenchFile();
    double bytesMs = 0;
    double linesMs = 0;
    OpenBenchRun run;
    for (auto _ : state) {
        bytesMs = openBenchReadBytes(file.path);
        linesMs = openBenchReadLines(file.path);
        run = openBenchScreen(file.path);
        if (run.fullMs < 0) {
            state.SkipWithError("the analysis never came");
            return;
        }
        state.SetIterationTime(run.fullMs / 1000.0);
    }
    state.counters["file_mb"] = static_cast<double>(file.bytes) / (1024.0 * 1024.0);
    state.counters["lines"] = static_cast<double>(file.lines);
    state.counters["bytes_read_ms"] = bytesMs;
    state.counters["line_read_ms"] = linesMs;
    state.counters["first_entries_ms"] = run.firstEntriesMs;
    state.counters["first_entries_to_bytes_read"] = run.firstEntriesMs / std::max(bytesMs, 0.001);
    state.counters["full_analysis_ms"] = run.fullMs;
    state.counters["analysis_to_line_read"] = run.fullMs / std::max(linesMs, 0.001);
    state.counters["longest_hold_ms"] = run.longestHoldMs;
    state.counters["target_met"] = run.firstEntriesMs >= 0 && run.firstEntriesMs <= 1000 ? 1 : 0;
}
BENCHMARK(BM_OpenLargeLogOnTheAnalyticsScreen)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runWidgetBenchmarks(argc, argv);
}
