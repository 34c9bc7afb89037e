// The client session against a scripted loopback peer: the signed request, the answer's checks and the
// address evidence they give, a missing key, a peer that does not answer, and a whole run with the
// counts it records.

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_client_connector_impl.h"
#include "features/changelog_sync/data/services/sync_session_fixture.h"
#include "support/fake_secure_random.h"
#include "support/fixed_device_identity.h"
#include "support/fixed_peer_provider.h"
#include "support/fixed_retry_jitter.h"
#include "support/in_memory_session_key_store.h"
#include "support/loopback_peer_link.h"

#include <qcoro/qcorosignal.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Drives SyncClientConnectorImpl through whole runs against a scripted peer on a loopback
// connection and checks both ends: the frames the peer received, and the error, counts and address
// evidence left on the client side. A test sets the peer's onFrame script, then calls run, which
// alternates real event-loop turns with steps of the scheduler's time until the task ends. Key
// store, link and logs are shared with the connector or outlive it, so tests change them before a
// run and inspect them afterwards. The script must be in place before run, because the request
// goes out during it.
const QByteArray kSessionPairKey = QByteArray(32, 'k');

class SyncClientSessionTest : public test::SyncSessionFixture {
protected:
    // The base fixture is set up first, then the key and target are filled in. The connector
    // already exists by now, but it shares the key store by pointer and gets the target per run,
    // so it sees these values.
    void SetUp() override {
        SyncSessionFixture::SetUp();
        // The store's map is keyed by project and peer joined with a bar; another format would
        // make the lookup miss and the run end with the missing-key error.
        keys->keys.insert(kProject + QStringLiteral("|") + kPeer, kSessionPairKey);
        target.id = DeviceId(kPeer);
        target.peerName = QStringLiteral("Peer");
        target.ipAddress = QStringLiteral("10.77.0.2");
        target.port = peer.port();
    }
    // The accept the scripted peer answers with, for the request it got.
    WsChangelogMessage accept(const WsChangelogMessage& request, const QString& deviceId) const {
        // The two counts differ on purpose of the checks: 7 must turn up as the summary's
        // changelog count and 5 as the stored peer count, so mixing them up shows.
        WsChangelogMessage::SyncAcceptFields fields;
        fields.deviceId = deviceId;
        fields.changelogCount = 7;
        fields.logicalActionCount = 5;
        // Echoes the session id of the request, which ties the answer to this one handshake; an
        // answer naming another session is refused.
        fields.sessionId = QString::fromStdString((*request.payload())["session_id"].get<std::string>());
        return WsChangelogMessage::syncAccept(DateTime::utc(2026, 3, 5, 9), fields);
    }
    // Returns the run's exception, or null on success, instead of throwing, so tests can examine
    // failures. The summary is written just when the run produced a value.
    std::exception_ptr run(SyncRunSummary* summary = nullptr) {
        auto state = std::make_shared<test::detail::AwaitState<SyncRunSummary>>();
        // The task is kept in a member, so it is not tied to the lifetime of this call.
        pending = test::detail::capture(
            connector->performSync(kProject, target, DateTime::utc(2026, 3, 5, 9), [] { return false; }, {}), state);
        // Socket traffic needs real time while timeouts follow the scheduler, so each step gives
        // the loop up to 50 ms and then advances one second if the run is still open. Forty steps
        // cover 40 scheduled seconds, enough for the fifteen-second handshake timeout, and also
        // bound a run that hangs.
        for (int step = 0; step < 40 && !state->done; ++step) {
            test::runEventLoopUntil([state] { return state->done; }, 50ms);
            if (!state->done) {
                scheduler->advance(1s);
            }
        }
        EXPECT_TRUE(state->done);
        if (summary != nullptr && state->value) {
            *summary = *state->value;
        }
        return state->error;
    }
    // Needs a non-null error, since rethrowing a null pointer is undefined. An exception of
    // another type is not caught and leaves this function.
    static QString textOf(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const TovrinException& e) {
            return e.message();
        }
    }
    // Narrower than textOf: it catches SyncException alone, so an error without a sync code
    // surfaces as an exception in the test.
    static SyncErrorCode codeOf(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const SyncException& e) {
            return e.code();
        }
    }

    Peer target;
    // Members are built in the order of declaration, so the base fixture's peer already has its
    // port here, and the collaborators below exist before the connector that takes them.
    std::shared_ptr<test::LoopbackPeerLink> link = std::make_shared<test::LoopbackPeerLink>(peer.port());
    std::shared_ptr<test::InMemorySessionKeyStore> keys = std::make_shared<test::InMemorySessionKeyStore>();
    std::shared_ptr<SyncMetricsRecorderImpl> metrics =
        std::make_shared<SyncMetricsRecorderImpl>(scheduler->wallClock());
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>();
    // A function rather than a single initialiser, so the table test can take a fresh connector
    // per case while keeping the same collaborators.
    std::unique_ptr<SyncClientConnectorImpl> makeConnector() {
        return std::make_unique<SyncClientConnectorImpl>(SyncClientConnectorImpl::Dependencies{
            datasource,
            clock,
            scheduler->wallClock(),
            scheduler,
            std::make_shared<test::FixedDeviceIdentity>(test::ulid('s'), QStringLiteral("Self")),
            link,
            peers,
            keys,
            metrics,
            store,
            std::make_shared<RetryHandler>(scheduler, jitter, AppLogger::sync()),
            transfer,
            send,
            std::make_shared<test::FakeSecureRandom>(),
            jitter,
            {},
            AppLogger::sync()});
    }
    std::unique_ptr<SyncClientConnectorImpl> connector = makeConnector();
    QCoro::Task<void> pending;
};

