// Admission of joiners by the owner: the checks and their order, the rate limits, and the pairing key.

#include "core/error/exceptions.h"
#include "core/util/completer.h"
#include "features/project_sharing/data/owner/owner_share_fixture.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::OwnerScriptedJoiner;
using test::wsWaitUntil;

class OwnerJoinAdmissionTest : public test::OwnerShareFixture {};

// One row of the refusal table. act gets a fixture with no offer yet and a joiner that is
// connected but has not asked; expected is the reason word in the join_rejected frame.
struct OwnerAdmissionCase {
    const char* label;
    // Prepares the share and sends the request; the reason the last request gets.
    std::function<void(test::OwnerShareFixture&, OwnerScriptedJoiner&)> act;
    const char* expected;
};

TEST_F(OwnerJoinAdmissionTest, WrongCodeIsInvalid) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joiner();
    // The fallback keeps the code wrong even if the offer happened to draw ZZZZZZ.
    j.join(offer.accessCode == QLatin1String("ZZZZZZ") ? QStringLiteral("YYYYYY") : QStringLiteral("ZZZZZZ"));
    ASSERT_TRUE(pump([&] { return j.lastRejection().has_value(); }));
    EXPECT_EQ(j.lastRejection(), QStringLiteral("invalid_code"));
    EXPECT_TRUE(j.ofType("join_accepted").isEmpty());
}

// A plain TEST, because every row builds its own fixture inside the loop and does not use the one
// TEST_F would give.
TEST(OwnerJoinAdmissionTableTest, EachRefusalHasItsReason) {
    const std::vector<OwnerAdmissionCase> cases = {
        {"retired code",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             const QrPayload first = t.share();
             t.share();
             j.join(first.accessCode);
         },
         "expired"},
        {"no offer",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             t.listen();
             j.join(QStringLiteral("ABCDEF"));
         },
         "project_not_found"},
        {"current code expired",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             const QrPayload offer = t.share();
             // The clock passes the expiry before its timer has had a turn.
             t.scheduler->wallClock()->advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                 offer.timeRemaining(t.scheduler->wallClock()->now()) + 1s));
             j.join(offer.accessCode);
         },
         "expired"},
        {"schema 2",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             // The code is right and the schema is the one thing off: join() sends 1 by default.
             j.join(t.share().accessCode, test::kShareJoinerDevice, 2);
         },
         "schema_mismatch"},
        {"second device while one is admitted",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             const QrPayload offer = t.share();
             // The first device holds the place under its own id, so the same code is refused to a
             // different id.
             t.admittedJoiner(offer);
             j.join(offer.accessCode, QStringLiteral("another-device"));
         },
         "busy"},
        {"no device id",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) { j.join(t.share().accessCode, QString()); },
         "access_denied"},
        {"this device's own id",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             j.join(t.share().accessCode, test::kShareOwnerDevice);
         },
         "access_denied"},
        {"oldest code after 8 new offers: still remembered",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             const QrPayload first = t.share();
             // After 8 more offers there are 8 retired codes and one current. The first code is
             // the oldest of the retired ones and is still recognised as expired.
             for (int i = 0; i < 8; ++i) {
                 t.share();
             }
             j.join(first.accessCode);
         },
         "expired"},
        {"oldest code after 9 new offers: forgotten",
         [](test::OwnerShareFixture& t, OwnerScriptedJoiner& j) {
             const QrPayload first = t.share();
             // With 9 more offers the retired codes number 9 and the oldest has dropped out, so it
             // is answered like a code that never existed.
             for (int i = 0; i < 9; ++i) {
                 t.share();
             }
             j.join(first.accessCode);
         },
         "invalid_code"},
    };
    for (const OwnerAdmissionCase& row : cases) {
        SCOPED_TRACE(row.label);
        // A fixture of its own per row: nothing of one row's share leaks into the next.
        struct Row : test::OwnerShareFixture {
            // testing::Test declares TestBody as pure virtual, so the empty override is needed to
            // create the fixture by hand. Its set-up sits in the constructor, which is why no
            // SetUp() call is needed.
            void TestBody() override {}
        } t;
        OwnerScriptedJoiner& j = t.joiner();
        row.act(t, j);
        ASSERT_TRUE(t.pump([&] { return j.frames.size() >= 1; }));
        // The extra wait gives a second frame time to arrive, so the exact list below also rules
        // out a double answer.
        t.settle();
        EXPECT_EQ(j.types(), QStringList{QStringLiteral("join_rejected")});
        EXPECT_EQ(j.lastRejection(), QString::fromLatin1(row.expected));
    }
}

