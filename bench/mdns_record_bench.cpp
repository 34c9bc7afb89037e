// Cost of the announcement record: building this device's TXT record and parsing it back as a peer
// would, and writing and reading a whole announcement packet (PTR, SRV, TXT, A, AAAA). Baseline: copying
// the same packet's bytes. The ratio counters say how many copies one round trip costs. The record is
// built and parsed with the application's logging pipeline installed, at its level.

#include "bench_support.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"
#include "qt_benchmark_main.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

using namespace tovrin;

LocalDeviceInfo benchDeviceInfo() {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = QStringLiteral("01hzzzzzzzzzzzzzzzzzzzz001");
    fields.userId = QStringLiteral("01hzzzzzzzzzzzzzzzzzzzz002");
    fields.deviceName = QStringLiteral("Workshop PC");
    fields.localIpAddress = QStringLiteral("10.77.0.1");
    fields.candidateIpAddresses = {QStringLiteral("10.77.0.1"), QStringLiteral("192.168.1.4")};
    fields.wsPort = 8765;
    ProjectCounts counts;
    for (int i = 0; i < 4; ++i) {
        const QString project = QStringLiteral("01hzzzzzzzzzzzzzzzzzzzz1%1").arg(i, 2, 10, QLatin1Char('0'));
        fields.availableProjectIds.append(project);
        counts.insert(project, 10 * i);
    }
    fields.changelogCounts = counts;
    fields.localMaxIndex = counts;
    fields.pinnedDeviceId = QStringLiteral("01hzzzzzzzzzzzzzzzzzzzz003");
    fields.changelogDeviceId = fields.deviceId;
    return LocalDeviceInfo(fields);
}

DnsMessage benchAnnouncement(const QList<QByteArray>& txt) {
    MdnsServiceRecord service;
    service.instanceLabel = "velk-sync-01hzzzzzzzzzzzzzzzzzzzz001";
    service.serviceType = velkSyncServiceType();
    service.host = DnsName::fromText(QStringLiteral("tovrin-4f2a.local"));
    service.port = 8765;
    service.txt = txt;
    service.addresses = {QHostAddress(QStringLiteral("10.77.0.1")), QHostAddress(QStringLiteral("fd00::1"))};
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
    message.answers = serviceRecords(service);
    return message;
}

struct RecordRig {
    QTemporaryDir logFolder;
    bench::ApplicationLogging logging{logFolder.path()};
    HlcClock clock{std::make_shared<SystemWallClock>()};
    LocalDeviceInfo info = benchDeviceInfo();
    MdnsAttributeCache cache;

    QList<QByteArray> build() { return txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(info, clock)); }

    void parse(const QList<QByteArray>& strings) {
        const DnsTxtAttributes read = attributesFromTxtStrings(strings);
        cache.clear();
        auto announcement = MdnsAnnouncementParser::parse(read.attributes, clock, QStringLiteral("10.77.0.1"), cache,
                                                          std::nullopt, *AppLogger::discovery(), {}, 8765,
                                                          QStringLiteral("velk-sync-01hzzzzzzzzzzzzzzzzzzzz001"));
        if (!announcement) {
            std::abort();
        }
        benchmark::DoNotOptimize(announcement);
    }

    void txtRoundTrip() { parse(build()); }
};

void copyBaseline(const QByteArray& packet, char* target) {
    std::memcpy(target, packet.constData(), static_cast<size_t>(packet.size()));
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
}

void dnsRoundTrip(const DnsMessage& message) {
    const QByteArray packet = DnsMessageCodec::encode(message);
    auto decoded = DnsMessageCodec::decode(packet);
    if (!decoded.isRight()) {
        std::abort();
    }
    benchmark::DoNotOptimize(decoded);
}

template <typename F>
void measureItems(benchmark::State& state, F&& once) {
    for (auto _ : state) {
        once();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CopyPacketBaseline(benchmark::State& state) {
    const QByteArray packet = DnsMessageCodec::encode(benchAnnouncement({"device_id=x"}));
    QByteArray target(packet.size(), '\0');
    measureItems(state, [&] { copyBaseline(packet, target.data()); });
}
BENCHMARK(BM_CopyPacketBaseline);

void BM_TxtBuildAndParse(benchmark::State& state) {
    RecordRig rig;
    measureItems(state, [&] { rig.txtRoundTrip(); });
}
BENCHMARK(BM_TxtBuildAndParse);

// The two halves of the round trip, each on its own.
void BM_TxtBuild(benchmark::State& state) {
    RecordRig rig;
    measureItems(state, [&] {
        auto strings = rig.build();
        benchmark::DoNotOptimize(strings);
    });
}
BENCHMARK(BM_TxtBuild);

void BM_TxtParse(benchmark::State& state) {
    RecordRig rig;
    const QList<QByteArray> strings = rig.build();
    measureItems(state, [&] { rig.parse(strings); });
}
BENCHMARK(BM_TxtParse);

void BM_DnsEncodeDecodeAnnouncement(benchmark::State& state) {
    RecordRig rig;
    const DnsMessage message =
        benchAnnouncement(txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(rig.info, rig.clock)));
    measureItems(state, [&] { dnsRoundTrip(message); });
}
BENCHMARK(BM_DnsEncodeDecodeAnnouncement);

// Round trips per second of each, and how many packet copies one costs, measured side by side.
void BM_MdnsRecordRatio(benchmark::State& state) {
    RecordRig rig;
    const DnsMessage message =
        benchAnnouncement(txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(rig.info, rig.clock)));
    const QByteArray packet = DnsMessageCodec::encode(message);
    QByteArray target(packet.size(), '\0');
    constexpr int kRounds = 20000;
    using StopWatch = std::chrono::steady_clock;
    double txtPerSecond = 0;
    double dnsPerSecond = 0;
    double txtRatio = 0;
    double dnsRatio = 0;
    for (auto _ : state) {
        const auto t0 = StopWatch::now();
        for (int i = 0; i < kRounds; ++i) {
            copyBaseline(packet, target.data());
        }
        const auto t1 = StopWatch::now();
        for (int i = 0; i < kRounds; ++i) {
            rig.txtRoundTrip();
        }
        const auto t2 = StopWatch::now();
        for (int i = 0; i < kRounds; ++i) {
            dnsRoundTrip(message);
        }
        const auto t3 = StopWatch::now();
        const auto seconds = [](StopWatch::duration d) { return std::chrono::duration<double>(d).count(); };
        txtPerSecond = kRounds / seconds(t2 - t1);
        dnsPerSecond = kRounds / seconds(t3 - t2);
        txtRatio = seconds(t2 - t1) / seconds(t1 - t0);
        dnsRatio = seconds(t3 - t2) / seconds(t1 - t0);
    }
    state.counters["txt_round_trips_per_s"] = txtPerSecond;
    state.counters["dns_round_trips_per_s"] = dnsPerSecond;
    state.counters["txt_ratio"] = txtRatio;
    state.counters["dns_ratio"] = dnsRatio;
}
BENCHMARK(BM_MdnsRecordRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
