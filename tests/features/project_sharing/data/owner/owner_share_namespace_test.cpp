/*
 * Plays one share with its two ends in separate processes, so they exchange data only over the
 * WebSocket link and through marks and small files in a shared folder. Both ends rebuild the same
 * ids and photo bytes from pure helpers, which lets the joiner check what it receives without a
 * copy of the expected data. The owner seeds and closes a database, starts the services on it and
 * publishes the access code. The joiner drives the protocol by hand over two successive
 * connections, carrying its progress from the first to the second. Each shared file is written
 * before the mark that announces it.
 */
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/isolate_runner.h"
#include "core/util/secure_random.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "support/event_loop_helpers.h"
#include "support/in_memory_session_key_store.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/sync_seed.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

// The owner's side of a share over a real link: the owner on lan0 (10.77.0.1) serves a project of 300
// nodes and two photos from a database file through the real server, the export and the file service;
// on lan1 (10.77.0.2) a scripted joiner, a plain WebSocket client, joins with the offer's code, takes
// half the snapshot, loses its link for five seconds, comes back with a resume naming the last chunk it
// applied, asks for one chunk again and takes the files. The two processes meet at marks in the shared
// folder; each checks what it saw.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Pads the stem on the right with zeros to 26 characters: the 11 of "01jownernsa" get 15 zeros. A
// longer stem would come back at its full length, since leftJustified does not truncate by
// default. The result depends on the stem alone, so both processes arrive at equal ids.
QString ownerNsId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kOwnerNsOwnerDevice = ownerNsId("01jownernsa");
const QString kOwnerNsJoinerDevice = ownerNsId("01jownernsb");
constexpr int kOwnerNsNodes = 300;
constexpr std::chrono::milliseconds kOwnerNsCut = 5s;

// Called once on each side: the owner seeds its database from it, the joiner takes from its own
// copy the project id it asks for. The two must agree, so nothing random may go in here.
test::SyncSeedProject ownerNsProject() {
    return {ownerNsId("01jownernsw"), ownerNsId("01jownernsp"), u"Pump station"_s, ownerNsId("01jownernsm")};
}

// A photo of 1.5 MiB that does not compress, different per number: two file chunks each.
QByteArray ownerNsPhoto(int number) {
    // The size, 1,572,864 bytes, is a multiple of 8. The loop below copies 8 bytes at a time, so
    // its last copy starts at 1,572,856 and ends exactly at the end of the array; it also fills
    // every byte of the uninitialized buffer.
    constexpr qsizetype kBytes = 3 * 512 * 1024;
    QByteArray bytes(kBytes, Qt::Uninitialized);
    // The state must not start at zero, because the xorshift below would then yield zeros for
    // ever. Photos 1 and 2 multiply the constant by 8 and 9, which gives two different non-zero
    // starts; a number of -7 would give zero.
    quint64 state = 0x9e3779b97f4a7c15ULL * static_cast<quint64>(number + 7);
    for (qsizetype i = 0; i < kBytes; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, 8);
    }
    return bytes;
}

QString ownerNsSharedFile(const QString& name) {
    return test::netnsSharedFolder() + u'/' + name;
}

