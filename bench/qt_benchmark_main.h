#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace tovrin::bench {

// Google Benchmark's usual run under an application object of type `App`, for its event loop.
// `beforeRun` may add context lines to the report.
template <typename App>
int runBenchmarksUnder(int argc, char** argv, const std::function<void()>& beforeRun) {
    App application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (beforeRun) {
        beforeRun();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The main of a benchmark program that runs Qt code without widgets.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun = {}) {
    return runBenchmarksUnder<QCoreApplication>(argc, argv, beforeRun);
}

} // namespace tovrin::bench
