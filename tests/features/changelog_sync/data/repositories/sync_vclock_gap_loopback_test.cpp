// Two devices in one process, each built as the program builds it (its database and replay, its WebSocket
// server, request handler and repository, its pins and baselines), syncing over loopback in virtual time.
// A run that ends before the client's push leaves the server's baseline for that client past records the
// client never delivered; the next run the other way completes without them. The vector clocks must show
// the gap, and the run after must ask for it and receive it.

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/changelog_replay/changelog_batch_preprocessor.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/shared/changelog_replay/replay_handler_fixture.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/detach.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/files/file_phase_fixture.h"
#include "features/changelog_sync/data/no_op_pairing_frame_handlers.h"
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_request_handler_impl.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_applied_changes_source_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/fixed_device_identity.h"
#include "support/fixed_peer_provider.h"
#include "support/fixed_retry_jitter.h"
#include "support/idle_foreground_tasks.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/in_memory_session_key_store.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/loopback_peer_link.h"
#include "support/qstring_printers.h"
#include "support/sequential_id_generator.h"
#include "support/test_ids.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kGapLoopbackProject = test::ulid('p');
const QString kGapUser = test::ulid('u');
const QString kGapDeviceA = test::ulid('a');
const QString kGapDeviceB = test::ulid('b');
const QByteArray kGapPairKey = QByteArray(32, 'g');
// Before every record: where both devices' project baseline stands when the story begins.
const DateTime kGapProjectBaseline = DateTime::utc(2026, 3, 5, 7);
// A's older records, one second apart from here.
const DateTime kGapOldRecordsFrom = DateTime::utc(2026, 3, 5, 8);
// B's one edit, newer than all of A's records.
const DateTime kGapNewerEdit = DateTime::utc(2026, 3, 5, 9, 30);
// The most a backfill sends in one run.
constexpr int kGapBackfillCap = 5000;

// A loopback port free a moment ago; the server scans on from it if it was taken meanwhile.
int gapFreeLoopbackPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// One device: its database file with the real replay, the change-record queries, pins and baselines over an
// in-memory preference file, pair keys, and its WebSocket server with the request handler in front of the
// repository, as the program wires them. Every frame a client sends passes `tap` first; a tap that answers
// false keeps the frame from the handler.
struct GapDevice {
    using Tap = std::function<bool(const QString& clientId, const WsMessage& message)>;

    GapDevice(const QString& id, const QString& peerId, const std::shared_ptr<test::FakeScheduler>& sharedScheduler)
        : deviceId(id), scheduler(sharedScheduler), clock(std::make_shared<HlcClock>(scheduler->wallClock())),
          // A database file, as the program has: the session's counts and clocks are read on its worker.
          device(QStringLiteral("gap-") + id.left(1), runner,
                 test::makeTestSubdir(QStringLiteral("gap-db-") + id.left(1)) + QStringLiteral("/db.sqlite")),
          registry(*device.database, owner, scheduler->wallClock()),
          replay(std::make_shared<ChangelogReplayRepositoryImpl>(
              *device.database, [this](const QString& type) { return registry.getHandler(type); },
              std::make_shared<IsolateChangelogBatchPreprocessor>(runner), clock)),
          datasource(createChangelogDatasource(device.database)), pins(test::inMemoryPinnedDeviceStorage(clock)) {
        auto& database = *device.database;
        const DateTime made = DateTime::utc(2026, 3, 1);
        database.insert(db::UsersCompanion::insert(kGapUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                   QStringLiteral("ada@example.org"), made, made));
        database.insert(
            db::ProjectsCompanion::insert(kGapLoopbackProject, QStringLiteral("Plant"), kGapUser, made, made));
        // Paired for the project: the key on both sides, each pinning the other, and the
        // project's baseline before every record.
        keys->keys.insert(kGapLoopbackProject + QLatin1Char('|') + peerId, kGapPairKey);
        test::await(pins->pinDeviceForProject(kGapLoopbackProject, peerId));
        test::await(pins->setLastSyncedAt(kGapLoopbackProject, kGapProjectBaseline));

        WebSocketServerConfig config;
        config.listenAddress = QHostAddress(QHostAddress::LocalHost);
        config.firstPort = gapFreeLoopbackPort();
        config.lastPort = config.firstPort + 10;
        server = std::make_shared<WebSocketServerServiceImpl>(clock, scheduler->wallClock(), scheduler,
                                                              std::make_shared<test::SequentialIdGenerator>(id.left(1)),
                                                              config);
        port = test::await(server->start(config.firstPort));
    }

