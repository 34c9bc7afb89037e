// The server's frame dispatch: which frames reach whom, who may send data, how a request is admitted or
// refused, and how the clients' batches are applied over the real replay and acknowledged.

#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/util/completer.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_request_handler_impl.h"
#include "features/changelog_sync/data/services/sync_session_fixture.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"
#include "support/fixed_peer_provider.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/in_memory_session_key_store.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::ulid;

// SetUp stores this key for the pair and signedRequest() signs with it, which is what makes a test
// request authentic.
const QByteArray kDispatchKey = QByteArray(32, 'k');
const QString kDispatchClient = QStringLiteral("client-1");
const QString kDispatchSecond = QStringLiteral("client-2");

// The WebSocket server as the handler sees it: frames the test delivers, and a record of what the
// handler sends, closes and disconnects. A disconnect is reported like the real server does.
class DispatchServer {
public:
    struct Sent {
        QString clientId;
        WsMessage message;
    };
    struct Closed {
        QString clientId;
        int code = 0;
        QString reason;
    };

    // The functions capture this object, so it must outlive every handler built on the channel.
    // The fixture declares the server before the handler for that reason.
    SyncRequestServerChannel channel() {
        SyncRequestServerChannel channel;
        channel.listenIncoming = [this](SyncRequestServerChannel::FrameListener onFrame,
                                        SyncRequestServerChannel::ErrorListener onError) {
            ++listeners;
            // One stream carries client and frame as a pair; the wrapper splits it into the two
            // arguments the handler's listener takes.
            return m_frames.stream().listen(
                [onFrame](const std::pair<QString, WsMessage>& frame) { onFrame(frame.first, frame.second); },
                std::move(onError));
        };
        channel.sendToClient = [this](QString clientId, WsMessage message) -> QCoro::Task<void> {
            sent.append(Sent{clientId, message});
            co_return;
        };
        // The disconnect is announced on the same stream that dropConnection() uses, so the
        // handler's cleanup runs the same way whichever side ended the connection.
        channel.disconnectClient = [this](QString clientId) -> QCoro::Task<void> {
            disconnected.append(clientId);
            m_disconnects.add(clientId);
            co_return;
        };
        // Recorded apart from plain disconnects, so a test can tell a close with a code from one
        // without, but announced on the same stream.
        channel.closeClient = [this](QString clientId, int code, QString reason) -> QCoro::Task<void> {
            closed.append(Closed{clientId, code, reason});
            m_disconnects.add(clientId);
            co_return;
        };
        channel.clientDisconnected = m_disconnects.stream();
        return channel;
    }

    void deliver(const QString& clientId, const WsMessage& message) { m_frames.add({clientId, message}); }
    void deliver(const QString& clientId, const WsChangelogMessage& message) { deliver(clientId, message.envelope()); }
    void dropConnection(const QString& clientId) { m_disconnects.add(clientId); }

    // Gives the frames of one type sent to one client, in the order they were sent.
    QList<WsMessage> sentOfType(const QString& clientId, const char* type) const {
        QList<WsMessage> found;
        for (const Sent& frame : sent) {
            if (frame.clientId == clientId && frame.message.type() == QLatin1String(type)) {
                found.append(frame.message);
            }
        }
        return found;
    }

    QList<Sent> sent;
    QStringList disconnected;
    QList<Closed> closed;
    int listeners = 0;

private:
    StreamController<std::pair<QString, WsMessage>> m_frames;
    StreamController<QString> m_disconnects;
};

// The repository's server half: acceptance answers at once (or when the test lets it), client batches go
// through the real apply pipeline of the session fixture, answers are recorded.
class DispatchRepository final : public SyncRepository {
public:
    explicit DispatchRepository(std::shared_ptr<SyncTransferOperationsImpl> transfer)
        : m_transfer(std::move(transfer)) {}

    Stream<SyncProgress> startSync(const Peer&, const QString&) override { return {}; }
    QCoro::Task<FailureOr<Unit>> cancelSync(std::optional<QString>, bool) override { co_return Right(Unit{}); }
    bool isSyncing() const override { return false; }

    // The parameters are taken by value because the coroutine may stay suspended at the gate long
    // after the caller's frame has moved on.
    QCoro::Task<FailureOr<SyncAcceptOutcome>> acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                                                std::optional<SyncAcceptSigning> signing) override {
        // Recorded before the gate, so a test can wait for the list to grow while the acceptance
        // itself is still held back.
        accepted.append({clientId, request, signing});
        if (holdAccept) {
            // Waits on a local copy, which completes when the test completes the member.
            Completer<void> gate = acceptGate;
            co_await gate.future();
        }
        // These two numbers come back in the tests: 300 as the client's own changelog count and
        // later its synced baseline, 12 as the total sent to it.
        co_return Right(SyncAcceptOutcome{300, 12});
    }

    QCoro::Task<FailureOr<qint64>> applyIncomingChangelogs(QList<Json> changelogs, QString projectId,
                                                           int schemaVersion) override {
        // Written before the gate, so "begin 3" says that the handler has handed over three
        // records, not that any of them is stored.
        events.append(QStringLiteral("begin ") + QString::number(changelogs.size()));
        if (holdApplies) {
            // Each held apply gets a gate of its own, so a test can release the batches one by one
            // and see from the number of gates how many have started.
            Completer<void> gate = applyGates.emplace_back();
            co_await gate.future();
        }
        // Filled on either path below, so that "end" is recorded after a failure as well. Tests
        // wait on that word even where no acknowledgement follows.
        std::optional<FailureOr<qint64>> result;
        try {
            const qint64 applied =
                co_await m_transfer->applyChangelogs(std::move(changelogs), projectId, schemaVersion);
            result.emplace(Right(applied));
        } catch (const std::exception& error) {
            // An exception from the replay reaches the handler as a failure value and not as a
            // throw.
            result.emplace(
                Left(Failure(QStringLiteral("Failed to apply changelogs: ") + QString::fromUtf8(error.what()))));
        }
        events.append(QStringLiteral("end"));
        co_return std::move(*result);
    }

    void reportIncomingApplied(const QString& projectId, qint64 applied) override {
        reported.append(QStringLiteral("%1 %2").arg(projectId).arg(applied));
    }

    void deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied) override {
        // The answers are kept as plain text, so index 4 with 7 applied from client-1 reads "batch
        // client-1 4 7" in the expectations.
        answers.append(QStringLiteral("batch %1 %2 %3").arg(clientId).arg(batchIndex).arg(applied));
    }
    void deliverFileAck(const QString& clientId, const QString& fileId) override {
        answers.append(QStringLiteral("file %1 %2").arg(clientId, fileId));
    }
    void deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex) override {
        answers.append(QStringLiteral("resume %1 %2 %3").arg(clientId, fileId).arg(fromChunkIndex));
    }

    struct Accepted {
        QString clientId;
        ParsedSyncRequest request;
        std::optional<SyncAcceptSigning> signing;
    };
    QList<Accepted> accepted;
    // When set, acceptSyncRequest() stops after recording the request until acceptGate completes,
    // which lets a test put other events in between.
    bool holdAccept = false;
    Completer<void> acceptGate;
    bool holdApplies = false;
    std::deque<Completer<void>> applyGates;
    QStringList events;
    QStringList answers;
    QStringList reported;

