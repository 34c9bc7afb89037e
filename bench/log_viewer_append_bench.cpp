// How long the event loop is held while 5,000 records reach the in-app history as fast as the logger
// delivers them, with the diagnostic logs screen open (a query set, so each record is matched) against
// the same appends with the screen closed, in the same run. The records come in bursts of 50 log calls
// per turn of the event loop; a turn's hold is the burst plus whatever the loop then does (the screen's
// one coalesced redraw and its painting, offscreen, in software as a window does).
//
// Counters:
// - "longest_hold_ms_open" / "longest_hold_ms_closed": the longest turn with and without the screen
//   (target for the open screen: <= 16, one frame);
// - "hold_ratio": open over closed;
// - "redraws": how often the viewer brought its body up to date (at most once per turn);
// - "target_met": 1 when the open screen's longest turn is within the target.

#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/export/unavailable_log_exporter.h"
#include "core/shared/logger/outputs/history_log_output.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "features/diagnostic_logs/presentation/state/export_logs_cubit.h"
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_view_widget.h"
#include "qt_widget_benchmark_main.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tovrin {
namespace {

constexpr int kViewerBenchRecords = 5000;
constexpr int kViewerBenchBurst = 50;
constexpr double kViewerBenchTargetMs = 16.0;

using ViewerBenchWatch = std::chrono::steady_clock;

double viewerBenchMsSince(ViewerBenchWatch::time_point start) {
    return std::chrono::duration<double, std::milli>(ViewerBenchWatch::now() - start).count();
}

struct ViewerBenchRun {
    double longestMs = 0;
    double firstTurnMs = 0;
    int turnsOverTarget = 0;
    int redraws = 0;
};

ViewerBenchRun viewerBenchAppend(bool screenOpen) {
    auto history = std::make_shared<LogHistory>(LogHistoryProvider::kMaxRecords);
    auto clock = std::make_shared<SystemWallClock>();
    auto core = std::make_shared<CoreLogger>(
        std::make_shared<HistoryLogOutput>(history), std::make_shared<BreadcrumbBufferImpl>(),
        [] { return std::optional<QString>(QStringLiteral("sess-bench")); }, clock, LogLevel::verbose);
    AppLogger::install(core, nullptr, nullptr);

    std::unique_ptr<DiagnosticLogsScreen> screen;
    if (screenOpen) {
        DiagnosticLogsScreen::Dependencies deps;
        deps.history = history;
        deps.exportLogsCubit = std::make_shared<ExportLogsCubit>(
            std::make_shared<ExportDiagnosticLogsWithOptions>(std::make_shared<UnavailableLogExporter>()),
            std::make_shared<ClearDiagnosticLogs>(history));
        deps.exportOptionsCubit = std::make_shared<ExportOptionsCubit>();
        deps.preferences = std::make_shared<DiagnosticLogsPreferences>(std::make_shared<InMemoryPreferenceStore>());
        deps.clock = clock;
        deps.openLogFiles = [](QWidget*) {};
        screen = std::make_unique<DiagnosticLogsScreen>(std::move(deps));
        screen->resize(1280, 720);
        screen->show();
        screen->viewer()->toggleSearch();
        screen->viewer()->setSearchQuery(QStringLiteral("node 4"));
        QCoreApplication::processEvents();
    }
    const int redrawsBefore = screen ? screen->viewer()->redrawCount() : 0;

    const std::shared_ptr<TaggedLogger> log = AppLogger::tag(QStringLiteral("Bench"));
    ViewerBenchRun run;
    for (int sent = 0; sent < kViewerBenchRecords;) {
        const auto start = ViewerBenchWatch::now();
        for (int i = 0; i < kViewerBenchBurst && sent < kViewerBenchRecords; ++i, ++sent) {
            const QString message = QStringLiteral("Operation %1 finished for node %2").arg(sent % 250).arg(sent);
            const Json data{{"nodeId", sent}, {"durationMs", (sent % 900) * 1.5}};
            if (sent % 100 == 0) {
                log->e(message, data);
            } else if (sent % 10 == 0) {
                log->w(message, data);
            } else {
                log->i(message, data);
            }
        }
        QCoreApplication::processEvents();
        const double held = viewerBenchMsSince(start);
        if (sent <= kViewerBenchBurst) {
            run.firstTurnMs = held;
        }
        run.turnsOverTarget += held > kViewerBenchTargetMs ? 1 : 0;
        run.longestMs = std::max(run.longestMs, held);
    }
    if (screen) {
        run.redraws = screen->viewer()->redrawCount() - redrawsBefore;
    }
    screen.reset();
    QCoreApplication::processEvents();
    AppLogger::uninstall();
    return run;
}

void BM_AppendsWithTheLogsScreenOpen(benchmark::State& state) {
    ViewerBenchRun open;
    ViewerBenchRun closed;
    for (auto _ : state) {
        const auto start = ViewerBenchWatch::now();
        open = viewerBenchAppend(true);
        closed = viewerBenchAppend(false);
        state.SetIterationTime(viewerBenchMsSince(start) / 1000.0);
    }
    state.counters["longest_hold_ms_open"] = open.longestMs;
    state.counters["longest_hold_ms_closed"] = closed.longestMs;
    state.counters["hold_ratio"] = open.longestMs / std::max(closed.longestMs, 0.001);
    state.counters["redraws"] = open.redraws;
    state.counters["first_turn_ms_open"] = open.firstTurnMs;
    state.counters["turns_over_target_open"] = open.turnsOverTarget;
    state.counters["target_met"] = open.longestMs <= kViewerBenchTargetMs ? 1 : 0;
}
BENCHMARK(BM_AppendsWithTheLogsScreenOpen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runWidgetBenchmarks(argc, argv);
}