    // Builds the repository and the request handler; the peer's server must be listening.
    void connectTo(int peerPort) {
        link = std::make_shared<test::LoopbackPeerLink>(static_cast<quint16>(peerPort));
        clients = std::make_shared<SyncClientStateTracker>(pins, clock);
        SyncRepositoryParts parts;
        parts.datasource = datasource;
        parts.replay = replay;
        parts.clock = clock;
        parts.wallClock = scheduler->wallClock();
        parts.scheduler = scheduler;
        parts.identity = std::make_shared<test::FixedDeviceIdentity>(deviceId, deviceId.left(1));
        parts.link = link;
        parts.peers = peers;
        parts.files = device.files;
        parts.foregroundTasks = std::make_shared<test::IdleForegroundTasks>();
        parts.keys = keys;
        parts.metrics = std::make_shared<SyncMetricsRecorderImpl>(scheduler->wallClock());
        parts.pins = pins;
        parts.retry = std::make_shared<RetryHandler>(scheduler, jitter, AppLogger::sync());
        parts.random = std::make_shared<test::FakeSecureRandom>();
        parts.jitter = jitter;
        parts.serverChannel = serverChannel();
        parts.clientStates = clients;
        parts.appliedChanges = std::make_shared<SyncAppliedChangesSourceImpl>();
        repository = createSyncRepository(std::move(parts));

        SyncRequestHandlerImpl::Dependencies deps;
        deps.server = requestChannel();
        deps.clock = clock;
        deps.wallClock = scheduler->wallClock();
        deps.keys = keys;
        deps.repository = repository;
        deps.clients = clients;
        deps.pins = pins;
        deps.peers = peers;
        deps.files = device.files;
        deps.localDeviceId = [id = deviceId] { return std::optional<QString>(id); };
        deps.recordDeclaredPin = [](QString, QString, std::optional<QString>) -> QCoro::Task<void> { co_return; };
        deps.broadcastPinChanged = [](std::optional<QString>, QString) -> QCoro::Task<void> { co_return; };
        deps.pinChanged = std::make_shared<NoOpPinChangedHandler>(QStringLiteral("pin_changed"));
        deps.pairRequest = std::make_shared<NoOpPairRequestHandler>(QStringLiteral("pair_request"));
        deps.pairResponse = std::make_shared<NoOpPairResponseHandler>(QStringLiteral("pair_response"));
        deps.pairRevoked = std::make_shared<NoOpPairRevokedHandler>(QStringLiteral("pair_revoked"));
        deps.preferences = std::make_shared<InMemoryPreferenceStore>();
        deps.log = AppLogger::sync();
        handler = createSyncRequestHandler(std::move(deps));
        handler->start();
    }

    void stop() {
        if (handler) {
            handler->stop();
        }
        if (repository) {
            test::await(repository->shutdown());
        }
        test::await(server->stop());
    }

    SyncServerChannel serverChannel() { return serverChannelOf(server); }

    SyncRequestServerChannel requestChannel() {
        const std::weak_ptr<WebSocketServerServiceImpl> weak = server;
        const SyncServerChannel plain = serverChannel();
        SyncRequestServerChannel channel;
        channel.listenIncoming = [this, weak](SyncRequestServerChannel::FrameListener onFrame,
                                              SyncRequestServerChannel::ErrorListener onError) -> Subscription {
            const auto alive = weak.lock();
            if (!alive) {
                return {};
            }
            return alive->incomingMessages().listen(
                [this, onFrame = std::move(onFrame)](const IncomingWsMessage& incoming) {
                    if (!tap || tap(incoming.clientId, incoming.message)) {
                        onFrame(incoming.clientId, incoming.message);
                    }
                },
                std::move(onError));
        };
        channel.sendToClient = plain.sendToClient;
        channel.disconnectClient = plain.disconnectClient;
        channel.closeClient = [weak](QString clientId, int closeCode, QString reason) -> QCoro::Task<void> {
            if (const auto alive = weak.lock()) {
                co_await alive->closeClient(std::move(clientId), closeCode, std::move(reason));
            }
        };
        channel.clientDisconnected = plain.clientDisconnected;
        return channel;
    }

