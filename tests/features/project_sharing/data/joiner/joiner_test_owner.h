#pragma once

#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/project_sharing/data/joiner/joiner_sync_handler.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"
#include "features/project_sharing/domain/services/database_import_service.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_retry_jitter.h"
#include "support/in_memory_session_key_store.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/temp_dir.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tovrin::test {

// The snapshot import as the joiner sees it: every call recorded, chunks failing or held on demand.
class JoinerFakeImport final : public DatabaseImportService {
public:
    QCoro::Task<FailureOr<Unit>> prepareForImport(QString joinerUserId, QString projectId) override {
        prepared.append({joinerUserId, projectId});
        co_return Right(Unit{});
    }
    // An attempt is recorded in `started` before it can be held or fail, and in `applied` only on
    // success. With 3 in `failingOnce`, a first attempt and a retry leave 3 twice in `started` and
    // once in `applied`.
    QCoro::Task<FailureOr<qint64>> importChunk(DbSyncChunk chunk) override {
        const qint64 index = chunk.chunkIndex();
        started.append(index);
        if (holdNext) {
            // The hold is taken out of the field before the wait, so it holds one call only:
            // another chunk arriving meanwhile finds `holdNext` empty and goes straight on.
            Completer<void> held = *holdNext;
            holdNext.reset();
            auto waiting = held.future();
            co_await std::move(waiting);
        }
        // Checked after the hold, so a test can still add the index while the chunk is held.
        // removeAll() also drops duplicates, so an index listed twice fails once.
        if (failingOnce.contains(index)) {
            failingOnce.removeAll(index);
            co_return Left(Failure(QStringLiteral("Import of chunk %1 failed").arg(index)));
        }
        applied.append(index);
        co_return Right(static_cast<qint64>(chunk.rows().size()));
    }
    QCoro::Task<FailureOr<Unit>> finalizeImport() override {
        ++finalized;
        co_return Right(Unit{});
    }
    // Counted before the hold, so a test can see that the abort has begun while it is still
    // waiting. A held abort succeeds once it is released.
    QCoro::Task<FailureOr<Unit>> abortImport() override {
        ++aborted;
        if (holdAbort) {
            Completer<void> held = *holdAbort;
            holdAbort.reset();
            auto waiting = held.future();
            co_await std::move(waiting);
        }
        co_return Right(Unit{});
    }
    // Counts applications, not distinct chunks: the same index applied twice counts as two.
    qint64 importedChunks() const override { return applied.size(); }
    // Stays zero whatever was applied; the row count of a chunk is reported only by
    // importChunk()'s own result.
    qint64 importedRows() const override { return 0; }
    QMap<QString, qint64> tableBreakdown() const override { return {}; }

    // Pairs of joiner user id and project id, in call order.
    QList<QPair<QString, QString>> prepared;
    QList<qint64> started;
    QList<qint64> applied;
    QList<qint64> failingOnce;
    std::optional<Completer<void>> holdNext;
    std::optional<Completer<void>> holdAbort;
    int finalized = 0;
    int aborted = 0;
};

// Discovery that knows a fixed list of peers for any project.
class JoinerPeersDiscovery final : public StubDiscoveryRepository {
public:
    // The project id is ignored, and the list is read at each call, so peers added during a test
    // show up in the next query.
    QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString) override {
        ++queries;
        co_return Right(peers);
    }
    QList<Peer> peers;
    int queries = 0;
};

// A seeded pseudo-random jitter: the same draws for the same seed.
class JoinerSeededJitter final : public RetryJitter {
public:
    explicit JoinerSeededJitter(quint32 seed) : m_generator(seed) {}
    // Draws lie from 0 inclusive to 1 exclusive, and each one advances the generator, so the
    // sequence also depends on how many draws came before.
    double next() override { return m_generator.generateDouble(); }

private:
    QRandomGenerator m_generator;
};

// Ids are the prefix and a counter: prefix "n3" with count 2 gives "n3-0" and "n3-1". A count of
// zero gives an empty array, not null.
inline Json joinerRows(const QString& prefix, int count) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back(Json{{"id", QStringLiteral("%1-%2").arg(prefix).arg(i)}, {"name", "Pump"}});
    }
    return rows;
}

// The chunk of the given index of a snapshot of `total` chunks of two node rows each.
inline DbSyncChunk joinerChunk(qint64 index, qint64 total, bool goodChecksum = true) {
    // The chunk index is part of the prefix, so no two chunks of a snapshot share a row id and a
    // missing or repeated chunk can be told from its rows.
    const Json rows = joinerRows(QStringLiteral("n%1").arg(index), 2);
    // A bad chunk differs from a good one in its checksum text only; rows, index and total are the
    // same.
    return DbSyncChunk(QStringLiteral("nodes"), rows, index, total,
                       goodChecksum ? DbSyncChunk::checksumOf(rows) : QStringLiteral("2:x:y"));
}

