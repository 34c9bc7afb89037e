// Discovery end to end between two devices, each running the whole discovery stack in-process on real
// time (repository, announcement manager, subscriptions, count push, peer registry, WebSocket server and
// one mDNS back-end), one in each of two network namespaces joined by the veth pair lan0 (A, 10.77.0.1,
// measures and reports) and lan1 (B, 10.77.0.2).
//
// 1. Start to listing: from B's startDiscovery to A's peer stream holding B, median of 10 starts, on the
//    socket back-end (no daemon) and on the platform back-end (an avahi-daemon in each namespace). A runs
//    discovery throughout; between starts B stops discovery and starts again under a fresh device id, so
//    each start is a device A has never seen, arriving while A is already running.
// 2. Push latency: from A's notifyPeersOfMetadataUpdate, its announcement carrying new change-record
//    counts, to B's peer stream holding those counts for A; median and p90 of 20 pushes 600 ms apart
//    (past the notifier's 500 ms per-peer spacing). Also reported: the time to the frame reaching B's
//    server, and to B's registry holding the counts (read directly, before the registry's folded list
//    goes out on the stream). A's TXT updates are held back during this run, so the counts reach B by
//    the push alone; a push B drops is counted apart, and a run in which B keeps none says so.
//
// Baseline of each: the median round trip of a UDP datagram between the two sides. Both sides read one
// monotonic clock (steady_clock is shared across network namespaces) and meet through files in the folder
// they share. Where no namespace can be made the program says so and measures nothing.
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/log_output.h"
#include "core/util/json.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "features/lan_discovery/data/repositories/discovery_repository_impl.h"
#include "features/lan_discovery/data/services/discovery_announcement_manager_impl.h"
#include "features/lan_discovery/data/services/discovery_subscription_manager_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/local_device_info_provider_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/no_op_lan_egress_binder.h"
#include "features/lan_discovery/data/services/peer_changelog_notifier_impl.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "netns_bench_launch.h"
#include "netns_rendezvous.h"
#include "qt_benchmark_main.h"
#include "support/namespace_avahi.h"
#include "support/platform_mdns_stack.h"

#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace tovrin;
using StopWatch = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kStarts = 10;
constexpr int kPushes = 20;
constexpr milliseconds kPushSpacing{600};
constexpr double kPushTargetMs = 200;
// How long A waits for B's registry to hold a push's counts once the push reached B's server.
constexpr milliseconds kRegistryWait{1500};
constexpr quint16 kEchoPort = 47124;
const char* const kAddressA = "10.77.0.1";
const char* const kAddressB = "10.77.0.2";
const char* const kProject = "project-1";

// --- Event loop and rendezvous ---

using bench::isMarked;
using bench::mark;
using bench::markContent;
using bench::median;
using bench::nowNanoseconds;
using bench::serveUntil;

void serveFor(milliseconds span) {
    serveUntil([] { return false; }, span);
}

template <typename T>
std::optional<T> finish(QCoro::Task<T> task, milliseconds limit = seconds(20)) {
    std::optional<T> result;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T>* out) -> QCoro::Task<void> {
        out->emplace(co_await std::move(inner));
    }(std::move(task), &result);
    serveUntil([&] { return result.has_value(); }, limit);
    return result;
}

bool finishVoid(QCoro::Task<void> task, milliseconds limit = seconds(20)) {
    bool finished = false;
    auto wrapper = [](QCoro::Task<void> inner, bool* flag) -> QCoro::Task<void> {
        co_await std::move(inner);
        *flag = true;
    }(std::move(task), &finished);
    return serveUntil([&] { return finished; }, limit);
}

// The nearest-rank percentile.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// --- One device's discovery stack ---

// The identity the stack announces; B takes a fresh one for every start.
class BenchIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(m_deviceId); }
    QString getDeviceName() override { return m_deviceName; }

    QString m_deviceId;
    QString m_deviceName;
};

