// Cost of making an id, against the baseline of drawing the same ten random bytes alone.

#include "core/domain/services/runtime/ulid_generator.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace tovrin;

void BM_RandomBytesBaseline(benchmark::State& state) {
    SystemSecureRandom random;
    for (auto _ : state) {
        std::uint8_t bytes[10];
        random.fill(bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_RandomBytesBaseline);

void BM_UlidGenerate(benchmark::State& state) {
    UlidGenerator generator(std::make_shared<SystemWallClock>(), std::make_shared<SystemSecureRandom>());
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.generate());
    }
}
BENCHMARK(BM_UlidGenerate);

// Reports how many times the baseline one id costs, as the counter "ratio".
void BM_UlidRatio(benchmark::State& state) {
    SystemSecureRandom random;
    UlidGenerator generator(std::make_shared<SystemWallClock>(), std::make_shared<SystemSecureRandom>());
    constexpr int kRounds = 20000;
    double ratio = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            std::uint8_t bytes[10];
            random.fill(bytes);
            benchmark::DoNotOptimize(bytes);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(generator.generate());
        }
        const auto t2 = std::chrono::steady_clock::now();
        ratio = std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count();
    }
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_UlidRatio)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
