#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "support/app_process.h"
#include "support/change_record_builder.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QWebSocket>

#include <gtest/gtest.h>

// Two real programs sync a project: A on lan0 (10.77.0.1) and B on lan1 (10.77.0.2), each with a data
// folder of its own in the shared folder, seeded before they start as two devices of one owner that
// already share the project, pin each other and hold one pair key. Runs are started in A through its
// test control socket; outcomes are read from both programs' logs and databases. A stranger on lan2
// (10.77.0.3) tries forged, replayed, stale and premature frames against A.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Ids of the length of a ULID, in its alphabet.
QString syncNsId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kSyncNsDeviceA = syncNsId("01jsynca");
const QString kSyncNsDeviceB = syncNsId("01jsyncb");
// The device the stranger claims to be in the hostile test: the one A pins there.
const QString kSyncNsStandIn = syncNsId("01jsyncs");
const QString kSyncNsPump = syncNsId("01jsyncn1");
const QString kSyncNsValve = syncNsId("01jsyncn2");
const QString kSyncNsMotor = syncNsId("01jsyncn3");

test::SyncSeedProject syncNsProject() {
    return {syncNsId("01jsyncw"), syncNsId("01jsyncp"), u"Boiler house"_s, syncNsId("01jsyncm")};
}

QByteArray syncNsPairKey() {
    return QByteArray("tovrin-sync-namespace-pair-key-0123456789");
}

QString syncNsNameOf(bool deviceA) {
    return deviceA ? u"Plant A"_s : u"Plant B"_s;
}

// One of the two programs: A on lan0, B on lan1, each with its own responder.
struct SyncNsDevice : test::NetnsProgramDevice {
    explicit SyncNsDevice(bool deviceA)
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), deviceA ? u"a"_s : u"b"_s, syncNsNameOf(deviceA),
                                   deviceA ? u"lan0"_s : u"lan1"_s, false) {}
};

QString syncNsDatabaseOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/velk_db.sqlite"_s;
}

QString syncNsPreferencesOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/preferences.json"_s;
}

// A and B as two devices of one owner that have shared the project for a while: B's database is A's,
// copied, with the project and three nodes made 10 minutes ago; the project's baseline lies 5 minutes
// back on both; they pin each other and share the pair key. Then A renames the pump and adds
// `bulkNodes` nodes, and B renames the valve, now. Runs on lan0 before either program starts.
void syncNsSeedPair(int bulkNodes) {
    const test::SyncSeedProject project = syncNsProject();
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncNsDeviceA, project);
    test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kSyncNsDeviceB, project);
    a.setClockOffset(-10min);
    a.writeIdentity();
    a.createOwnerAndProject();
    a.addNode(kSyncNsPump, u"Pump"_s);
    a.addNode(kSyncNsValve, u"Valve"_s);
    a.addNode(kSyncNsMotor, u"Motor"_s);
    a.close();
    ASSERT_TRUE(test::copyClosedDatabase(a.databasePath(), b.databasePath()));
    b.writeIdentity();

    const DateTime baseline = SystemWallClock().now().add(-5min);
    a.setClockOffset(0ms);
    for (auto [self, peer] : {std::pair{&a, kSyncNsDeviceB}, std::pair{&b, kSyncNsDeviceA}}) {
        self->pinPeer(peer);
        self->storePairKey(peer, syncNsPairKey());
        self->setProjectBaseline(baseline);
    }
    a.renameNode(kSyncNsPump, u"Pump (renamed on A)"_s);
    if (bulkNodes > 0) {
        a.addNodes(bulkNodes, u"Pipe"_s);
    }
    b.renameNode(kSyncNsValve, u"Valve (renamed on B)"_s);
}

std::optional<QString> syncNsRead(const QString& letter, const char* sql, const QStringList& binds = {}) {
    return test::readStoredText(syncNsDatabaseOf(letter), sql, binds);
}

qint64 syncNsCount(const QString& letter, const char* sql, const QStringList& binds = {}) {
    const std::optional<QString> value = syncNsRead(letter, sql, binds);
    return value ? value->toLongLong() : -1;
}

