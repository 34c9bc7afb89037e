// The repository built as the program builds it, running a real client session against a scripted peer
// on loopback, and applying a client's batch through the one apply pipeline.

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_applied_changes_source_impl.h"
#include "features/changelog_sync/data/services/sync_session_fixture.h"
#include "support/fake_secure_random.h"
#include "support/fixed_device_identity.h"
#include "support/fixed_peer_provider.h"
#include "support/fixed_retry_jitter.h"
#include "support/idle_foreground_tasks.h"
#include "support/loopback_peer_link.h"

#include <qcoro/qcorosignal.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Builds SyncRepositoryImpl from a full set of parts and drives it in two ways. One test starts an
// outbound run: the client session sends its frames over a loopback socket, the peer's onFrame
// handler answers them, and the outcome is read from the run's stream, the log and the
// applied-changes source. The other hands raw changelog maps to applyIncomingChangelogs and looks
// in the database for the result. The peer signs its accept with the same pair key that the
// repository reads from its key store, so the two must stay equal.
const QByteArray kRepositoryPairKey = QByteArray(32, 'r');

// Ignores the ids it is asked about and answers with the one shared key, so no pairing step has to
// come before a run. putKey discards what it gets.
class RepositoryKeys final : public SyncSessionKeyStore {
public:
    QCoro::Task<void> putKey(QString, QString, QByteArray) override { co_return; }
    QCoro::Task<std::optional<QByteArray>> getKey(QString, QString) override {
        co_return std::optional<QByteArray>(kRepositoryPairKey);
    }
};

class SyncRepositoryLoopbackTest : public test::SyncSessionFixture {
protected:
    // The base SetUp runs first because the target is then filled from the fixture's peer. The
    // target carries the peer's actual port, which is not fixed in advance.
    void SetUp() override {
        SyncSessionFixture::SetUp();
        target.id = DeviceId(kPeer);
        target.peerName = QStringLiteral("Peer");
        target.ipAddress = QStringLiteral("10.77.0.2");
        target.port = peer.port();
    }
    // Passes in the fixture's own objects, so a test can still steer or inspect them after the
    // repository exists: replay to force a failure, scheduler to move time, applied to hear
    // reports.
    std::shared_ptr<SyncRepositoryImpl> build() {
        SyncRepositoryParts parts;
        parts.datasource = datasource;
        parts.replay = replay;
        parts.clock = clock;
        parts.wallClock = scheduler->wallClock();
        parts.scheduler = scheduler;
        parts.identity = std::make_shared<test::FixedDeviceIdentity>(kSelf, QStringLiteral("Self"));
        parts.link = link;
        parts.peers = std::make_shared<test::FixedPeerProvider>();
        parts.files = device.files;
        parts.foregroundTasks = std::make_shared<test::IdleForegroundTasks>();
        parts.keys = std::make_shared<RepositoryKeys>();
        parts.metrics = std::make_shared<SyncMetricsRecorderImpl>(scheduler->wallClock());
        parts.pins = store;
        parts.retry = std::make_shared<RetryHandler>(scheduler, jitter, AppLogger::sync());
        parts.random = std::make_shared<test::FakeSecureRandom>();
        parts.jitter = jitter;
        parts.appliedChanges = applied;
        return createSyncRepository(parts);
    }

    Peer target;
    // The port is read while the members are being initialised, before SetUp runs. That works
    // because the peer belongs to the base class, which is constructed first.
    std::shared_ptr<test::LoopbackPeerLink> link = std::make_shared<test::LoopbackPeerLink>(peer.port());
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>();
    std::shared_ptr<SyncAppliedChangesSourceImpl> applied = std::make_shared<SyncAppliedChangesSourceImpl>();
};