    // The peer as this device's discovery would list it.
    Peer asPeerOf(const QString& name) const {
        Peer peer;
        peer.id = DeviceId(deviceId);
        peer.peerName = name;
        peer.ipAddress = QStringLiteral("10.77.0.%1").arg(deviceId == kGapDeviceA ? 1 : 2);
        peer.port = port;
        return peer;
    }

    // A change record this device made itself: a node named at the given time.
    ChangelogEntry ownRecord(qint64 localIndex, const DateTime& at) const {
        return test::ChangeRecordBuilder()
            .id(test::numberedId(deviceId.left(1) + QStringLiteral("c"), localIndex))
            .project(kGapLoopbackProject)
            .user(kGapUser)
            .device(deviceId, localIndex)
            .action(ChangelogActionType::add)
            .object(QStringLiteral("nodes"), test::numberedId(deviceId.left(1) + QStringLiteral("n"), localIndex))
            .field(QStringLiteral("name"), QStringLiteral("Pump %1").arg(localIndex))
            .at(at)
            .hash(QStringLiteral("%1%2").arg(deviceId.left(1)).arg(localIndex, 63, 10, QLatin1Char('0')))
            .entry();
    }
    void store(const ChangelogEntry& entry) { device.database->insert(test::changelogRow(entry)); }

    // The change records this device holds of an origin: how many, and how many distinct ids.
    std::pair<qint64, qint64> heldOf(const QString& origin) const {
        const auto rows = device.database->customSelect(
            QStringLiteral(
                "SELECT COUNT(*) AS n, COUNT(DISTINCT id) AS ids FROM changelogs WHERE origin_device_id = ?"),
            {origin});
        return {rows.front().value(QStringLiteral("n")).toInteger(),
                rows.front().value(QStringLiteral("ids")).toInteger()};
    }
    std::optional<QString> nodeName(const QString& node) const {
        const auto rows = device.database->customSelect(QStringLiteral("SELECT name FROM nodes WHERE id = ?"), {node});
        return rows.empty() ? std::nullopt
                            : std::optional<QString>(rows.front().value(QStringLiteral("name")).toText());
    }

    QString deviceId;
    std::shared_ptr<test::FakeScheduler> scheduler;
    std::shared_ptr<HlcClock> clock;
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    test::FilePhaseDevice device;
    std::shared_ptr<test::FakeOwnerUserIdStorage> owner = std::make_shared<test::FakeOwnerUserIdStorage>();
    TableHandlerRegistry registry;
    std::shared_ptr<ChangelogReplayRepositoryImpl> replay;
    std::shared_ptr<ChangelogDatasource> datasource;
    std::shared_ptr<PinnedDeviceStorage> pins;
    std::shared_ptr<test::InMemorySessionKeyStore> keys = std::make_shared<test::InMemorySessionKeyStore>();
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>();
    std::shared_ptr<WebSocketServerServiceImpl> server;
    int port = 0;
    std::shared_ptr<test::LoopbackPeerLink> link;
    std::shared_ptr<SyncClientStateTracker> clients;
    std::shared_ptr<SyncRepositoryImpl> repository;
    std::shared_ptr<SyncRequestHandlerImpl> handler;
    Tap tap;
};

// One of B's runs after the gap was seen: the records of A it stores, what A's backfill sends of them, and
// whether the backfill stops at its cap.
struct GapFollowUp {
    qint64 received = 0;
    qint64 backfillSent = 0;
    bool capped = false;
};

// How many older records A holds, and B's runs that follow.
struct GapCase {
    const char* label;
    int oldRecords;
    QList<GapFollowUp> followUps;
};

void PrintTo(const GapCase& gapCase, std::ostream* out) {
    *out << gapCase.label;
}

class SyncVclockGapLoopbackTest : public ::testing::TestWithParam<GapCase> {
protected:
    void SetUp() override {
        a.connectTo(b.port);
        b.connectTo(a.port);
        a.device.database->transaction([this] {
            for (int i = 1; i <= GetParam().oldRecords; ++i) {
                a.store(oldRecord(i));
            }
        });
        b.store(b.ownRecord(1, kGapNewerEdit));
        // Both devices see every frame their clients send; the sync requests are kept.
        a.tap = [this](const QString&, const WsMessage& message) { return keepRequest(requestsToA, message); };
        b.tap = [this](const QString& clientId, const WsMessage& message) {
            keepRequest(requestsToB, message);
            if (cutPushToB && message.type() == QLatin1String("batch_changelog")) {
                // A's push never arrives: the connection drops under it, as when A's address changes.
                cutPushToB = false;
                ++pushesCut;
                detach(b.server->disconnectClient(clientId), QStringLiteral("cut the push"));
                return false;
            }
            return true;
        };
    }

