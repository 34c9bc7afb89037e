// The WebSocket envelope and server against their baselines in the same run:
// - encode + decode of a WsMessage (a 1 KiB count push, a 4 MiB file frame) against the simplest direct
//   way to the same wire text and back: the object built from the same fields with the JSON library,
//   dumped to a QString, and parsed back into type, time and payload;
// - ping → pong round trips per second through the server on loopback against a bare QWebSocketServer
//   that echoes each frame (the same frames, of the same size, over the same loopback). The server runs
//   with the application's logging pipeline installed, as users run it (it writes a line per frame):
//   that is the main figure (logger:1); logger:0 is the same without it, a secondary figure only.
// The counter "ratio" is the envelope's (or server's) throughput as a share of the baseline's.

#include "bench_support.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/util/json.h"
#include "core/util/secure_random.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace tovrin;
using BenchClock = std::chrono::steady_clock;

double benchSeconds(BenchClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Json countPushPayload() {
    Json counts = Json::object();
    Json maxima = Json::object();
    for (int i = 0; i < 12; ++i) {
        const std::string project = "01hproject" + std::to_string(1000000000000000 + i);
        counts[project] = 1000 + i;
        maxima[project] = 50000 + i;
    }
    return Json{{"device_id", "01hdevice00000000000000000"},
                {"device_name", "Workshop PC"},
                {"ws_port", 8765},
                {"cl_counts", counts},
                {"cl_lmax", maxima},
                {"last_change_at", 1767605400000}};
}

Json fileFramePayload() {
    return Json{{"fileId", "01hfile0000000000000000000"},
                {"chunkIndex", 3},
                {"totalChunks", 8},
                {"fileContent", std::string(4 * 1024 * 1024, 'Q')}};
}

WsMessage benchMessage(const Json& payload) {
    return WsMessage(QStringLiteral("changelog_counts_update"), payload, DateTime::utc(2026, 1, 5, 9, 30));
}

// One encode + decode through the envelope, as the server and its peers do it.
void envelopeRoundTrip(const WsMessage& message) {
    const QString text = message.toJson();
    benchmark::DoNotOptimize(WsMessage::fromJson(parseJson(text)));
}

// The fields a frame carries, as a hand-written sender and receiver would hold them.
struct PlainFrame {
    std::string type;
    std::string timestamp;
    Json payload;
};

// The same wire text by the direct means: the object built from the fields, dumped, made a QString as the
// socket takes it; then read back from the QString into the same fields.
void plainRoundTrip(const PlainFrame& frame) {
    Json wire = Json::object();
    wire["type"] = frame.type;
    wire["timestamp"] = frame.timestamp;
    wire["payload"] = frame.payload;
    const std::string dumped = wire.dump();
    const QString text = QString::fromUtf8(dumped.data(), static_cast<qsizetype>(dumped.size()));
    const QByteArray utf8 = text.toUtf8();
    Json read = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    PlainFrame back{read.at("type").get<std::string>(), read.at("timestamp").get<std::string>(),
                    std::move(read.at("payload"))};
    benchmark::DoNotOptimize(back);
}

void envelopeRatio(benchmark::State& state, const Json& payload, int rounds) {
    const WsMessage message = benchMessage(payload);
    const PlainFrame frame{message.type().toStdString(), message.timestamp().toUtc().toIso8601String().toStdString(),
                           payload};
    double ratio = 0;
    for (auto _ : state) {
        const auto t0 = BenchClock::now();
        for (int i = 0; i < rounds; ++i) {
            plainRoundTrip(frame);
        }
        const auto t1 = BenchClock::now();
        for (int i = 0; i < rounds; ++i) {
            envelopeRoundTrip(message);
        }
        const auto t2 = BenchClock::now();
        ratio = benchSeconds(t1 - t0) / benchSeconds(t2 - t1);
    }
    state.counters["ratio"] = ratio;
    state.counters["bytes"] = static_cast<double>(message.toJson().size());
}

void BM_CountPushEnvelopeRatio(benchmark::State& state) {
    envelopeRatio(state, countPushPayload(), 20000);
}
BENCHMARK(BM_CountPushEnvelopeRatio)->Iterations(5);

void BM_FileFrameEnvelopeRatio(benchmark::State& state) {
    envelopeRatio(state, fileFramePayload(), 10);
}
BENCHMARK(BM_FileFrameEnvelopeRatio)->Iterations(5);

// Sends `text` and waits for the answer, `rounds` times; the seconds taken.
double pingRounds(const QUrl& url, const QString& text, int rounds) {
    QWebSocket client;
    QEventLoop loop;
    QObject::connect(&client, &QWebSocket::connected, &loop, &QEventLoop::quit);
    client.open(url);
    loop.exec();
    int answered = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &loop, [&](const QString&) {
        if (++answered == rounds) {
            loop.quit();
        } else {
            client.sendTextMessage(text);
        }
    });
    const auto t0 = BenchClock::now();
    client.sendTextMessage(text);
    loop.exec();
    const auto elapsed = benchSeconds(BenchClock::now() - t0);
    client.close();
    return elapsed;
}

