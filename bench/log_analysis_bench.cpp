// Reading a session log back and analysing it, against a plain line-by-line JSON parse of the same file
// in the same run. 50,000 lines written by the application's own line formatter: mixed levels, 1 % errors,
// data maps on every line.

#include "bench_support.h"
#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "core/util/isolate_runner.h"
#include "core/util/json.h"
#include "features/diagnostic_logs/domain/services/compute_log_analytics.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "qt_benchmark_main.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace tovrin {
namespace {

constexpr int kLogAnalysisBenchLines = 50'000;

// Both statics are filled on the first call, and later calls return the same path. The callers ask
// for it before their timing loops, so writing the log is never measured. The directory is static
// too because a QTemporaryDir deletes its folder when destroyed, which would take the log with it.
const QString& logAnalysisBenchFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.path() + QStringLiteral("/session.log");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the bench log");
        }
        const JsonlFileLogFormatter formatter;
        const DateTime start = DateTime::local(2026, 6, 1, 8, 0, 0);
        for (int i = 0; i < kLogAnalysisBenchLines; ++i) {
            LogEntry entry;
            entry.id = QStringLiteral("log-%1").arg(i);
            // Entries lie 137 ms apart, so the last one (49,999) falls about 1 h 54 min after the
            // start.
            entry.timestamp = start.add(std::chrono::milliseconds(i * 137));
            // The order of the tests decides the level: 300 divides by 100, 10 and 3 and becomes
            // an error, 30 a warning, 3 a debug line. In all that gives 500 errors, 4,500
            // warnings, 15,000 debug and 30,000 info lines.
            entry.level = i % 100 == 0
                              ? LogLevel::error
                              : (i % 10 == 0 ? LogLevel::warning : (i % 3 == 0 ? LogLevel::debug : LogLevel::info));
            entry.category = LogCategory(i % kLogCategoryCount);
            entry.tag = QStringLiteral("Tag%1").arg(i % 17);
            entry.message = QStringLiteral("Operation %1 finished for node %2").arg(i % 250).arg(i);
            entry.data =
                Json{{"nodeId", i}, {"project", "p-42"}, {"durationMs", (i % 900) * 1.5}, {"ok", i % 100 != 0}};
            entry.sessionId = QStringLiteral("sess-bench");
            // Every second error carries a stack trace: entry 200 does, entry 100 does not.
            if (entry.level == LogLevel::error && i % 200 == 0) {
                entry.stackTrace = QStringLiteral("#0 main\n#1 run");
            }
            out.write(formatter.formatUtf8(entry));
            out.write("\n");
        }
        // Leaving the lambda destroys the QFile, which flushes and closes it before any reader
        // opens the path.
        return file;
    }();
    return path;
}

// Linux gives ru_maxrss in KiB, so 204,800 becomes 200 MiB. It is the high-water mark of the whole
// process and never falls, so memory used by benchmarks that ran earlier counts too.
double logAnalysisBenchPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The baseline: read the file and parse each line as JSON, nothing more.
void BM_PlainJsonLines(benchmark::State& state) {
    const QString path = logAnalysisBenchFile();
    for (auto _ : state) {
        const auto start = bench::StopWatch::now();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read");
            return;
        }
        const QByteArray bytes = file.readAll();
        qsizetype objects = 0;
        // The log ends with a newline, so the split yields an empty last piece, which the isEmpty
        // test keeps away from the parser.
        for (const QByteArray& line : bytes.split('\n')) {
            if (!line.isEmpty() && parseJson(line).is_object()) {
                ++objects;
            }
        }
        benchmark::DoNotOptimize(objects);
        // The byte buffer is still alive here, so freeing it falls outside the reported time.
        state.SetIterationTime(bench::seconds(bench::StopWatch::now() - start));
    }
    // The rate divides the lines of all iterations by their summed manual time: 5 iterations make
    // 250,000 lines.
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kLogAnalysisBenchLines) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

// What the analytics screen does with a stored file: parse on the worker, then analyse on the worker.
void BM_ParseAndAnalyse(benchmark::State& state) {
    const QString path = logAnalysisBenchFile();
    auto runner = std::make_shared<IsolateRunner>();
    JsonlLogFileParser parser(runner);
    AnalyzeLogEntries analyze(runner, std::make_shared<SystemWallClock>());
    for (auto _ : state) {
        const auto start = bench::StopWatch::now();
        // The parse is awaited to its end before the analysis starts, so the time is the sum of
        // both steps, with no overlap.
        const QList<LogEntry> entries = bench::await(parser.parseFile(path));
        const LogAnalytics analytics = bench::await(analyze.call(entries, QStringLiteral("session.log")));
        // A parse that lost lines would look faster than it is, so a wrong total ends the run as
        // an error.
        if (analytics.totalEntries != kLogAnalysisBenchLines) {
            state.SkipWithError("wrong entry count");
            return;
        }
        state.SetIterationTime(bench::seconds(bench::StopWatch::now() - start));
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kLogAnalysisBenchLines) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = logAnalysisBenchPeakMiB();
}

// The analysis alone, in place, over entries already parsed.
void BM_AnalysisAlone(benchmark::State& state) {
    auto runner = std::make_shared<IsolateRunner>();
    JsonlLogFileParser parser(runner);
    // Parsed once, ahead of the loop, so each iteration analyses the same entries and no parsing
    // is timed.
    const QList<LogEntry> entries = bench::await(parser.parseFile(logAnalysisBenchFile()));
    for (auto _ : state) {
        const auto start = bench::StopWatch::now();
        // Building the input from the entries is inside the timed span, so its cost counts as
        // analysis.
        const LogAnalytics analytics = computeLogAnalytics(AnalysisInput::fromEntries(entries, QStringLiteral("s")));
        benchmark::DoNotOptimize(analytics.healthScore);
        state.SetIterationTime(bench::seconds(bench::StopWatch::now() - start));
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(kLogAnalysisBenchLines) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

// UseManualTime makes the library report the spans given to SetIterationTime, so each iteration
// that completes has to set one.
BENCHMARK(BM_PlainJsonLines)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndAnalyse)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysisAlone)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