// A null id makes join() leave device_id out of the payload. The refusal must leave neither a
// stored key nor a joiner recorded in the session.
TEST_F(OwnerJoinAdmissionTest, NoKeyIsStoredForARequestWithoutDeviceId) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joiner();
    j.join(offer.accessCode, QString());
    ASSERT_TRUE(pump([&] { return j.lastRejection().has_value(); }));
    EXPECT_TRUE(keys->keys.isEmpty());
    EXPECT_FALSE(handler->session().joinerClientId.has_value());
}

// Both requests go out back to back, before the first is answered. The second has to be dropped
// without a rejection, or the joiner would read a refusal after being let in.
TEST_F(OwnerJoinAdmissionTest, OneConnectionAskingTwiceIsAdmittedOnce) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joiner();
    j.join(offer.accessCode);
    j.join(offer.accessCode);
    ASSERT_TRUE(pump([&] { return !j.ofType("join_accepted").isEmpty(); }));
    settle();
    EXPECT_EQ(j.types(), QStringList{QStringLiteral("join_accepted")});
    EXPECT_EQ(logs.withMessage(QStringLiteral("Duplicate join_request from same client — ignoring")).size(), 1);
    EXPECT_EQ(eventsOf<JoinerRequestedEvent>(dialog).size(), 1);
}

TEST_F(OwnerJoinAdmissionTest, FiveFailuresWithOneCodeMakeTheSixthCorrectRequestBusy) {
    const QrPayload offer = share();
    // From five addresses, so that only the code's own count can refuse the sixth.
    for (int i = 0; i < 5; ++i) {
        test::WsRawPeer peer;
        ASSERT_TRUE(peer.upgrade(QHostAddress::LocalHost, port, QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i))));
        // Schema 2 makes the request fail although the code is correct, so the failure lands on
        // the real code's count.
        const WsSyncMessage request(
            QStringLiteral("join_request"),
            Json{{"device_id", "d"}, {"device_name", "n"}, {"access_code", offer.accessCode}, {"schema_version", 2}},
            DateTime::utc(2026, 12, 17));
        peer.writeText(request.toJson().toUtf8());
        // Frames from a WebSocket server are unmasked, so the JSON text can be found in the raw
        // bytes. Waiting for each refusal makes sure it has been handled before the next step.
        ASSERT_TRUE(pump([&] { return peer.readAll().contains("schema_mismatch"); }));
    }
    advance(30s);
    OwnerScriptedJoiner& j = joiner();
    j.join(offer.accessCode);
    ASSERT_TRUE(pump([&] { return j.lastRejection().has_value(); }));
    EXPECT_EQ(j.lastRejection(), QStringLiteral("busy"));
    const QList<LogEntry> limited = logs.withMessage(QStringLiteral("Join rate limit exceeded"));
    ASSERT_EQ(limited.size(), 1);
    // The joiner is told just busy; the detail stays in the owner's log.
    EXPECT_EQ((*limited.first().data)["reason"].get<QString>(),
              QStringLiteral("Too many failed attempts. Try again in 2 minutes."));

    // Once the failures are older than the window, the code admits again.
    advance(61s);
    // The five failures are now 91 virtual seconds old (30 + 61) and the busy refusal 61; neither
    // holds back a right code any more.
    OwnerScriptedJoiner& later = joiner();
    later.join(offer.accessCode);
    ASSERT_TRUE(pump([&] { return !later.frames.isEmpty(); }));
    EXPECT_EQ(later.types(), QStringList{QStringLiteral("join_accepted")});
}