// The side's own address on its end of the veth pair.
class FixedAddressNetworkInfo final : public NetworkInfoService {
public:
    explicit FixedAddressNetworkInfo(QString address) : m_address(std::move(address)) {}
    QCoro::Task<QStringList> resolveLocalIps() override { co_return QStringList{m_address}; }

private:
    QString m_address;
};

// The back-end as it is, except that while `held` its TXT updates are not published: during the push
// run the counts must reach the other side by the push alone.
class TxtHoldingMdns final : public MdnsService {
public:
    explicit TxtHoldingMdns(std::shared_ptr<MdnsService> inner) : m_inner(std::move(inner)) {}

    Stream<DeviceAnnouncement> startDiscovery() override { return m_inner->startDiscovery(); }
    QCoro::Task<void> stopDiscovery() override { return m_inner->stopDiscovery(); }
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override { return m_inner->announcePresence(info); }
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override {
        if (held) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return m_inner->updateAnnouncement(info);
    }
    QCoro::Task<void> stopAnnouncing() override { return m_inner->stopAnnouncing(); }
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override {
        return m_inner->reannounceOnNetworkChange(info);
    }
    QCoro::Task<void> resolveService(const QString& serviceName) override {
        return m_inner->resolveService(serviceName);
    }
    QCoro::Task<void> refreshDiscovery(bool force) override { return m_inner->refreshDiscovery(force); }
    QCoro::Task<void> refreshResolves(const QString& reason) override { return m_inner->refreshResolves(reason); }
    Stream<QString> peerSeenStream() const override { return m_inner->peerSeenStream(); }
    Stream<DeviceId> onPeerLost() const override { return m_inner->onPeerLost(); }
    Stream<Unit> fatalNetworkEventStream() const override { return m_inner->fatalNetworkEventStream(); }
    bool isLegacyStack() const override { return m_inner->isLegacyStack(); }
    bool reannouncesUnchangedAdvert() const override { return m_inner->reannouncesUnchangedAdvert(); }

    bool held = false;

private:
    std::shared_ptr<MdnsService> m_inner;
};

enum class Backend { socket, platform };

// Everything discovery runs on, wired as the application's registration wires it.
struct DiscoveryStack {
    DiscoveryStack(Backend backend, const QString& address) {
        identity->m_deviceName =
            address == QLatin1String(kAddressA) ? QStringLiteral("Plant A") : QStringLiteral("Plant B");
        std::shared_ptr<MdnsService> inner;
        if (backend == Backend::platform) {
            platform = std::make_unique<test::PlatformMdnsStack>();
            inner = platform->service;
        } else {
            inner = createSocketMdnsService(clock, scheduler);
        }
        mdns = std::make_shared<TxtHoldingMdns>(inner);
        provider = createLocalDeviceInfoProvider(identity, std::make_shared<FixedAddressNetworkInfo>(address));
        server = createWebSocketServerService(
            clock, wall, scheduler, std::make_shared<UlidGenerator>(wall, std::make_shared<SystemSecureRandom>()));
        registry = createPeerManagerService(
            clock, createNetworkQualityService(createLanDialer(scheduler), scheduler, wall), saturation, scheduler);
        const auto timers = scheduler;
        notifier = std::make_shared<PeerChangelogNotifierImpl>(clock, registry, scheduler, wall,
                                                               std::make_shared<SharedRetryJitter>(),
                                                               [timers] { return createLanDialer(timers); });
        announcements = std::make_shared<DiscoveryAnnouncementManagerImpl>(
            provider, mdns, std::make_shared<NoOpPinnedDeviceStorage>(wall), scheduler);
        subscriptions = std::make_shared<DiscoverySubscriptionManagerImpl>(mdns, server, registry, notifier,
                                                                           announcements, provider, scheduler, wall);
        repository = createDiscoveryRepository(announcements, notifier, std::make_shared<NoOpLanEgressBinder>(),
                                               provider, mdns, registry, subscriptions, server, scheduler, wall);
    }

