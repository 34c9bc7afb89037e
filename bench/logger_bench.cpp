// The cost of logging with the application's pipeline and level (debug: history and session file, the
// console as without a terminal): a dropped verbose line with data, and a kept debug line written to the
// session file. Neither has a simpler means doing the same work, so each has an absolute target: a dropped
// line at most 20 ns (it sits in hot loops), a kept line at most 10 µs (a busy second of a few thousand
// lines stays within a few per cent of one core). Replay with and without logging is in replay_bench.

#include "bench_support.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "qt_benchmark_main.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace tovrin {
namespace {

using bench::seconds;
using bench::StopWatch;

constexpr double kDroppedTargetNanoseconds = 20;
constexpr double kKeptTargetMicroseconds = 10;

void BM_DroppedVerboseLine(benchmark::State& state) {
    QTemporaryDir folder;
    bench::ApplicationLogging logging(folder.path());
    const auto logger = AppLogger::tag(QStringLiteral("Bench"));
    const int lines = 100'000;
    for (auto _ : state) {
        const auto logged = StopWatch::now();
        for (int i = 0; i < lines; ++i) {
            logger->v(QStringLiteral("Dropped line"), [&] { return Json{{"index", i}, {"name", "node"}}; });
        }
        const double dropped = seconds(StopWatch::now() - logged);
        state.SetIterationTime(dropped);
        const double nanoseconds = 1e9 * dropped / lines;
        state.counters["dropped_ns_per_line"] = nanoseconds;
        state.counters["target_ns"] = kDroppedTargetNanoseconds;
        state.counters["within_target"] = nanoseconds <= kDroppedTargetNanoseconds ? 1 : 0;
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
        const double microseconds = 1e6 * kept / lines;
        state.counters["kept_us_per_line"] = microseconds;
        state.counters["target_us"] = kKeptTargetMicroseconds;
        state.counters["within_target"] = microseconds <= kKeptTargetMicroseconds ? 1 : 0;
    }
}

BENCHMARK(BM_DroppedVerboseLine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptLineToFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
