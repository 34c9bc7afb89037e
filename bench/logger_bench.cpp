// The cost of logging with the application's pipeline and level (debug: history and session file, the
// console as without a terminal): a dropped verbose line with data against a plain counter increment,
// and a kept debug line written to the session file. Replay with and without logging is in replay_bench.

#include "bench_support.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "qt_benchmark_main.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace tovrin {
namespace {

using bench::seconds;
using bench::StopWatch;

void BM_DroppedVerboseLine(benchmark::State& state) {
    QTemporaryDir folder;
    bench::ApplicationLogging logging(folder.path());
    const auto logger = AppLogger::tag(QStringLiteral("Bench"));
    qint64 counter = 0;
    const int lines = 100'000;
    for (auto _ : state) {
        const auto start = StopWatch::now();
        for (int i = 0; i < lines; ++i) {
            benchmark::DoNotOptimize(++counter);
        }
        const double baseline = seconds(StopWatch::now() - start);
        const auto logged = StopWatch::now();
        for (int i = 0; i < lines; ++i) {
            logger->v(QStringLiteral("Dropped line"), [&] { return Json{{"index", i}, {"name", "node"}}; });
        }
        const double dropped = seconds(StopWatch::now() - logged);
        state.SetIterationTime(dropped);
        state.counters["dropped_ns_per_line"] = 1e9 * dropped / lines;
        state.counters["counter_ns_per_increment"] = 1e9 * baseline / lines;
        state.counters["dropped_to_counter_ratio"] = dropped / std::max(baseline, 1e-12);
    }
}

void BM_KeptLineToFile(benchmark::State& state) {
    QTemporaryDir folder;
    bench::ApplicationLogging logging(folder.path());
    const auto logger = AppLogger::tag(QStringLiteral("Bench"));
    const int lines = 10'000;
    for (auto _ : state) {
        const auto start = StopWatch::now();
        for (int i = 0; i < lines; ++i) {
            logger->d(QStringLiteral("Kept line"), Json{{"index", i}, {"name", "node"}});
        }
        logging.flush();
        const double kept = seconds(StopWatch::now() - start);
        state.SetIterationTime(kept);
        state.counters["kept_us_per_line"] = 1e6 * kept / lines;
    }
}

BENCHMARK(BM_DroppedVerboseLine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptLineToFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