inline const QString& joinerPairKeyText() {
    // Thirty-two equal bytes as Base64 text, built on the first call and then shared, so the
    // returned reference stays valid for the rest of the run.
    static const QString key = QString::fromLatin1(QByteArray(32, '\x07').toBase64());
    return key;
}

// A joiner against a scripted owner on the real server, on loopback, in virtual time.
class JoinerLoopbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ports.first(), 0);
        // Gives up the reserved port so that the server can bind the same number in startServer().
        // Nothing listens before that call, which lets a test join while the owner is absent.
        ports.releaseAll();
        port = ports.first();
        server = std::make_shared<WebSocketServerServiceImpl>(
            std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(), scheduler,
            std::make_shared<WsSequenceIds>(),
            WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), port, port, 64 * 1024 * 1024,
                                  WebSocketServerConfig{}.unreadLimitBytes});
        subscriptions.push_back(server->clientConnected().listen([this](const QString& id) { clients << id; }));
        // Both listeners are in place before the server can start, so no frame is missed. A frame
        // is stored before the script runs, so a script that calls ownerGot() already finds the
        // frame it is handling.
        subscriptions.push_back(server->incomingMessages().listen([this](const IncomingWsMessage& frame) {
            const WsSyncMessage message = WsSyncMessage::fromWsMessage(frame.message);
            atOwner << message;
            if (onFrame) {
                onFrame(message, frame.clientId);
            }
        }));
        test::await(storage->initialize());
        // The dialer and the handler share one scheduler, and the handler's wall clock comes from
        // it too, so time limits, pauses and expiry move together when a test advances it.
        JoinerSyncHandlerDeps deps;
        deps.import = import;
        deps.discovery = discovery;
        deps.files = files;
        deps.keys = keys;
        deps.dialer = createLanDialer(scheduler);
        deps.scheduler = scheduler;
        deps.wallClock = scheduler->wallClock();
        deps.jitter = jitter;
        handler = std::make_shared<JoinerSyncHandler>(deps);
    }

    void TearDown() override {
        // The script goes first, so the owner no longer answers frames that the cancellation below
        // may still send. The join is cancelled while the server still runs.
        onFrame = nullptr;
        if (handler) {
            test::await(handler->cancelJoin());
            handler.reset();
        }
        test::await(server->stop());
        // Dials and pauses still under way end on their own time limits.
        settle(std::chrono::seconds(12));
        test::flushDeletes();
    }

    // The server is configured with one port as both ends of its range. offer() names that port,
    // so a server on another one would never be found.
    void startServer() { ASSERT_EQ(test::await(server->start(port)), port); }

    QrPayload offer(QStringList addresses = {}) const {
        QrPayload payload;
        payload.ipAddress = addresses.isEmpty() ? QStringLiteral("127.0.0.1") : addresses.first();
        payload.candidateIps = addresses;
        payload.port = port;
        payload.projectId = QStringLiteral("P1");
        payload.projectName = QStringLiteral("Plant");
        payload.accessCode = QStringLiteral("ABC234");
        payload.ownerDeviceId = QStringLiteral("OWNER");
        payload.schemaVersion = 1;
        payload.createdAt = scheduler->wallClock()->now();
        // Fifteen minutes on the fake clock, counted from the moment offer() is called, not from
        // the join.
        payload.expiresAt = payload.createdAt.add(std::chrono::minutes(15));
        return payload;
    }

    // A second join replaces the stream and the subscription, but `events` and `eventTimes` go on
    // growing, so a test that joins twice sees both runs in one list.
    void join(const QrPayload& payload) {
        stream =
            handler->connectAndJoin(QStringLiteral("JOINER"), QStringLiteral("Joiner"), QStringLiteral("U1"), payload);
        listening = stream.listen([this](const InitialSyncEvent& event) {
            events.push_back(event);
            // Kept in step with `events`: the entry at one index is the virtual time of the event
            // at the same index.
            eventTimes.push_back(scheduler->elapsed());
        });
    }

    // Real socket traffic settles, then virtual time moves on, step by step, until `done` or `limit`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  std::chrono::milliseconds step = std::chrono::milliseconds(250)) {
        const auto end = scheduler->elapsed() + limit;
        while (true) {
            // Up to 25 ms of real time for the sockets before each virtual step; without it timers
            // would run out ahead of replies already on their way.
            test::runEventLoopUntil(done, std::chrono::milliseconds(25));
            if (done()) {
                return true;
            }
            // Tested after `done`, so a condition met by the last step still counts. A limit of 1
            // s with 250 ms steps advances four times and checks five rounds; a limit of 600 ms
            // ends at 750 ms.
            if (scheduler->elapsed() >= end) {
                return false;
            }
            scheduler->advance(step);
        }
    }
    void settle(std::chrono::milliseconds virtualTime) {
        // The condition is never met, so the whole limit passes: 12 s of virtual time is 48 steps
        // and somewhat over one second of real time.
        runUntil([] { return false; }, virtualTime);
    }

    template <typename E>
    std::vector<E> eventsOf() const {
        std::vector<E> found;
        for (const InitialSyncEvent& event : events) {
            if (const auto* typed = std::get_if<E>(&event)) {
                found.push_back(*typed);
            }
        }
        return found;
    }
    template <typename E>
    bool has() const {
        return !eventsOf<E>().empty();
    }
    QList<WsSyncMessage> ownerGot(const QString& type) const {
        QList<WsSyncMessage> found;
        for (const WsSyncMessage& message : atOwner) {
            if (message.type() == type) {
                found << message;
            }
        }
        return found;
    }
    void send(const QString& clientId, const WsSyncMessage& message) {
        // Not awaited, so a script can call this from inside the frame listener. The caller gets
        // no result; a test has to judge delivery by what the joiner does.
        detach(sendSharingMessage(server, clientId, message), QStringLiteral("scripted owner"));
    }
    DateTime now() const { return scheduler->wallClock()->now(); }

    // The owner admits every join request with a key.
    void admitJoins(const QString& ownerId = QStringLiteral("OWNER"), const QString& pairKey = joinerPairKeyText()) {
        // Only stores the values. The answer itself is sent by the function that
        // installOwnerScript() sets, which reads them at each request, so the two calls may come
        // in either order.
        admitOwnerId = ownerId;
        admitPairKey = pairKey;
    }
    // Joins and confirms: the owner then has `ready_to_receive` and may stream.
    void joinAndConfirm(const QrPayload& payload) {
        join(payload);
        // Needs an owner that answers, set up beforehand. A failed assertion leaves only this
        // helper, so the calling test runs on unless it checks for the failure.
        ASSERT_TRUE(runUntil([this] { return has<JoinAcceptedEvent>(); }, std::chrono::seconds(20)));
        const FailureOr<Unit> confirmed = test::await(handler->confirmReadyToReceive());
        ASSERT_TRUE(confirmed.isRight());
    }
    void installOwnerScript(std::function<void(const WsSyncMessage&, const QString&)> script) {
        // The acceptance is sent before the script sees the same `join_request`, so frames the
        // script sends in reply follow it. An empty script is allowed and leaves just the
        // admission.
        onFrame = [this, script = std::move(script)](const WsSyncMessage& message, const QString& client) {
            if (message.type() == QLatin1String("join_request") && admitOwnerId) {
                send(client, WsSyncMessage::joinAccepted(now(), QStringLiteral("P1"), QStringLiteral("Plant"),
                                                         QStringLiteral("Owner"), *admitOwnerId, admitPairKey));
            }
            if (script) {
                script(message, client);
            }
        };
    }

    // Declaration order matters from here on: the log capture reads the scheduler's clock, and the
    // storage and file service further down use the folder and database declared before them.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    LogCapture logs{scheduler->wallClock()};
    WsPortBlock ports{1};
    int port = 0;
    std::shared_ptr<WebSocketServerServiceImpl> server;
    std::vector<Subscription> subscriptions;
    QStringList clients;
    QList<WsSyncMessage> atOwner;
    std::function<void(const WsSyncMessage&, const QString&)> onFrame;
    // While this is empty, join requests get no automatic answer and only the script can reply.
    std::optional<QString> admitOwnerId;
    QString admitPairKey;

    QString folder = makeTestSubdir(QStringLiteral("joiner-storage"));
    std::shared_ptr<MigratedDatabase> database = std::make_shared<MigratedDatabase>();
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<SyncFileTransferService> files = std::make_shared<SyncFileTransferService>(
        database, storage, std::make_shared<InlineIsolateRunner>(), std::make_shared<InMemoryPreferenceStore>(),
        nullptr, [](const QString&) { return qint64(-1); });
    std::shared_ptr<JoinerFakeImport> import = std::make_shared<JoinerFakeImport>();
    std::shared_ptr<JoinerPeersDiscovery> discovery = std::make_shared<JoinerPeersDiscovery>();
    std::shared_ptr<InMemorySessionKeyStore> keys = std::make_shared<InMemorySessionKeyStore>();
    // Handed to the handler in SetUp(), as are the other services here; a replacement has to be in
    // place before SetUp() runs to have an effect.
    std::shared_ptr<RetryJitter> jitter = std::make_shared<FixedRetryJitter>(QList<double>{0.5});
    std::shared_ptr<JoinerSyncHandler> handler;

    Stream<InitialSyncEvent> stream;
    Subscription listening;
    std::vector<InitialSyncEvent> events;
    std::vector<std::chrono::milliseconds> eventTimes;
};

} // namespace tovrin::test