    // Starts discovery as `deviceId`; the stream of peer lists, none when the start failed.
    std::optional<Stream<QList<Peer>>> start(const QString& deviceId) {
        identity->m_deviceId = deviceId;
        const auto info = finish(provider->getLocalDeviceInfo({QString::fromLatin1(kProject)}, QStringLiteral("u")));
        if (!info || info->isLeft()) {
            return std::nullopt;
        }
        const auto started = finish(repository->startDiscovery(info->right()));
        if (!started || started->isLeft()) {
            std::fprintf(stderr, "discovery_bench: %s\n",
                         started ? qPrintable(started->left().errorMessage()) : "the start did not finish");
            return std::nullopt;
        }
        return started->right();
    }

    void stop() {
        finish(repository->stopDiscovery());
        // Lets the sends and probes under way end before anything goes.
        serveFor(milliseconds(300));
    }

    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(wall);
    std::shared_ptr<BenchIdentity> identity = std::make_shared<BenchIdentity>();
    std::unique_ptr<test::PlatformMdnsStack> platform;
    std::shared_ptr<TxtHoldingMdns> mdns;
    std::shared_ptr<LocalDeviceInfoProvider> provider;
    std::shared_ptr<WebSocketServerServiceImpl> server;
    std::shared_ptr<PeerManagerService> registry;
    std::shared_ptr<PeerChangelogNotifierImpl> notifier;
    std::shared_ptr<DiscoveryAnnouncementManagerImpl> announcements;
    std::shared_ptr<DiscoverySubscriptionManagerImpl> subscriptions;
    std::shared_ptr<DiscoveryRepository> repository;
};

// With DISCOVERY_BENCH_LOG=<path> set, each side writes its discovery log to <path>.<side>, for finding
// out why a run failed; the lines start with the shared monotonic clock's milliseconds.
class FileLogOutput final : public LogOutput {
public:
    explicit FileLogOutput(const QString& path) : m_file(path) {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "discovery_bench: cannot write %s\n", qPrintable(path));
        }
    }
    void write(const LogEntry& entry) override {
        const QString data = entry.data ? QString::fromStdString(entry.data->dump()) : QString();
        m_file.write(QStringLiteral("%1 %2 %3 %4\n")
                         .arg(nowNanoseconds() / 1000000)
                         .arg(entry.message, data, entry.exception.value_or(QString()))
                         .toUtf8());
        m_file.flush();
    }

private:
    QFile m_file;
};

void installLogIfAsked(const QString& side) {
    const QString path = qEnvironmentVariable("DISCOVERY_BENCH_LOG");
    if (path.isEmpty()) {
        return;
    }
    auto breadcrumbs = std::make_shared<BreadcrumbBufferImpl>();
    AppLogger::install(std::make_shared<CoreLogger>(
                           std::make_shared<FileLogOutput>(path + QLatin1Char('.') + side), breadcrumbs,
                           [] { return std::optional<QString>(QStringLiteral("bench")); },
                           std::make_shared<SystemWallClock>(), LogLevel::debug),
                       breadcrumbs, nullptr);
}

// --- Sessions: A asks for one by a numbered mark, B runs it ---

const char* const kSessionSocket = "socket";
const char* const kSessionPlatform = "platform";
const char* const kSessionPush = "push";

int g_session = 0;

// A: asks B for a session; the prefix of its marks.
QString requestSession(const char* kind) {
    const QString prefix = QStringLiteral("s%1-").arg(++g_session);
    mark(QStringLiteral("session-%1").arg(g_session), QByteArray(kind));
    return prefix;
}