// Change records that came from `origin` in a sync (the copied ones carry no receipt time).
qint64 syncNsReceivedFrom(const QString& letter, const QString& origin) {
    return syncNsCount(letter, "SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ? AND received_at IS NOT NULL",
                       {origin});
}

qint64 syncNsRecordsOf(const QString& letter, const QString& origin) {
    return syncNsCount(letter, "SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ?", {origin});
}

// The "done" answer of a run, when the answers end with one.
std::optional<QJsonObject> syncNsDone(const QList<QJsonObject>& answers) {
    if (!answers.isEmpty() && answers.last().value(u"event"_s).toString() == u"done"_s) {
        return answers.last();
    }
    return std::nullopt;
}

// Both programs' last lines, for a failure message.
std::string syncNsTails() {
    const test::AppProcess a(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
    const test::AppProcess b(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"b"_s));
    return (u"--- A ---\n"_s + a.tail(60) + u"\n--- B ---\n"_s + b.tail(60)).toStdString();
}

// A device's stored sync state, read from its preference file beside the running program.
struct SyncNsCounts {
    std::optional<qint64> own;
    std::optional<qint64> peer;
};

SyncNsCounts syncNsCountsOf(const QString& letter, const QString& peerId) {
    const std::shared_ptr<PreferenceStore> preferences = FilePreferenceStore::open(syncNsPreferencesOf(letter));
    const PinnedDeviceStorageImpl pins(preferences, std::make_shared<HlcClock>(std::make_shared<SystemWallClock>()));
    const QString projectId = syncNsProject().projectId;
    return {pins.getOwnSyncedCount(projectId, peerId), pins.getSyncedPeerCount(projectId, peerId)};
}

// The side that is not A: starts B once the folders are seeded and runs it until A is done.
void syncNsRunB() {
    ASSERT_TRUE(test::awaitNetnsMark(u"seeded"_s, 120s));
    SyncNsDevice b(false);
    ASSERT_TRUE(b.start());
    test::netnsMarkReady(u"b-started"_s);
    EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, 110s));
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_EQ(syncNsRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
}

// Starts A and waits until it lists B; the line index it started from.
void syncNsStartAUntilBIsListed(SyncNsDevice& a) {
    const qsizetype from = a.app.lines().size();
    ASSERT_TRUE(a.start());
    const auto listed = test::awaitListed(a.app, syncNsNameOf(false), test::netnsAddressOf(test::NetnsSide::lan1),
                                          test::kNetnsServerPort, 60s, from);
    ASSERT_TRUE(listed) << "A never listed B\n" << syncNsTails();
    ASSERT_EQ(test::logValue(*listed, u"peerId"_s), kSyncNsDeviceB);
}

// Starts a run with B in A and reads its answers until `last` accepts one.
QList<QJsonObject> syncNsStartWithB(const test::AppProcess& a, const std::function<bool(const QJsonObject&)>& last,
                                    std::chrono::milliseconds limit) {
    return a.syncOnceListed(kSyncNsDeviceB, syncNsProject().projectId, last, limit);
}

// A whole run with B: the answers up to "done" or "error".
QList<QJsonObject> syncNsRunWithB(const test::AppProcess& a, std::chrono::milliseconds limit) {
    return syncNsStartWithB(
        a,
        [](const QJsonObject& answer) {
            const QString event = answer.value(u"event"_s).toString();
            return event == u"done"_s || event == u"error"_s;
        },
        limit);
}

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(SyncNamespaceTest, test::kMdnsInNamespacesLock);

