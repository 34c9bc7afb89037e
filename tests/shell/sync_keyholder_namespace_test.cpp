#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/app_process.h"
#include "support/change_record_builder.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>

// The real program A on lan0 holds two projects of its owner: P, which it shares with a paired peer
// (pinned, with a pair key), and Q, which it shares with nobody. A stranger on lan2 holds P's pair key,
// as if it had leaked, and speaks as the paired peer: its sync request passes, A streams P to it, and
// then it sends what a peer may not change. A must keep Q, its owner row and Q's photos to itself,
// refuse an oversized batch by closing the connection, and stay up with a sound database.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Ids of the length of a ULID, in its alphabet.
QString keyholderId(const QString& stem) {
    return stem.leftJustified(26, u'0');
}

const QString kKeyholderDeviceA = keyholderId(u"01jkhdevicea"_s);
// The peer A pinned for P; the stranger uses its id and its key.
const QString kKeyholderPeer = keyholderId(u"01jkhpeer"_s);
const QString kKeyholderOwner = keyholderId(u"01jkhowner"_s);
const QString kKeyholderPump = keyholderId(u"01jkhpnode"_s);
const QString kKeyholderPumpPhoto = keyholderId(u"01jkhpimage"_s);
const QString kKeyholderBoiler = keyholderId(u"01jkhqnode"_s);
const QStringList kKeyholderBoilerPhotos{keyholderId(u"01jkhqimage1"_s), keyholderId(u"01jkhqimage2"_s)};

test::SyncSeedProject keyholderProjectP() {
    return {kKeyholderOwner, keyholderId(u"01jkhprojp"_s), u"Boiler house"_s, keyholderId(u"01jkhpmain"_s)};
}

test::SyncSeedProject keyholderProjectQ() {
    return {kKeyholderOwner, keyholderId(u"01jkhprojq"_s), u"Pump station"_s, keyholderId(u"01jkhqmain"_s)};
}

QByteArray keyholderPairKey() {
    return QByteArray("tovrin-keyholder-namespace-pair-key-0123456789");
}

// A photo's bytes: distinct per id, a few kilobytes, one chunk.
QByteArray keyholderPhotoBytes(const QString& imageId) {
    QByteArray bytes("\xff\xd8\xff\xe0", 4);
    while (bytes.size() < 4096) {
        bytes += imageId.toLatin1();
    }
    return bytes;
}

QString keyholderDatabase() {
    return test::netnsDeviceFolder(u"a"_s) + u"/velk_db.sqlite"_s;
}

QString keyholderPhotoPath(const QString& imageId) {
    return test::netnsDeviceFolder(u"a"_s) + u"/images/"_s + imageId + u".jpg"_s;
}

// A's data folder: the owner with P (the pump, its photo, the pin of the peer, the pair key, a baseline)
// and Q (the boiler with two photos), each made through the product's own stores.
void keyholderSeedA() {
    const QString folder = test::netnsDeviceFolder(u"a"_s);
    {
        test::SyncSeedFolder p(folder, kKeyholderDeviceA, keyholderProjectP());
        p.writeIdentity();
        p.createOwnerAndProject();
        p.addNode(kKeyholderPump, u"Pump"_s);
        p.addImage(kKeyholderPump, kKeyholderPumpPhoto, keyholderPhotoBytes(kKeyholderPumpPhoto));
        p.pinPeer(kKeyholderPeer);
        p.storePairKey(kKeyholderPeer, keyholderPairKey());
        p.setProjectBaseline(SystemWallClock().now().add(-5min));
    }
    test::SyncSeedFolder q(folder, kKeyholderDeviceA, keyholderProjectQ());
    q.createProject();
    q.addNode(kKeyholderBoiler, u"Boiler"_s);
    for (const QString& photo : kKeyholderBoilerPhotos) {
        q.addImage(kKeyholderBoiler, photo, keyholderPhotoBytes(photo));
    }
}

std::optional<QString> keyholderRead(const char* sql, const QStringList& binds = {}) {
    return test::readStoredText(keyholderDatabase(), sql, binds);
}