// The median UDP round trip between the sides, reported as "udp_round_trip_us"; none, and the run
// skipped, when B's echo did not answer.
std::optional<double> measureBaseline(benchmark::State& state, int trips) {
    QUdpSocket sender;
    std::vector<double> values;
    if (sender.bind(QHostAddress(QString::fromLatin1(kAddressA)), 0)) {
        for (int trip = 0; trip < trips; ++trip) {
            const double roundTrip =
                bench::udpRoundTrip(sender, QHostAddress(QString::fromLatin1(kAddressB)), kEchoPort);
            if (roundTrip < 0) {
                break;
            }
            values.push_back(roundTrip);
        }
    }
    if (values.size() != static_cast<size_t>(trips)) {
        state.SkipWithError("the UDP echo on lan1 did not answer");
        return std::nullopt;
    }
    const double baseline = median(values);
    state.counters["udp_round_trip_us"] = baseline * 1e6;
    return baseline;
}

bool holdsPeer(const QList<Peer>& peers, const QString& deviceId) {
    return std::any_of(peers.begin(), peers.end(), [&](const Peer& peer) { return peer.id.value() == deviceId; });
}

// A: runs discovery as "dev-a" and times each of B's starts to B's first appearance in A's peer stream.
void BM_StartToListed(benchmark::State& state, Backend backend) {
    std::unique_ptr<test::NamespaceAvahiDaemon> daemon;
    if (backend == Backend::platform) {
        daemon = std::make_unique<test::NamespaceAvahiDaemon>(QStringLiteral("tovrin-bench-a"),
                                                              QStringList{QStringLiteral("lan0")});
        if (!daemon->start()) {
            state.SkipWithError(qPrintable(daemon->error()));
            return;
        }
    }
    for (auto _ : state) {
        const QString prefix = requestSession(backend == Backend::platform ? kSessionPlatform : kSessionSocket);
        const auto sessionDone = qScopeGuard([&] { mark(prefix + QStringLiteral("done")); });
        DiscoveryStack stack(backend, QString::fromLatin1(kAddressA));
        const auto peers = stack.start(QStringLiteral("dev-a"));
        if (!peers) {
            state.SkipWithError("A's discovery did not start");
            return;
        }
        QHash<QString, qint64> firstListed;
        Subscription listing = peers->listen([&](const QList<Peer>& list) {
            for (const Peer& peer : list) {
                if (!firstListed.contains(peer.id.value())) {
                    firstListed.insert(peer.id.value(), nowNanoseconds());
                }
            }
        });
        std::vector<double> latencies;
        for (int start = 0; start < kStarts; ++start) {
            const QString deviceId = QStringLiteral("dev-b-%1").arg(start);
            const QString started = prefix + QStringLiteral("started-%1").arg(start);
            mark(prefix + QStringLiteral("ready-%1").arg(start));
            const QString failed = prefix + QStringLiteral("failed");
            const bool listed = serveUntil(
                [&] { return isMarked(failed) || (firstListed.contains(deviceId) && isMarked(started)); }, seconds(40));
            if (!listed || isMarked(failed)) {
                state.SkipWithError(qPrintable(QStringLiteral("A did not list %1 within 40 s").arg(deviceId)));
                stack.stop();
                return;
            }
            const qint64 startedAt = markContent(started).toLongLong();
            latencies.push_back(static_cast<double>(firstListed.value(deviceId) - startedAt) / 1e9);
            mark(prefix + QStringLiteral("listed-%1").arg(start));
        }
        listing.cancel();
        stack.stop();
        const std::optional<double> baseline = measureBaseline(state, kStarts);
        if (!baseline) {
            return;
        }
        const double latencyMedian = median(latencies);
        state.counters["start_to_listed_ms"] = latencyMedian * 1000;
        state.counters["start_to_listed_min_ms"] = *std::min_element(latencies.begin(), latencies.end()) * 1000;
        state.counters["start_to_listed_max_ms"] = *std::max_element(latencies.begin(), latencies.end()) * 1000;
        state.counters["ratio"] = latencyMedian / *baseline;
    }
}
BENCHMARK_CAPTURE(BM_StartToListed, socket, Backend::socket)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StartToListed, platform, Backend::platform)->Iterations(1)->Unit(benchmark::kSecond);