    void TearDown() override {
        a.stop();
        b.stop();
        test::drainEventLoop();
    }

    ChangelogEntry oldRecord(int localIndex) const {
        return a.ownRecord(localIndex, kGapOldRecordsFrom.add(std::chrono::seconds(localIndex)));
    }

    static bool keepRequest(QList<Json>& kept, const WsMessage& message) {
        if (message.type() == QLatin1String("sync_request") && message.payload()) {
            kept.append(*message.payload());
        }
        return true;
    }

    // One run of `from` with `to`, driven in virtual time to the end of its progress stream.
    QList<SyncProgress> run(GapDevice& from, const GapDevice& to) {
        QList<SyncProgress> values;
        bool ended = false;
        Subscription listening =
            from.repository->startSync(to.asPeerOf(to.deviceId.left(1)), kGapLoopbackProject)
                .listen([&values](const SyncProgress& value) { values.append(value); }, {}, [&ended] { ended = true; });
        for (int step = 0; step < 4000 && !ended; ++step) {
            test::runEventLoopUntil([&ended] { return ended; }, 5ms);
            if (!ended) {
                scheduler->advance(10ms);
            }
        }
        EXPECT_TRUE(ended);
        // Let the other side finish its half, then let a minute pass before the next run.
        test::runEventLoopUntil([this] { return a.handler->processorsIdle() && b.handler->processorsIdle(); }, 2s);
        scheduler->advance(1min);
        test::drainEventLoop();
        return values;
    }

    static SyncPhase lastPhase(const QList<SyncProgress>& values) {
        return values.isEmpty() ? SyncPhase::idle : values.last().phase;
    }
    static QString lastError(const QList<SyncProgress>& values) {
        return values.isEmpty() ? QString() : values.last().error.value_or(QString());
    }

    // Lines of one message logged about the given peer.
    QList<LogEntry> loggedAbout(const QString& message, const char* key, const QString& peerId) const {
        QList<LogEntry> found;
        for (const LogEntry& entry : logs.withMessage(message)) {
            if (entry.data && entry.data->contains(key) && (*entry.data)[key] == peerId.toStdString()) {
                found.append(entry);
            }
        }
        return found;
    }

    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    GapDevice a{kGapDeviceA, kGapDeviceB, scheduler};
    GapDevice b{kGapDeviceB, kGapDeviceA, scheduler};
    QList<Json> requestsToA;
    QList<Json> requestsToB;
    bool cutPushToB = false;
    int pushesCut = 0;
};