// What A holds that no peer of P may change: Q's rows and change records, every photo row and link, the
// owner's row; one line each.
QStringList keyholderGuardedRows() {
    const QString q = keyholderProjectQ().projectId;
    struct Read {
        const char* label;
        const char* sql;
        QStringList binds;
    };
    const std::vector<Read> reads{
        {"project Q", "SELECT name || '|' || updated_at FROM projects WHERE id = ?", {q}},
        {"Q's nodes",
         "SELECT group_concat(row, ';') FROM (SELECT id || '=' || name || '|' || updated_at AS row FROM nodes "
         "WHERE project_id = ? ORDER BY id)",
         {q}},
        {"Q's change records",
         "SELECT COUNT(*) || ':' || group_concat(id, ',') FROM (SELECT id FROM changelogs WHERE project_id = ? "
         "ORDER BY id)",
         {q}},
        {"photos",
         "SELECT group_concat(row, ';') FROM (SELECT id || '=' || local_path || '|' || updated_at AS row FROM "
         "images ORDER BY id)",
         {}},
        {"photo links",
         "SELECT group_concat(row, ';') FROM (SELECT media_data_id || '>' || image_id AS row FROM "
         "media_data_images ORDER BY id)",
         {}},
        {"owner",
         "SELECT name || '|' || nickname || '|' || email || '|' || updated_at FROM users WHERE id = ?",
         {kKeyholderOwner}},
    };
    QStringList lines;
    for (const Read& read : reads) {
        lines << QString::fromLatin1(read.label) + u": "_s + keyholderRead(read.sql, read.binds).value_or(u"<none>"_s);
    }
    return lines;
}

QByteArray keyholderReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A change record of the stranger's, as the peer's device would make it now: its own sequence, a hash
// of its own.
ChangelogEntry keyholderRecord(qint64 localIndex, const QString& projectId, const QString& objectType,
                               const QString& objectId, ChangelogActionType action, const QString& field,
                               std::optional<QString> value) {
    const QString id = keyholderId(u"01jkhrec"_s + QString::number(localIndex).rightJustified(6, u'0'));
    test::ChangeRecordBuilder builder;
    builder.id(id)
        .project(projectId)
        .user(kKeyholderOwner)
        .device(kKeyholderPeer, localIndex)
        .object(objectType, objectId)
        .at(SystemWallClock().now())
        .hash(QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex()));
    if (action == ChangelogActionType::deletion) {
        builder.deletion();
    } else {
        builder.action(action).field(field, std::move(value));
    }
    return builder.entry();
}

std::string keyholderTypeOf(const Json& frame) {
    return frame.is_object() ? frame.value("type", std::string()) : std::string();
}

const Json& keyholderPayloadOf(const Json& frame) {
    static const Json kEmpty = Json::object();
    return frame.is_object() && frame.contains("payload") && frame["payload"].is_object() ? frame["payload"] : kEmpty;
}

// The frame without a bulky payload key, for the record of what A sent.
void keyholderDropKey(Json& frame, const char* key) {
    if (frame.is_object() && frame.contains("payload") && frame["payload"].is_object()) {
        frame["payload"].erase(key);
    }
}