TEST_F(SyncClientSessionTest, ASignedRequestAnsweredAndCompletedRecordsTheCounts) {
    peer.onFrame = [this](const WsChangelogMessage& frame) {
        if (frame.type() == QLatin1String("sync_request")) {
            peer.send(accept(frame, kPeer).signedWith(kSessionPairKey));
            peer.send(complete());
        }
    };
    SyncRunSummary summary;
    const std::exception_ptr error = run(&summary);
    // The streamed text is evaluated just when the assertion fails, so textOf is never called with
    // a null error here.
    ASSERT_FALSE(error) << textOf(error).toStdString();

    const QList<WsChangelogMessage> requests = peer.ofType("sync_request");
    ASSERT_EQ(requests.size(), 1);
    const Json& payload = *requests[0].payload();
    for (const char* key :
         {"project_ids", "last_synced_at", "device_id", "schema_version", "changelog_count", "session_id"}) {
        EXPECT_TRUE(payload.contains(key)) << key;
    }
    EXPECT_EQ(payload["project_ids"], Json::array({kProject.toStdString()}));
    // The same id that makeConnector gives to the fixed device identity.
    EXPECT_EQ(payload["device_id"], test::ulid('s').toStdString());
    ASSERT_TRUE(requests[0].sig().has_value());
    EXPECT_TRUE(requests[0].hasValidSignature(kSessionPairKey));

    // One entry, with peer and dialled address: a properly answered handshake counts as evidence
    // that this peer is reachable there.
    EXPECT_EQ(link->verified, QStringList{kPeer + QStringLiteral("@10.77.0.2")});
    EXPECT_EQ(summary.peerChangelogCount, 7);
    EXPECT_EQ(store->peerCounts.value({kProject, kPeer}), 5);
    // No records were inserted, so the client's own count is zero, yet it must still match the
    // peer's side in being keyed by project and peer.
    EXPECT_EQ(store->ownCounts.value({kProject, kPeer}), 0);
    // The client's last frame is on its way when the run returns: the peer reads it on a later turn.
    test::runEventLoopUntil([this] { return !peer.ofType("sync_complete").isEmpty(); }, 5000ms);
    EXPECT_EQ(peer.ofType("sync_complete").size(), 1);
}