private:
    std::shared_ptr<SyncTransferOperationsImpl> m_transfer;
};

// The fixture's clock, keeping every time merged into it.
class DispatchClock final : public Clock {
public:
    explicit DispatchClock(std::shared_ptr<Clock> inner) : m_inner(std::move(inner)) {}
    DateTime now() override { return m_inner->now(); }
    // Keeps the value without passing it on, so a peer's time cannot move the fixture's clock and
    // the tests can check exactly which times were merged.
    void merge(qint64 remoteMs) override { merged.append(remoteMs); }
    QList<qint64> merged;

private:
    std::shared_ptr<Clock> m_inner;
};

class RecordingPinChangedHandler final : public PinChangedHandler {
public:
    QCoro::Task<void> handle(QString clientId, WsMessage message) override {
        // Kept as client, space, type, which is enough to show that the frame arrived and from
        // whom.
        handled.append(clientId + QLatin1Char(' ') + message.type());
        co_return;
    }
    Stream<PinChangedEvent> events() const override { return {}; }
    QStringList handled;
};

// Puts the real handler between a scripted server and a recording repository. Frames go in through
// `server`, admission consults the pins, keys and preferences below, and batches run through the
// session fixture's apply pipeline into its database. The tests read back what was sent, recorded
// and stored.
class SyncRequestHandlerTest : public test::SyncSessionFixture {
protected:
    void SetUp() override {
        test::SyncSessionFixture::SetUp();
        // This device pinned the peer for the project an hour ago; the peer declares it pinned this device.
        clock->current = test::FakeHybridClock::kStart.subtract(1h);
        // Pinned an hour back, so an accepted request owes nothing to the short grace period after
        // a new pin.
        test::await(pins->pinDeviceForProject(kProject, kPeer));
        clock->current = test::FakeHybridClock::kStart;
        // The key store is indexed by project and peer joined with a bar; a request for another
        // pair would find no key here.
        keys->keys.insert(kProject + QLatin1Char('|') + kPeer, kDispatchKey);

        handler = createSyncRequestHandler(handlerDependencies());
        handler->start();
    }

    // Kept apart from SetUp so that the restart test can build a second handler over the same
    // stores.
    SyncRequestHandlerImpl::Dependencies handlerDependencies() {
        SyncRequestHandlerImpl::Dependencies deps;
        deps.server = server.channel();
        // Two clocks are handed over: this logical one, which records merged times, and the wall
        // clock of the fake scheduler below, which scheduler->advance() moves.
        deps.clock = handlerClock;
        deps.wallClock = scheduler->wallClock();
        deps.keys = keys;
        deps.repository = repository;
        deps.clients = clients;
        deps.pins = pins;
        deps.peers = std::make_shared<test::FixedPeerProvider>();
        deps.files = device.files;
        deps.localDeviceId = [] { return std::optional<QString>(kSelf); };
        // Recorded as peer, project and pin with spaces between, and nothing after the last space
        // if the peer declared no pin.
        deps.recordDeclaredPin = [this](QString peerId, QString project,
                                        std::optional<QString> pin) -> QCoro::Task<void> {
            declaredPins.append(peerId + QLatin1Char(' ') + project + QLatin1Char(' ') + pin.value_or(QString()));
            co_return;
        };
        deps.broadcastPinChanged = [this](std::optional<QString> pinned, QString project) -> QCoro::Task<void> {
            broadcasts.append(project + QLatin1Char(' ') + pinned.value_or(QString()));
            co_return;
        };
        deps.pinChanged = pinHandler;
        // This store carries the admitted requests from one handler to the next; a fresh one here
        // would let a captured request pass after a restart.
        deps.preferences = preferences;
        return deps;
    }

    // Holding is switched off before the gates open. In the other order the next queued batch
    // could stop at a new gate that nobody completes, and the handler would not become idle.
    void TearDown() override {
        // Whatever the handler still runs ends before the fixture goes.
        repository->holdApplies = false;
        for (Completer<void>& gate : repository->applyGates) {
            // A test may have completed some gates itself, so only the open ones are completed
            // here.
            if (!gate.isCompleted()) {
                gate.complete();
            }
        }
        if (!repository->acceptGate.isCompleted()) {
            repository->acceptGate.complete();
        }
        test::runEventLoopUntil([this] { return handler->processorsIdle(); }, 5s);
        test::drainEventLoop();
    }

    // Unsigned as returned. It declares this device as the peer's pin, so that together with the
    // pin from SetUp the pairing is mutual and the gate lets it through.
    WsChangelogMessage request(const DateTime& at, const QString& sessionId = QStringLiteral("session-1")) const {
        WsChangelogMessage::SyncRequestFields fields;
        fields.projectId = kProject;
        fields.lastSyncedAt = DateTime::utc(2026, 3, 1);
        fields.deviceId = kPeer;
        fields.changelogCount = 3;
        fields.pinnedDeviceId = kSelf;
        fields.sessionId = sessionId;
        fields.logicalActionCount = 3;
        return WsChangelogMessage::syncRequest(at, fields);
    }
    // Dated kStart whenever it is called, so two calls with the same session id count as one
    // request to the replay check. Tests that need several admissions must use different ids.
    WsChangelogMessage signedRequest(const QString& sessionId = QStringLiteral("session-1")) const {
        return request(test::FakeHybridClock::kStart, sessionId).signedWith(kDispatchKey);
    }
    // A request whose payload the test rewrites, signed with the right key after the rewrite.
    WsChangelogMessage signedRequestWith(const std::function<void(Json&)>& edit) const {
        const WsChangelogMessage plain = request(test::FakeHybridClock::kStart);
        Json payload = *plain.payload();
        edit(payload);
        // The type, timestamp and message id stay as they were; just the payload differs. Signing
        // last makes the edited content authentic, so a refusal comes from the content and not
        // from the signature.
        return WsChangelogMessage(WsMessage(plain.type(), payload, plain.timestamp(), plain.messageId()))
            .signedWith(kDispatchKey);
    }