// The address has a count of its own. Five wrong codes are answered invalid_code; the sixth is
// refused as busy, and so is the correct code sent after it.
TEST_F(OwnerJoinAdmissionTest, SevenDifferentCodesFromOneAddressAreAnsweredBusy) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joiner();
    for (int i = 0; i < 6; ++i) {
        // arg() fills both markers, giving WRNGAA, WRNGBB and so on to WRNGFF. The codes differ,
        // so no single code collects enough failures to explain the refusals.
        j.join(QStringLiteral("WRNG%1%1").arg(QChar(u'A' + i)));
    }
    ASSERT_TRUE(pump([&] { return j.ofType("join_rejected").size() == 6; }));
    j.join(offer.accessCode);
    ASSERT_TRUE(pump([&] { return j.ofType("join_rejected").size() == 7; }));
    QStringList reasons;
    for (const WsSyncMessage& frame : j.ofType("join_rejected")) {
        reasons << (*frame.payload())["reason"].get<QString>();
    }
    EXPECT_EQ(reasons, (QStringList{QStringLiteral("invalid_code"), QStringLiteral("invalid_code"),
                                    QStringLiteral("invalid_code"), QStringLiteral("invalid_code"),
                                    QStringLiteral("invalid_code"), QStringLiteral("busy"), QStringLiteral("busy")}));
    // Another address is not held back by this one.
    test::WsRawPeer other;
    ASSERT_TRUE(other.upgrade(QHostAddress::LocalHost, port, QHostAddress(QStringLiteral("127.0.0.9"))));
    const WsSyncMessage request(
        QStringLiteral("join_request"),
        Json{{"device_id", "dev-9"}, {"device_name", "n"}, {"access_code", offer.accessCode}, {"schema_version", 1}},
        DateTime::utc(2026, 12, 17));
    other.writeText(request.toJson().toUtf8());
    EXPECT_TRUE(pump([&] { return other.readAll().contains("join_accepted"); }));
}

TEST_F(OwnerJoinAdmissionTest, ThePairKeyIsKeptBeforeItLeavesAndNeverLogged) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = admittedJoiner(offer);
    const QString pairKey = (*j.ofType("join_accepted").first().payload())["pair_key"].get<QString>();
    // 32 bytes in base64 make 11 groups of 4 characters, 44 with the padding.
    EXPECT_EQ(pairKey.size(), 44);
    const QByteArray bytes = QByteArray::fromBase64(pairKey.toLatin1());
    EXPECT_EQ(bytes.size(), 32);
    // The invites draw from a different random source, so this count is the key alone, drawn once.
    EXPECT_EQ(keyRandom->bytesDrawn(), 32);
    EXPECT_EQ(keys->keys.value(test::kShareProject + QLatin1Char('|') + test::kShareJoinerDevice), bytes);
    for (const LogEntry& entry : logs.entries()) {
        // Base64 has no characters that the JSON dump escapes, so a logged key would show up
        // exactly as it was sent.
        EXPECT_FALSE(entry.toJson().dump().find(pairKey.toStdString()) != std::string::npos)
            << entry.message.toStdString();
    }
    const Json& accepted = *j.ofType("join_accepted").first().payload();
    EXPECT_EQ(accepted["project_id"].get<QString>(), test::kShareProject);
    EXPECT_EQ(accepted["owner_device_id"].get<QString>(), test::kShareOwnerDevice);
    EXPECT_EQ(accepted["schema_version"].get<qint64>(), 1);
}

// A key store that keeps the key only when the test says so.
class OwnerGatedKeyStore final : public SyncSessionKeyStore {
public:
    // The parameters are taken by value because the coroutine is suspended at the gate and uses
    // them afterwards.
    QCoro::Task<void> putKey(QString projectId, QString peerId, QByteArray key) override {
        auto waiting = gate.future();
        co_await std::move(waiting);
        stored.insert(projectId + QLatin1Char('|') + peerId, key);
    }
    QCoro::Task<std::optional<QByteArray>> getKey(QString projectId, QString peerId) override {
        const auto found = stored.find(projectId + QLatin1Char('|') + peerId);
        co_return found == stored.end() ? std::nullopt : std::optional<QByteArray>(*found);
    }
    Completer<void> gate;
    QHash<QString, QByteArray> stored;
};