TEST_F(SyncClientSessionTest, TheRequestCarriesTheProjectsLogicalActionCountReadOnce) {
    // Three actions of this project (each record at its own time), one of another project.
    for (int i = 1; i <= 3; ++i) {
        // Distinct indexes give distinct nodes and times, so the three records count as three
        // logical actions and are not merged.
        device.database->insert(
            test::changelogRow(record(i, ChangelogActionType::add, QStringLiteral("nodes"), test::numberedId('n', i),
                                      QStringLiteral("name"), QStringLiteral("Pump"), kProject, kSelf)));
    }
    // Without the project filter the request would report 4 instead of 3.
    device.database->insert(
        test::changelogRow(record(9, ChangelogActionType::add, QStringLiteral("nodes"), test::numberedId('n', 9),
                                  QStringLiteral("name"), QStringLiteral("Fan"), kOtherProject, kSelf)));
    peer.onFrame = [this](const WsChangelogMessage& frame) {
        if (frame.type() == QLatin1String("sync_request")) {
            peer.send(accept(frame, kPeer).signedWith(kSessionPairKey));
            peer.send(complete());
        } else if (frame.type() == QLatin1String("batch_changelog")) {
            // This run has records to send, unlike the previous test, so the script must also
            // acknowledge batches. It echoes the batch index and reports 3, the number of this
            // project's records.
            peer.send(WsChangelogMessage::batchAck(DateTime::utc(2026, 3, 5, 9), payloadInt(frame, "batchIndex"), 3));
        }
    };
    const std::exception_ptr error = run();
    ASSERT_FALSE(error) << textOf(error).toStdString();

    const QList<WsChangelogMessage> requests = peer.ofType("sync_request");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ((*requests[0].payload())["logical_action_count"], 3);
    // The count must come from a successful read, not from the path that logs it as unavailable.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Logical action count unavailable")).isEmpty());
}

