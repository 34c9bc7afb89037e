#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/util/json.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

// Two real programs that pin each other for a project and share its pair key: A on lan0 (10.77.0.1) and
// B on lan1 (10.77.0.2), each with a data folder of its own in the shared folder, seeded before they
// start. Pair requests and revocations are sent through their test control sockets (reachable from
// every namespace: they are files); outcomes are read from their logs, stores and registries. In the
// hostile test a stranger on lan2 (10.77.0.3) writes pin and pairing frames in A's name to B.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Ids of the length of a ULID, in its alphabet.
QString pairNsId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kPairNsDeviceA = pairNsId("01jpaira");
const QString kPairNsDeviceB = pairNsId("01jpairb");
// Whom the stranger's frames say A pins now.
const QString kPairNsStranger = pairNsId("01jpairx");

test::SyncSeedProject pairNsProject() {
    return {pairNsId("01jpairw"), pairNsId("01jpairp"), u"Pump station"_s, pairNsId("01jpairm")};
}

// 32 bytes, as a pairing key is, and printable, so that its raw form can be looked for in text.
QByteArray pairNsKey() {
    return QByteArray("tovrin-pairing-namespace-key-32b");
}

QString pairNsNameOf(const QString& letter) {
    return letter == u"a"_s ? u"Station A"_s : u"Station B"_s;
}

QString pairNsIdOf(const QString& letter) {
    return letter == u"a"_s ? kPairNsDeviceA : kPairNsDeviceB;
}

QString pairNsOther(const QString& letter) {
    return letter == u"a"_s ? u"b"_s : u"a"_s;
}

test::NetnsSide pairNsSideOf(const QString& letter) {
    return letter == u"a"_s ? test::NetnsSide::lan0 : test::NetnsSide::lan1;
}

struct PairNsDevice : test::NetnsProgramDevice {
    explicit PairNsDevice(const QString& letter)
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), letter, pairNsNameOf(letter),
                                   letter == u"a"_s ? u"lan0"_s : u"lan1"_s, false) {}
};

// The program of a letter as seen from any side: its log and its control socket.
test::AppProcess pairNsViewOf(const QString& letter) {
    return test::AppProcess(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(letter));
}

std::string pairNsTails() {
    const test::AppProcess a = pairNsViewOf(u"a"_s);
    const test::AppProcess b = pairNsViewOf(u"b"_s);
    return (u"--- A ---\n"_s + a.tail(60) + u"\n--- B ---\n"_s + b.tail(60)).toStdString();
}

// One device's folder before its program starts: its id and owner, the project, its pin on the other
// device for the project and the pair key they share.
void pairNsSeed(const QString& letter) {
    test::SyncSeedFolder seed(test::netnsDeviceFolder(letter), pairNsIdOf(letter), pairNsProject());
    seed.writeIdentity();
    seed.createOwnerAndProject();
    seed.pinPeer(pairNsIdOf(pairNsOther(letter)));
    seed.storePairKey(pairNsIdOf(pairNsOther(letter)), pairNsKey());
    seed.setProjectBaseline(SystemWallClock().now().add(-5min));
}

// The first answer of a command, none when there was none within `limit`.
std::optional<QJsonObject> pairNsCommand(const QString& letter, const QJsonObject& command,
                                         std::chrono::milliseconds limit = 10s) {
    const QList<QJsonObject> answers = pairNsViewOf(letter).command(
        command, [](const QJsonObject&) { return true; }, limit);
    return answers.isEmpty() ? std::nullopt : std::optional<QJsonObject>(answers.first());
}

std::string pairNsDump(const std::optional<QJsonObject>& answer) {
    return answer ? QJsonDocument(*answer).toJson(QJsonDocument::Compact).toStdString() : std::string("<no answer>");
}

// Waits until each program lists the other at its address.
void pairNsAwaitMutualListing() {
    for (const QString& letter : {u"a"_s, u"b"_s}) {
        const QString other = pairNsOther(letter);
        const auto listed = test::awaitListed(pairNsViewOf(letter), pairNsNameOf(other),
                                              test::netnsAddressOf(pairNsSideOf(other)), test::kNetnsServerPort, 60s);
        ASSERT_TRUE(listed) << letter.toStdString() << " never listed " << other.toStdString() << "\n" << pairNsTails();
        ASSERT_EQ(test::logValue(*listed, u"peerId"_s), pairNsIdOf(other));
    }
}