// True only if the file opened and took all the bytes. The QFile is closed as the function
// returns, which flushes its buffer, so a caller may raise a mark straight afterwards.
bool ownerNsWrite(const QString& name, const QByteArray& bytes) {
    QFile file(ownerNsSharedFile(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like an empty one, so a missing file shows up
// in the caller as a failed comparison.
QByteArray ownerNsRead(const QString& name) {
    QFile file(ownerNsSharedFile(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop for `span` of real time: the link stays cut meanwhile.
void ownerNsHoldFor(std::chrono::milliseconds span) {
    // A nested event loop, unlike a sleep, keeps sockets and timers of this process running during
    // the wait. The loop is also the timer's context, so the quit cannot fire on a loop that is
    // gone.
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

class OwnerNsIdentity final : public DeviceIdentityService {
public:
    // The same id goes into the seed and into the offer, so the invites are made under the device
    // that owns the project.
    DeviceId getDeviceId() override { return DeviceId(kOwnerNsOwnerDevice); }
    QString getDeviceName() override { return u"Owner PC"_s; }
};

class OwnerNsNetwork final : public NetworkInfoService {
public:
    QCoro::Task<QStringList> resolveLocalIps() override {
        // Names just the lan0 address instead of looking at the machine's interfaces. The joiner
        // dials that address from the same constant and takes nothing but the access code from the
        // offer.
        co_return QStringList{QString::fromLatin1(test::kNetnsLan0Address)};
    }
};

// ---- the owner, on lan0 ----

void ownerNsRunOwner() {
    // Created before any service, so that the log lines checked at the end and printed on a
    // timeout include those from the start-up.
    test::LogCapture logs(std::make_shared<test::FakeWallClock>(), LogLevel::verbose);
    const QString dataDir = test::netnsDeviceFolder(u"a"_s);
    const test::SyncSeedProject project = ownerNsProject();
    QString databasePath;
    {
        // The seed has its own block and is closed before the services open the same file by its
        // path; the path is all that outlives it.
        test::SyncSeedFolder seed(dataDir, kOwnerNsOwnerDevice, project);
        seed.writeIdentity();
        seed.createOwnerAndProject();
        seed.addNodes(kOwnerNsNodes - 1, u"Pipe"_s);
        seed.addPhotos(project.mainNodeId, u"Nameplate"_s, {ownerNsPhoto(1), ownerNsPhoto(2)});
        databasePath = seed.databasePath();
        seed.close();
    }

    auto wall = std::make_shared<SystemWallClock>();
    auto scheduler = std::make_shared<QtScheduler>();
    auto database = std::make_shared<test::MigratedDatabase>(databasePath);
    // The storage root is the folder the seed was given, so the photos added there are found when
    // the files are served.
    auto storage = std::make_shared<ImageStorageService>([dataDir]() -> QCoro::Task<QString> { co_return dataDir; });
    test::await(storage->initialize());
    auto files = std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                           std::make_shared<InMemoryPreferenceStore>());
    const std::shared_ptr<WebSocketServerServiceImpl> server = createWebSocketServerService(
        std::make_shared<SystemClock>(wall), wall, scheduler, std::make_shared<test::WsSequenceIds>());
    // The port is fixed because the joiner dials it from a constant. A failed assertion returns
    // from this function before the offer is marked, and the joiner then fails when its own wait
    // for that mark runs out.
    ASSERT_EQ(test::await(server->start(test::kNetnsServerPort)), test::kNetnsServerPort);
    auto invites = std::make_shared<InviteRepositoryImpl>(std::make_shared<SystemSecureRandom>(),
                                                          std::make_shared<OwnerNsIdentity>(), wall);
    auto generator = std::make_shared<QrPayloadGenerator>(
        server, std::make_shared<OwnerNsNetwork>(), std::make_shared<test::StubDiscoveryRepository>(), invites, wall);
    auto keys = std::make_shared<test::InMemorySessionKeyStore>();
    // The handler and the generator share one server and one invites object: a code issued through
    // the generator has to be known where the join request is checked.
    auto handler =
        std::make_shared<OwnerSyncHandler>(server, invites, generator, createDatabaseExportService(database, storage),
                                           files, keys, std::make_shared<SystemSecureRandom>(), scheduler, wall);

    const FailureOr<QrPayload> offer = test::await(
        handler->generateQrPayload(kOwnerNsOwnerDevice, u"Owner PC"_s, project.projectId, project.projectName));
    ASSERT_TRUE(offer.isRight());
    QList<InitialSyncEvent> events;
    // Listening starts before the offer is published, so no event of the joiner can be missed. The
    // callback holds a reference to the list declared above it; being destroyed in reverse order,
    // the subscription goes first.
    const Subscription listening = handler->listenForJoiner().listen([&](const InitialSyncEvent& event) {
        events << event;
        // This mark is what the joiner waits for before it dials again, so it has to be raised as
        // the event arrives and not after the share.
        if (std::holds_alternative<JoinerDisconnectedEvent>(event)) {
            test::netnsMarkReady(u"owner-saw-drop"_s);
        }
    });
    // The code is written before the mark, because the joiner reads the file as soon as the mark
    // appears.
    ASSERT_TRUE(ownerNsWrite(u"offer-code"_s, offer.right().accessCode.toUtf8()));
    test::netnsMarkReady(u"owner-offer"_s);

    // An error also ends the wait, so a broken share is reported at once by the loop below instead
    // of after the full 45 seconds.
    const auto completed = [&] {
        return std::any_of(events.cbegin(), events.cend(), [](const InitialSyncEvent& event) {
            return std::holds_alternative<SyncCompleteEvent>(event) || std::holds_alternative<SyncErrorEvent>(event);
        });
    };
    ASSERT_TRUE(test::runEventLoopUntil(completed, 45s)) << logs.messages().join(u'\n').toStdString();
    // The joiner marks this after its last check. Waiting for it keeps the server up until then; a
    // joiner that stops at a failed assertion shows here as a timeout.
    ASSERT_TRUE(test::awaitNetnsMark(u"joiner-done"_s, 20s));

    // Points into the event list. Nothing runs the event loop between here and the last use of the
    // pointer, so the list cannot grow and move its elements meanwhile.
    const SyncCompleteEvent* complete = nullptr;
    bool dropped = false;
    bool resumed = false;
    for (const InitialSyncEvent& event : events) {
        if (const auto* error = std::get_if<SyncErrorEvent>(&event)) {
            ADD_FAILURE() << "sync error: " << error->message.toStdString();
        }
        complete = complete ? complete : std::get_if<SyncCompleteEvent>(&event);
        dropped = dropped || std::holds_alternative<JoinerDisconnectedEvent>(event);
        resumed = resumed || std::holds_alternative<TransferResumedEvent>(event);
    }
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->peerDeviceId, kOwnerNsJoinerDevice);
    EXPECT_EQ(complete->projectId, project.projectId);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(resumed);

    // The key the joiner was handed is the one stored for it.
    const auto stored = keys->keys.find(project.projectId + u'|' + kOwnerNsJoinerDevice);
    ASSERT_NE(stored, keys->keys.end());
    EXPECT_EQ(stored->size(), 32);
    EXPECT_EQ(stored->toBase64(), ownerNsRead(u"pair-key"_s));
    const QStringList messages = logs.messages();
    // The list is searched for whole entries, so these texts must match the logged messages
    // exactly, not just in part.
    EXPECT_TRUE(messages.contains(u"Resume request received"_s));
    EXPECT_TRUE(messages.contains(u"Chunk sent again"_s));
    EXPECT_TRUE(messages.contains(u"Sync complete — auto-cleaning sharing session"_s));

    // The server is stopped and the outstanding events and deletions are worked off while the
    // objects they may refer to still exist as locals.
    test::await(server->stop());
    test::drainEventLoop();
    test::flushDeletes();
}

// ---- the joiner, on lan1 ----

// A WebSocket connection to the owner that keeps every frame it gets, answers pings and, when told,
// the file phase as a joiner does.
class OwnerNsConnection {
public:
    // The handler captures this object's address. The socket member can be neither copied nor
    // moved, so the object stays where it is as long as the connection exists.
    OwnerNsConnection() {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { take(text); });
    }

    // Success is the connected state alone; a refused connection is not noticed early and returns
    // false after the 15 seconds.
    bool open() {
        socket.open(
            QUrl(u"ws://%1:%2"_s.arg(QString::fromLatin1(test::kNetnsLan0Address)).arg(test::kNetnsServerPort)));
        return test::runEventLoopUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 15s);
    }
    void send(const WsSyncMessage& message) { socket.sendTextMessage(message.toJson()); }
    // From now on nothing that arrives is taken: what a joiner whose link is gone never sees.
    void deaf() { m_deaf = true; }

    // Goes through the frames in order of arrival and keeps repeats, which the check of the chunk
    // sent twice relies on.
    QList<WsSyncMessage> ofType(const char* type) const {
        QList<WsSyncMessage> found;
        for (const WsSyncMessage& frame : frames) {
            if (frame.type() == QLatin1String(type)) {
                found << frame;
            }
        }
        return found;
    }
    QList<DbSyncChunk> chunks() const {
        QList<DbSyncChunk> list;
        for (const WsSyncMessage& frame : ofType("db_sync_chunk")) {
            list << DbSyncChunk::fromPayload(*frame.payload());
        }
        return list;
    }

    QList<WsSyncMessage> frames;
    // Called with each chunk as it arrives.
    std::function<void(const DbSyncChunk&)> onChunk;
    bool answerFiles = false;
    // File id → its bytes, put together from the chunks.
    std::map<QString, QByteArray> fileBytes;
    QWebSocket socket;

private:
    // The deaf check comes first, so after the cut even pings go unanswered and nothing more is
    // recorded.
    void take(const QString& text) {
        if (m_deaf) {
            return;
        }
        const DateTime now = SystemWallClock().now();
        const WsSyncMessage frame = WsSyncMessage::fromJson(text, now);
        // Pings are answered but not recorded. Otherwise one could arrive ahead of the reply that
        // the joiner expects as the first frame.
        if (frame.type() == QLatin1String("ping")) {
            send(WsSyncMessage::pong(now));
            return;
        }
        // Recorded before the callback runs, so the chunk on which the joiner turns deaf is still
        // part of the list.
        frames << frame;
        const Json* payload = frame.payload();
        if (frame.type() == QLatin1String("db_sync_chunk") && onChunk) {
            onChunk(DbSyncChunk::fromPayload(*payload));
        } else if (answerFiles && frame.type() == QLatin1String("sharing_file_begin")) {
            // Resuming at 0 asks for the file from its beginning.
            send(WsSyncMessage::fileResume(now, (*payload)["file_id"].get<QString>(), 0));
        } else if (answerFiles && frame.type() == QLatin1String("sharing_file_chunk")) {
            const QString fileId = (*payload)["file_id"].get<QString>();
            // The first chunk of a file creates its entry, and later ones are appended in the
            // order they come; the index is not used to place them.
            fileBytes[fileId] += QByteArray::fromBase64((*payload)["chunk_data"].get<QString>().toLatin1());
            // Indexes count from 0: of two chunks the second has index 1, and 1 + 1 == 2 sends the
            // acknowledgement.
            if ((*payload)["chunkIndex"].get<qint64>() + 1 == (*payload)["totalChunks"].get<qint64>()) {
                send(WsSyncMessage::fileAck(now, fileId));
            }
        }
    }

    bool m_deaf = false;
};

QList<qint64> ownerNsIndexes(const QList<DbSyncChunk>& chunks) {
    QList<qint64> list;
    for (const DbSyncChunk& chunk : chunks) {
        list << chunk.chunkIndex();
    }
    return list;
}

void ownerNsRunJoiner() {
    // The wait has to cover the owner's whole preparation: seeding the database, opening it and
    // starting the server.
    ASSERT_TRUE(test::awaitNetnsMark(u"owner-offer"_s, 60s));
    const QString code = QString::fromUtf8(ownerNsRead(u"offer-code"_s));
    const test::SyncSeedProject project = ownerNsProject();
    const auto now = [] { return SystemWallClock().now(); };

    // Join, and take chunks up to the middle of the snapshot: there the link goes.
    OwnerNsConnection first;
    ASSERT_TRUE(first.open());
    first.send(WsSyncMessage::joinRequest(now(), code, kOwnerNsJoinerDevice, u"Joiner PC"_s, project.projectId));
    // Waits for any frame, not for an acceptance, so a refusal fails the next assertion at once
    // and shows its type.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !first.frames.isEmpty(); }, 15s));
    ASSERT_EQ(first.frames.front().type(), u"join_accepted"_s);
    const QString pairKey = (*first.frames.front().payload())["pair_key"].get<QString>();
    // 32 bytes in Base64 take 11 groups of 4 characters, 44 in all; the owner checks the 32 bytes
    // on its side.
    EXPECT_EQ(pairKey.size(), 44);
    ASSERT_TRUE(ownerNsWrite(u"pair-key"_s, pairKey.toLatin1()));

    std::optional<DbSyncChunk> lastApplied;
    qint64 appliedRows = 0;
    first.onChunk = [&](const DbSyncChunk& chunk) {
        EXPECT_EQ(chunk.checksum(), DbSyncChunk::checksumOf(chunk.rows()));
        appliedRows += static_cast<qint64>(chunk.rows().size());
        lastApplied = chunk;
        // With 6 chunks the cut falls on index 3: chunks 0 to 3 are counted, this one included,
        // and 4 and 5 are left for the second connection.
        if (chunk.chunkIndex() == chunk.totalChunks() / 2) {
            first.deaf();
        }
    };
    first.send(WsSyncMessage::readyToReceive(now()));
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return lastApplied && lastApplied->chunkIndex() == lastApplied->totalChunks() / 2; }, 20s));
    const qint64 cutAt = lastApplied->chunkIndex();
    const qint64 total = lastApplied->totalChunks();
    // Together the two assertions demand a chunk before the cut and one after it, so the snapshot
    // needs at least 3 chunks. With 2, the cut would be at index 1 and nothing would remain to
    // resume.
    ASSERT_GE(cutAt, 1);
    ASSERT_LT(cutAt + 1, total);
    QList<qint64> before;
    for (qint64 i = 0; i <= cutAt; ++i) {
        before << i;
    }
    EXPECT_EQ(ownerNsIndexes(first.chunks()), before);

    // The link is cut for five seconds. Back on it, the joiner drops the dead connection and dials anew
    // once the owner has seen it go.
    ASSERT_TRUE(test::runNetnsIp({u"link"_s, u"set"_s, u"lan1"_s, u"down"_s}));
    ownerNsHoldFor(kOwnerNsCut);
    ASSERT_TRUE(test::runNetnsIp({u"link"_s, u"set"_s, u"lan1"_s, u"up"_s}));
    // abort() closes the socket at once, without a WebSocket closing handshake.
    first.socket.abort();
    ASSERT_TRUE(test::awaitNetnsMark(u"owner-saw-drop"_s, 20s));

    OwnerNsConnection second;
    // The repeated chunk comes through the same callback, so without this flag each copy would ask
    // for another. The checksum given as the reason is in fact right; the request only has to make
    // the owner send a chunk again.
    bool askedAgain = false;
    second.onChunk = [&](const DbSyncChunk& chunk) {
        EXPECT_EQ(chunk.checksum(), DbSyncChunk::checksumOf(chunk.rows()));
        if (!askedAgain) {
            askedAgain = true;
            second.send(WsSyncMessage::chunkRetry(now(), chunk.chunkIndex(), u"Checksum mismatch"_s, chunk.table()));
        }
    };
    second.answerFiles = true;
    ASSERT_TRUE(second.open());
    // Sends the index of the last chunk applied, not of the next one wanted; the owner's answer is
    // expected to name cutAt + 1.
    second.send(
        WsSyncMessage::resumeRequest(now(), code, kOwnerNsJoinerDevice, appliedRows, cutAt, lastApplied->table()));
    // With 6 chunks cut at 3, the owner owes 4 and 5 plus one repeat: 6 - 3 = 3 chunks. Both
    // conditions are needed, as the repeat may arrive after the completion frame.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return !second.ofType("db_sync_complete").isEmpty() && second.chunks().size() >= total - cutAt; }, 20s));
    ASSERT_FALSE(second.frames.isEmpty());
    ASSERT_EQ(second.frames.front().type(), u"transfer_resume_accepted"_s);
    EXPECT_EQ((*second.frames.front().payload())["resume_from_chunk_index"].get<qint64>(), cutAt + 1);
    // Every chunk after the one it reported, none before, and the one it asked for twice.
    QList<qint64> after = ownerNsIndexes(second.chunks());
    std::sort(after.begin(), after.end());
    QList<qint64> expected{cutAt + 1};
    for (qint64 i = cutAt + 1; i < total; ++i) {
        expected << i;
    }
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(second.ofType("join_rejected").isEmpty());

    // The files: both photos, byte for byte.
    second.send(WsSyncMessage::readyForFiles(now()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !second.ofType("sharing_files_complete").isEmpty(); }, 20s));
    EXPECT_EQ((*second.ofType("sharing_files_complete").front().payload())["file_count"].get<qint64>(), 2);
    QList<QByteArray> received;
    // The map is ordered by file id, which says nothing about which photo is which, so both lists
    // of hashes are sorted before they are compared.
    for (const auto& [id, bytes] : second.fileBytes) {
        received << QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }
    std::sort(received.begin(), received.end());
    QList<QByteArray> photos{QCryptographicHash::hash(ownerNsPhoto(1), QCryptographicHash::Sha256),
                             QCryptographicHash::hash(ownerNsPhoto(2), QCryptographicHash::Sha256)};
    std::sort(photos.begin(), photos.end());
    EXPECT_EQ(received, photos);

    second.send(WsSyncMessage::syncReady(now(), 1500ms, appliedRows));
    // The owner closes the connection once it has taken the completion.
    EXPECT_TRUE(
        test::runEventLoopUntil([&] { return second.socket.state() == QAbstractSocket::UnconnectedState; }, 20s));
    // The check of the closed connection does not return on failure, so the mark is still raised
    // and the owner is not left waiting.
    test::netnsMarkReady(u"joiner-done"_s);
}

TEST(OwnerShareNamespaceTest, JoinerCutOffMidStreamResumesWhereItStoppedAndGetsTheFiles) {
    // Both sides run this body; the value of side decides which role the process plays.
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan0) {
        ownerNsRunOwner();
    } else {
        ownerNsRunJoiner();
    }
}

} // namespace
} // namespace tovrin