TEST_F(SyncClientSessionTest, NegotiationAcceptsOnlyAnAnswerFromTheDialledPeerSignedForThisRequest) {
    // Timeout and denial are kept apart: a frame that is no answer leaves the client waiting,
    // while an answer that fails a check ends the run with accessDenied.
    enum class Outcome { accepted, timeout, denied };
    struct Case {
        const char* name;
        std::function<void(SyncClientSessionTest&, const WsChangelogMessage&)> answer;
        Outcome outcome;
        int unsignedWarnings;
    };
    // The refused answers each differ from a good one in a single respect, so a case fails for its
    // own reason: the foreign device id is signed with the right key, the wrong key signs the
    // right fields, and the foreign session id carries a matching signature. Ping and pin_changed
    // are passed over while waiting, so the accept after them still counts.
    const std::vector<Case> cases = {
        {"ping and pin_changed before the accept",
         [this](SyncClientSessionTest&, const WsChangelogMessage& request) {
             peer.sendText(QStringLiteral(R"({"type":"ping","payload":{}})"));
             WsChangelogMessage::PinChangedFields pin;
             pin.deviceId = kPeer;
             peer.send(WsChangelogMessage::pinChanged(DateTime::utc(2026, 3, 5, 9), pin));
             peer.send(accept(request, kPeer).signedWith(kSessionPairKey));
         },
         Outcome::accepted, 0},
        {"a batch first",
         [this](SyncClientSessionTest&, const WsChangelogMessage&) { peer.send(batch(0, Json::array())); },
         Outcome::timeout, 0},
        {"another device id",
         [this](SyncClientSessionTest&, const WsChangelogMessage& request) {
             peer.send(accept(request, QStringLiteral("device-mallory")).signedWith(kSessionPairKey));
         },
         Outcome::denied, 0},
        {"a wrong signature",
         [this](SyncClientSessionTest&, const WsChangelogMessage& request) {
             peer.send(accept(request, kPeer).signedWith(QByteArray(32, 'x')));
         },
         Outcome::denied, 0},
        {"signed for another session",
         [this](SyncClientSessionTest&, const WsChangelogMessage& request) {
             WsChangelogMessage::SyncAcceptFields fields;
             fields.deviceId = kPeer;
             fields.changelogCount = 7;
             fields.sessionId = QStringLiteral("other-session");
             Q_UNUSED(request);
             peer.send(
                 WsChangelogMessage::syncAccept(DateTime::utc(2026, 3, 5, 9), fields).signedWith(kSessionPairKey));
         },
         Outcome::denied, 0},
        {"no signature (older peer)",
         [this](SyncClientSessionTest&, const WsChangelogMessage& request) { peer.send(accept(request, kPeer)); },
         Outcome::accepted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so frames, evidence and logs of the previous case must go
        // before they are counted again.
        peer.received.clear();
        link->verified.clear();
        logs.clear();
        // Holds the case by reference, which works because run finishes within this iteration and
        // the next one replaces the script.
        peer.onFrame = [this, &c](const WsChangelogMessage& frame) {
            if (frame.type() == QLatin1String("sync_request")) {
                c.answer(*this, frame);
                // Completion is sent just where the session should open; in the other cases the
                // run must end by itself.
                if (c.outcome == Outcome::accepted) {
                    peer.send(complete());
                }
            }
        };
        connector = makeConnector();
        const std::exception_ptr error = run();
        switch (c.outcome) {
        case Outcome::accepted:
            EXPECT_FALSE(error) << textOf(error).toStdString();
            EXPECT_EQ(link->verified.size(), 1);
            break;
        case Outcome::timeout:
            ASSERT_TRUE(error);
            EXPECT_EQ(textOf(error), QStringLiteral("Peer did not answer sync handshake"));
            // Unanswered or refused handshakes must leave no address evidence, or a wrong device
            // could be recorded at the peer's address.
            EXPECT_TRUE(link->verified.isEmpty());
            break;
        case Outcome::denied:
            ASSERT_TRUE(error);
            EXPECT_EQ(codeOf(error), SyncErrorCode::accessDenied) << textOf(error).toStdString();
            EXPECT_TRUE(link->verified.isEmpty());
            EXPECT_TRUE(peer.ofType("batch_ack").isEmpty());
            break;
        }
        EXPECT_EQ(logs.withMessage(QStringLiteral("Sync answer without signature (older peer) — accepted")).size(),
                  c.unsignedWarnings);
    }
}

TEST_F(SyncClientSessionTest, WithoutAPairingKeyNothingIsSent) {
    // Undoes the key that SetUp inserted; the connector sees the change through the shared store.
    keys->keys.clear();
    const std::exception_ptr error = run();
    ASSERT_TRUE(error);
    EXPECT_EQ(textOf(error), QStringLiteral("No session key for peer — re-pair required"));
    // The condition is never true, so the loop runs for the full 50 ms and a frame still in
    // transit would have time to reach the peer.
    test::runEventLoopUntil([] { return false; }, 50ms);
    EXPECT_TRUE(peer.received.isEmpty());
}

// No script is set, so the peer takes the request and stays silent; the steps in run then carry
// the scheduler past the timeout.
TEST_F(SyncClientSessionTest, APeerSilentForFifteenSecondsDidNotAnswer) {
    const std::exception_ptr error = run();
    ASSERT_TRUE(error);
    EXPECT_EQ(textOf(error), QStringLiteral("Peer did not answer sync handshake"));
    EXPECT_EQ(codeOf(error), SyncErrorCode::timeout);
    // A single request shows that the timeout did not lead to another attempt within the run.
    EXPECT_EQ(peer.ofType("sync_request").size(), 1);
}

} // namespace
} // namespace tovrin