// The first line of a program's log from index `from` on that has this message and these values.
std::optional<test::AppLogLine> pairNsAwaitLine(const QString& letter, const QString& message,
                                                const QList<QPair<QString, QString>>& values,
                                                std::chrono::milliseconds limit, qsizetype from = 0) {
    return pairNsViewOf(letter).waitFor(
        [&](const test::AppLogLine& line) {
            return line.message == message && std::all_of(values.begin(), values.end(), [&](const auto& value) {
                       return test::logValue(line, value.first) == value.second;
                   });
        },
        limit, from);
}

qsizetype pairNsCountLines(const QString& letter, const std::function<bool(const test::AppLogLine&)>& matches) {
    const QList<test::AppLogLine> lines = pairNsViewOf(letter).lines();
    return std::count_if(lines.begin(), lines.end(), matches);
}

// Where the seeded key's text shows in the files of a program's log folder, in any of its usual forms.
QStringList pairNsKeyTextIn(const QString& letter) {
    const QByteArray key = pairNsKey();
    const QList<QByteArray> forms{key, key.toBase64(),
                                  key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
                                  key.toHex(), key.toHex().toUpper()};
    QStringList found;
    const QDir logs(test::netnsDeviceFolder(letter) + u"/diagnostic_logs"_s);
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            found << name + u" (unreadable)"_s;
            continue;
        }
        const QByteArray text = file.readAll();
        for (const QByteArray& form : forms) {
            if (text.contains(form)) {
                found << name + u": "_s + QString::fromLatin1(form);
            }
        }
    }
    return found;
}

// Opens a connection to the server at `address`, writes the frames and waits until the server has read
// them (a ping answered after them), collecting what it writes back; closed on the way out.
struct PairNsConnection {
    explicit PairNsConnection(const QString& address) {
        QObject::connect(&socket, &QWebSocket::connected, [this] { open = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& frame) { received << frame; });
        QObject::connect(&socket, &QWebSocket::pong, [this] { ++pongs; });
        socket.open(QUrl(u"ws://%1:%2"_s.arg(address).arg(test::kNetnsServerPort)));
        test::runEventLoopUntil([this] { return open || closed; }, 10s);
    }
    ~PairNsConnection() { socket.close(); }

    bool send(const QList<QString>& frames) {
        if (!open || closed) {
            return false;
        }
        for (const QString& frame : frames) {
            socket.sendTextMessage(frame);
        }
        const int before = pongs;
        socket.ping();
        return test::runEventLoopUntil([&] { return pongs > before || closed; }, 10s) && pongs > before;
    }

    QWebSocket socket;
    bool open = false;
    bool closed = false;
    int pongs = 0;
    QStringList received;
};

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(PairingNamespaceTest, test::kMdnsInNamespacesLock);