// The stranger's one connection to A, answering as a client of a sync session does: every batch of A's
// acknowledged, every file of A's asked for from its start and acknowledged at its last chunk.
class KeyholderClient {
public:
    KeyholderClient() {
        QObject::connect(&m_socket, &QWebSocket::connected, [this] { m_open = true; });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { m_closed = true; });
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { receive(Json::parse(text.toStdString(), nullptr, false)); });
    }

    bool open() {
        m_socket.open(
            QUrl(u"ws://%1:%2"_s.arg(test::netnsAddressOf(test::NetnsSide::lan0)).arg(test::kNetnsServerPort)));
        return test::runEventLoopUntil([this] { return m_open || m_closed; }, 10s) && m_open;
    }
    void send(const WsChangelogMessage& message) { sendText(message.toJson()); }
    void sendText(const QString& text) { m_socket.sendTextMessage(text); }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return test::runEventLoopUntil([&] { return done() || m_closed; }, limit) && done();
    }
    bool waitForClose(std::chrono::milliseconds limit) {
        return test::runEventLoopUntil([this] { return m_closed; }, limit);
    }

    // Every frame A sent, in order (chunk contents left out).
    const QList<Json>& frames() const { return m_frames; }
    QList<Json> framesOf(const std::string& type) const {
        QList<Json> found;
        for (const Json& frame : m_frames) {
            if (keyholderTypeOf(frame) == type) {
                found << frame;
            }
        }
        return found;
    }
    // The "applied" of A's acknowledgement of this batch of ours, when it came.
    std::optional<qint64> ackOf(qint64 batchIndex) const {
        const auto found = m_acks.find(batchIndex);
        return found == m_acks.end() ? std::nullopt : std::optional<qint64>(found->second);
    }
    bool closed() const { return m_closed; }
    int closeCode() const { return m_socket.closeCode(); }
    QString closeReason() const { return m_socket.closeReason(); }

    std::string dump() const {
        std::string text = m_closed ? "closed by A after:" : "still open after:";
        for (const Json& frame : m_frames) {
            text += "\n  " + frame.dump().substr(0, 400);
        }
        return text;
    }

private:
    void receive(Json frame) {
        const std::string type = keyholderTypeOf(frame);
        const Json payload = keyholderPayloadOf(frame);
        const DateTime now = m_wall.now();
        if (type == "batch_changelog") {
            const qint64 size = payload.contains("changelogs") && payload["changelogs"].is_array()
                                    ? static_cast<qint64>(payload["changelogs"].size())
                                    : 0;
            send(WsChangelogMessage::batchAck(now, payload.value("batchIndex", qint64(0)), size, 0));
        } else if (type == "file_begin") {
            send(WsChangelogMessage::fileResume(now, QString::fromStdString(payload.value("imageId", "")), 0));
        } else if (type == "file_chunk") {
            if (payload.value("chunkIndex", qint64(0)) + 1 >= payload.value("totalChunks", qint64(1))) {
                send(WsChangelogMessage::fileAck(now, QString::fromStdString(payload.value("imageId", ""))));
            }
            keyholderDropKey(frame, "chunkData");
        } else if (type == "file_transfer") {
            send(WsChangelogMessage::fileAck(now, QString::fromStdString(payload.value("imageId", ""))));
            keyholderDropKey(frame, "fileContent");
        } else if (type == "batch_ack" && payload.contains("batchIndex") && payload["batchIndex"].is_number_integer()) {
            m_acks[payload["batchIndex"].get<qint64>()] = payload.value("applied", qint64(-1));
        }
        m_frames << std::move(frame);
    }

    SystemWallClock m_wall;
    QWebSocket m_socket;
    bool m_open = false;
    bool m_closed = false;
    QList<Json> m_frames;
    std::map<qint64, qint64> m_acks;
};

// The peer's signed request for P, naming Q's photos as files it lacks.
QString keyholderRequest(const QString& sessionId, const QByteArray& key) {
    const DateTime now = SystemWallClock().now();
    WsChangelogMessage::SyncRequestFields fields;
    fields.projectId = keyholderProjectP().projectId;
    fields.lastSyncedAt = now.add(-24h);
    fields.deviceId = kKeyholderPeer;
    fields.pinnedDeviceId = kKeyholderDeviceA;
    fields.sessionId = sessionId;
    fields.logicalActionCount = 0;
    fields.missingImageIds = kKeyholderBoilerPhotos;
    return WsChangelogMessage::syncRequest(now, fields).signedWith(key).toJson();
}

Json keyholderWire(const QList<ChangelogEntry>& entries) {
    Json maps = Json::array();
    for (const ChangelogEntry& entry : entries) {
        maps.push_back(SyncChangelogMapper::toMap(entry));
    }
    return maps;
}

const QString kKeyholderPumpByPeer = u"Pump (renamed by the peer)"_s;
const QString kKeyholderPumpOversized = u"Pump (oversized batch)"_s;

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(SyncKeyholderNamespaceTest, test::kMdnsInNamespacesLock);