    // Delivers the frame and lets the handler run until `done`.
    void deliver(const QString& clientId, const WsChangelogMessage& frame, const std::function<bool()>& done) {
        // Sending alone does not run the handler: the event loop is turned until `done` holds, for
        // at most 5 s, and then drained so that whatever follows has happened too.
        server.deliver(clientId, frame);
        EXPECT_TRUE(test::runEventLoopUntil(done, 5s));
        test::drainEventLoop();
    }
    // Waits for the list of accepted requests to grow, as earlier clients may already be in it.
    // The ASSERT ends this helper and not the calling test, so a failure here is followed by
    // further ones.
    void authorise(const QString& clientId, const QString& sessionId) {
        const qsizetype before = repository->accepted.size();
        deliver(clientId, signedRequest(sessionId), [&] { return repository->accepted.size() > before; });
        ASSERT_TRUE(clients->isAuthorized(clientId));
    }
    // Does not run the event loop, so several batches can be queued before the handler sees the
    // first. The caller has to wait for the result.
    void sendBatch(const QString& clientId, qint64 index, const QList<ChangelogEntry>& entries) {
        server.deliver(clientId, batch(index, wire(entries)));
    }
    // Record and object ids follow from the serial: nodes(3, 1) uses 1 to 3. Within a test the
    // ranges must not overlap, or later records would not count as new.
    QList<ChangelogEntry> nodes(int count, int firstSerial, const QString& project = kProject) {
        QList<ChangelogEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries << record(firstSerial + i, ChangelogActionType::add, QStringLiteral("nodes"),
                              test::numberedId('n', firstSerial + i), QStringLiteral("name"), QStringLiteral("Pump"),
                              project);
        }
        return entries;
    }
    QList<WsMessage> acks(const QString& clientId) const { return server.sentOfType(clientId, "batch_ack"); }
    static qint64 intOf(const WsMessage& message, const char* key) { return (*message.payload())[key].get<qint64>(); }
    static QString textOf(const WsMessage& message, const char* key) {
        return (*message.payload())[key].get<QString>();
    }
    // Looks each entry up by its id, so it shows what really reached storage, whatever the
    // acknowledgement claims.
    qint64 storedCount(const QList<ChangelogEntry>& entries) {
        qint64 count = 0;
        for (const ChangelogEntry& entry : entries) {
            count += stored(entry.id) ? 1 : 0;
        }
        return count;
    }
    // Counts the lines at warning level, so the same text logged at another level does not satisfy
    // a test.
    int warnings(const QString& message) const {
        int count = 0;
        for (const LogEntry& entry : logs.withMessage(message)) {
            count += entry.level == LogLevel::warning ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed in reverse order, so the handler, declared last, goes before the
    // server, stores and recorders it points to.
    DispatchServer server;
    std::shared_ptr<test::InMemorySessionKeyStore> keys = std::make_shared<test::InMemorySessionKeyStore>();
    // `transfer` and `clock` belong to the base fixture, which is constructed before these members
    // are initialised.
    std::shared_ptr<DispatchRepository> repository = std::make_shared<DispatchRepository>(transfer);
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(clock);
    std::shared_ptr<SyncClientStateTracker> clients = std::make_shared<SyncClientStateTracker>(pins, clock);
    std::shared_ptr<DispatchClock> handlerClock = std::make_shared<DispatchClock>(clock);
    std::shared_ptr<RecordingPinChangedHandler> pinHandler = std::make_shared<RecordingPinChangedHandler>();
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    QStringList declaredPins;
    QStringList broadcasts;
    std::shared_ptr<SyncRequestHandlerImpl> handler;
};

// ---- admission ----

TEST_F(SyncRequestHandlerTest, ASignedFreshRequestIsAcceptedSignedForItsSessionAndTheClientAuthorised) {
    std::optional<QString> started;
    // The subscription is made before the request is sent and held by name to the end of the test,
    // so the announcement is not missed.
    Subscription watch =
        handler->onIncomingSyncStarted().listen([&](const std::optional<QString>& peerId) { started = peerId; });
    authorise(kDispatchClient, QStringLiteral("session-7"));
    ASSERT_EQ(repository->accepted.size(), 1);
    const DispatchRepository::Accepted& accepted = repository->accepted.first();
    EXPECT_EQ(accepted.clientId, kDispatchClient);
    EXPECT_EQ(accepted.request.projectId, kProject);
    ASSERT_TRUE(accepted.signing);
    // The acceptance gets the session id of the request along with the pair key, so the answers
    // can be signed for this session.
    EXPECT_EQ(accepted.signing->sessionId, QStringLiteral("session-7"));
    EXPECT_EQ(accepted.signing->pairKey, kDispatchKey);
    EXPECT_EQ(started, kPeer);
    // Exactly one time is merged into the logical clock, that of the admitted request.
    EXPECT_EQ(handlerClock->merged, QList<qint64>{test::FakeHybridClock::kStart.millisecondsSinceEpoch()});
    EXPECT_EQ(declaredPins, QStringList{kPeer + QLatin1Char(' ') + kProject + QLatin1Char(' ') + kSelf});
    const std::optional<SyncClientState> state = (*clients)[kDispatchClient];
    ASSERT_TRUE(state);
    EXPECT_EQ(state->ownChangelogCount, 300);
    EXPECT_EQ(state->totalSentToClient, 12);
    EXPECT_TRUE(server.sentOfType(kDispatchClient, "sync_reject").isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Sync request accepted and changelogs sent")).size(), 1);
}

TEST_F(SyncRequestHandlerTest, UnauthenticatedRequestsAreRefusedDisconnectedAndAnnounceNoPin) {
    const DateTime now = test::FakeHybridClock::kStart;
    struct Case {
        const char* name;
        // Builds the frame under test when its case runs.
        std::function<WsChangelogMessage()> frame;
        // Sent first, on its own connection, and admitted.
        std::optional<WsChangelogMessage> before;
    };
    // All but the first three frames carry a valid signature, so they are refused for something
    // else: a missing device id, a time one minute beyond the ten allowed, or an earlier use. The
    // third puts the true signature of session-1 on a request for another session.
    const std::vector<Case> cases{
        {"signed with another key", [&] { return request(now).signedWith(QByteArray(32, 'x')); }, std::nullopt},
        {"not signed", [&] { return request(now); }, std::nullopt},
        {"signature of another payload",
         [&] { return request(now, QStringLiteral("other")).withSignature(*signedRequest().sig()); }, std::nullopt},
        {"no device id", [&] { return signedRequestWith([](Json& p) { p.erase("device_id"); }); }, std::nullopt},
        {"dated 11 minutes ago", [&] { return request(now.subtract(11min)).signedWith(kDispatchKey); }, std::nullopt},
        {"dated 11 minutes ahead", [&] { return request(now.add(11min)).signedWith(kDispatchKey); }, std::nullopt},
        {"a captured request replayed", [&] { return signedRequest(QStringLiteral("captured")); },
         signedRequest(QStringLiteral("captured"))},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A connection id of its own for each case, since the list of disconnected clients keeps
        // growing and an old entry would end the wait too early.
        const QString clientId = QStringLiteral("hostile-%1").arg(++index);
        if (c.before) {
            // The original arrives on a different connection from the replay, so the refusal
            // cannot depend on which connection carried it.
            const QString first = clientId + QStringLiteral("-first");
            const qsizetype before = repository->accepted.size();
            deliver(first, *c.before, [&] { return repository->accepted.size() > before; });
        }
        // Counted after the admitted original, so that the comparisons below cover the refused
        // frame alone.
        const qsizetype acceptedBefore = repository->accepted.size();
        const qsizetype mergedBefore = handlerClock->merged.size();
        deliver(clientId, c.frame(), [&] { return server.disconnected.contains(clientId); });
        const QList<WsMessage> rejects = server.sentOfType(clientId, "sync_reject");
        ASSERT_EQ(rejects.size(), 1);
        EXPECT_EQ(textOf(rejects[0], "reason"), QStringLiteral("unauthenticated"));
        EXPECT_EQ(repository->accepted.size(), acceptedBefore);
        EXPECT_FALSE(clients->isAuthorized(clientId));
        // A refused time does not move the logical clock.
        EXPECT_EQ(handlerClock->merged.size(), mergedBefore);
    }
    // A sender that was not authenticated must learn nothing about this device's pin, so no case
    // may have caused an announcement.
    EXPECT_TRUE(broadcasts.isEmpty());
}

TEST_F(SyncRequestHandlerTest, ACapturedRequestIsStillRefusedAfterThisDeviceRestarts) {
    const WsChangelogMessage captured = signedRequest(QStringLiteral("captured"));
    const qsizetype before = repository->accepted.size();
    deliver(QStringLiteral("first"), captured, [&] { return repository->accepted.size() > before; });

    // A restart: a new handler over the same preference file, a minute later.
    handler->stop();
    // Lets the stopped handler finish its pending work before it is replaced.
    test::drainEventLoop();
    // One minute keeps the captured request well inside the ten-minute window, so only the stored
    // record of it can cause the refusal.
    scheduler->advance(1min);
    handler = createSyncRequestHandler(handlerDependencies());
    handler->start();

    deliver(QStringLiteral("replay"), captured, [&] { return server.disconnected.contains(QStringLiteral("replay")); });
    const QList<WsMessage> rejects = server.sentOfType(QStringLiteral("replay"), "sync_reject");
    ASSERT_EQ(rejects.size(), 1);
    EXPECT_EQ(textOf(rejects[0], "reason"), QStringLiteral("unauthenticated"));
    // The one accepted request is the original; the replay added none.
    EXPECT_EQ(repository->accepted.size(), before + 1);
    // A new request of the same peer is served as before.
    authorise(QStringLiteral("next"), QStringLiteral("session-next"));
}

TEST_F(SyncRequestHandlerTest, ARequestWhoseAdmissionCannotBeSavedIsRefusedAndNamedSo) {
    // Admitting a request that could not be recorded would let it be replayed after a restart, so
    // the handler refuses it instead.
    preferences->setFailWrites(true);
    deliver(kDispatchClient, signedRequest(QStringLiteral("unsaved")),
            [&] { return server.disconnected.contains(kDispatchClient); });
    EXPECT_EQ(server.sentOfType(kDispatchClient, "sync_reject").size(), 1);
    EXPECT_TRUE(repository->accepted.isEmpty());
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("Rejecting sync_request: the record of admitted requests could not be saved"))
            .size(),
        1);
    // Once the file can be written again, a new request is served.
    preferences->setFailWrites(false);
    // Uses a new session id because the refused request is still remembered in this run and would
    // count as a replay.
    authorise(QStringLiteral("later"), QStringLiteral("session-later"));
}