// B asks A to pair through its control socket: A acknowledges on the request's socket at once and its
// acceptance comes back on that socket, handled by B as A's in-band answer. Then A unpins B and, while B
// is stopped, revokes the pairing: the revocation is handed to redelivery and reaches B once B goes on. No log
// holds the pair key.
TEST(PairingNamespaceTest, ARequestIsAnsweredInBandAndARevocationReachesAPeerThatWasAway) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        pairNsSeed(u"b"_s);
        PairNsDevice b(u"b"_s);
        ASSERT_TRUE(b.start());
        test::netnsMarkReady(u"b-started"_s);
        if (test::awaitNetnsMark(u"stop-b"_s, 110s)) {
            b.app.stop();
            test::netnsMarkReady(u"b-stopped"_s);
            EXPECT_TRUE(test::awaitNetnsMark(u"resume-b"_s, 110s));
            b.app.resume();
        }
        EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, 110s));
        EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    pairNsSeed(u"a"_s);
    PairNsDevice a(u"a"_s);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(test::awaitNetnsMark(u"b-started"_s, 60s));
    pairNsAwaitMutualListing();
    if (HasFatalFailure()) {
        return;
    }
    const std::optional<QJsonObject> accepting = pairNsCommand(u"a"_s, {{u"command"_s, u"acceptPairRequests"_s}});
    ASSERT_TRUE(accepting && accepting->value(u"event"_s).toString() == u"ok"_s) << pairNsDump(accepting);

    // The request, acknowledged within the sender's 2 s wait and answered on its socket.
    const QString requestId = u"pairing-namespace-request-1"_s;
    const qsizetype bFrom = pairNsViewOf(u"b"_s).lines().size();
    const std::optional<QJsonObject> sent = pairNsCommand(u"b"_s,
                                                          {{u"command"_s, u"pairRequest"_s},
                                                           {u"peerId"_s, kPairNsDeviceA},
                                                           {u"projectId"_s, pairNsProject().projectId},
                                                           {u"requestId"_s, requestId}},
                                                          30s);
    ASSERT_TRUE(sent) << pairNsTails();
    EXPECT_EQ(sent->value(u"event"_s).toString(), u"done"_s) << pairNsDump(sent);
    EXPECT_EQ(sent->value(u"sent"_s), QJsonValue(true)) << pairNsDump(sent) << "\n" << pairNsTails();
    EXPECT_EQ(sent->value(u"requestId"_s).toString(), requestId) << pairNsDump(sent);
    EXPECT_TRUE(pairNsAwaitLine(u"b"_s, u"PairMessageDispatcher: outgoing pair message"_s,
                                {{u"type"_s, u"pair_request"_s}, {u"delivered"_s, u"true"_s}, {u"acked"_s, u"true"_s}},
                                5s, bFrom))
        << pairNsTails();
    const auto answered = pairNsAwaitLine(u"b"_s, u"Received pair_response"_s,
                                          {{u"requestId"_s, requestId}, {u"accepted"_s, u"true"_s}}, 15s, bFrom);
    ASSERT_TRUE(answered) << pairNsTails();
    EXPECT_EQ(test::logValue(*answered, u"senderClientId"_s), u"in-band:"_s + kPairNsDeviceA) << pairNsTails();
    EXPECT_TRUE(pairNsAwaitLine(u"a"_s, u"pair_response pushed in-band on the request socket"_s,
                                {{u"requestId"_s, requestId}}, 5s))
        << pairNsTails();
    // The dial-back copy of the same answer, if it came, was not taken a second time.
    EXPECT_EQ(pairNsCountLines(u"b"_s,
                               [&](const test::AppLogLine& line) {
                                   return line.message == u"Received pair_response"_s &&
                                          test::logValue(line, u"requestId"_s) == requestId;
                               }),
              1);

    // A leaves the pairing while B stops answering: its revocation cannot be delivered and waits for B.
    const std::optional<QJsonObject> unpinned =
        pairNsCommand(u"a"_s, {{u"command"_s, u"unpin"_s}, {u"projectId"_s, pairNsProject().projectId}});
    ASSERT_TRUE(unpinned && unpinned->value(u"event"_s).toString() == u"ok"_s) << pairNsDump(unpinned);
    test::netnsMarkReady(u"stop-b"_s);
    ASSERT_TRUE(test::awaitNetnsMark(u"b-stopped"_s, 20s));
    const qsizetype bBeforeRevoke = pairNsViewOf(u"b"_s).lines().size();
    const qsizetype aBeforeRevoke = a.app.lines().size();
    const std::optional<QJsonObject> revoked = pairNsCommand(
        u"a"_s,
        {{u"command"_s, u"pairRevoked"_s}, {u"peerId"_s, kPairNsDeviceB}, {u"projectId"_s, pairNsProject().projectId}},
        60s);
    test::netnsMarkReady(u"resume-b"_s);
    ASSERT_TRUE(revoked) << pairNsTails();
    EXPECT_EQ(revoked->value(u"event"_s).toString(), u"done"_s) << pairNsDump(revoked);
    EXPECT_EQ(revoked->value(u"delivered"_s), QJsonValue(false)) << pairNsDump(revoked) << "\n" << pairNsTails();

    const auto received = pairNsAwaitLine(u"b"_s, u"Received pair_revoked"_s,
                                          {{u"fromDeviceId"_s, kPairNsDeviceA},
                                           {u"projectId"_s, pairNsProject().projectId},
                                           {u"reason"_s, u"switched"_s}},
                                          80s, bBeforeRevoke);
    ASSERT_TRUE(received) << pairNsTails();
    const auto redelivered = a.app.waitFor(
        [](const test::AppLogLine& line) {
            return (line.message == u"pair_revoked deferred redelivery attempt"_s ||
                    line.message == u"pair_revoked rediscovery redelivery attempt"_s) &&
                   test::logValue(line, u"toDeviceId"_s) == kPairNsDeviceB &&
                   test::logValue(line, u"delivered"_s) == u"true"_s;
        },
        10s, aBeforeRevoke);
    EXPECT_TRUE(redelivered) << pairNsTails();

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(pairNsKeyTextIn(u"a"_s), QStringList());
    EXPECT_EQ(pairNsKeyTextIn(u"b"_s), QStringList());
}