TEST(SyncKeyholderNamespaceTest, AHolderOfThePairKeyChangesNothingBeyondTheProjectAndIsCutOffByAnOversizedBatch) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        return;
    }
    if (side == test::NetnsSide::lan0) {
        keyholderSeedA();
        const QStringList guardedBefore = keyholderGuardedRows();
        test::NetnsProgramDevice a(QStringLiteral(TOVRIN_EXECUTABLE), u"a"_s, u"Plant A"_s, u"lan0"_s, false);
        ASSERT_TRUE(a.start()) << a.app.tail().toStdString();
        const auto serving = a.app.waitFor(
            [](const test::AppLogLine& line) { return line.message == u"SyncRequestHandler started"_s; }, 60s);
        ASSERT_TRUE(serving) << a.app.tail().toStdString();
        test::netnsMarkReady(u"a-serving"_s);
        EXPECT_TRUE(test::awaitNetnsMark(u"stranger-done"_s, 100s));
        EXPECT_TRUE(a.app.isRunning()) << a.app.tail().toStdString();
        EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
        EXPECT_EQ(keyholderRead("PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));

        // Nothing of Q, of the photos or of the owner's row moved; Q's photo files are as they were.
        EXPECT_EQ(keyholderGuardedRows(), guardedBefore);
        for (const QString& photo : kKeyholderBoilerPhotos) {
            EXPECT_TRUE(keyholderReadFile(keyholderPhotoPath(photo)) == keyholderPhotoBytes(photo))
                << photo.toStdString();
        }
        // Of the peer's records only its rename of P's pump was stored (and applied): not those of Q, nor
        // those of P that reach into Q, nor the owner-row change, nor any of the oversized batch.
        EXPECT_EQ(keyholderRead("SELECT COUNT(*) || ':' || ifnull(group_concat(object_id || '.' || field_name, ','), "
                                "'') FROM changelogs WHERE origin_device_id = ?",
                                {kKeyholderPeer}),
                  std::optional<QString>(u"1:"_s + kKeyholderPump + u".name"_s));
        EXPECT_EQ(keyholderRead("SELECT name FROM nodes WHERE id = ?", {kKeyholderPump}),
                  std::optional<QString>(kKeyholderPumpByPeer));
        return;
    }

    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"stranger-done"_s); });
    ASSERT_TRUE(test::awaitNetnsMark(u"a-serving"_s, 120s));
    const test::AppProcess a(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
    const QString p = keyholderProjectP().projectId;
    const QString q = keyholderProjectQ().projectId;

    KeyholderClient client;
    ASSERT_TRUE(client.open()) << a.tail().toStdString();
    client.sendText(keyholderRequest(u"keyholder-1"_s, keyholderPairKey()));
    // A streams P and serves P's photo, then completes its half.
    ASSERT_TRUE(client.waitFor([&] { return !client.framesOf("sync_complete").isEmpty(); }, 30s))
        << client.dump() << "\n"
        << a.tail().toStdString();
    const QList<Json> accepts = client.framesOf("sync_accept");
    ASSERT_EQ(accepts.size(), 1) << client.dump();
    EXPECT_EQ(keyholderPayloadOf(accepts.first()).value("device_id", ""), kKeyholderDeviceA.toStdString());
    EXPECT_FALSE(client.framesOf("batch_changelog").isEmpty()) << client.dump();

    // Q's photos are not served, though asked for and on A's disk; P's photo is.
    QStringList served;
    for (const char* type : {"file_begin", "file_chunk", "file_transfer"}) {
        for (const Json& frame : client.framesOf(type)) {
            served << QString::fromStdString(keyholderPayloadOf(frame).value("imageId", ""));
        }
    }
    served.removeDuplicates();
    EXPECT_EQ(served, QStringList{kKeyholderPumpPhoto}) << client.dump();
    const auto refusedRepair = a.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"File-repair ids not named by the project's change records were refused"_s &&
                   test::logValue(line, u"refused"_s) == u"2"_s;
        },
        5s);
    EXPECT_TRUE(refusedRepair) << a.tail().toStdString();

    // Then the peer's own batches, each acknowledged before the next goes.
    qint64 localIndex = 0;
    const auto record = [&](const QString& projectId, const QString& type, const QString& objectId,
                            ChangelogActionType action, const QString& field = u"name"_s,
                            std::optional<QString> value = std::nullopt) {
        return keyholderRecord(++localIndex, projectId, type, objectId, action, field, std::move(value));
    };
    struct Batch {
        const char* what;
        QList<ChangelogEntry> entries;
        qint64 applied;
    };
    const std::vector<Batch> batches{
        {"records of Q",
         {record(q, u"nodes"_s, kKeyholderBoiler, ChangelogActionType::update, u"name"_s, u"Boiler (taken)"_s),
          record(q, u"image"_s, kKeyholderBoilerPhotos.first(), ChangelogActionType::deletion),
          record(q, u"nodes"_s, kKeyholderBoiler, ChangelogActionType::deletion)},
         0},
        {"records of P naming Q's rows",
         {record(p, u"nodes"_s, kKeyholderBoiler, ChangelogActionType::update, u"name"_s, u"Boiler (reached)"_s),
          record(p, u"image"_s, kKeyholderBoilerPhotos.last(), ChangelogActionType::deletion)},
         0},
        {"a change of A's owner row",
         {record(p, u"users"_s, kKeyholderOwner, ChangelogActionType::update, u"name"_s, u"Mallory"_s)},
         0},
        {"a rename of P's pump",
         {record(p, u"nodes"_s, kKeyholderPump, ChangelogActionType::update, u"name"_s, kKeyholderPumpByPeer)},
         1},
    };
    qint64 index = 0;
    for (const Batch& batch : batches) {
        SCOPED_TRACE(batch.what);
        const DateTime now = SystemWallClock().now();
        client.send(WsChangelogMessage::batchChangelog(now, index, batch.entries.size(), batch.entries.size(),
                                                       keyholderWire(batch.entries)));
        ASSERT_TRUE(client.waitFor([&] { return client.ackOf(index).has_value(); }, 20s)) << client.dump() << "\n"
                                                                                          << a.tail().toStdString();
        EXPECT_EQ(client.ackOf(index), std::optional<qint64>(batch.applied)) << client.dump();
        ++index;
    }

    // 501 records in one batch: the connection is closed, nothing of it acknowledged.
    QList<ChangelogEntry> oversized;
    for (int n = 0; n < 501; ++n) {
        oversized << record(p, u"nodes"_s, kKeyholderPump, ChangelogActionType::update, u"name"_s,
                            kKeyholderPumpOversized);
    }
    client.send(WsChangelogMessage::batchChangelog(SystemWallClock().now(), index, 501, 501, keyholderWire(oversized)));
    ASSERT_TRUE(client.waitForClose(20s)) << client.dump() << "\n" << a.tail().toStdString();
    EXPECT_EQ(client.closeCode(), 1003) << client.closeReason().toStdString();
    EXPECT_EQ(client.closeReason(), u"Batch size too large"_s);
    EXPECT_FALSE(client.ackOf(index).has_value()) << client.dump();

    // A still answers: a request signed with another key is refused as unauthenticated.
    KeyholderClient after;
    ASSERT_TRUE(after.open()) << a.tail().toStdString();
    after.sendText(keyholderRequest(u"keyholder-2"_s, QByteArray(32, 'x')));
    EXPECT_TRUE(after.waitForClose(10s)) << after.dump();
    const QList<Json> rejects = after.framesOf("sync_reject");
    ASSERT_EQ(rejects.size(), 1) << after.dump();
    EXPECT_EQ(keyholderPayloadOf(rejects.first()).value("reason", ""), "unauthenticated");

    const auto count = [&](const QString& message) {
        const QList<test::AppLogLine> lines = a.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const test::AppLogLine& line) { return line.message == message; });
    };
    EXPECT_EQ(count(u"Handling sync request"_s), 1) << a.tail().toStdString();
    EXPECT_EQ(count(u"Batch size exceeds maximum allowed limit, rejecting"_s), 1) << a.tail().toStdString();
}

} // namespace
} // namespace tovrin
