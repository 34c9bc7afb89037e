#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace tovrin::bench {

// The main of a benchmark program that runs Qt code: an application object for the event loop, then
// Google Benchmark's usual run. `beforeRun` may add context lines to the report.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun = {}) {
    QCoreApplication application(argc, argv);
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

} // namespace tovrin::bench