// What of B's a stranger's frames must not change: B's pins, its sealed keys and key file, its stored
// rows, and what its registry holds about A.
struct PairNsVictimState {
    std::optional<QString> globalPin;
    std::optional<QString> projectPin;
    std::optional<QByteArray> keyForA;
    QStringList sealedKeys;
    QByteArray keyFiles;
    std::optional<QString> rows;
    QJsonObject registryEntryOfA;

    bool operator==(const PairNsVictimState&) const = default;
    std::string dump() const {
        return QString(u"globalPin=%1 projectPin=%2 keyForA=%3 sealedKeys=%4 entries keyFiles=%5 bytes rows=%6 chars "
                       u"registry=%7"_s)
            .arg(globalPin.value_or(u"-"_s), projectPin.value_or(u"-"_s),
                 keyForA ? (*keyForA == pairNsKey() ? u"the seeded key"_s : u"another key"_s) : u"-"_s,
                 QString::number(sealedKeys.size()), QString::number(keyFiles.size()),
                 rows ? QString::number(rows->size()) : u"-"_s,
                 QString::fromUtf8(QJsonDocument(registryEntryOfA).toJson(QJsonDocument::Compact)))
            .toStdString();
    }
};

// B's registry entry of A, without what moves on its own: status, last seen, reachability marks, and what
// A announces of its change records.
QJsonObject pairNsRegistryEntryOfA() {
    const std::optional<QJsonObject> answer = pairNsCommand(u"b"_s, {{u"command"_s, u"peers"_s}});
    if (!answer) {
        return {};
    }
    for (const auto& value : answer->value(u"peers"_s).toArray()) {
        QJsonObject peer = value.toObject();
        if (peer.value(u"peerId"_s).toString() == kPairNsDeviceA) {
            for (const char* moving : {"status", "lastSeen", "probeUnreachable", "pendingVerification", "lastChangeAt",
                                       "changelogCounts", "localMaxIndexVclock"}) {
                peer.remove(QString::fromLatin1(moving));
            }
            return peer;
        }
    }
    return {};
}

PairNsVictimState pairNsVictimState() {
    const QString folder = test::netnsDeviceFolder(u"b"_s);
    PairNsVictimState state;
    const std::shared_ptr<FilePreferenceStore> preferences = FilePreferenceStore::open(folder + u"/preferences.json"_s);
    const PinnedDeviceStorageImpl pins(preferences, std::make_shared<HlcClock>(std::make_shared<SystemWallClock>()));
    state.globalPin = pins.getPinnedDeviceId();
    state.projectPin = pins.getPinnedDeviceIdForProject(pairNsProject().projectId);
    const QString keyFolder = test::syncKeyFolderOf(folder);
    SharedPrefsSyncSessionKeyStore keys(preferences, std::make_shared<SystemSecureRandom>(), keyFolder);
    state.keyForA = test::await(keys.getKey(pairNsProject().projectId, kPairNsDeviceA));
    QFile file(folder + u"/preferences.json"_s);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (it.key().startsWith(QString::fromLatin1(SharedPrefsSyncSessionKeyStore::kKeyPrefix))) {
                state.sealedKeys << it.key() + u'=' + it.value().toString();
            }
        }
    }
    const QDir keyDir(keyFolder);
    for (const QString& name : keyDir.entryList(QDir::Files, QDir::Name)) {
        QFile keyFile(keyDir.filePath(name));
        state.keyFiles += name.toUtf8() + ':' + (keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : "?");
    }
    // Busy for a moment at most: read again until it reads.
    test::runEventLoopUntil(
        [&] {
            // The registry writes its sightings of A down at every change of its list (a probe's
            // answer is one): their time is not what the stranger could move.
            state.rows = test::readStoredRows(folder + u"/velk_db.sqlite"_s, {u"peer_devices.updated_at"_s});
            return state.rows.has_value();
        },
        10s);
    state.registryEntryOfA = pairNsRegistryEntryOfA();
    return state;
}

