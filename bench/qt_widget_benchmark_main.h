#pragma once

#include "qt_benchmark_main.h"

#include <QApplication>

namespace tovrin::bench {

// The main of a benchmark program that shows widgets, on the offscreen platform.
inline int runWidgetBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun = {}) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    return runBenchmarksUnder<QApplication>(argc, argv, beforeRun);
}

} // namespace tovrin::bench
