#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace tovrin::bench {

// The main of a benchmark program that runs Qt code: an application object for the event loop, then
// Google Benchmark's usual run.
inline int runBenchmarks(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tovrin::bench