// The stranger's own server, where it asks answers to be dialled: records every frame written to it.
struct PairNsStrangerServer {
    PairNsStrangerServer() : server(u"stranger"_s, QWebSocketServer::NonSecureMode) {
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [this](const QString& frame) { received << frame; });
                QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QWebSocketServer server;
    QStringList received;
};

QStringList pairNsCarryingKey(const QStringList& frames) {
    QStringList found;
    for (const QString& frame : frames) {
        if (frame.contains(u"pair_key"_s) || frame.contains(QString::fromLatin1(pairNsKey().toBase64()))) {
            found << frame;
        }
    }
    return found;
}

// A command sent through a program's control socket whose answer is read later, while the test goes on.
class PairNsPendingCommand {
public:
    PairNsPendingCommand(const QString& letter, const QJsonObject& command) {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { m_pending += m_socket.readAll(); });
        m_socket.connectToServer(pairNsViewOf(letter).controlPath());
        if (m_socket.waitForConnected(5000)) {
            m_socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
            m_socket.flush();
        }
    }

    // The first answer, waiting up to `limit` for it.
    std::optional<QJsonObject> answer(std::chrono::milliseconds limit) {
        test::runEventLoopUntil([this] { return m_pending.contains('\n'); }, limit);
        const qsizetype newline = m_pending.indexOf('\n');
        if (newline < 0) {
            return std::nullopt;
        }
        return QJsonDocument::fromJson(m_pending.left(newline)).object();
    }

private:
    QLocalSocket m_socket;
    QByteArray m_pending;
};

TOVRIN_CTEST_RESOURCE_LOCK(PairingHostileNamespaceTest, test::kMdnsInNamespacesLock);

