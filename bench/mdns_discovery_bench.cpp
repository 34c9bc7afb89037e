// How long a device takes to see another one through the socket mDNS back-end: from the moment a pair of
// stacks starts (A announcing on one end of a veth pair, B starting discovery on the other) to B's first
// announcement of A, the median of 10 starts. A query cycle hands over its answers when its two bursts
// are done, so this is about one cycle. Baseline: the median round trip of a UDP datagram over the same
// pair. Runs inside a network namespace it makes itself (re-executing itself through unshare); where none
// can be made it says so and measures nothing.
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "netns_bench_launch.h"
#include "qt_benchmark_main.h"
#include "support/netns_launch.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace tovrin;
using StopWatch = std::chrono::steady_clock;

constexpr int kStarts = 10;

MdnsNetworkConfig onBenchInterface(const char* name) {
    MdnsNetworkConfig config;
    config.interfaces = QList<QNetworkInterface>{QNetworkInterface::interfaceFromName(QString::fromLatin1(name))};
    return config;
}

LocalDeviceInfo benchDevice(const QString& deviceId) {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = QStringLiteral("user-") + deviceId;
    fields.deviceName = QStringLiteral("Workshop ") + deviceId;
    fields.localIpAddress = QStringLiteral("10.77.0.1");
    fields.wsPort = 8765;
    fields.availableProjectIds = {QStringLiteral("project-1")};
    return LocalDeviceInfo(std::move(fields));
}

// Runs the event loop until `done()` is called or the limit passes; whether it was called.
class Waiter {
public:
    void done() {
        m_done = true;
        m_loop.quit();
    }
    bool wait(std::chrono::milliseconds limit) {
        if (!m_done) {
            QTimer::singleShot(limit, &m_loop, &QEventLoop::quit);
            m_loop.exec();
        }
        return m_done;
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

void finish(QCoro::Task<void> task) {
    Waiter waiter;
    auto wrapper = [](QCoro::Task<void> inner, Waiter* finished) -> QCoro::Task<void> {
        co_await std::move(inner);
        finished->done();
    }(std::move(task), &waiter);
    waiter.wait(std::chrono::seconds(10));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Seconds from the pair's start to B's first announcement of A; negative when none came.
double startToFirstAnnouncement(const std::shared_ptr<Scheduler>& scheduler, const std::shared_ptr<Clock>& clock) {
    const auto started = StopWatch::now();
    auto announcer = createSocketMdnsService(clock, scheduler, onBenchInterface("lan0"));
    auto seeker = createSocketMdnsService(clock, scheduler, onBenchInterface("lan1"));
    bool announced = false;
    auto announcing = [](std::shared_ptr<SocketMdnsServiceImpl> service, bool* flag) -> QCoro::Task<void> {
        co_await service->announcePresence(benchDevice(QStringLiteral("dev-a")));
        *flag = true;
    }(announcer, &announced);
    std::optional<StopWatch::time_point> found;
    Waiter waiter;
    Subscription subscription = seeker->startDiscovery().listen([&](const DeviceAnnouncement& announcement) {
        if (announcement.deviceId == QLatin1String("dev-a") && !found) {
            found = StopWatch::now();
            waiter.done();
        }
    });
    waiter.wait(std::chrono::seconds(20));
    finish(seeker->stopDiscovery());
    finish(announcer->stopAnnouncing());
    if (!found || !announced) {
        return -1;
    }
    return std::chrono::duration<double>(*found - started).count();
}

// Seconds of one datagram from lan1's address to lan0's and back.
double udpRoundTrip(QUdpSocket& echo, QUdpSocket& sender) {
    const QByteArray payload(64, 'x');
    Waiter waiter;
    const auto connection = QObject::connect(&sender, &QUdpSocket::readyRead, [&] {
        while (sender.hasPendingDatagrams()) {
            sender.receiveDatagram();
            waiter.done();
        }
    });
    const auto started = StopWatch::now();
    sender.writeDatagram(payload, QHostAddress(QStringLiteral("10.77.0.1")), echo.localPort());
    const bool back = waiter.wait(std::chrono::seconds(5));
    const double elapsed = std::chrono::duration<double>(StopWatch::now() - started).count();
    QObject::disconnect(connection);
    return back ? elapsed : -1;
}

void BM_StartToFirstAnnouncement(benchmark::State& state) {
    auto scheduler = std::make_shared<QtScheduler>();
    auto clock = std::make_shared<HlcClock>(std::make_shared<SystemWallClock>());
    QUdpSocket echo;
    QUdpSocket sender;
    if (!echo.bind(QHostAddress(QStringLiteral("10.77.0.1")), 0) ||
        !sender.bind(QHostAddress(QStringLiteral("10.77.0.2")), 0)) {
        state.SkipWithError("the veth pair's addresses cannot be bound");
        return;
    }
    QObject::connect(&echo, &QUdpSocket::readyRead, [&] {
        while (echo.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = echo.receiveDatagram();
            echo.writeDatagram(datagram.makeReply(datagram.data()));
        }
    });
    for (auto _ : state) {
        std::vector<double> discovery;
        std::vector<double> baseline;
        for (int start = 0; start < kStarts; ++start) {
            const double seconds = startToFirstAnnouncement(scheduler, clock);
            if (seconds < 0) {
                state.SkipWithError("B never saw A");
                return;
            }
            discovery.push_back(seconds);
            baseline.push_back(udpRoundTrip(echo, sender));
        }
        const double discoveryMedian = median(discovery);
        const double baselineMedian = median(baseline);
        state.counters["start_to_first_announcement_ms"] = discoveryMedian * 1000;
        state.counters["udp_round_trip_us"] = baselineMedian * 1e6;
        state.counters["ratio"] = discoveryMedian / baselineMedian;
    }
}
BENCHMARK(BM_StartToFirstAnnouncement)->Iterations(1)->Unit(benchmark::kSecond);

// Both ends of the pair in one namespace: packets between them come from our own addresses.
void acceptLocalSources() {
    for (const char* interface : {"all", "lan0", "lan1"}) {
        QFile setting(QStringLiteral("/proc/sys/net/ipv4/conf/%1/accept_local").arg(QLatin1String(interface)));
        if (setting.open(QIODevice::WriteOnly)) {
            setting.write("1");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty(test::kSideVariable)) {
        QCoreApplication application(argc, argv);
        return bench::relaunchInNetworkNamespaces("mdns_discovery_bench", argc, argv, false);
    }
    acceptLocalSources();
    return bench::runBenchmarks(argc, argv);
}