// Bytes of the log files in the folder, to show the logged figure did write its lines.
qint64 loggedBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        bytes += QFileInfo(files.next()).size();
    }
    return bytes;
}

QCoro::Task<void> benchStart(WebSocketServerServiceImpl& server, int& port) {
    auto starting = server.start(0);
    port = co_await std::move(starting);
}

QCoro::Task<void> benchStop(WebSocketServerServiceImpl& server) {
    auto stopping = server.stop();
    co_await std::move(stopping);
}

void benchSettle(const QCoro::Task<void>& task) {
    while (!task.isReady()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void BM_PingPongRoundTripRatio(benchmark::State& state) {
    constexpr int kRounds = 2000;
    const QString ping = WsMessage::ping(DateTime::utc(2026, 1, 5)).toJson();
    QTemporaryDir logFolder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(0) != 0) {
        logging.emplace(logFolder.path());
    }

    QWebSocketServer echo(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    echo.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&echo, &QWebSocketServer::newConnection, [&echo] {
        QWebSocket* socket = echo.nextPendingConnection();
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [socket](const QString& text) { socket->sendTextMessage(text); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    });

    auto wallClock = std::make_shared<SystemWallClock>();
    auto scheduler = std::make_shared<QtScheduler>();
    WebSocketServerServiceImpl server(
        std::make_shared<SystemClock>(wallClock), wallClock, scheduler,
        std::make_shared<UlidGenerator>(wallClock, std::make_shared<SystemSecureRandom>()),
        WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), 48765, 48800});
    int port = 0;
    auto starting = benchStart(server, port);
    benchSettle(starting);
    const QUrl echoUrl(QStringLiteral("ws://127.0.0.1:%1").arg(echo.serverPort()));
    const QUrl serverUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    double baselineTotal = 0;
    double oursTotal = 0;
    qint64 serverLogBytes = 0;
    for (auto _ : state) {
        baselineTotal += pingRounds(echoUrl, ping, kRounds);
        if (logging) {
            logging->flush();
        }
        const qint64 logBefore = loggedBytes(logFolder.path());
        double ours = pingRounds(serverUrl, ping, kRounds);
        if (logging) {
            // The lines the rounds wrote are part of what they cost.
            const auto start = BenchClock::now();
            logging->flush();
            ours += benchSeconds(BenchClock::now() - start);
        }
        oursTotal += ours;
        serverLogBytes += loggedBytes(logFolder.path()) - logBefore;
    }
    state.counters["ratio"] = baselineTotal / oursTotal;
    state.counters["roundTripsPerSecond"] = kRounds * static_cast<double>(state.iterations()) / oursTotal;
    state.counters["echoRoundTripsPerSecond"] = kRounds * static_cast<double>(state.iterations()) / baselineTotal;
    state.counters["log_bytes_per_round_trip"] =
        static_cast<double>(serverLogBytes) / (kRounds * static_cast<double>(state.iterations()));
    state.counters["us_per_round_trip"] = 1e6 * oursTotal / (kRounds * static_cast<double>(state.iterations()));
    auto stopping = benchStop(server);
    benchSettle(stopping);
}
// logger:1 is the figure users get; logger:0 (no logging pipeline) is secondary.
BENCHMARK(BM_PingPongRoundTripRatio)
    ->ArgNames({"logger"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