// B pins A, holds their key and answers pair requests by accepting. A stranger on lan2 writes to B, in
// A's name: a pin_changed and a pair_revoked, an acceptance (with a key of its own) of the request B has
// pending with A, and a pair request naming its own address for the answer. B's pins, keys, rows and
// registry entry of A stay as they were; the key B sends for the forged request goes to A, never to the
// stranger; A's real answer to B's request is still taken after the forged one; no log holds the key.
TEST(PairingHostileNamespaceTest, ForgedPinAndPairFramesInAPeersNameChangeNothingAndTheKeyNeverReachesTheStranger) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan0 || side == test::NetnsSide::lan1) {
        const QString letter = side == test::NetnsSide::lan0 ? u"a"_s : u"b"_s;
        pairNsSeed(letter);
        PairNsDevice device(letter);
        ASSERT_TRUE(device.start());
        test::netnsMarkReady(letter + u"-started"_s);
        if (letter == u"a"_s && test::awaitNetnsMark(u"stop-a"_s, 110s)) {
            device.app.stop();
            test::netnsMarkReady(u"a-stopped"_s);
            EXPECT_TRUE(test::awaitNetnsMark(u"resume-a"_s, 110s));
            device.app.resume();
        }
        EXPECT_TRUE(test::awaitNetnsMark(u"stranger-done"_s, 110s));
        EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
        return;
    }

    const auto finish = qScopeGuard([] {
        test::netnsMarkReady(u"resume-a"_s);
        test::netnsMarkReady(u"stranger-done"_s);
    });
    ASSERT_TRUE(test::awaitNetnsMark(u"a-started"_s, 60s));
    ASSERT_TRUE(test::awaitNetnsMark(u"b-started"_s, 60s));
    pairNsAwaitMutualListing();
    if (HasFatalFailure()) {
        return;
    }
    const std::optional<QJsonObject> accepting = pairNsCommand(u"b"_s, {{u"command"_s, u"acceptPairRequests"_s}});
    ASSERT_TRUE(accepting && accepting->value(u"event"_s).toString() == u"ok"_s) << pairNsDump(accepting);
    // B's registry has A's pin (from A's announcement) before anything is forged.
    ASSERT_TRUE(test::runEventLoopUntil(
        [] { return pairNsRegistryEntryOfA().value(u"remotePinnedDeviceId"_s).toString() == kPairNsDeviceB; }, 30s))
        << QJsonDocument(pairNsRegistryEntryOfA()).toJson().toStdString() << pairNsTails();
    const PairNsVictimState before = pairNsVictimState();
    ASSERT_EQ(before.keyForA, std::optional<QByteArray>(pairNsKey())) << before.dump();
    ASSERT_EQ(before.projectPin, std::optional<QString>(kPairNsDeviceA)) << before.dump();
    ASSERT_TRUE(before.rows) << before.dump();

    PairNsStrangerServer strangerServer;
    ASSERT_TRUE(strangerServer.server.listen(QHostAddress(test::netnsAddressOf(test::NetnsSide::lan2)), 0));
    const QString bAddress = test::netnsAddressOf(test::NetnsSide::lan1);
    const SystemWallClock wall;
    const QString projectId = pairNsProject().projectId;
    const qsizetype bFrom = pairNsViewOf(u"b"_s).lines().size();

    // A "moved its pin to the stranger", for the project and globally, with versions far ahead; and A
    // "revoked the pairing".
    WsChangelogMessage::PinChangedFields pinned;
    pinned.deviceId = kPairNsDeviceA;
    pinned.newPinnedDeviceId = kPairNsStranger;
    pinned.previousPinnedDeviceId = kPairNsDeviceB;
    pinned.projectId = projectId;
    pinned.ts = wall.now().add(1h).millisecondsSinceEpoch();
    pinned.seq = 99;
    WsChangelogMessage::PinChangedFields pinnedGlobally = pinned;
    pinnedGlobally.projectId.reset();
    pinnedGlobally.isSnapshot = true;
    {
        PairNsConnection forged(bAddress);
        EXPECT_TRUE(forged.send({WsChangelogMessage::pinChanged(wall.now(), pinned).toJson(),
                                 WsChangelogMessage::pinChanged(wall.now(), pinnedGlobally).toJson(),
                                 WsChangelogMessage::pairRevoked(wall.now(), kPairNsDeviceA, projectId).toJson()}))
            << pairNsTails();
    }

    // A pair request "from A" that names the stranger's server for the answer: B accepts it, and the
    // key goes to A's own address only.
    const QString forgedRequestId = u"pairing-hostile-forged-request"_s;
    PairNsConnection requesting(bAddress);
    EXPECT_TRUE(requesting.send({WsChangelogMessage::pairRequest(wall.now(), kPairNsDeviceA, projectId, forgedRequestId,
                                                                 test::netnsAddressOf(test::NetnsSide::lan2),
                                                                 strangerServer.server.serverPort())
                                     .toJson()}))
        << pairNsTails();
    const auto answeredToA =
        pairNsAwaitLine(u"b"_s, u"PairMessageDispatcher: outgoing pair message"_s,
                        {{u"type"_s, u"pair_response"_s}, {u"toDeviceId"_s, kPairNsDeviceA}}, 30s, bFrom);
    ASSERT_TRUE(answeredToA) << pairNsTails();
    EXPECT_EQ(test::logValue(*answeredToA, u"peerAddress"_s),
              u"%1:%2"_s.arg(test::netnsAddressOf(test::NetnsSide::lan0)).arg(test::kNetnsServerPort));
    EXPECT_TRUE(pairNsAwaitLine(u"a"_s, u"Ignoring pair_response to a request this device is not waiting on"_s,
                                {{u"requestId"_s, forgedRequestId}}, 10s))
        << pairNsTails();
    // The acknowledgement is no secret; nothing written to the stranger carries a key.
    test::runEventLoopUntil([&] { return requesting.received.size() >= 1; }, 5s);
    EXPECT_EQ(pairNsCarryingKey(requesting.received), QStringList()) << pairNsTails();
    EXPECT_EQ(pairNsCarryingKey(strangerServer.received), QStringList()) << pairNsTails();

    // B's request to A while A is stopped: pending. The stranger answers it first, accepting, with a key
    // of its own; then A goes on and its real answer (a decline: nobody listens on A) is still taken.
    test::netnsMarkReady(u"stop-a"_s);
    ASSERT_TRUE(test::awaitNetnsMark(u"a-stopped"_s, 20s));
    const QString pendingRequestId = u"pairing-hostile-pending-request"_s;
    const qsizetype bBeforeRequest = pairNsViewOf(u"b"_s).lines().size();
    PairNsPendingCommand request(u"b"_s, {{u"command"_s, u"pairRequest"_s},
                                          {u"peerId"_s, kPairNsDeviceA},
                                          {u"projectId"_s, projectId},
                                          {u"requestId"_s, pendingRequestId}});
    // The request's first dial has failed on the stopped A: B is waiting for the answer.
    ASSERT_TRUE(pairNsAwaitLine(u"b"_s, u"outgoing (ack-aware) failed — falling back to plain retry send"_s,
                                {{u"type"_s, u"pair_request"_s}}, 20s, bBeforeRequest))
        << pairNsTails();
    {
        PairNsConnection forged(bAddress);
        EXPECT_TRUE(forged.send({WsChangelogMessage::pairResponse(wall.now(), pendingRequestId, true,
                                                                  QString::fromLatin1(QByteArray(32, 'x').toBase64()))
                                     .toJson()}))
            << pairNsTails();
    }
    EXPECT_TRUE(pairNsAwaitLine(u"b"_s, u"Ignoring pair_response that does not come from the asked device"_s,
                                {{u"requestId"_s, pendingRequestId}, {u"targetDeviceId"_s, kPairNsDeviceA}}, 10s,
                                bBeforeRequest))
        << pairNsTails();
    test::netnsMarkReady(u"resume-a"_s);
    // A, going on, asks its user; the user declines.
    EXPECT_TRUE(pairNsAwaitLine(u"a"_s, u"Showing pair request dialog"_s, {{u"requestId"_s, pendingRequestId}}, 40s))
        << pairNsTails();
    PairNsPendingCommand decline(u"a"_s, {{u"command"_s, u"answerPairDialog"_s}, {u"accept"_s, false}});
    const std::optional<QJsonObject> declined = decline.answer(10s);
    EXPECT_TRUE(declined && declined->value(u"event"_s).toString() == u"ok"_s) << pairNsDump(declined);
    const auto realAnswer = pairNsAwaitLine(
        u"b"_s, u"Received pair_response"_s,
        {{u"requestId"_s, pendingRequestId}, {u"accepted"_s, u"false"_s}, {u"reason"_s, u"user_rejected"_s}}, 40s,
        bBeforeRequest);
    EXPECT_TRUE(realAnswer) << pairNsTails();
    const std::optional<QJsonObject> requestDone = request.answer(20s);
    EXPECT_TRUE(requestDone && requestDone->value(u"event"_s).toString() == u"done"_s) << pairNsDump(requestDone);

    // Every forged frame reached B's handlers, and B's registry refused the stranger as A.
    for (const std::pair<QString, int>& frameType :
         {std::pair{u"pin_changed"_s, 2}, std::pair{u"pair_revoked"_s, 1}, std::pair{u"pair_request"_s, 1},
          std::pair{u"pair_response"_s, 1}}) {
        const QString& type = frameType.first;
        const int count = frameType.second;
        EXPECT_GE(pairNsCountLines(u"b"_s,
                                   [&](const test::AppLogLine& line) {
                                       return line.message == u"[dispatch] incoming message"_s &&
                                              test::logValue(line, u"type"_s) == type;
                                   }),
                  count)
            << type.toStdString() << "\n"
            << pairNsTails();
    }
    EXPECT_GE(pairNsCountLines(
                  u"b"_s,
                  [](const test::AppLogLine& line) {
                      return line.message ==
                                 u"Message about a tracked peer from an address it is not known at — ignored"_s &&
                             test::logValue(line, u"peerId"_s) == kPairNsDeviceA &&
                             test::logValue(line, u"senderAddress"_s) == test::netnsAddressOf(test::NetnsSide::lan2);
                  }),
              1)
        << pairNsTails();

    // Nothing of B's moved; no line says B took a forged frame; no log holds the key.
    const PairNsVictimState after = pairNsVictimState();
    EXPECT_TRUE(after == before) << "before: " << before.dump() << "\nafter:  " << after.dump();
    EXPECT_EQ(after.rows, before.rows) << "B's stored rows changed";
    EXPECT_EQ(pairNsCountLines(u"b"_s,
                               [](const test::AppLogLine& line) {
                                   return (line.message == u"Received pin_changed"_s &&
                                           test::logValue(line, u"newPinnedDeviceId"_s) == kPairNsStranger) ||
                                          line.message == u"Received pair_revoked"_s ||
                                          line.message == u"pin_changed indicates auto-unpair required"_s;
                               }),
              0)
        << pairNsTails();
    EXPECT_EQ(pairNsCarryingKey(requesting.received), QStringList());
    EXPECT_EQ(pairNsCarryingKey(strangerServer.received), QStringList());
    EXPECT_EQ(pairNsKeyTextIn(u"a"_s), QStringList());
    EXPECT_EQ(pairNsKeyTextIn(u"b"_s), QStringList());
}

} // namespace
} // namespace tovrin