TEST_P(SyncVclockGapLoopbackTest, OlderRecordsSkippedByTheBaselineAreAskedForAndReceivedInTheRunsAfter) {
    const int oldRecords = GetParam().oldRecords;
    const QString survivedMessage =
        QStringLiteral("[UNSYNCED] vclock gap survived a sync — resend requested next session");

    // A's run with B: B streams its newer edit and moves its baseline for A past it; A's push then fails.
    cutPushToB = true;
    const QList<SyncProgress> first = run(a, b);
    ASSERT_EQ(pushesCut, 1);
    ASSERT_EQ(requestsToB.size(), 1);
    EXPECT_FALSE(requestsToB[0].contains("vclock_backfill"));
    EXPECT_EQ(lastPhase(first), SyncPhase::failed);
    EXPECT_EQ(a.heldOf(kGapDeviceB).first, 1);
    EXPECT_EQ(b.heldOf(kGapDeviceA).first, 0);
    const std::optional<DateTime> baselineOfBForA = b.pins->getPeerLastSyncedAt(kGapLoopbackProject, kGapDeviceA);
    ASSERT_TRUE(baselineOfBForA.has_value());
    EXPECT_TRUE(baselineOfBForA->isAtSameMomentAs(kGapNewerEdit)) << baselineOfBForA->toIso8601String().toStdString();

    // B's run with A asks for records since that baseline: A has none newer, and the run completes without
    // A's older records. The vector clocks show they are missing: the gap is kept, a backfill to be asked.
    const QList<SyncProgress> second = run(b, a);
    EXPECT_EQ(lastPhase(second), SyncPhase::completed) << lastError(second).toStdString();
    EXPECT_EQ(b.heldOf(kGapDeviceA).first, 0);
    ASSERT_EQ(requestsToA.size(), 1);
    EXPECT_FALSE(requestsToA[0].contains("vclock_backfill"));
    const QList<LogEntry> survived = loggedAbout(survivedMessage, "peerDeviceId", kGapDeviceA);
    ASSERT_EQ(survived.size(), 1);
    EXPECT_EQ(survived[0].level, LogLevel::info);
    EXPECT_EQ((*survived[0].data)["originDeltas"], (Json{{kGapDeviceA.toStdString(), oldRecords}}));
    const std::optional<VclockGapRecord> gap = b.pins->getVclockGap(kGapLoopbackProject, kGapDeviceA);
    ASSERT_TRUE(gap.has_value());
    EXPECT_TRUE(gap->pendingBackfill);
    EXPECT_TRUE(gap->acknowledged.isEmpty());

    // Each of B's next runs asks for the backfill; a run whose backfill stopped at the cap leaves the gap
    // pending for the run after it.
    qint64 received = 0;
    const QList<GapFollowUp>& followUps = GetParam().followUps;
    for (qsizetype n = 0; n < followUps.size(); ++n) {
        const GapFollowUp& expected = followUps[n];
        const bool last = n + 1 == followUps.size();
        const QList<SyncProgress> backfillRun = run(b, a);
        EXPECT_EQ(lastPhase(backfillRun), SyncPhase::completed) << lastError(backfillRun).toStdString();
        ASSERT_EQ(requestsToA.size(), n + 2);
        EXPECT_EQ(requestsToA.last().value("vclock_backfill", false), true) << "follow-up run " << n;
        const QList<LogEntry> served = logs.withMessage(QStringLiteral("Server vclock backfill finished"));
        ASSERT_EQ(served.size(), n + 1);
        EXPECT_EQ((*served.last().data)["sent"], expected.backfillSent) << "follow-up run " << n;
        EXPECT_EQ((*served.last().data)["capped"], expected.capped) << "follow-up run " << n;
        received += expected.received;
        EXPECT_EQ(b.heldOf(kGapDeviceA).first, received) << "follow-up run " << n;
        const std::optional<VclockGapRecord> after = b.pins->getVclockGap(kGapLoopbackProject, kGapDeviceA);
        EXPECT_EQ(after.has_value(), !last) << "follow-up run " << n;
        EXPECT_EQ(loggedAbout(survivedMessage, "peerDeviceId", kGapDeviceA).size(), n + 2 - (last ? 1 : 0));
    }
    // No gap was ever given up on.
    EXPECT_TRUE(loggedAbout(QStringLiteral("[UNSYNCED] residual vclock gap acknowledged"), "peerDeviceId", kGapDeviceA)
                    .isEmpty());

    // B holds every record of A once, and the node each names.
    EXPECT_EQ(b.heldOf(kGapDeviceA), (std::pair<qint64, qint64>{oldRecords, oldRecords}));
    for (int i = 1; i <= oldRecords; ++i) {
        const ChangelogEntry record = oldRecord(i);
        const auto rows = b.device.database->customSelect(
            QStringLiteral("SELECT local_index FROM changelogs WHERE id = ?"), {record.id});
        ASSERT_EQ(rows.size(), 1U) << record.id.toStdString();
        EXPECT_EQ(rows.front().value(QStringLiteral("local_index")).toInteger(), i);
        EXPECT_EQ(b.nodeName(record.objectId), QStringLiteral("Pump %1").arg(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncVclockGapLoopbackTest,
    ::testing::Values(
        // More than a page of the backfill, under its cap: one run brings them all.
        GapCase{"UnderTheCap", 1250, {{1250, 1250, false}}},
        // Over the cap: the first backfill stops at it. The next run resumes after the last record B
        // applied, which streams the rest; its backfill then finds nothing that was not sent already.
        GapCase{"OverTheCap", kGapBackfillCap + 150, {{kGapBackfillCap, kGapBackfillCap, true}, {150, 0, false}}}),
    [](const ::testing::TestParamInfo<GapCase>& tested) { return std::string(tested.param.label); });

} // namespace
} // namespace tovrin