// A's rename reaches B's nodes and change records (with a receipt time), B's reaches A, in one run; a
// second run moves nothing; both sides keep their synced counts.
TEST(SyncNamespaceTest, EditsCrossInOneRunAndASecondRunMovesNothing) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        syncNsRunB();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    syncNsSeedPair(0);
    if (HasFatalFailure()) {
        return;
    }
    test::netnsMarkReady(u"seeded"_s);
    SyncNsDevice a(true);
    syncNsStartAUntilBIsListed(a);
    if (HasFatalFailure()) {
        return;
    }

    const QList<QJsonObject> first = syncNsRunWithB(a.app, 60s);
    const std::optional<QJsonObject> firstDone = syncNsDone(first);
    ASSERT_TRUE(firstDone) << test::dumpAnswers(first).toStdString() << "\n" << syncNsTails();
    EXPECT_TRUE(firstDone->value(u"error"_s).isNull()) << test::dumpAnswers(first).toStdString() << "\n"
                                                       << syncNsTails();
    EXPECT_GE(firstDone->value(u"applied"_s).toInteger(), 1);

    EXPECT_EQ(syncNsRead(u"b"_s, "SELECT name FROM nodes WHERE id = ?", {kSyncNsPump}),
              std::optional<QString>(u"Pump (renamed on A)"_s))
        << syncNsTails();
    EXPECT_EQ(syncNsCount(u"b"_s,
                          "SELECT COUNT(*) FROM changelogs WHERE object_id = ? AND field_name = 'name' AND "
                          "origin_device_id = ? AND after_value = ? AND received_at IS NOT NULL",
                          {kSyncNsPump, kSyncNsDeviceA, u"Pump (renamed on A)"_s}),
              1);
    EXPECT_EQ(syncNsRead(u"a"_s, "SELECT name FROM nodes WHERE id = ?", {kSyncNsValve}),
              std::optional<QString>(u"Valve (renamed on B)"_s))
        << syncNsTails();
    EXPECT_EQ(syncNsCount(u"a"_s,
                          "SELECT COUNT(*) FROM changelogs WHERE object_id = ? AND field_name = 'name' AND "
                          "origin_device_id = ? AND after_value = ? AND received_at IS NOT NULL",
                          {kSyncNsValve, kSyncNsDeviceB, u"Valve (renamed on B)"_s}),
              1);

    const qint64 recordsOnA = syncNsCount(u"a"_s, "SELECT COUNT(*) FROM changelogs");
    const qint64 recordsOnB = syncNsCount(u"b"_s, "SELECT COUNT(*) FROM changelogs");
    const QList<QJsonObject> second = syncNsRunWithB(a.app, 60s);
    const std::optional<QJsonObject> secondDone = syncNsDone(second);
    ASSERT_TRUE(secondDone) << test::dumpAnswers(second).toStdString() << "\n" << syncNsTails();
    EXPECT_TRUE(secondDone->value(u"error"_s).isNull()) << test::dumpAnswers(second).toStdString();
    EXPECT_EQ(secondDone->value(u"applied"_s).toInteger(), 0) << test::dumpAnswers(second).toStdString();
    EXPECT_EQ(syncNsCount(u"a"_s, "SELECT COUNT(*) FROM changelogs"), recordsOnA);
    EXPECT_EQ(syncNsCount(u"b"_s, "SELECT COUNT(*) FROM changelogs"), recordsOnB);

    const SyncNsCounts onA = syncNsCountsOf(u"a"_s, kSyncNsDeviceB);
    const SyncNsCounts onB = syncNsCountsOf(u"b"_s, kSyncNsDeviceA);
    EXPECT_TRUE(onA.own && onA.peer) << syncNsTails();
    EXPECT_TRUE(onB.own && onB.peer) << syncNsTails();

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(syncNsRead(u"a"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
}

// A asked to quit (SIGTERM) while a run moves a thousand records: it ends with 0 within the shutdown
// wait, both databases hold whole batches only and pass the integrity check, and the next run after a
// restart completes and brings B every record.
TEST(SyncNamespaceTest, AQuitInTheMiddleOfARunEndsCleanlyAndTheNextRunCompletes) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        syncNsRunB();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    syncNsSeedPair(120);
    if (HasFatalFailure()) {
        return;
    }
    // What A made that B does not hold: everything after the copy.
    const qint64 due = syncNsRecordsOf(u"a"_s, kSyncNsDeviceA) - syncNsRecordsOf(u"b"_s, kSyncNsDeviceA);
    ASSERT_GE(due, 1000);
    test::netnsMarkReady(u"seeded"_s);
    SyncNsDevice a(true);
    syncNsStartAUntilBIsListed(a);
    if (HasFatalFailure()) {
        return;
    }

    // Wait for records to move.
    const QList<QJsonObject> started = syncNsStartWithB(
        a.app,
        [](const QJsonObject& answer) {
            const QString event = answer.value(u"event"_s).toString();
            const QString phase = answer.value(u"phase"_s).toString();
            return event == u"done"_s || event == u"error"_s ||
                   (event == u"phase"_s && (phase == u"SyncPhase.transferring"_s || phase == u"SyncPhase.applying"_s));
        },
        60s);
    ASSERT_FALSE(started.isEmpty()) << syncNsTails();
    ASSERT_EQ(started.last().value(u"event"_s).toString(), u"phase"_s)
        << test::dumpAnswers(started).toStdString() << "\n"
        << syncNsTails();
    // Quit once B has stored A's first batch, while the rest is still on its way.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return syncNsReceivedFrom(u"b"_s, kSyncNsDeviceA) >= 100; }, 60s))
        << syncNsTails();
    // The shutdown waits 5 s for sync work at most; the rest is the process's own teardown.
    EXPECT_EQ(a.app.quit(8s), std::optional<int>(0)) << a.app.tail().toStdString();

    EXPECT_EQ(syncNsRead(u"a"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
    EXPECT_EQ(syncNsRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
    // B applies and stores each batch of 100 in one transaction: never part of one.
    const qint64 cutAt = syncNsReceivedFrom(u"b"_s, kSyncNsDeviceA);
    EXPECT_TRUE(cutAt % 100 == 0) << cutAt << " of " << due << "\n" << syncNsTails();
    EXPECT_LT(cutAt, due) << "the run ended before the quit\n" << syncNsTails();
    EXPECT_EQ(syncNsCount(u"b"_s, "SELECT COUNT(*) FROM (SELECT id FROM changelogs GROUP BY id HAVING COUNT(*) > 1)"),
              0);

    syncNsStartAUntilBIsListed(a);
    if (HasFatalFailure()) {
        return;
    }
    const QList<QJsonObject> next = syncNsRunWithB(a.app, 90s);
    const std::optional<QJsonObject> nextDone = syncNsDone(next);
    ASSERT_TRUE(nextDone) << test::dumpAnswers(next).toStdString() << "\n" << syncNsTails();
    EXPECT_TRUE(nextDone->value(u"error"_s).isNull()) << test::dumpAnswers(next).toStdString() << "\n" << syncNsTails();
    EXPECT_EQ(syncNsReceivedFrom(u"b"_s, kSyncNsDeviceA), due) << "cut at " << cutAt << "\n" << syncNsTails();
    EXPECT_EQ(syncNsRead(u"b"_s, "SELECT name FROM nodes WHERE id = ?", {kSyncNsPump}),
              std::optional<QString>(u"Pump (renamed on A)"_s));
    EXPECT_EQ(syncNsRead(u"a"_s, "SELECT name FROM nodes WHERE id = ?", {kSyncNsValve}),
              std::optional<QString>(u"Valve (renamed on B)"_s));
    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(syncNsRead(u"a"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
}

std::string syncNsTypeOf(const Json& frame) {
    return frame.is_object() ? frame.value("type", std::string()) : std::string();
}

// What A answered one connection of the stranger's: the frames, and whether A closed it.
struct SyncNsExchange {
    QList<Json> frames;
    bool closedByServer = false;

    bool has(const QString& type) const {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const Json& frame) { return syncNsTypeOf(frame) == type.toStdString(); });
    }
    QString rejectReason() const {
        for (const Json& frame : frames) {
            if (syncNsTypeOf(frame) == "sync_reject" && frame.contains("payload") && frame["payload"].is_object()) {
                return QString::fromStdString(frame["payload"].value("reason", std::string()));
            }
        }
        return {};
    }
    std::string dump() const {
        std::string text = closedByServer ? "closed by A after:" : "still open after:";
        for (const Json& frame : frames) {
            text += "\n  " + frame.dump();
        }
        return text;
    }
};

// Opens a connection to A, sends the frame's text and reads until A closes it, up to 10 s.
SyncNsExchange syncNsSendToA(const QString& text) {
    SyncNsExchange exchange;
    QWebSocket socket;
    bool open = false;
    bool closed = false;
    QObject::connect(&socket, &QWebSocket::connected, [&] { open = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& frame) {
        exchange.frames.append(Json::parse(frame.toStdString(), nullptr, false));
    });
    socket.open(QUrl(u"ws://%1:%2"_s.arg(test::netnsAddressOf(test::NetnsSide::lan0)).arg(test::kNetnsServerPort)));
    if (!test::runEventLoopUntil([&] { return open || closed; }, 10s) || !open) {
        return exchange;
    }
    socket.sendTextMessage(text);
    exchange.closedByServer = test::runEventLoopUntil([&] { return closed; }, 10s);
    return exchange;
}

// A sync request in the stand-in's name, as the product builds one.
WsChangelogMessage syncNsRequest(const DateTime& at, const QString& sessionId,
                                 const QString& declaredPin = kSyncNsDeviceA) {
    WsChangelogMessage::SyncRequestFields fields;
    fields.projectId = syncNsProject().projectId;
    fields.lastSyncedAt = at.add(-24h);
    fields.deviceId = kSyncNsStandIn;
    fields.pinnedDeviceId = declaredPin;
    fields.sessionId = sessionId;
    fields.logicalActionCount = 0;
    return WsChangelogMessage::syncRequest(at, fields);
}

QByteArray syncNsReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TOVRIN_CTEST_RESOURCE_LOCK(SyncHostileNamespaceTest, test::kMdnsInNamespacesLock);

// A (on lan0) pins the stand-in and holds its pair key; a stranger on lan2 that does not hold the key,
// or holds only frames it captured, is refused and changes nothing of A's.
TEST(SyncHostileNamespaceTest, ForgedReplayedStaleAndPrematureFramesAreRefusedAndChangeNothing) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        return;
    }
    if (side == test::NetnsSide::lan0) {
        {
            test::SyncSeedFolder seed(test::netnsDeviceFolder(u"a"_s), kSyncNsDeviceA, syncNsProject());
            seed.writeIdentity();
            seed.createOwnerAndProject();
            seed.addNode(kSyncNsPump, u"Pump"_s);
            seed.pinPeer(kSyncNsStandIn);
            seed.storePairKey(kSyncNsStandIn, syncNsPairKey());
            seed.setProjectBaseline(SystemWallClock().now().add(-5min));
        }
        SyncNsDevice a(true);
        const auto startServing = [&a] {
            const qsizetype from = a.app.lines().size();
            return a.start() &&
                   a.app.waitFor(
                       [](const test::AppLogLine& line) { return line.message == u"SyncRequestHandler started"_s; },
                       60s, from);
        };
        // What any start and quit writes settles in two rounds (the first saves the window's place, the
        // second the place the offscreen screen fits it to); the files as they are then are the reference.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(startServing()) << a.app.tail().toStdString();
            ASSERT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
        }
        const QByteArray databaseBefore = syncNsReadFile(syncNsDatabaseOf(u"a"_s));
        ASSERT_TRUE(startServing()) << a.app.tail().toStdString();
        // Read once A serves: the start rewrites the file with the device's name (in the test's own layout).
        const QByteArray preferencesBefore = syncNsReadFile(syncNsPreferencesOf(u"a"_s));
        test::netnsMarkReady(u"a-serving"_s);
        EXPECT_TRUE(test::awaitNetnsMark(u"stranger-done"_s, 100s));
        EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
        EXPECT_TRUE(syncNsReadFile(syncNsDatabaseOf(u"a"_s)) == databaseBefore) << "A's database changed";
        const QByteArray preferencesAfter = syncNsReadFile(syncNsPreferencesOf(u"a"_s));
        // The one request that carried a valid signature is remembered, so that its replay stays refused
        // after a restart too; nothing else changed.
        QJsonObject after = QJsonDocument::fromJson(preferencesAfter).object();
        const QString admitted = after.take(u"sync_admitted_requests"_s).toString();
        EXPECT_EQ(admitted.split(u',', Qt::SkipEmptyParts).size(), 1) << admitted.toStdString();
        EXPECT_FALSE(admitted.contains(kSyncNsStandIn));
        EXPECT_TRUE(after == QJsonDocument::fromJson(preferencesBefore).object())
            << "A's preferences changed:\n--- before ---\n"
            << preferencesBefore.toStdString() << "\n--- after ---\n"
            << preferencesAfter.toStdString();
        return;
    }

    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"stranger-done"_s); });
    ASSERT_TRUE(test::awaitNetnsMark(u"a-serving"_s, 120s));
    const test::AppProcess a(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
    const SystemWallClock wall;

    // Signed with a key that is not the pair's: refused unauthenticated, closed, and no pin news.
    const SyncNsExchange forged =
        syncNsSendToA(syncNsRequest(wall.now(), u"forged"_s).signedWith(QByteArray(32, 'x')).toJson());
    EXPECT_TRUE(forged.closedByServer) << forged.dump();
    EXPECT_EQ(forged.rejectReason(), u"unauthenticated"_s) << forged.dump();
    EXPECT_FALSE(forged.has(u"pin_changed"_s)) << forged.dump();

    // A request signed with the pair key (one the gate refuses, so nothing is served): then the very same
    // text again, as a captured frame is sent again.
    const QString captured =
        syncNsRequest(wall.now(), u"captured"_s, kSyncNsDeviceB).signedWith(syncNsPairKey()).toJson();
    const SyncNsExchange original = syncNsSendToA(captured);
    EXPECT_TRUE(original.closedByServer) << original.dump();
    EXPECT_EQ(original.rejectReason(), u"rejectRemotePinnedMismatch"_s) << original.dump();
    // A refusal by the gate does announce A's pin, to whoever is connected: the refusals of requests that
    // are not authentic must not.
    EXPECT_TRUE(original.has(u"pin_changed"_s)) << original.dump();
    const SyncNsExchange replayed = syncNsSendToA(captured);
    EXPECT_TRUE(replayed.closedByServer) << replayed.dump();
    EXPECT_EQ(replayed.rejectReason(), u"unauthenticated"_s) << replayed.dump();
    EXPECT_FALSE(replayed.has(u"pin_changed"_s)) << replayed.dump();

    // Signed with the pair key, but dated 11 minutes ago.
    const SyncNsExchange stale =
        syncNsSendToA(syncNsRequest(wall.now().add(-11min), u"stale"_s).signedWith(syncNsPairKey()).toJson());
    EXPECT_TRUE(stale.closedByServer) << stale.dump();
    EXPECT_EQ(stale.rejectReason(), u"unauthenticated"_s) << stale.dump();
    EXPECT_FALSE(stale.has(u"pin_changed"_s)) << stale.dump();

    // Records before any request: dropped, and the sender cut off.
    const ChangelogEntry hijack = test::ChangeRecordBuilder()
                                      .update()
                                      .project(syncNsProject().projectId)
                                      .user(syncNsProject().ownerId)
                                      .device(kSyncNsStandIn, 1)
                                      .object(u"nodes"_s, kSyncNsPump)
                                      .field(u"name"_s, u"Hijacked"_s)
                                      .at(wall.now())
                                      .entry();
    const SyncNsExchange premature = syncNsSendToA(
        WsChangelogMessage::batchChangelog(wall.now(), 0, 1, 1, Json::array({SyncChangelogMapper::toMap(hijack)}))
            .toJson());
    EXPECT_TRUE(premature.closedByServer) << premature.dump();
    EXPECT_FALSE(premature.has(u"batch_ack"_s)) << premature.dump();

    const auto count = [&](const QString& message, const QString& key = {}, const QString& value = {}) {
        const QList<test::AppLogLine> lines = a.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const test::AppLogLine& line) {
            return line.message == message && (key.isEmpty() || test::logValue(line, key) == value);
        });
    };
    EXPECT_EQ(count(u"Rejecting sync_request with missing/invalid HMAC signature"_s), 1) << a.tail().toStdString();
    EXPECT_EQ(count(u"Rejecting sync_request that is stale or replayed"_s, u"reason"_s, u"replayed"_s), 1)
        << a.tail().toStdString();
    EXPECT_EQ(count(u"Rejecting sync_request that is stale or replayed"_s, u"reason"_s, u"outside_time_window"_s), 1)
        << a.tail().toStdString();
    EXPECT_EQ(count(u"Dropping data-bearing frame from unauthorized client"_s), 1) << a.tail().toStdString();
    EXPECT_EQ(count(u"Handling sync request"_s), 0) << a.tail().toStdString();
}

} // namespace
} // namespace tovrin
