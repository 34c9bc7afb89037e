// Cost of laying out the equipment tree of the graph view, for trees of 10,000 and 100,000 nodes.
//
// Targets: 10,000 nodes in at most 50 ms on one core, and 100,000 nodes in at most 10 times the time of
// 10,000 (the layout is linear, so the ratio should stay near 10 or below). BM_GraphLayoutScaling
// reports both times, their ratio as "ratio_100k_to_10k" and "targets_met" (1 when both hold).
// The inputs are built outside the timed region. Each size is timed as the best of a few rounds. On a
// machine whose page faults are dear, the 100,000-node run pays for fresh pages every round (the
// allocator hands the freed result back to the system) while the 10,000-node run stays in reused
// memory and the caches, so the ratio there says more about the memory than about the algorithm.

#include "features/graph/presentation/state/layered_tree_layout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace tovrin;

// A project as people build them: one main node, about ten systems, then subsystems, items, parts
// (and parts of parts, for the largest) with 3 to 12 children each, filled breadth first until the
// tree holds `count` nodes. Ids are 26 characters long like the application's; widths vary as names
// do. The nodes come in the order they were made, as a project's nodes load (creation order), or
// shuffled: the worst order for the memory caches.
enum class InputOrder { creation, shuffled };

QList<NodeInput> realisticTree(int count, InputOrder order = InputOrder::creation) {
    std::mt19937 random(20260305);
    std::uniform_int_distribution<int> fanOut(3, 12);
    std::uniform_int_distribution<int> width(100, 260);

    // The shape first, as indexes; the inputs are made in their final order, so their texts lie in
    // memory in that order, as the rows of a load do.
    std::vector<std::vector<int>> children(1);
    std::deque<int> parents = {0};
    bool mainNode = true;
    int made = 1;
    while (made < count && !parents.empty()) {
        const int parent = parents.front();
        parents.pop_front();
        const int fan = mainNode ? 10 : fanOut(random);
        mainNode = false;
        for (int i = 0; i < fan && made < count; ++i) {
            children[parent].push_back(made);
            children.emplace_back();
            parents.push_back(made++);
        }
    }
    std::vector<int> position(static_cast<std::size_t>(count));
    std::iota(position.begin(), position.end(), 0);
    if (order == InputOrder::shuffled) {
        std::shuffle(position.begin(), position.end(), random);
    }
    std::vector<int> nodeAt(position.size());
    for (int node = 0; node < count; ++node) {
        nodeAt[position[node]] = node;
    }
    const auto idOf = [](int node) { return QStringLiteral("01JNODE%1").arg(node, 19, 10, QLatin1Char('0')); };

    QList<NodeInput> inputs;
    inputs.reserve(count);
    for (const int node : nodeAt) {
        NodeInput input{idOf(node), QSizeF(width(random), 117), {}};
        for (const int child : children[node]) {
            input.childIds.append(idOf(child));
        }
        inputs.append(std::move(input));
    }
    return inputs;
}

void BM_GraphLayout(benchmark::State& state) {
    const QList<NodeInput> inputs = realisticTree(static_cast<int>(state.range(0)),
                                                  state.range(1) == 0 ? InputOrder::creation : InputOrder::shuffled);
    for (auto _ : state) {
        LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(inputs);
        benchmark::DoNotOptimize(result);
    }
    state.counters["nodes"] = static_cast<double>(inputs.size());
}
BENCHMARK(BM_GraphLayout)
    ->ArgNames({"nodes", "shuffled"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// The fastest of a few layouts of the same inputs, in milliseconds.
double bestLayoutMs(const QList<NodeInput>& inputs, int rounds) {
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(inputs);
        benchmark::DoNotOptimize(result);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = round == 0 ? ms : std::min(best, ms);
    }
    return best;
}

// Both sizes in one run, so the ratio compares like with like.
void measureScaling(benchmark::State& state, InputOrder order) {
    constexpr double kTargetMs10k = 50;
    constexpr double kTargetRatio = 10;
    const QList<NodeInput> small = realisticTree(10000, order);
    const QList<NodeInput> large = realisticTree(100000, order);
    double ms10k = 0;
    double ms100k = 0;
    for (auto _ : state) {
        ms10k = bestLayoutMs(small, 10);
        ms100k = bestLayoutMs(large, 5);
        state.SetIterationTime((ms10k + ms100k) / 1000);
    }
    const double ratio = ms100k / ms10k;
    state.counters["ms_10k"] = ms10k;
    state.counters["ms_100k"] = ms100k;
    state.counters["ratio_100k_to_10k"] = ratio;
    state.counters["targets_met"] = (ms10k <= kTargetMs10k && ratio <= kTargetRatio) ? 1 : 0;
}

void BM_GraphLayoutScaling(benchmark::State& state) {
    measureScaling(state, state.range(0) == 0 ? InputOrder::creation : InputOrder::shuffled);
}
BENCHMARK(BM_GraphLayoutScaling)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