std::optional<qint64> projectCount(const Peer& peer) {
    if (!peer.changelogCounts || !peer.changelogCounts->contains(QString::fromLatin1(kProject))) {
        return std::nullopt;
    }
    return peer.changelogCounts->value(QString::fromLatin1(kProject));
}

// A: once both list each other, pushes new counts 20 times and takes each push's time to B's registry.
void BM_PushLatency(benchmark::State& state) {
    for (auto _ : state) {
        const QString prefix = requestSession(kSessionPush);
        const auto sessionDone = qScopeGuard([&] { mark(prefix + QStringLiteral("done")); });
        DiscoveryStack stack(Backend::socket, QString::fromLatin1(kAddressA));
        const auto peers = stack.start(QStringLiteral("dev-a-push"));
        if (!peers) {
            state.SkipWithError("A's discovery did not start");
            return;
        }
        const auto listsB = [&] {
            const QList<Peer> online = stack.registry->onlinePeers();
            return holdsPeer(online, QStringLiteral("dev-b-push"));
        };
        const bool met = serveUntil(
            [&] {
                return isMarked(prefix + QStringLiteral("failed")) ||
                       (listsB() && isMarked(prefix + QStringLiteral("b-lists-a")));
            },
            seconds(60));
        if (!met || isMarked(prefix + QStringLiteral("failed"))) {
            state.SkipWithError("A and B did not list each other within 60 s");
            stack.stop();
            return;
        }
        stack.mdns->held = true;
        std::vector<double> latencies;
        std::vector<double> arrivals;
        std::vector<double> applications;
        for (int push = 0; push < kPushes; ++push) {
            const qint64 count = 1000 + push;
            ProjectCounts counts;
            counts.insert(QString::fromLatin1(kProject), count);
            stack.provider->setChangelogMetadata(counts, std::nullopt, std::nullopt,
                                                 stack.wall->now().millisecondsSinceEpoch(), std::nullopt,
                                                 std::nullopt);
            const auto info =
                finish(stack.provider->getLocalDeviceInfo({QString::fromLatin1(kProject)}, QStringLiteral("u")));
            const auto updated =
                info && info->isRight() ? finish(stack.repository->updateAnnouncement(info->right())) : std::nullopt;
            if (!updated || updated->isLeft()) {
                state.SkipWithError("A's announcement could not take the new counts");
                stack.stop();
                return;
            }
            const auto pushStarted = StopWatch::now();
            const qint64 startedAt = nowNanoseconds();
            finishVoid(stack.repository->notifyPeersOfMetadataUpdate());
            const QString arrived = prefix + QStringLiteral("arrived-%1").arg(count);
            const QString held = prefix + QStringLiteral("counts-%1").arg(count);
            if (!serveUntil([&] { return isMarked(arrived); }, seconds(10))) {
                state.SkipWithError(qPrintable(QStringLiteral("no push of count %1 reached B within 10 s").arg(count)));
                stack.stop();
                return;
            }
            arrivals.push_back(static_cast<double>(markContent(arrived).toLongLong() - startedAt) / 1e9);
            if (serveUntil([&] { return isMarked(held); }, kRegistryWait)) {
                latencies.push_back(static_cast<double>(markContent(held).toLongLong() - startedAt) / 1e9);
            }
            const QString applied = prefix + QStringLiteral("applied-%1").arg(count);
            if (isMarked(applied)) {
                applications.push_back(static_cast<double>(markContent(applied).toLongLong() - startedAt) / 1e9);
            }
            serveUntil([] { return false; },
                       std::chrono::duration_cast<milliseconds>(kPushSpacing - (StopWatch::now() - pushStarted)));
        }
        stack.stop();
        const std::optional<double> baseline = measureBaseline(state, kPushes);
        if (!baseline) {
            return;
        }
        const double arrivalMedian = median(arrivals);
        state.counters["push_to_server_ms"] = arrivalMedian * 1000;
        state.counters["push_to_server_p90_ms"] = percentile(arrivals, 0.9) * 1000;
        state.counters["pushes_applied"] = static_cast<double>(latencies.size());
        if (!applications.empty()) {
            state.counters["push_to_registry_ms"] = median(applications) * 1000;
        }
        if (latencies.empty()) {
            std::printf("push latency: none of %d pushes reached B's registry (each reached B's server, median "
                        "%.1f ms): B dropped them; the %.0f ms target is missed\n",
                        kPushes, arrivalMedian * 1000, kPushTargetMs);
            state.counters["meets_200ms_target"] = 0;
            continue;
        }
        const double latencyMedian = median(latencies);
        const double p90 = percentile(latencies, 0.9);
        state.counters["push_ms"] = latencyMedian * 1000;
        state.counters["push_p90_ms"] = p90 * 1000;
        state.counters["push_max_ms"] = *std::max_element(latencies.begin(), latencies.end()) * 1000;
        state.counters["ratio"] = latencyMedian / *baseline;
        state.counters["meets_200ms_target"] = latencyMedian * 1000 < kPushTargetMs ? 1 : 0;
        std::printf("push latency: median %.1f ms, p90 %.1f ms over %zu of %d pushes: %s the %.0f ms target\n",
                    latencyMedian * 1000, p90 * 1000, latencies.size(), kPushes,
                    latencyMedian * 1000 < kPushTargetMs ? "meets" : "misses", kPushTargetMs);
    }
}
BENCHMARK(BM_PushLatency)->Iterations(1)->Unit(benchmark::kSecond);