TEST_F(SyncRequestHandlerTest, AMalformedRequestIsLoggedUnansweredAndTheServerGoesOn) {
    // The payload is signed correctly, so it passes authentication and fails on the text in place
    // of a count. No frame answers it, so the test waits for the log line.
    deliver(kDispatchClient, signedRequestWith([](Json& p) { p["changelog_count"] = "x"; }),
            [&] { return warnings(QStringLiteral("Refused malformed sync_request")) == 1; });
    EXPECT_TRUE(server.sent.isEmpty());
    EXPECT_TRUE(repository->accepted.isEmpty());
    EXPECT_FALSE(clients->isAuthorized(kDispatchClient));
    // The same connection is served once it sends a proper request.
    authorise(kDispatchClient, QStringLiteral("session-2"));
}

TEST_F(SyncRequestHandlerTest, GateRefusalsAnnounceThePinAtMostOncePerProjectInTenSeconds) {
    // The peer says it pinned someone else: refused by the gate, connection closed.
    auto refuse = [&](const QString& clientId, const QString& sessionId) {
        // The session id changes with each call. Otherwise the second request would be a replay,
        // refused as unauthenticated before the gate ever judged it.
        const WsChangelogMessage frame = signedRequestWith([&](Json& p) {
            p["pinned_device_id"] = "someone-else-01";
            p["session_id"] = sessionId;
        });
        deliver(clientId, frame, [&] { return server.disconnected.contains(clientId); });
        const QList<WsMessage> rejects = server.sentOfType(clientId, "sync_reject");
        ASSERT_EQ(rejects.size(), 1);
        EXPECT_EQ(textOf(rejects[0], "reason"), QStringLiteral("rejectRemotePinnedMismatch"));
    };
    refuse(QStringLiteral("r1"), QStringLiteral("s1"));
    refuse(QStringLiteral("r2"), QStringLiteral("s2"));
    // Two refusals at the same virtual instant give one announcement, which names the project and
    // the peer pinned here.
    EXPECT_EQ(broadcasts, QStringList{kProject + QLatin1Char(' ') + kPeer});
    // Exactly ten seconds later the next refusal may announce again, so the limit includes the
    // tenth second.
    scheduler->advance(10s);
    refuse(QStringLiteral("r3"), QStringLiteral("s3"));
    EXPECT_EQ(broadcasts.size(), 2);
    const QList<LogEntry> lines = logs.withMessage(QStringLiteral("Rejecting sync request: pairing gate denied"));
    ASSERT_FALSE(lines.isEmpty());
    const Json& data = *lines.first().data;
    // The log line must hold both sides of the mismatch, this device's id and the pin the peer
    // declared, so that the cause can be read from it.
    EXPECT_EQ(data["gateReason"], "rejectRemotePinnedMismatch");
    EXPECT_EQ(data["keptConnectionAlive"], false);
    EXPECT_EQ(data["localDeviceId"], kSelf.toStdString());
    EXPECT_EQ(data["peerDeclaredPinnedId"], "someone-else-01");
}

