// The joiner's handling of the owner's control messages: acceptance and its key, rejection, stop, pause
// and ping.

#include "features/project_sharing/data/joiner/joiner_test_owner.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Sends the owner's control messages one by one and checks the joiner's events, session state,
// stored keys and log. connect() joins without an owner script and returns the client id through
// which a test then speaks. The set-up doesn't admit joins, so the acceptance, rejection and pause
// tests decide themselves what follows the join request. The stop test needs a running transfer,
// so it calls admitJoins() and installs scripts of its own.
class JoinerRouterTest : public test::JoinerLoopbackFixture {
protected:
    void SetUp() override {
        JoinerLoopbackFixture::SetUp();
        startServer();
    }
    // Joins and waits for the connection; the test's owner then speaks through `client`.
    QString connect() {
        // Without a script nothing answers the joiner, so each reply it gets is one the test sent.
        installOwnerScript(nullptr);
        join(offer());
        EXPECT_TRUE(runUntil([this] { return has<ConnectionEstablishedEvent>() && !clients.isEmpty(); }, 5s));
        EXPECT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("join_request")).isEmpty(); }, 2s));
        // The checks above don't stop the function, which returns a value, so an empty list must
        // be handled here: first() on it is not allowed.
        return clients.isEmpty() ? QString() : clients.first();
    }
    // The key defaults to a valid one, so a test passes its own only when the key is what it
    // checks.
    WsSyncMessage accepted(const QString& ownerId, const QString& key = test::joinerPairKeyText()) const {
        return WsSyncMessage::joinAccepted(now(), QStringLiteral("P1"), QStringLiteral("Plant"),
                                           QStringLiteral("Owner"), ownerId, key);
    }
};

TEST_F(JoinerRouterTest, AcceptanceStoresTheKeyPreparesTheImportAndASecondOneOnlyWarns) {
    const QString client = connect();
    send(client, accepted(QStringLiteral("OWNER")));
    // The second acceptance goes out without waiting, so it can arrive while the first is still
    // being handled.
    send(client, accepted(QStringLiteral("OWNER")));
    ASSERT_TRUE(runUntil([this] { return !import->prepared.isEmpty(); }, 3s));
    // Waits for the effects of the second acceptance before counting events and log lines.
    settle(1s);
    const std::vector<JoinAcceptedEvent> acceptedEvents = eventsOf<JoinAcceptedEvent>();
    ASSERT_EQ(acceptedEvents.size(), 1u);
    EXPECT_EQ(acceptedEvents[0].ownerDeviceId, QStringLiteral("OWNER"));
    EXPECT_EQ(acceptedEvents[0].ownerDeviceName, QStringLiteral("Owner"));
    EXPECT_EQ(acceptedEvents[0].inviteCode.projectId, QStringLiteral("P1"));
    EXPECT_EQ(acceptedEvents[0].inviteCode.projectName, QStringLiteral("Plant"));
    // The schema version, the empty access code and the one-hour life are not passed to
    // joinAccepted() here; the joiner's event has to supply them.
    EXPECT_EQ(acceptedEvents[0].inviteCode.schemaVersion, 1);
    EXPECT_TRUE(acceptedEvents[0].inviteCode.accessCode.isEmpty());
    EXPECT_EQ(acceptedEvents[0].inviteCode.expiresAt.difference(acceptedEvents[0].inviteCode.createdAt),
              std::chrono::seconds(3600));
    EXPECT_EQ(import->prepared, (QList<QPair<QString, QString>>{{QStringLiteral("U1"), QStringLiteral("P1")}}));
    // The key is filed under project and owner together, as the 32 decoded bytes and not as the
    // text that was sent.
    EXPECT_EQ(keys->keys.value(QStringLiteral("P1|OWNER")), QByteArray(32, '\x07'));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring duplicate join_accepted message")).size(), 1);
    // The key is in no log line.
    for (const LogEntry& entry : logs.entries()) {
        // The whole entry is searched in its JSON form, so a key placed in a structured field is
        // caught as well as one in the message. The field's name is looked for too, which would
        // reveal a logged payload.
        const QString line = QString::fromStdString(entry.toJson().dump());
        EXPECT_FALSE(line.contains(test::joinerPairKeyText())) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("pair_key"))) << line.toStdString();
    }
}

TEST_F(JoinerRouterTest, AcceptanceWithoutAnOwnerIdStoresNoKey) {
    const QString client = connect();
    send(client, accepted(QString()));
    ASSERT_TRUE(runUntil([this] { return has<JoinAcceptedEvent>(); }, 3s));
    settle(500ms);
    // The join itself is still accepted. Only the key is left out, since half of the name it would
    // be stored under is missing.
    EXPECT_TRUE(eventsOf<JoinAcceptedEvent>()[0].ownerDeviceId.isEmpty());
    EXPECT_TRUE(keys->keys.isEmpty());
}

