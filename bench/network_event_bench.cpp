// How long an interface change takes to reach the application: from a netlink request that adds or
// removes an address on lan0 to the parsed interface change on the `events` stream of the application's
// diagnostics service, which listens to the host's event channel. The host coalesces a burst for 250 ms, so that is the
// floor; the target is below 300 ms. Baseline: the time for the kernel's own notification of the same change to arrive
// on a plain rtnetlink socket. Median and p99 over 200 changes, inside a network namespace the program makes itself
// (re-executing itself through unshare); where none can be made it says so and measures nothing.
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/native_network/data/native_network_diagnostics_service_impl.h"
#include "host_channels.h"
#include "netns_bench_launch.h"
#include "qt_benchmark_main.h"
#include "support/netns_launch.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace tovrin;
using StopWatch = std::chrono::steady_clock;

constexpr int kChanges = 200;

// Adds or removes 10.77.0.<host>/24 on an interface with one netlink request, waiting for the kernel's
// acknowledgement; false when it refused.
bool changeAddress(std::uint32_t index, std::uint8_t host, bool add) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return false;
    }
    struct {
        nlmsghdr header;
        ifaddrmsg body;
        rtattr localAttribute;
        in_addr local;
        rtattr addressAttribute;
        in_addr address;
    } request = {};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    request.body.ifa_prefixlen = 24;
    request.body.ifa_index = index;
    request.localAttribute.rta_len = RTA_LENGTH(sizeof(in_addr));
    request.localAttribute.rta_type = IFA_LOCAL;
    request.addressAttribute.rta_len = RTA_LENGTH(sizeof(in_addr));
    request.addressAttribute.rta_type = IFA_ADDRESS;
    request.local.s_addr = htonl((10u << 24) | (77u << 16) | host);
    request.address = request.local;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    bool acknowledged = false;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) > 0) {
        std::array<char, 4096> answer{};
        const ssize_t received = ::recv(fd, answer.data(), answer.size(), 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
        acknowledged = received >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) &&
                       header->nlmsg_type == NLMSG_ERROR &&
                       static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
    }
    ::close(fd);
    return acknowledged;
}

// The kernel's address notifications on a socket of the bench's own, read on the event loop.
class RawAddressWatch {
public:
    RawAddressWatch() {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local = {};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            std::array<char, 8192> buffer{};
            while (::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                if (!m_arrived) {
                    m_arrived = StopWatch::now();
                }
            }
        });
    }
    ~RawAddressWatch() {
        m_notifier.reset();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool isOpen() const { return m_notifier != nullptr; }
    void reset() { m_arrived.reset(); }
    std::optional<StopWatch::time_point> arrived() const { return m_arrived; }

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<StopWatch::time_point> m_arrived;
};

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

void BM_NetlinkChangeToServiceEvent(benchmark::State& state) {
    const std::uint32_t lan0 = if_nametoindex("lan0");
    if (lan0 == 0) {
        state.SkipWithError("no lan0 in this namespace");
        return;
    }
    const auto messenger = host::HostChannels::create();
    const auto service = std::make_shared<NativeNetworkDiagnosticsServiceImpl>(
        messenger, std::make_shared<QtScheduler>(), std::make_shared<SystemWallClock>());
    std::optional<StopWatch::time_point> eventArrived;
    QEventLoop loop;
    Subscription subscription = service->events().listen([&](const NativeNetworkEvent& event) {
        const auto* change = event.as<NetworkInterfaceChangeEvent>();
        if (change != nullptr && change->adapterName == QLatin1String("lan0") && !eventArrived) {
            eventArrived = StopWatch::now();
            loop.quit();
        }
    });
    // Subscribes at once; the task has nothing to wait for.
    auto listening = service->startListening();
    RawAddressWatch raw;
    if (!raw.isOpen()) {
        state.SkipWithError("no rtnetlink socket");
        return;
    }
    // One guard timer, restarted for every change, so a stale one never ends a later wait.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (auto _ : state) {
        std::vector<double> toEvent;
        std::vector<double> toNotification;
        for (int change = 0; change < kChanges; ++change) {
            eventArrived.reset();
            raw.reset();
            const auto started = StopWatch::now();
            if (!changeAddress(lan0, 9, change % 2 == 0)) {
                state.SkipWithError("the kernel refused the address change");
                return;
            }
            guard.start(std::chrono::seconds(5));
            loop.exec();
            guard.stop();
            if (!eventArrived || !raw.arrived()) {
                state.SkipWithError("a change never reached the service's events");
                return;
            }
            toEvent.push_back(std::chrono::duration<double, std::milli>(*eventArrived - started).count());
            toNotification.push_back(std::chrono::duration<double, std::milli>(*raw.arrived() - started).count());
        }
        const double medianEvent = percentile(toEvent, 0.5);
        const double medianNotification = percentile(toNotification, 0.5);
        state.counters["change_to_event_median_ms"] = medianEvent;
        state.counters["change_to_event_p99_ms"] = percentile(toEvent, 0.99);
        state.counters["kernel_notification_median_ms"] = medianNotification;
        state.counters["kernel_notification_p99_ms"] = percentile(toNotification, 0.99);
        // What the host adds beyond its 250 ms coalescing, against the kernel's own delivery.
        state.counters["host_overhead_median_ms"] = medianEvent - 250.0;
        state.counters["ratio_to_kernel"] = medianEvent / std::max(medianNotification, 1e-3);
    }
}
BENCHMARK(BM_NetlinkChangeToServiceEvent)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty(test::kSideVariable)) {
        QCoreApplication application(argc, argv);
        return bench::relaunchInNetworkNamespaces("network_event_bench", argc, argv, false);
    }
    return bench::runBenchmarks(argc, argv);
}
