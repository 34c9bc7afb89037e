// What the two start-up checks before the window cost: asking a running instance to come forward when
// none runs (the socket's path from the folder, a connect that finds nobody), and the look at the system
// journal for a previous run that ended without a word (a marker naming a process that is gone), against
// the same start without a marker, where the look reads one small file and stops. All in the same run;
// BM_PreviousRunChecksAdded reports the added milliseconds of both checks together.

#include "core/infrastructure/app/instance_activation.h"
#include "platform/linux/sd_journal_reader.h"
#include "previous_run_scan.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace tovrin {
namespace {

// A process id that no process has (above the kernel's limit of 2^22).
constexpr qint64 kPreviousRunGonePid = 5'000'000;

QString previousRunBenchFolder(QTemporaryDir& dir, bool withMarker) {
    const QString folder = dir.path();
    QFile::remove(QDir(folder).filePath(QStringLiteral(".session_active")));
    QFile::remove(QDir(folder).filePath(QStringLiteral("last_crash.txt")));
    if (withMarker) {
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        QFile marker(QDir(folder).filePath(QStringLiteral(".session_active")));
        if (marker.open(QIODevice::WriteOnly)) {
            marker.write(QStringLiteral(R"({"sessionId":"s","startedAt":"%1","lastSeenAt":"%1","pid":%2,"bootId":"b"})")
                             .arg(now)
                             .arg(kPreviousRunGonePid)
                             .toUtf8());
        }
    }
    return folder;
}

double previousRunOnce(QTemporaryDir& dir, bool withMarker, bool askInstance) {
    const QString folder = previousRunBenchFolder(dir, withMarker);
    const auto start = std::chrono::steady_clock::now();
    host::SdJournalReader journal;
    benchmark::DoNotOptimize(host::PreviousRunScan::run(folder, host::PreviousRunScan::readCurrentBootId(), journal));
    if (askInstance) {
        const QString socket = InstanceActivation::socketPathFor(folder, InstanceActivation::userRuntimeFolder());
        benchmark::DoNotOptimize(InstanceActivation::requestActivation(socket));
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_PreviousRunChecksAdded(benchmark::State& state) {
    QTemporaryDir dir;
    double baseline = 0;
    double checked = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        baseline += previousRunOnce(dir, false, false);
        checked += previousRunOnce(dir, true, true);
        ++rounds;
    }
    state.counters["baselineMs"] = baseline / static_cast<double>(rounds);
    state.counters["withChecksMs"] = checked / static_cast<double>(rounds);
    state.counters["addedMs"] = (checked - baseline) / static_cast<double>(rounds);
}
BENCHMARK(BM_PreviousRunChecksAdded)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