TEST_F(OwnerJoinAdmissionTest, JoinAcceptedWaitsForTheKeyToBeStored) {
    auto gated = std::make_shared<OwnerGatedKeyStore>();
    // The handler has to be replaced before share(), since the offer and the dialog subscription
    // belong to the handler that made them.
    handler = std::make_shared<OwnerSyncHandler>(server, invites, generator, exporter, files, gated, keyRandom,
                                                 scheduler, scheduler->wallClock());
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joiner();
    j.join(offer.accessCode);
    settle();
    // The request has had the full settling time and the key is still pending, so an early
    // join_accepted would be seen here.
    EXPECT_TRUE(j.frames.isEmpty());
    gated->gate.complete();
    ASSERT_TRUE(pump([&] { return !j.ofType("join_accepted").isEmpty(); }));
    const QString pairKey = (*j.ofType("join_accepted").first().payload())["pair_key"].get<QString>();
    EXPECT_EQ(gated->stored.value(test::kShareProject + QLatin1Char('|') + test::kShareJoinerDevice),
              QByteArray::fromBase64(pairKey.toLatin1()));
}

// A key store that cannot keep keys.
class OwnerFailingKeyStore final : public SyncSessionKeyStore {
public:
    QCoro::Task<void> putKey(QString, QString, QByteArray) override {
        throw StateError(QStringLiteral("key file is read-only"));
        // Control does not get here, but the statement makes the function a coroutine: the error
        // is then raised where the task is awaited, as from a real asynchronous store, and not in
        // the call itself.
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> getKey(QString, QString) override { co_return std::nullopt; }
};

TEST_F(OwnerJoinAdmissionTest, AFailedAcceptanceFreesTheCode) {
    handler = std::make_shared<OwnerSyncHandler>(server, invites, generator, exporter, files,
                                                 std::make_shared<OwnerFailingKeyStore>(), keyRandom, scheduler,
                                                 scheduler->wallClock());
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joiner();
    j.join(offer.accessCode);
    ASSERT_TRUE(pump([&] { return !eventsOf<SyncErrorEvent>(dialog).isEmpty(); }));
    EXPECT_EQ(eventsOf<SyncErrorEvent>(dialog).first().message, QStringLiteral("Failed to accept join request"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to auto-accept join request")).size(), 1);
    EXPECT_TRUE(j.ofType("join_accepted").isEmpty());
    // If the session still held the joiner after the failure, the next device would be refused as
    // busy.
    EXPECT_FALSE(handler->session().joinerClientId.has_value());
    // Another device is not told the code is taken.
    OwnerScriptedJoiner& other = joiner();
    other.join(offer.accessCode, QStringLiteral("another-device"));
    // The second device fails in the store in the same way, which shows it got past the busy
    // check: a second error event and no rejection.
    ASSERT_TRUE(pump([&] { return eventsOf<SyncErrorEvent>(dialog).size() == 2; }));
    EXPECT_FALSE(other.lastRejection().has_value());
}

TEST_F(OwnerJoinAdmissionTest, ReplacingAStoredKeyIsLogged) {
    // Stored under the same project and device pair that the acceptance will write, so the new key
    // has to overwrite it.
    keys->keys.insert(test::kShareProject + QLatin1Char('|') + test::kShareJoinerDevice, QByteArray(32, 'x'));
    const QrPayload offer = share();
    admittedJoiner(offer);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Replacing stored pairing key for joiner")).size(), 1);
    EXPECT_NE(keys->keys.value(test::kShareProject + QLatin1Char('|') + test::kShareJoinerDevice), QByteArray(32, 'x'));
}

} // namespace
} // namespace tovrin