// ---- who may send what ----

TEST_F(SyncRequestHandlerTest, DataFromAClientNotAdmittedIsDroppedAndTheClientDisconnected) {
    const QList<ChangelogEntry> entries = nodes(2, 1);
    struct Case {
        const char* name;
        WsChangelogMessage frame;
    };
    // One frame of each kind that carries data. A file_begin or file_chunk counts although it
    // stores nothing by itself, because it would start or continue a transfer.
    const std::vector<Case> cases{
        {"batch_changelog", batch(0, wire(entries))},
        {"file_begin", WsChangelogMessage::fileBegin(clock->now(), {ulid('i'), QStringLiteral("image"),
                                                                    QStringLiteral(".jpg"), 10, 1, 10, 1, 0})},
        {"file_chunk", WsChangelogMessage::fileChunk(clock->now(), ulid('i'), 0, 1)},
        {"file_transfer", WsChangelogMessage(WsMessage(
                              QStringLiteral("file_transfer"),
                              Json{{"imageId", ulid('i').toStdString()}, {"fileContent", "AAAA"}}, clock->now()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clientId = QString::fromLatin1(c.name);
        deliver(clientId, c.frame, [&] { return server.disconnected.contains(clientId); });
        // The client is dropped without a reply of any kind.
        EXPECT_TRUE(server.sent.isEmpty());
    }
    EXPECT_TRUE(repository->events.isEmpty());
    EXPECT_EQ(storedCount(entries), 0);
    // One warning for each of the four cases.
    EXPECT_EQ(warnings(QStringLiteral("Dropping data-bearing frame from unauthorized client")), 4);
}

TEST_F(SyncRequestHandlerTest, FramesReachTheirHandlersAndOtherTypesOnlyTheLog) {
    struct Case {
        const char* type;
        Json payload;
        std::optional<QString> answer; // what the repository heard, if anything
        std::optional<QString> warning;
        std::optional<QString> debug;
    };
    // No client has been admitted in this test and none is disconnected, so these types do not
    // need the authorisation that data frames do. The second batch_ack has text in place of the
    // index and is dropped with a warning instead of being delivered.
    const std::vector<Case> cases{
        {"batch_ack", Json{{"batchIndex", 4}, {"applied", 7}}, QStringLiteral("batch client-1 4 7"), {}, {}},
        {"file_ack", Json{{"imageId", "img-1"}}, QStringLiteral("file client-1 img-1"), {}, {}},
        {"file_resume",
         Json{{"imageId", "img-1"}, {"fromChunkIndex", 3}},
         QStringLiteral("resume client-1 img-1 3"),
         {},
         {}},
        {"batch_ack",
         Json{{"batchIndex", "4"}},
         {},
         QStringLiteral("Batch ACK missing/non-int batch index — dropping"),
         {}},
        {"sync_abort", Json{{"reason", "User cancelled"}}, {}, QStringLiteral("Unknown sync message type"), {}},
        {"pong", Json::object(), {}, {}, QStringLiteral("Ignoring foreign message type on sync stream")},
        {"changelog_counts_update",
         Json::object(),
         {},
         {},
         QStringLiteral("Ignoring foreign message type on sync stream")},
        {"file_transfer_complete", Json{{"fileCount", 2}}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Two cases share the type batch_ack and two share one debug text, so the log and the
        // answers are emptied to keep the exact counts right.
        logs.clear();
        repository->answers.clear();
        server.deliver(kDispatchClient, WsMessage(QString::fromLatin1(c.type), c.payload, clock->now()));
        test::drainEventLoop();
        // Compares the whole list, so a case that expects no answer also shows that nothing was
        // delivered.
        EXPECT_EQ(repository->answers, c.answer ? QStringList{*c.answer} : QStringList{});
        if (c.warning) {
            EXPECT_EQ(warnings(*c.warning), 1);
        }
        if (c.debug) {
            EXPECT_EQ(logs.withMessage(*c.debug).size(), 1);
            // A type that belongs to another consumer of the connection must not be reported as
            // unknown as well.
            EXPECT_EQ(warnings(QStringLiteral("Unknown sync message type")), 0);
        }
        EXPECT_TRUE(server.disconnected.isEmpty());
    }
    EXPECT_TRUE(server.sent.isEmpty());

    server.deliver(kDispatchClient, WsMessage(QStringLiteral("pin_changed"), Json::object(), clock->now()));
    test::drainEventLoop();
    EXPECT_EQ(pinHandler->handled, QStringList{kDispatchClient + QStringLiteral(" pin_changed")});
    // Pairing frames go to the inert handlers until pairing is handled here.
    for (const char* type : {"pair_request", "pair_response", "pair_revoked"}) {
        server.deliver(kDispatchClient, WsMessage(QString::fromLatin1(type), Json::object(), clock->now()));
    }
    test::drainEventLoop();
    // One line for each of the three pairing types, none of which is answered.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Pairing frame dropped: no handler")).size(), 3);
    EXPECT_TRUE(server.sent.isEmpty());
}

TEST_F(SyncRequestHandlerTest, AnAppliedCountOfTheWrongKindIsLoggedAsAHandlerThatThrew) {
    // The index is valid, so the frame gets past the check that drops a bad one, and reading the
    // text "7" as a number throws. The dispatch has to catch that, and nothing may reach the
    // repository.
    server.deliver(kDispatchClient,
                   WsMessage(QStringLiteral("batch_ack"), Json{{"batchIndex", 4}, {"applied", "7"}}, clock->now()));
    test::drainEventLoop();
    EXPECT_EQ(logs.withMessage(QStringLiteral("Handler threw synchronously")).size(), 1);
    EXPECT_TRUE(repository->answers.isEmpty());
}

// ---- client batches ----

TEST_F(SyncRequestHandlerTest, TwoClientsBatchesAreAppliedOneAfterTheOther) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    authorise(kDispatchSecond, QStringLiteral("s2"));
    // Set after both clients are admitted; from here every apply stops at a gate of its own.
    repository->holdApplies = true;
    const QList<ChangelogEntry> first = nodes(3, 1);
    const QList<ChangelogEntry> second = nodes(2, 10);
    sendBatch(kDispatchClient, 0, first);
    sendBatch(kDispatchSecond, 5, second);
    // One gate means one batch has started. Draining the loop afterwards gives the second the
    // chance to start too early, which the next check would show.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return repository->applyGates.size() == 1; }, 5s));
    test::drainEventLoop();
    // The second batch waits while the first is being applied.
    EXPECT_EQ(repository->events, QStringList{QStringLiteral("begin 3")});
    repository->applyGates[0].complete();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return repository->applyGates.size() == 2; }, 5s));
    // "begin 2" has to come after "end", so the batches do not overlap even though they come from
    // different clients.
    EXPECT_EQ(repository->events,
              (QStringList{QStringLiteral("begin 3"), QStringLiteral("end"), QStringLiteral("begin 2")}));
    repository->applyGates[1].complete();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return acks(kDispatchSecond).size() == 1; }, 5s));

    // Each acknowledgement goes to the sender of the batch, with that sender's own index and
    // count: 0 and 3 for the first, 5 and 2 for the second.
    ASSERT_EQ(acks(kDispatchClient).size(), 1);
    EXPECT_EQ(intOf(acks(kDispatchClient)[0], "batchIndex"), 0);
    EXPECT_EQ(intOf(acks(kDispatchClient)[0], "applied"), 3);
    EXPECT_EQ(intOf(acks(kDispatchSecond)[0], "batchIndex"), 5);
    EXPECT_EQ(intOf(acks(kDispatchSecond)[0], "applied"), 2);
    EXPECT_EQ(storedCount(first) + storedCount(second), 5);
    // The tracker keeps the applied counts by client; completion later reports from there.
    EXPECT_EQ((*clients)[kDispatchClient]->serverAppliedFromClient, 3);
    EXPECT_EQ((*clients)[kDispatchSecond]->serverAppliedFromClient, 2);
}

