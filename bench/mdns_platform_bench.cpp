// How long a device published through the system's DNS-SD daemon takes to reach a peer: from the moment
// one side asks its platform back-end to announce to the other side's `DeviceAnnouncement` of it, over a
// veth pair with an avahi-daemon on each end, median and max of 20 publishes (each under a fresh device id,
// the previous one withdrawn). Baseline: the median round trip of a UDP datagram between the two sides.
// mdns_discovery_bench gives the same road through the socket back-end (start to first announcement).
//
// Runs in two network namespaces it makes itself (re-executing itself through unshare), each with its
// own bus and daemon; lan0 measures and reports, lan1 announces. Both sides read one monotonic clock.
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
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace tovrin;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kPublishes = 20;
constexpr quint16 kEchoPort = 47123;
const char* const kSeekerAddress = "10.77.0.1";
const char* const kAnnouncerAddress = "10.77.0.2";

using bench::isMarked;
using bench::mark;
using bench::median;
using bench::nowNanoseconds;
using bench::serveUntil;
using bench::sharedFile;

void finish(QCoro::Task<void> task) {
    bool finished = false;
    auto wrapper = [](QCoro::Task<void> inner, bool* flag) -> QCoro::Task<void> {
        co_await std::move(inner);
        *flag = true;
    }(std::move(task), &finished);
    serveUntil([&] { return finished; }, seconds(15));
}

LocalDeviceInfo announcerDevice(int publish) {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = QStringLiteral("dev-a-%1").arg(publish);
    fields.userId = QStringLiteral("user-a");
    fields.deviceName = QStringLiteral("Workshop A");
    fields.localIpAddress = QString::fromLatin1(kAnnouncerAddress);
    fields.wsPort = 8765;
    fields.availableProjectIds = {QStringLiteral("project-1")};
    return LocalDeviceInfo(std::move(fields));
}

// Seconds of one datagram from this side to the announcer's echo and back; negative when none came back.
double udpRoundTrip(QUdpSocket& sender) {
    return bench::udpRoundTrip(sender, QHostAddress(QString::fromLatin1(kAnnouncerAddress)), kEchoPort);
}

// lan0: browses, and for each publish of the other side takes the time from its start to the
// announcement.
void BM_PublishToAnnouncement(benchmark::State& state) {
    const auto done = qScopeGuard([] { mark(QStringLiteral("seeker-done")); });
    test::NamespaceAvahiDaemon daemon(QStringLiteral("tovrin-seeker"), {QStringLiteral("lan0")});
    if (!daemon.start()) {
        state.SkipWithError(qPrintable(daemon.error()));
        return;
    }
    QUdpSocket sender;
    if (!sender.bind(QHostAddress(QString::fromLatin1(kSeekerAddress)), 0)) {
        state.SkipWithError("lan0's address cannot be bound");
        return;
    }
    for (auto _ : state) {
        test::PlatformMdnsStack stack;
        QHash<QString, qint64> firstSeen;
        Subscription subscription = stack.service->startDiscovery().listen([&](const DeviceAnnouncement& announcement) {
            if (!firstSeen.contains(announcement.deviceId)) {
                firstSeen.insert(announcement.deviceId, nowNanoseconds());
            }
        });
        mark(QStringLiteral("seeker-ready"));
        std::vector<double> latencies;
        for (int publish = 0; publish < kPublishes; ++publish) {
            const QString deviceId = announcerDevice(publish).deviceId();
            const QString published = QStringLiteral("published-%1").arg(publish);
            const bool seen = serveUntil(
                [&] {
                    return isMarked(QStringLiteral("announcer-failed")) ||
                           (firstSeen.contains(deviceId) && isMarked(published));
                },
                seconds(30));
            if (!seen || isMarked(QStringLiteral("announcer-failed"))) {
                state.SkipWithError(qPrintable(QStringLiteral("no announcement of %1 within 30 s").arg(deviceId)));
                finish(stack.service->stopDiscovery());
                return;
            }
            QFile publishedAt(sharedFile(published));
            const qint64 startedAt = publishedAt.open(QIODevice::ReadOnly) ? publishedAt.readAll().toLongLong() : 0;
            latencies.push_back(static_cast<double>(firstSeen.value(deviceId) - startedAt) / 1e9);
            mark(QStringLiteral("seen-%1").arg(publish));
        }
        finish(stack.service->stopDiscovery());
        std::vector<double> baseline;
        for (int trip = 0; trip < kPublishes; ++trip) {
            const double roundTrip = udpRoundTrip(sender);
            if (roundTrip < 0) {
                state.SkipWithError("the UDP echo on lan1 did not answer");
                return;
            }
            baseline.push_back(roundTrip);
        }
        const double latencyMedian = median(latencies);
        const double baselineMedian = median(baseline);
        state.counters["publish_to_announcement_ms"] = latencyMedian * 1000;
        state.counters["publish_to_announcement_max_ms"] = *std::max_element(latencies.begin(), latencies.end()) * 1000;
        state.counters["udp_round_trip_us"] = baselineMedian * 1e6;
        state.counters["ratio"] = latencyMedian / baselineMedian;
    }
}
BENCHMARK(BM_PublishToAnnouncement)->Iterations(1)->Unit(benchmark::kSecond);

// lan1: answers the echo and publishes under a fresh id each time the other side is ready for it.
int announce(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    test::NamespaceAvahiDaemon daemon(QStringLiteral("tovrin-announcer"), {QStringLiteral("lan1")});
    if (!daemon.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(daemon.error()));
        mark(QStringLiteral("announcer-failed"));
        return 1;
    }
    QUdpSocket echo;
    if (!echo.bind(QHostAddress(QString::fromLatin1(kAnnouncerAddress)), kEchoPort)) {
        std::fprintf(stderr, "lan1's echo port cannot be bound\n");
        mark(QStringLiteral("announcer-failed"));
        return 1;
    }
    QObject::connect(&echo, &QUdpSocket::readyRead, [&] {
        while (echo.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = echo.receiveDatagram();
            echo.writeDatagram(datagram.makeReply(datagram.data()));
        }
    });
    const auto seekerGone = [] { return isMarked(QStringLiteral("seeker-done")); };
    if (!serveUntil([&] { return seekerGone() || isMarked(QStringLiteral("seeker-ready")); }, seconds(60))) {
        std::fprintf(stderr, "the measuring side never became ready\n");
        return 1;
    }
    {
        test::PlatformMdnsStack stack;
        for (int publish = 0; publish < kPublishes && !seekerGone(); ++publish) {
            const qint64 startedAt = nowNanoseconds();
            finish(stack.service->announcePresence(announcerDevice(publish)));
            mark(QStringLiteral("published-%1").arg(publish), QByteArray::number(startedAt));
            serveUntil([&] { return seekerGone() || isMarked(QStringLiteral("seen-%1").arg(publish)); }, seconds(40));
            finish(stack.service->stopAnnouncing());
        }
    }
    // Answers the echo until the other side is through.
    serveUntil(seekerGone, seconds(60));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QString side = qEnvironmentVariable(test::kSideVariable);
    if (side.isEmpty()) {
        QCoreApplication application(argc, argv);
        return bench::relaunchInNetworkNamespaces("mdns_platform_bench", argc, argv, true);
    }
    if (side == QLatin1String("lan1")) {
        return announce(argc, argv);
    }
    return bench::runBenchmarks(argc, argv);
}