TEST_F(SyncRepositoryLoopbackTest, ARunWhosePeerSkipsThreeOfTenRecordsCompletesWithThemCounted) {
    // Ten changelog rows written by this device give the run exactly ten records to send.
    for (int i = 1; i <= 10; ++i) {
        device.database->insert(
            test::changelogRow(record(i, ChangelogActionType::add, QStringLiteral("nodes"), test::numberedId('n', i),
                                      QStringLiteral("name"), QStringLiteral("Pump"), kProject, kSelf)));
    }
    // Must be set before startSync. The accept echoes the session id taken from the request, and
    // the acknowledgement echoes the batch index; frames of other types get no answer.
    peer.onFrame = [this](const WsChangelogMessage& frame) {
        if (frame.type() == QLatin1String("sync_request")) {
            WsChangelogMessage::SyncAcceptFields fields;
            fields.deviceId = kPeer;
            fields.changelogCount = 7;
            fields.logicalActionCount = 5;
            fields.sessionId = QString::fromStdString((*frame.payload())["session_id"].get<std::string>());
            peer.send(
                WsChangelogMessage::syncAccept(DateTime::utc(2026, 3, 5, 9), fields).signedWith(kRepositoryPairKey));
            // The peer reports itself complete straight after accepting and sends no changelogs of
            // its own, so nothing is received in this run.
            peer.send(complete());
        } else if (frame.type() == QLatin1String("batch_changelog")) {
            // Three of the ten were there already.
            peer.send(WsChangelogMessage::batchAck(DateTime::utc(2026, 3, 5, 9), payloadInt(frame, "batchIndex"), 7));
        }
    };
    QList<SyncAppliedChanges> reported;
    Subscription hearing =
        applied->appliedChanges().listen([&reported](const SyncAppliedChanges& changes) { reported.append(changes); });
    std::shared_ptr<SyncRepositoryImpl> repository = build();

    QList<SyncProgress> values;
    bool ended = false;
    Subscription listening =
        repository->startSync(target, kProject)
            .listen([&values](const SyncProgress& value) { values.append(value); }, {}, [&ended] { ended = true; });
    // Sockets need real time and the repository's timers need virtual time, so each round gives
    // the event loop up to 50 ms and then advances the scheduler by 1 s. Forty rounds bound a
    // stuck run at about 2 s real and 40 s virtual.
    for (int step = 0; step < 40 && !ended; ++step) {
        test::runEventLoopUntil([&ended] { return ended; }, 50ms);
        if (!ended) {
            scheduler->advance(1s);
        }
    }
    ASSERT_TRUE(ended);
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.first().phase, SyncPhase::connecting);
    EXPECT_EQ(values.last().phase, SyncPhase::completed) << values.last().error.value_or(QString()).toStdString();
    // 7 applied by the peer plus 0 received. The peer's changelog count below is also 7, but it
    // comes from the accept frame.
    EXPECT_EQ(values.last().total, 7);
    EXPECT_EQ(values.last().peerChangelogCount, 7);
    // The session's own reports reach this run: the negotiation and the ten records sent.
    bool negotiated = false;
    bool sentTen = false;
    for (const SyncProgress& value : values) {
        // The repository is new, so its first run has id 1, and the session's own progress must
        // carry that id too.
        EXPECT_EQ(value.sessionId, 1);
        negotiated = negotiated || value.phase == SyncPhase::negotiating;
        sentTen = sentTen || (value.phase == SyncPhase::transferring && value.total == 10);
    }
    EXPECT_TRUE(negotiated);
    EXPECT_TRUE(sentTen);
    const QList<LogEntry> lines = logs.withMessage(QStringLiteral("Sync completed"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ((*lines[0].data)["sentCount"], 10);
    EXPECT_EQ((*lines[0].data)["sent"], 7);
    // 10 sent minus 7 acknowledged as applied leaves 3 skipped.
    EXPECT_EQ((*lines[0].data)["entriesSkippedAlreadyApplied"], 3);
    test::drainEventLoop();
    // The report counts what this side applied, so it is 0 here although the peer applied 7.
    EXPECT_EQ(reported, (QList<SyncAppliedChanges>{{kProject, 0}}));
    EXPECT_GE(link->closes, 1);
    EXPECT_FALSE(repository->isSyncing());
}

TEST_F(SyncRepositoryLoopbackTest, AClientsBatchIsAppliedOnceAndAFailedTransactionIsAFailure) {
    std::shared_ptr<SyncRepositoryImpl> repository = build();
    const QString pump = test::ulid('n');
    const QString fan = test::ulid('m');
    QList<Json> first;
    for (const Json& map : wire(addNode(1, pump, QStringLiteral("Pump")))) {
        first.append(map);
    }
    const FailureOr<qint64> stored = test::await(repository->applyIncomingChangelogs(first, kProject, 3));
    ASSERT_TRUE(stored.isRight());
    // The count is of stored changelogs, not nodes: this single added node yields 2.
    EXPECT_EQ(stored.right(), 2);
    EXPECT_EQ(nodeName(pump), QStringLiteral("Pump"));

    // Makes the next replay fail, so the second batch breaks inside the apply and its node must
    // not remain in the database.
    replay->failNext = true;
    QList<Json> second;
    for (const Json& map : wire(addNode(5, fan, QStringLiteral("Fan")))) {
        second.append(map);
    }
    const FailureOr<qint64> failed = test::await(repository->applyIncomingChangelogs(second, kProject, 3));
    ASSERT_TRUE(failed.isLeft());
    EXPECT_TRUE(failed.left().errorMessage().startsWith(QStringLiteral("Failed to apply changelogs: ")))
        << failed.left().errorMessage().toStdString();
    EXPECT_FALSE(nodeName(fan).has_value());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to apply changelogs")).size(), 1);
}

} // namespace
} // namespace tovrin