TEST_F(SyncRequestHandlerTest, AnEmptyBatchIsNotAcknowledged) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    server.deliver(kDispatchClient, batch(0, Json::array()));
    // A payload without any list of changes is treated like one with an empty list.
    server.deliver(kDispatchClient, WsMessage(QStringLiteral("batch_changelog"), Json::object(), clock->now()));
    test::drainEventLoop();
    EXPECT_TRUE(handler->processorsIdle());
    EXPECT_TRUE(acks(kDispatchClient).isEmpty());
    // The batch is dropped before it reaches the repository, so not even a "begin" is recorded.
    EXPECT_TRUE(repository->events.isEmpty());
}

TEST_F(SyncRequestHandlerTest, ABatchIsAcknowledgedWithWhatWasStored) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    // A change of this device's owner row is refused by the replay; records of another project, and a
    // batch whose transaction fails, store nothing.
    owner->ownerUserId = kUser;
    const QList<ChangelogEntry> own = nodes(2, 1);
    const ChangelogEntry ownerRow = record(20, ChangelogActionType::update, QStringLiteral("users"), kUser,
                                           QStringLiteral("name"), QStringLiteral("Mallory"));
    const QList<ChangelogEntry> foreign = nodes(2, 30, kOtherProject);
    const QList<ChangelogEntry> failing = nodes(2, 40);
    struct Case {
        const char* name;
        QList<ChangelogEntry> entries;
        bool failTransaction;
        // An empty value expects silence, which is different from 0: the client is told 0 when the
        // batch was handled but nothing in it was stored.
        std::optional<qint64> acked; // nothing: no acknowledgement
        qint64 stored;
    };
    // The order matters, as the last two cases send the same records. The first attempt fails and
    // is rolled back, and the second must store both, so a failed batch may leave nothing behind
    // that makes its repetition look like a duplicate. In the first case three records are sent
    // and two acknowledged.
    const std::vector<Case> cases{
        {"an owner-row change among new records", own + QList<ChangelogEntry>{ownerRow}, false, 2, 2},
        {"records of another project", foreign, false, 0, 0},
        {"a transaction that throws", failing, true, std::nullopt, 0},
        {"the same batch sent again", failing, false, 2, 2},
    };
    qint64 index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written in every round, so a failure asked for in one case cannot carry over into the
        // next.
        replay->failNext = c.failTransaction;
        const qsizetype acksBefore = acks(kDispatchClient).size();
        const qsizetype endsBefore = repository->events.count(QStringLiteral("end"));
        sendBatch(kDispatchClient, index, c.entries);
        // Waits for one more "end" and not for an acknowledgement, since the failing case does not
        // send one.
        ASSERT_TRUE(test::runEventLoopUntil(
            [&] { return repository->events.count(QStringLiteral("end")) > endsBefore && handler->processorsIdle(); },
            5s));
        test::drainEventLoop();
        const QList<WsMessage> sent = acks(kDispatchClient);
        if (c.acked) {
            ASSERT_EQ(sent.size(), acksBefore + 1);
            // The acknowledgement carries the index of its own batch, also after a round that was
            // not acknowledged.
            EXPECT_EQ(intOf(sent.last(), "batchIndex"), index);
            EXPECT_EQ(intOf(sent.last(), "applied"), *c.acked);
        } else {
            EXPECT_EQ(sent.size(), acksBefore);
            EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to apply client changelogs")).size(), 1);
        }
        EXPECT_EQ(storedCount(c.entries), c.stored);
        ++index;
    }
    EXPECT_FALSE(stored(ownerRow.id));
    EXPECT_EQ(nodeName(own.first().objectId), QStringLiteral("Pump"));
    // Reads the table itself, to show that the refused change did not touch the row even though
    // the records beside it were stored.
    const auto rows = device.database->customSelect(QStringLiteral("SELECT name FROM users WHERE id = ?"), {kUser});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().value(QStringLiteral("name")).toText(), QStringLiteral("Ada"));
}