// --- B ---

// B in a start-to-listing session: starts under a fresh id each time A is ready, stops once listed.
bool runStarts(const QString& prefix, Backend backend, const std::function<bool()>& aGone) {
    std::unique_ptr<test::NamespaceAvahiDaemon> daemon;
    if (backend == Backend::platform) {
        daemon = std::make_unique<test::NamespaceAvahiDaemon>(QStringLiteral("tovrin-bench-b"),
                                                              QStringList{QStringLiteral("lan1")});
        if (!daemon->start()) {
            std::fprintf(stderr, "%s\n", qPrintable(daemon->error()));
            return false;
        }
    }
    DiscoveryStack stack(backend, QString::fromLatin1(kAddressB));
    const auto sessionOver = [&] { return aGone() || isMarked(prefix + QStringLiteral("done")); };
    for (int start = 0; start < kStarts; ++start) {
        if (!serveUntil([&] { return sessionOver() || isMarked(prefix + QStringLiteral("ready-%1").arg(start)); },
                        seconds(60)) ||
            sessionOver()) {
            return true;
        }
        const qint64 startedAt = nowNanoseconds();
        if (!stack.start(QStringLiteral("dev-b-%1").arg(start))) {
            return false;
        }
        mark(prefix + QStringLiteral("started-%1").arg(start), QByteArray::number(startedAt));
        serveUntil([&] { return sessionOver() || isMarked(prefix + QStringLiteral("listed-%1").arg(start)); },
                   seconds(60));
        stack.stop();
    }
    return true;
}

