// How long the host's read-only look at firewalld takes, against a bare round trip of one D-Bus call on the
// same bus, in the same run. The look asks what the host asks on a desktop: the default zone, the zone of
// each of two interfaces, the settings of the two zones in force and of the services they name. firewalld is
// a stand-in served by this program on a private dbus-daemon, so both sides pay the same bus and the same
// server; the baseline is one getDefaultZone call awaited the same way. Counters: the median of each in
// microseconds, "ratio" (look / round trip) and the target of 6. Where dbus-daemon cannot start, it says so
// and measures nothing.
#include "host/firewalld_stand_in.h"
#include "host/private_system_bus.h"
#include "host_async.h"
#include "platform/linux/linux_firewall_reader.h"
#include "qt_benchmark_main.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace tovrin;
using FirewallBenchClock = std::chrono::steady_clock;

constexpr double kFirewallReadTargetRatio = 6.0;
const QString kFirewallBenchClient = QStringLiteral("tovrin-bench-reader");
const QString kFirewallBenchServer = QStringLiteral("tovrin-bench-firewalld");

QCoro::Task<void> firewallBenchCapture(QCoro::Task<host::FirewallFindings> task,
                                       std::optional<host::FirewallFindings>& value, QEventLoop& loop) {
    value = co_await std::move(task);
    loop.quit();
}

host::FirewallFindings firewallBenchRead(host::LinuxFirewallReader& reader) {
    QEventLoop loop;
    std::optional<host::FirewallFindings> value;
    auto running = firewallBenchCapture(reader.read(8765, 8775), value, loop);
    if (!value) {
        loop.exec();
    }
    return *value;
}

QDBusMessage firewallBenchRoundTrip(const QDBusConnection& connection) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(host::test::kFirewalldName, QStringLiteral("/org/fedoraproject/FirewallD1"),
                                       host::test::kFirewalldName, QStringLiteral("getDefaultZone"));
    message.setAutoStartService(false);
    QDBusPendingCallWatcher watcher(connection.asyncCall(message, 5000));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

double firewallBenchMedian(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_FirewallReadAgainstBareRoundTrip(benchmark::State& state) {
    host::test::PrivateSystemBus bus;
    if (bus.address().isEmpty()) {
        state.SkipWithError((QStringLiteral("no private bus: ") + bus.error()).toStdString().c_str());
        return;
    }
    host::test::StandInFirewalld firewalld;
    firewalld.interfaceZones = {{QStringLiteral("lan0"), QStringLiteral("public")},
                                {QStringLiteral("wlan0"), QStringLiteral("home")}};
    firewalld.zones = {
        {QStringLiteral("public"), {.services = {QStringLiteral("ssh"), QStringLiteral("dhcpv6-client")}}},
        {QStringLiteral("home"),
         {.ports = {{QStringLiteral("8765-8775"), QStringLiteral("tcp")}},
          .services = {QStringLiteral("ssh"), QStringLiteral("mdns")}}}};
    firewalld.servicePorts = {{QStringLiteral("ssh"), {{QStringLiteral("22"), QStringLiteral("tcp")}}},
                              {QStringLiteral("dhcpv6-client"), {{QStringLiteral("546"), QStringLiteral("udp")}}},
                              {QStringLiteral("mdns"), {{QStringLiteral("5353"), QStringLiteral("udp")}}}};
    {
        QDBusConnection server = QDBusConnection::connectToBus(bus.address(), kFirewallBenchServer);
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), kFirewallBenchClient);
        if (!server.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), &firewalld,
                                          QDBusConnection::SubPath) ||
            !server.registerService(host::test::kFirewalldName) || !client.isConnected()) {
            state.SkipWithError("the firewalld stand-in could not take its name");
        } else {
            QTemporaryDir root;
            host::LinuxFirewallReader::Options options;
            options.bus = [client] { return client; };
            options.fileSystemRoot = root.path();
            options.interfaceNames = [] { return QStringList{QStringLiteral("lan0"), QStringLiteral("wlan0")}; };
            options.scheduler = std::make_shared<host::HostScheduler>();
            host::LinuxFirewallReader reader(options);
            std::vector<double> looks;
            std::vector<double> trips;
            for (auto _ : state) {
                const auto lookStart = FirewallBenchClock::now();
                const host::FirewallFindings findings = firewallBenchRead(reader);
                const auto tripStart = FirewallBenchClock::now();
                const QDBusMessage reply = firewallBenchRoundTrip(client);
                const auto tripEnd = FirewallBenchClock::now();
                if (findings.inspection != QLatin1String("firewalld") || reply.type() != QDBusMessage::ReplyMessage) {
                    state.SkipWithError("the stand-in did not answer as firewalld");
                    break;
                }
                looks.push_back(std::chrono::duration<double, std::micro>(tripStart - lookStart).count());
                trips.push_back(std::chrono::duration<double, std::micro>(tripEnd - tripStart).count());
            }
            const double look = firewallBenchMedian(looks);
            const double trip = firewallBenchMedian(trips);
            state.counters["look_us"] = look;
            state.counters["round_trip_us"] = trip;
            state.counters["ratio"] = trip > 0 ? look / trip : 0;
            state.counters["target_ratio"] = kFirewallReadTargetRatio;
            state.counters["within_target"] = trip > 0 && look / trip <= kFirewallReadTargetRatio ? 1 : 0;
        }
    }
    QDBusConnection::disconnectFromBus(kFirewallBenchClient);
    QDBusConnection::disconnectFromBus(kFirewallBenchServer);
}
BENCHMARK(BM_FirewallReadAgainstBareRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
