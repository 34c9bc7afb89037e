// Cost of the announcement record: building this device's TXT record and parsing it back as a peer
// would, and writing and reading a whole announcement packet (PTR, SRV, TXT, A, AAAA). The record is
// built and parsed with the application's logging pipeline installed, at its level.
// - TXT: against a plain hand-rolled encoder doing the same strings: the same key/value pairs written
//   as "key=value" strings and split back into a map (txt_ratio: how many of those one round trip costs).
//   The application's build and parse also fit, check and interpret every value, which the plain one
//   does not: the ratio is what that costs.
// - The whole packet has no simpler means worth the name, so it has an absolute target instead:
//   a whole announcement (TXT built and parsed, packet written and read) within 50 µs
//   (announcement_us, against target_us; within_target is 1 when met).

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
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

constexpr double kAnnouncementTargetMicroseconds = 50;

using PlainPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs the application's record holds, as plain strings.
PlainPairs plainPairs(const MdnsTxtAttributes& attributes) {
    PlainPairs pairs;
    for (const auto& [key, value] : attributes) {
        pairs.emplace_back(key.toStdString(), value.toStdString());
    }
    return pairs;
}

// The same TXT strings written and read back by hand.
void plainTxtRoundTrip(const PlainPairs& pairs) {
    std::vector<std::string> strings;
    strings.reserve(pairs.size());
    for (const auto& [key, value] : pairs) {
        std::string text;
        text.reserve(key.size() + 1 + value.size());
        text += key;
        text += '=';
        text += value;
        strings.push_back(std::move(text));
    }
    std::map<std::string, std::string> read;
    for (const std::string& text : strings) {
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos && equals > 0) {
            read.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    if (read.size() != pairs.size()) {
        std::abort();
    }
    benchmark::DoNotOptimize(read);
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

void BM_PlainTxtBaseline(benchmark::State& state) {
    RecordRig rig;
    const PlainPairs pairs = plainPairs(MdnsTxtProcessor::buildAttributes(rig.info, rig.clock));
    measureItems(state, [&] { plainTxtRoundTrip(pairs); });
}
BENCHMARK(BM_PlainTxtBaseline);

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

// Round trips per second of each, the TXT round trip against the plain one, and the whole announcement
// against its target, measured side by side.
void BM_MdnsRecordRatio(benchmark::State& state) {
    RecordRig rig;
    const DnsMessage message =
        benchAnnouncement(txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(rig.info, rig.clock)));
    const PlainPairs pairs = plainPairs(MdnsTxtProcessor::buildAttributes(rig.info, rig.clock));
    constexpr int kRounds = 20000;
    using StopWatch = std::chrono::steady_clock;
    double txtPerSecond = 0;
    double dnsPerSecond = 0;
    double txtRatio = 0;
    double announcementMicroseconds = 0;
    for (auto _ : state) {
        const auto t0 = StopWatch::now();
        for (int i = 0; i < kRounds; ++i) {
            plainTxtRoundTrip(pairs);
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
        announcementMicroseconds = 1e6 * seconds(t3 - t1) / kRounds;
    }
    state.counters["txt_round_trips_per_s"] = txtPerSecond;
    state.counters["dns_round_trips_per_s"] = dnsPerSecond;
    state.counters["txt_ratio"] = txtRatio;
    state.counters["announcement_us"] = announcementMicroseconds;
    state.counters["target_us"] = kAnnouncementTargetMicroseconds;
    state.counters["within_target"] = announcementMicroseconds <= kAnnouncementTargetMicroseconds ? 1 : 0;
}
BENCHMARK(BM_MdnsRecordRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
