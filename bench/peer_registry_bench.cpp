// The peer registry's announcement merge: 100,000 announcements over 500 peers (epochs going up,
// repeated and replayed lower; addresses and ports moving among a few per peer), each merged with
// updatePeer. A merge orders epochs, moves addresses, starts probes and coalesces emissions: nothing
// simpler does that work, so instead of a ratio the figure has an absolute target: at most 50 µs per
// merged announcement, logging included (a busy LAN's announcements then cost the event loop well
// under a millisecond a burst).
// The registry runs as in the application: the real scheduler and its timers, the hybrid clock over
// the system clock, the coalesced emission of the peer list. The event loop gets a turn every 100
// merges, as it would between announcements arriving from the network, so emission timers and the
// probes the merge starts run too. Only the quality probe is a stand-in that answers at once: a
// benchmark dials no one.
// Counters: merges_per_s, us_per_merge, target_us, within_target (1 when us_per_merge is at most
// target_us), and the number of peer lists emitted.

#include "bench_support.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/subscription.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>

namespace tovrin {
namespace {

constexpr int kPeers = 500;
constexpr int kAddressesPerPeer = 3;
constexpr int kMergesPerLoopTurn = 100;
constexpr double kMergeTargetMicroseconds = 50;

class AnsweringQualityService final : public NetworkQualityService {
public:
    QCoro::Task<std::optional<qint64>> measureLatency(QString, quint16) override { co_return 1; }
    QCoro::Task<double> measureQuality(QString, quint16) override { co_return 1.0; }
    QCoro::Task<double> measurePeerQuality(QString, quint16, QString) override { co_return 1.0; }
};

QString benchPeerId(int peer) {
    return QStringLiteral("01hpeer%1").arg(peer, 19, 10, QLatin1Char('0'));
}

QString benchPeerAddress(int peer, int which) {
    return QStringLiteral("10.%1.%2.%3").arg(which + 20).arg(peer / 250).arg(peer % 250 + 2);
}

// Each peer's epoch mostly climbs; about one announcement in five repeats the current epoch and one
// in ten replays an older one (a late cache entry), from any of the peer's addresses.
QList<DeviceAnnouncement> makeAnnouncements(int count) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pickPeer(0, kPeers - 1);
    std::uniform_int_distribution<int> pickAddress(0, kAddressesPerPeer - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    QList<qint64> epochs(kPeers, 1);
    const DateTime start = DateTime::utc(2026, 12, 16, 2);
    const QStringList projects{QStringLiteral("01hproject000000000000000001"),
                               QStringLiteral("01hproject000000000000000002")};
    QList<DeviceAnnouncement> announcements;
    announcements.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int peer = pickPeer(random);
        const int roll = percent(random);
        qint64 epoch = epochs[peer];
        if (roll < 10) {
            epoch = std::max<qint64>(1, epoch - 1 - percent(random) % 3);
        } else if (roll >= 30) {
            epoch = ++epochs[peer];
        }
        DeviceAnnouncement a;
        a.deviceId = benchPeerId(peer);
        a.userId = QStringLiteral("01huser0000000000000000001");
        a.deviceName = QStringLiteral("Workshop linux %1").arg(peer);
        a.ipAddress = benchPeerAddress(peer, pickAddress(random));
        a.candidateIps = {a.ipAddress, benchPeerAddress(peer, pickAddress(random))};
        a.txtCandidateIps = {a.ipAddress};
        a.port = 8765 + percent(random) % 2;
        a.projectIds = projects;
        a.schemaVer = 3;
        a.receivedAt = start.add(std::chrono::milliseconds(i));
        a.announcedAt = a.receivedAt;
        a.annEpoch = epoch;
        a.changelogCounts = ProjectCounts{{projects[0], epoch * 3}, {projects[1], epoch}};
        a.lastChangeAt = a.receivedAt.millisecondsSinceEpoch();
        a.clLmax = ProjectCounts{{projects[0], epoch * 7}};
        if (roll % 4 == 0) {
            a.pinnedDeviceId = QStringLiteral("01hdevice00000000000000000");
        }
        announcements.append(std::move(a));
    }
    return announcements;
}

struct MergeRun {
    double seconds = 0;
    int emissions = 0;
    int peers = 0;
};

MergeRun mergeAll(const QList<DeviceAnnouncement>& announcements) {
    auto wall = std::make_shared<SystemWallClock>();
    PeerManagerServiceImpl registry(std::make_shared<HlcClock>(wall), std::make_shared<AnsweringQualityService>(),
                                    std::make_shared<MdnsSaturationState>(wall), std::make_shared<QtScheduler>());
    MergeRun run;
    Subscription listening = registry.peersStream().listen([&run](const QList<Peer>&) { ++run.emissions; });
    const auto start = bench::StopWatch::now();
    int sinceTurn = 0;
    for (const DeviceAnnouncement& announcement : announcements) {
        // Nothing in a merge suspends: the task is done when updatePeer returns.
        auto merged = registry.updatePeer(announcement);
        if (++sinceTurn == kMergesPerLoopTurn) {
            sinceTurn = 0;
            QCoreApplication::processEvents();
        }
    }
    QCoreApplication::processEvents();
    run.seconds = bench::seconds(bench::StopWatch::now() - start);
    run.peers = static_cast<int>(registry.allPeers().size());
    registry.closeStream();
    return run;
}

void BM_PeerRegistryMerge(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const QList<DeviceAnnouncement> announcements = makeAnnouncements(count);
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(1) != 0) {
        logging.emplace(folder.path());
    }
    double total = 0;
    int emissions = 0;
    int runs = 0;
    for (auto _ : state) {
        MergeRun merged = mergeAll(announcements);
        if (logging) {
            const auto start = bench::StopWatch::now();
            logging->flush();
            merged.seconds += bench::seconds(bench::StopWatch::now() - start);
        }
        if (merged.peers != kPeers) {
            state.SkipWithError("the registry lost peers");
            return;
        }
        state.SetIterationTime(merged.seconds);
        total += merged.seconds;
        emissions += merged.emissions;
        ++runs;
    }
    const double rate = count * runs / total;
    const double microseconds = 1e6 / rate;
    state.counters["merges_per_s"] = rate;
    state.counters["us_per_merge"] = microseconds;
    state.counters["target_us"] = kMergeTargetMicroseconds;
    state.counters["within_target"] = microseconds <= kMergeTargetMicroseconds ? 1 : 0;
    state.counters["emissions"] = static_cast<double>(emissions) / runs;
}

BENCHMARK(BM_PeerRegistryMerge)
    ->ArgNames({"announcements", "logger"})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