TEST_F(SyncRequestHandlerTest, ABatchOfASessionAtAnUnsupportedSchemaIsNotApplied) {
    // The session itself is refused by the streaming side; until the connection goes nothing it sends
    // is applied, whatever types it carries.
    const WsChangelogMessage legacy = signedRequestWith([](Json& p) { p["schema_version"] = 1; });
    deliver(kDispatchClient, legacy, [&] { return !repository->accepted.isEmpty(); });
    // The client is authorised in spite of its schema version, so the drop below comes from the
    // check on the version and not from missing admission.
    ASSERT_TRUE(clients->isAuthorized(kDispatchClient));
    const QList<ChangelogEntry> entries = nodes(2, 1);
    sendBatch(kDispatchClient, 0, entries);
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return warnings(QStringLiteral("Dropping batch_changelog: unsupported schema version")) == 1; }, 5s));
    test::drainEventLoop();
    EXPECT_TRUE(repository->events.isEmpty());
    EXPECT_TRUE(acks(kDispatchClient).isEmpty());
    EXPECT_EQ(storedCount(entries), 0);
}

TEST_F(SyncRequestHandlerTest, ABatchAboveFiveHundredRecordsClosesTheConnectionWith1003) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    // One record above the limit of 500.
    const QList<ChangelogEntry> entries = nodes(501, 1);
    server.deliver(kDispatchClient, batch(0, wire(entries)));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !server.closed.isEmpty(); }, 5s));
    EXPECT_EQ(server.closed.first().clientId, kDispatchClient);
    // In the WebSocket protocol 1003 means data of a kind the endpoint cannot accept.
    EXPECT_EQ(server.closed.first().code, 1003);
    EXPECT_EQ(server.closed.first().reason, QStringLiteral("Batch size too large"));
    test::drainEventLoop();
    // The batch is refused whole: no part of it is handed over, so the first 500 records are not
    // stored either.
    EXPECT_TRUE(repository->events.isEmpty());
    EXPECT_TRUE(acks(kDispatchClient).isEmpty());
    EXPECT_EQ(storedCount(entries), 0);
}

TEST_F(SyncRequestHandlerTest, AClientFloodingBatchesIsDisconnectedAndHoldsNoMoreThanItsBound) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    repository->holdApplies = true;
    // Sends the bound plus two batches. Even with one being held in its apply and the queue filled
    // to the bound, the last one has no room.
    for (int i = 0; i <= SyncBatchProcessor::kMaxQueuedBatchesPerClient + 1; ++i) {
        sendBatch(kDispatchClient, i, nodes(1, 100 + i));
    }
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !server.closed.isEmpty(); }, 5s));
    // 1008 is WebSocket's code for a policy violation, which sets flooding apart from the 1003 of
    // an oversized batch.
    EXPECT_EQ(server.closed.first().code, 1008);
}

// ---- client files ----

TEST_F(SyncRequestHandlerTest, AClientsChunkedFileIsTakenInOrderAndAcknowledgedOnceWhole) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    const QString id = test::numberedId(QStringLiteral("F"), 1);
    const QString empty = test::numberedId(QStringLiteral("F"), 2);
    // Creates the image the file belongs to. None is made for the second id, whose frame has no
    // content to save.
    device.addImage(id);
    // One full chunk and five bytes more, so the file takes two chunks and the second is shorter
    // than the chunk size.
    const QByteArray content = QByteArray(SyncFileTransferService::kChunkSize, 'a') + QByteArray("tail!");
    const DateTime at = clock->now();
    const WsChangelogMessage::FileBeginFields fields{
        id, QStringLiteral("image"), QStringLiteral(".jpg"), content.size(), 2, SyncFileTransferService::kChunkSize, 2,
        0};
    auto chunk = [&](qint64 index) {
        // The frame is built without content and the Base64 text added to its map. For index 1,
        // mid() starts at the chunk size and gives the five bytes that remain.
        Json frame = WsChangelogMessage::fileChunk(at, id, index, 2).toMap();
        frame["payload"]["chunkData"] =
            content.mid(index * SyncFileTransferService::kChunkSize, SyncFileTransferService::kChunkSize)
                .toBase64()
                .toStdString();
        return WsChangelogMessage::fromValue(frame, at);
    };
    server.deliver(kDispatchClient, WsChangelogMessage::fileBegin(at, fields));
    server.deliver(kDispatchClient, chunk(0));
    // Idle alone would also be true before the first frame is handled, so the wait asks for an
    // answer as well.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return handler->processorsIdle() && !server.sent.isEmpty(); }, 5s));
    test::drainEventLoop();
    // The first chunk of two is not answered.
    ASSERT_EQ(server.sent.size(), 1);
    // The answer to file_begin tells the sender where to start. Nothing is here yet, so that is
    // chunk 0.
    EXPECT_EQ(server.sent[0].message.type(), QStringLiteral("file_resume"));
    EXPECT_EQ(intOf(server.sent[0].message, "fromChunkIndex"), 0);

    server.deliver(kDispatchClient, chunk(1));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return server.sent.size() == 2; }, 5s));
    EXPECT_EQ(server.sent[1].message.type(), QStringLiteral("file_ack"));
    EXPECT_EQ(textOf(server.sent[1].message, "imageId"), id);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole file content.
    EXPECT_TRUE(device.storedBytes(id) == content);

    // Announced again: already here. A whole file without content is acknowledged, nothing saved.
    server.deliver(kDispatchClient, WsChangelogMessage::fileBegin(at, fields));
    server.deliver(kDispatchClient,
                   WsMessage(QStringLiteral("file_transfer"), Json{{"imageId", empty}, {"fileContent", ""}}, at));
    // Two answers were already there and three are due: an acknowledgement and a resume for the
    // repeated file, and an acknowledgement for the empty one.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return server.sent.size() == 5 && handler->processorsIdle(); }, 5s));
    QStringList answers;
    for (const DispatchServer::Sent& sent : server.sent.mid(2)) {
        EXPECT_EQ(sent.clientId, kDispatchClient);
        answers << sent.message.type() + QLatin1Char(' ') + QString::fromStdString(sent.message.payload()->dump());
    }
    // Sorted because the answers to the two frames may come in either order.
    answers.sort();
    // The resume index equals the number of chunks, 2, which tells the sender that none are left
    // to send.
    EXPECT_EQ(answers, (QStringList{QStringLiteral("file_ack {\"imageId\":\"%1\"}").arg(id),
                                    QStringLiteral("file_ack {\"imageId\":\"%1\"}").arg(empty),
                                    QStringLiteral("file_resume {\"imageId\":\"%1\",\"fromChunkIndex\":2}").arg(id)}));
}

