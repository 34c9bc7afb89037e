#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace tovrin::bench {

// The main of a benchmark program that shows widgets: an offscreen application object, then Google
// Benchmark's usual run. `beforeRun` may add context lines to the report.
inline int runWidgetBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun = {}) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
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