// B in the push session: runs discovery and notes when each new count of A's first reaches its registry.
bool runPushReceiver(const QString& prefix, const std::function<bool()>& aGone) {
    DiscoveryStack stack(Backend::socket, QString::fromLatin1(kAddressB));
    const auto peers = stack.start(QStringLiteral("dev-b-push"));
    if (!peers) {
        return false;
    }
    bool listsA = false;
    std::optional<qint64> lastCount;
    // Where each push first reaches B: its server handing the frame on (before any check of it).
    Subscription arriving = stack.server->incomingMessages().listen([&](const IncomingWsMessage& incoming) {
        const Json* payload = incoming.message.payload();
        if (incoming.message.type() != QLatin1String(PeerChangelogNotifierImpl::kType) || payload == nullptr ||
            !payload->contains("cl_counts") || !(*payload)["cl_counts"].contains(kProject)) {
            return;
        }
        const Json& count = (*payload)["cl_counts"][kProject];
        if (count.is_number_integer()) {
            mark(prefix + QStringLiteral("arrived-%1").arg(count.get<qint64>()), QByteArray::number(nowNanoseconds()));
        }
    });
    Subscription watching = peers->listen([&](const QList<Peer>& list) {
        for (const Peer& peer : list) {
            if (peer.id.value() != QLatin1String("dev-a-push")) {
                continue;
            }
            if (!listsA) {
                listsA = true;
                mark(prefix + QStringLiteral("b-lists-a"));
            }
            const auto count = projectCount(peer);
            if (count && count != lastCount) {
                lastCount = count;
                mark(prefix + QStringLiteral("counts-%1").arg(*count), QByteArray::number(nowNanoseconds()));
            }
        }
    });
    // The registry holds a count before its list goes out on the stream (it folds changes for a moment):
    // read it directly too.
    std::optional<qint64> lastApplied;
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&] {
        for (const Peer& peer : stack.registry->onlinePeers()) {
            const auto count = peer.id.value() == QLatin1String("dev-a-push") ? projectCount(peer) : std::nullopt;
            if (count && count != lastApplied) {
                lastApplied = count;
                mark(prefix + QStringLiteral("applied-%1").arg(*count), QByteArray::number(nowNanoseconds()));
            }
        }
    });
    reading.start(1);
    serveUntil([&] { return aGone() || isMarked(prefix + QStringLiteral("done")); }, seconds(120));
    reading.stop();
    watching.cancel();
    arriving.cancel();
    stack.stop();
    return true;
}

// lan1: answers the echo and runs each session A asks for, until A is through.
int runDeviceB(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QUdpSocket echo;
    if (!echo.bind(QHostAddress(QString::fromLatin1(kAddressB)), kEchoPort)) {
        std::fprintf(stderr, "lan1's echo port cannot be bound\n");
        return 1;
    }
    QObject::connect(&echo, &QUdpSocket::readyRead, [&] {
        while (echo.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = echo.receiveDatagram();
            echo.writeDatagram(datagram.makeReply(datagram.data()));
        }
    });
    const auto aGone = [] { return isMarked(QStringLiteral("a-done")); };
    for (int session = 1;; ++session) {
        const QString request = QStringLiteral("session-%1").arg(session);
        if (!serveUntil([&] { return aGone() || isMarked(request); }, seconds(240)) || aGone()) {
            return 0;
        }
        const QByteArray kind = markContent(request);
        const QString prefix = QStringLiteral("s%1-").arg(session);
        bool ran = false;
        if (kind == kSessionPush) {
            ran = runPushReceiver(prefix, aGone);
        } else {
            ran = runStarts(prefix, kind == kSessionPlatform ? Backend::platform : Backend::socket, aGone);
        }
        if (!ran) {
            mark(prefix + QStringLiteral("failed"));
        }
        // Answers the echo of A's baseline until A closes the session.
        serveUntil([&] { return aGone() || isMarked(prefix + QStringLiteral("done")); }, seconds(120));
    }
}

} // namespace

int main(int argc, char** argv) {
    const QString side = qEnvironmentVariable(test::kSideVariable);
    if (side.isEmpty()) {
        QCoreApplication application(argc, argv);
        return bench::relaunchInNetworkNamespaces("discovery_bench", argc, argv, true);
    }
    installLogIfAsked(side);
    if (side == QLatin1String("lan1")) {
        return runDeviceB(argc, argv);
    }
    const auto done = qScopeGuard([] { mark(QStringLiteral("a-done")); });
    return bench::runBenchmarks(argc, argv);
}