// ---- completion and quit ----

TEST_F(SyncRequestHandlerTest, CompletionReportsWhatWasAppliedRecordsContactAndEndsTheAuthorisation) {
    std::optional<SyncIncomingApplied> reported;
    Subscription watch =
        handler->onIncomingDataApplied().listen([&](const SyncIncomingApplied& applied) { reported = applied; });
    authorise(kDispatchClient, QStringLiteral("s1"));
    sendBatch(kDispatchClient, 0, nodes(2, 1));
    // The batch has to be acknowledged before sync_complete is sent, so that its two records are
    // in the reported count.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return acks(kDispatchClient).size() == 1; }, 5s));
    server.deliver(kDispatchClient, WsMessage(QStringLiteral("sync_complete"), Json::object(), clock->now()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return reported.has_value(); }, 5s));
    EXPECT_EQ(*reported, (SyncIncomingApplied{2, kPeer}));
    EXPECT_EQ(repository->reported, QStringList{kProject + QStringLiteral(" 2")});
    const std::optional<DateTime> contact = pins->getPeerLastContactAt(kProject, kPeer);
    ASSERT_TRUE(contact);
    // The contact is stamped with the fixture's clock at the time of completion.
    EXPECT_TRUE(contact->isAtSameMomentAs(clock->current));
    EXPECT_FALSE(clients->isAuthorized(kDispatchClient));
    // The 300 returned by the acceptance is stored as the baseline for this project and peer once
    // the client has completed.
    EXPECT_EQ(pins->getOwnSyncedCount(kProject, kPeer), 300);

    // A client that applied nothing is reported too.
    reported.reset();
    authorise(kDispatchSecond, QStringLiteral("s2"));
    server.deliver(kDispatchSecond, WsMessage(QStringLiteral("sync_complete"), Json::object(), clock->now()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return reported.has_value(); }, 5s));
    // A count of 0 is reported rather than left out, so a listener also learns of a session that
    // brought nothing new.
    EXPECT_EQ(reported->applied, 0);
    EXPECT_EQ(repository->reported.last(), kProject + QStringLiteral(" 0"));
}

TEST_F(SyncRequestHandlerTest, AClientThatCompletesBeforeItsAcceptanceReturnsKeepsTheDeferredBaseline) {
    // With the acceptance held back, the changelog count of 300 is not known yet when the client
    // completes.
    repository->holdAccept = true;
    deliver(kDispatchClient, signedRequest(), [&] { return !repository->accepted.isEmpty(); });
    server.deliver(kDispatchClient, WsMessage(QStringLiteral("sync_complete"), Json::object(), clock->now()));
    // The authorisation ends at once; just the baseline has to wait for the number.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !clients->isAuthorized(kDispatchClient); }, 5s));
    test::drainEventLoop();
    repository->acceptGate.complete();
    // Once the acceptance returns, its count is stored, although the client had completed before.
    // Without this the peer would have no baseline after a finished sync.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return pins->getOwnSyncedCount(kProject, kPeer).has_value(); }, 5s));
    EXPECT_EQ(pins->getOwnSyncedCount(kProject, kPeer), 300);
}

TEST_F(SyncRequestHandlerTest, AConnectionThatEndsLeavesNoStateAndNoBaselineBehind) {
    repository->holdAccept = true;
    deliver(kDispatchClient, signedRequest(), [&] { return !repository->accepted.isEmpty(); });
    // Starts like the test above, but the connection drops instead of completing, so nothing
    // confirms that the peer received what was sent.
    server.dropConnection(kDispatchClient);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !(*clients)[kDispatchClient].has_value(); }, 5s));
    EXPECT_FALSE(clients->isAuthorized(kDispatchClient));
    repository->acceptGate.complete();
    test::drainEventLoop();
    // The acceptance still returns 300, but with the client's state gone it must not be stored as
    // synced.
    EXPECT_FALSE(pins->getOwnSyncedCount(kProject, kPeer).has_value());
}

TEST_F(SyncRequestHandlerTest, StopEndsListeningDropsWaitingBatchesAndDisconnectsEveryClient) {
    authorise(kDispatchClient, QStringLiteral("s1"));
    authorise(kDispatchSecond, QStringLiteral("s2"));
    // Held so that one batch is in the middle of its apply and the other still waiting when stop()
    // is called.
    repository->holdApplies = true;
    const QList<ChangelogEntry> first = nodes(1, 1);
    const QList<ChangelogEntry> waiting = nodes(1, 2);
    sendBatch(kDispatchClient, 0, first);
    sendBatch(kDispatchSecond, 0, waiting);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return repository->applyGates.size() == 1; }, 5s));
    // Gives the second batch the chance to start, so that it is known to be waiting and not merely
    // late.
    test::drainEventLoop();

    handler->stop();
    EXPECT_FALSE(handler->isListening());
    // The disconnects are not expected until the loop has run, whereas isListening() is false as
    // soon as stop() returns.
    test::drainEventLoop();
    EXPECT_TRUE(server.disconnected.contains(kDispatchClient));
    EXPECT_TRUE(server.disconnected.contains(kDispatchSecond));
    EXPECT_TRUE(clients->clientIds().isEmpty());
    // The batch being applied finishes its transaction whole; the one waiting never starts.
    repository->applyGates[0].complete();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return handler->processorsIdle(); }, 5s));
    EXPECT_EQ(storedCount(first), 1);
    EXPECT_EQ(storedCount(waiting), 0);
    // Both batches hold one record, so the waiting one would have added a second "begin 1" had it
    // started.
    EXPECT_EQ(repository->events.count(QStringLiteral("begin 1")), 1);

    // Frames after the stop reach nobody; a new start listens once.
    server.deliver(kDispatchClient, signedRequest(QStringLiteral("s3")));
    test::drainEventLoop();
    // The two are the admissions at the start; the request sent after the stop was not taken up.
    EXPECT_EQ(repository->accepted.size(), 2);
    handler->start();
    // Starting twice must not subscribe twice. With two listeners the single sync_abort below
    // would be logged as two warnings.
    handler->start();
    EXPECT_TRUE(handler->isListening());
    server.deliver(kDispatchClient, WsMessage(QStringLiteral("sync_abort"), Json::object(), clock->now()));
    test::drainEventLoop();
    EXPECT_EQ(warnings(QStringLiteral("Unknown sync message type")), 1);
}

} // namespace
} // namespace tovrin