TEST_F(JoinerRouterTest, APairKeyThatIsNotBase64OfThirtyTwoBytesEndsTheJoinAtOnce) {
    struct Row {
        const char* label;
        QString key;
    };
    // The first key can't be decoded; the second decodes well but gives 16 bytes, so the length
    // has to be checked separately.
    const std::vector<Row> rows = {{"not base64", QStringLiteral("not*base64!")},
                                   {"16 bytes", QString::fromLatin1(QByteArray(16, 'k').toBase64())}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        events.clear();
        // connect() waits for a non-empty list and returns its first entry; left uncleared, the
        // list would give the previous row's client.
        clients.clear();
        atOwner.clear();
        const QString client = connect();
        send(client, accepted(QStringLiteral("OWNER"), row.key));
        ASSERT_TRUE(runUntil([this] { return has<SyncErrorEvent>(); }, 3s));
        EXPECT_EQ(eventsOf<SyncErrorEvent>()[0].message, QStringLiteral("Invalid pairing key"));
        settle(2s);
        EXPECT_FALSE(has<JoinAcceptedEvent>());
        EXPECT_FALSE(has<ReconnectingEvent>());
        // These two collections are not cleared between rows, so each check also covers the rows
        // before it.
        EXPECT_TRUE(import->prepared.isEmpty());
        EXPECT_TRUE(keys->keys.isEmpty());
        // Passes both when the channel is gone and when it is still there but closed.
        EXPECT_FALSE(handler->session().channel && handler->session().channel->isOpen());
    }
}

TEST_F(JoinerRouterTest, TransferStoppedBeforeTheSnapshotEndsTheJoinOnceAndAfterItIsIgnored) {
    admitJoins();
    QString owner;
    installOwnerScript([&owner](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            owner = client;
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([&] { return !owner.isEmpty(); }, 3s));
    // Sent before any "db_sync_complete", so the snapshot is still open and the stop ends the
    // join.
    send(owner, WsSyncMessage::transferStopped(now()));
    ASSERT_TRUE(runUntil([this] { return has<OwnerDisconnectedEvent>(); }, 3s));
    // The owner also closes the connection, as a second sign of the same end. It must add neither
    // another disconnect event nor a reconnect.
    test::await(server->closeClient(owner, 1000, QStringLiteral("stopped")));
    // Longer than the longest first reconnect pause, 2.8 s, so a wrongly planned try would have
    // shown itself.
    settle(5s);
    const std::vector<OwnerDisconnectedEvent> gone = eventsOf<OwnerDisconnectedEvent>();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].reason, QStringLiteral("Owner stopped sharing"));
    EXPECT_FALSE(has<ReconnectingEvent>());
    EXPECT_GE(import->aborted, 1);

    // After the snapshot: ignored.
    events.clear();
    // Emptied so that the new script fills in the second join's client; the old id belongs to a
    // closed connection.
    owner.clear();
    installOwnerScript([this, &owner](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            owner = client;
            send(client, WsSyncMessage::dbSyncComplete(now(), 0, 0, 1));
        }
    });
    joinAndConfirm(offer());
    // The stop may only be sent once the session counts as complete, or this would repeat the
    // first case.
    ASSERT_TRUE(runUntil([this] { return handler->session().complete; }, 3s));
    send(owner, WsSyncMessage::transferStopped(now()));
    // Waiting for the log line proves that the message was handled, so the missing event below
    // isn't just a late one.
    ASSERT_TRUE(runUntil(
        [this] {
            return !logs.withMessage(QStringLiteral("Ignoring transfer_stopped — sync already completed")).isEmpty();
        },
        3s));
    EXPECT_FALSE(has<OwnerDisconnectedEvent>());
}

TEST_F(JoinerRouterTest, PingIsAnsweredAlsoWhilePausedAndRejectionCarriesItsReason) {
    const QString client = connect();
    send(client, WsSyncMessage(QString::fromLatin1(sharing_type::transferPause), std::nullopt, now()));
    send(client, WsSyncMessage(QString::fromLatin1(sharing_type::ping), std::nullopt, now()));
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("pong")).isEmpty(); }, 3s));
    EXPECT_TRUE(has<TransferPausedEvent>());
    // The ping was sent after the pause, so the pong that has arrived shows that the pause was
    // handled and is still in force.
    EXPECT_TRUE(handler->session().isPaused);
    send(client, WsSyncMessage(QString::fromLatin1(sharing_type::transferResume), std::nullopt, now()));
    // The payload is an empty object, so the joiner has to fill in the reason itself, as
    // "unknown".
    send(client, WsSyncMessage(QString::fromLatin1(sharing_type::joinRejected), Json::object(), now()));
    // This type and the next follow the rejection and lead only to a log line each: one is known
    // but belongs to another channel, the other isn't known at all.
    send(client, WsSyncMessage(QStringLiteral("sync_request"), std::nullopt, now()));
    send(client, WsSyncMessage(QStringLiteral("no_such_type"), std::nullopt, now()));
    ASSERT_TRUE(runUntil([this] { return has<JoinRejectedEvent>(); }, 3s));
    EXPECT_TRUE(has<TransferResumedEvent>());
    // The resume was sent before the rejection, so it has been handled by the time the rejection
    // event is seen.
    EXPECT_FALSE(handler->session().isPaused);
    EXPECT_EQ(eventsOf<JoinRejectedEvent>()[0].reason, QStringLiteral("unknown"));
    settle(500ms);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring changelog_sync message on sharing channel")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Unknown message type: no_such_type")).size(), 1);
}

} // namespace
} // namespace tovrin
