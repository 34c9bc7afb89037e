// Long random histories of the replay property test: devices edit one project while their change records
// reach each other cut into random batches, out of order and repeated. Every history must end with the
// same rows on every device; a history that does not stops the run with its seed, so it can be replayed
// as a fixed case. Reports how many records and batches a second of simulation gets through, against the
// cost of the same edits made on one device without any delivery, measured in the same run.
//
// Seeds are new on every run unless TOVRIN_CONVERGENCE_SEED gives the first one.

#include "qt_benchmark_main.h"
#include "support/replay_simulation.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;

unsigned firstSeed() {
    const QByteArray given = qgetenv("TOVRIN_CONVERGENCE_SEED");
    return given.isEmpty() ? std::random_device()() : given.toUInt();
}

void BM_RandomHistoriesConverge(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const int steps = static_cast<int>(state.range(1));
    unsigned seed = firstSeed();
    double simulated = 0;
    double alone = 0;
    qint64 records = 0;
    qint64 batches = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const test::SimulationOutcome outcome = test::simulate({.seed = seed, .devices = devices, .steps = steps});
        simulated += std::chrono::duration<double>(Clock::now() - start).count();
        if (!outcome.converged) {
            const std::string message =
                QStringLiteral("seed %1 diverged: %2").arg(seed).arg(outcome.difference).toStdString();
            state.SkipWithError(message.c_str());
            return;
        }
        // Baseline: one device making edits alone, nothing delivered.
        const auto single = Clock::now();
        test::simulate({.seed = seed, .devices = 1, .steps = steps});
        alone += std::chrono::duration<double>(Clock::now() - single).count();
        records += outcome.records;
        batches += outcome.batches;
        ++seed;
    }
    state.counters["records_per_s"] = records / simulated;
    state.counters["batches_per_s"] = batches / simulated;
    state.counters["simulation_to_single_device_ratio"] = simulated / alone;
}

BENCHMARK(BM_RandomHistoriesConverge)->Args({3, 400})->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomHistoriesConverge)->Args({4, 1500})->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
