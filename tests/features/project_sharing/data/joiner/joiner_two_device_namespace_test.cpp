// A whole hand-over between two devices, each in its own network namespace with its own data folder:
// the owner's and the joiner's real handlers, export, import, file transfer and key stores, joined only
// by the veth pair lan0/lan1. The link can be taken down for a while, in real time, once in each phase.

#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner.h"
#include "core/util/secure_random.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/project_sharing/data/joiner/joiner_sync_handler.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "features/project_sharing/data/services/project_import_backup.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_device_identity.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/snapshot_tables.h"
#include "support/stub_discovery_repository.h"
#include "support/sync_seed.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Both sides derive their ids from the same prefixes and numbers, so each can look up the other's
// device or user without being told it.
QString twoDevId(const char* prefix, int number) {
    return test::crockfordTestId(prefix, number);
}

const QString kTwoDevOwnerUser = twoDevId("01JW", 1);
const QString kTwoDevJoinerUser = twoDevId("01JJ", 2);
const QString kTwoDevProject = twoDevId("01JP", 3);
const QString kTwoDevMainNode = twoDevId("01JN", 4);
const QString kTwoDevOwnerDevice = twoDevId("01JD", 5);
const QString kTwoDevJoinerDevice = twoDevId("01JF", 6);
// This user and the device below take no part in the share; they appear only in the owner's detail
// rows.
const QString kTwoDevOtherUser = twoDevId("01JS", 7);
const QString kTwoDevOtherDevice = twoDevId("01JE", 8);

constexpr int kTwoDevNodes = 299; // with the main node: 300
constexpr int kTwoDevPhotos = 40;
// Has to divide the number of photos: 40 in 4 groups is 10 each. With 42 photos the division would
// still give 10, only 40 would be seeded, and the final count would not match.
constexpr int kTwoDevPhotoGroups = 4;

// Photo bytes of various sizes, most over one transfer chunk, none alike.
QByteArray twoDevPhoto(int n) {
    // Sizes grow by 40 KiB a photo: number 0 has 65,536 bytes and number 39 has 1,662,976, about
    // 34.6 million bytes for all forty. That makes the file phase long enough to be interrupted.
    QByteArray bytes(64 * 1024 + n * 40 * 1024, Qt::Uninitialized);
    // The start value depends on the photo's number, and unsigned arithmetic wraps in a defined
    // way, so each number gives the same bytes in every run.
    quint32 state = 2166136261u ^ static_cast<quint32>(n * 7919);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 16777619u + 0x9E3779B9u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

QByteArray twoDevSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives an empty result, whereas an existing empty file has a real
        // hash. Callers must rule out the empty result before comparing, or two missing files
        // would look equal.
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QString twoDevStorageRoot(const QString& dataDir) {
    // The override is shared by the whole process, so it is changed only for this one lookup and
    // then put back, including when none was set.
    const std::optional<QString> before = AppPaths::dataDirOverride();
    AppPaths::setDataDirOverride(dataDir);
    QString root = AppPaths::applicationSupportDir();
    AppPaths::setDataDirOverride(before);
    return root;
}

void twoDevWriteShared(const QString& name, const QByteArray& content) {
    // Written under a temporary name and renamed when complete, so the final name never stands for
    // half a file.
    QFile file(test::netnsSharedFolder() + u'/' + name + u".part"_s);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size()) {
        // Closed before the rename, so that buffered bytes are on disk by the time the other side
        // opens the file.
        file.close();
        QFile::rename(file.fileName(), test::netnsSharedFolder() + u'/' + name);
        // The other side waits for the mark, which comes once the content is whole.
        test::netnsMarkReady(name);
    } else {
        // No mark is set on this path, so the other side's wait runs into its own time limit
        // instead of reading partial content.
        ADD_FAILURE() << "cannot write " << name.toStdString();
    }
}

QByteArray twoDevReadShared(const QString& name) {
    // A missing file and an empty one both read as empty, so the caller has to check the content
    // or wait for the mark first.
    QFile file(test::netnsSharedFolder() + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// When the link goes down and for how long: after the joiner holds this many snapshot chunks, and after
// it holds this many file chunks.
struct TwoDevCuts {
    // Left empty, the phase runs without a cut. The counts are of distinct chunks: {5, 30, 10s}
    // cuts when the fifth different snapshot chunk and the thirtieth different file chunk arrive,
    // for ten seconds each.
    std::optional<int> afterDbChunks;
    std::optional<int> afterFileChunks;
    std::chrono::milliseconds down{0};
};

// The joiner's dialer, counting every frame that arrives on the connections it opens, and taking the
// link down when the plan says.
class TwoDevCountingDialer final : public LanDialer {
public:
    TwoDevCountingDialer(std::shared_ptr<LanDialer> inner, TwoDevCuts cuts) : m_inner(std::move(inner)), m_cuts(cuts) {}

    QCoro::Task<std::unique_ptr<TcpConnection>> connectSocket(QString host, quint16 port, QString purpose,
                                                              std::chrono::milliseconds timeout) override {
        // Plain TCP connections are passed through and do not appear in `connections`.
        return m_inner->connectSocket(std::move(host), port, std::move(purpose), timeout);
    }
    QCoro::Task<std::unique_ptr<QWebSocket>>
    connectWebSocket(QString url, std::optional<std::chrono::milliseconds> timeout) override {
        auto dialling = m_inner->connectWebSocket(std::move(url), timeout);
        std::unique_ptr<QWebSocket> socket = co_await std::move(dialling);
        // A failed dial yields no socket and is not counted, so `connections` is the number of
        // dials that succeeded, reconnects included.
        if (socket) {
            ++connections;
            // Connected before the socket is handed on, so the first frame is counted too. The
            // socket is the context object, which ends the connection with it; the dialer itself
            // must outlive the socket.
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(),
                             [this](const QString& text) { take(text); });
        }
        co_return socket;
    }

    // Snapshot chunks by index and file chunks by file and index, as often as each arrived.
    std::map<qint64, int> dbChunks;
    // A value above one means that the chunk was sent again. The number of entries, not the sum of
    // the values, is what triggers a cut.
    std::map<std::pair<QString, qint64>, int> fileChunks;
    int connections = 0;
    // Counts finished cuts: it rises when the link has been told to come up again, whereas
    // `linkDown` covers the time in between.
    int cutsDone = 0;
    bool linkDown = false;
    std::optional<qint64> dbTotal;
    // The number of distinct chunks held when the cut was decided, or -1 if that phase had none.
    // Comparing it with the final number shows whether the cut fell inside the phase.
    int dbChunksAtCut = -1;
    int fileChunksAtCut = -1;

    // Counts surplus arrivals, not chunks: arrivals of 1, 3 and 2 give 0 + 2 + 1 = 3.
    int arrivedTwice() const {
        int twice = 0;
        for (const auto& [index, count] : dbChunks) {
            twice += count - 1;
        }
        for (const auto& [key, count] : fileChunks) {
            twice += count - 1;
        }
        return twice;
    }
    // What arrived more than once, for a failure's message.
    std::string repeated() const {
        std::string text;
        for (const auto& [index, count] : dbChunks) {
            if (count > 1) {
                text += " db " + std::to_string(index) + " x" + std::to_string(count);
            }
        }
        for (const auto& [key, count] : fileChunks) {
            if (count > 1) {
                // Only the first eight characters of the file id are shown, to keep the message
                // short; the ending " x2" is the number of arrivals.
                text += " " + key.first.left(8).toStdString() + ":" + std::to_string(key.second) + " x" +
                        std::to_string(count);
            }
        }
        return text;
    }

private:
    // Reads a copy of each text frame beside the handler, which gets the frame unchanged. Frames
    // without a payload, or of other types, have no effect on the counts.
    void take(const QString& text) {
        const WsSyncMessage message = WsSyncMessage::fromJson(text, DateTime());
        const Json* payload = message.payload();
        if (payload == nullptr) {
            return;
        }
        if (message.type() == QLatin1String("db_sync_chunk")) {
            // The two kinds of message spell this key differently: `chunk_index` and
            // `total_chunks` here, `chunkIndex` for file chunks.
            ++dbChunks[(*payload)["chunk_index"].get<qint64>()];
            dbTotal = (*payload)["total_chunks"].get<qint64>();
            // The number of distinct chunks stays at or above the threshold from now on, so the
            // flag is what limits this phase to one cut. A chunk that arrives again does not bring
            // the cut nearer.
            if (m_cuts.afterDbChunks && !m_dbCut && static_cast<int>(dbChunks.size()) >= *m_cuts.afterDbChunks) {
                m_dbCut = true;
                dbChunksAtCut = static_cast<int>(dbChunks.size());
                cut();
            }
        } else if (message.type() == QLatin1String("sharing_file_chunk")) {
            // The file id is part of the key because chunk indexes repeat from one file to the
            // next.
            ++fileChunks[{(*payload)["file_id"].get<QString>(), (*payload)["chunkIndex"].get<qint64>()}];
            if (m_cuts.afterFileChunks && !m_fileCut &&
                static_cast<int>(fileChunks.size()) >= *m_cuts.afterFileChunks) {
                m_fileCut = true;
                fileChunksAtCut = static_cast<int>(fileChunks.size());
                cut();
            }
        }
    }
    void cut() {
        // The link goes down on the next turn, and comes back after the planned time.
        QTimer::singleShot(0, [this] {
            linkDown = test::runNetnsIp({u"link"_s, u"set"_s, u"lan1"_s, u"down"_s});
            EXPECT_TRUE(linkDown) << "ip link set lan1 down failed";
            // Started after the down command has returned, so the outage lasts at least the
            // planned time. It runs even if that command failed, and then the expectation above
            // has already reported it.
            QTimer::singleShot(m_cuts.down, [this] {
                EXPECT_TRUE(test::runNetnsIp({u"link"_s, u"set"_s, u"lan1"_s, u"up"_s}));
                linkDown = false;
                ++cutsDone;
            });
        });
    }

    std::shared_ptr<LanDialer> m_inner;
    TwoDevCuts m_cuts;
    bool m_dbCut = false;
    bool m_fileCut = false;
};

class TwoDevNetwork final : public NetworkInfoService {
public:
    QCoro::Task<QStringList> resolveLocalIps() override {
        // Only the owner's end of the veth pair is reported, so the offer does not depend on
        // whatever other interfaces exist.
        co_return QStringList{QString::fromLatin1(test::kNetnsLan0Address)};
    }
};

class TwoDevDiscovery final : public test::StubDiscoveryRepository {
public:
    // Nothing to do, since runOwner() starts the server itself before it asks for an offer.
    QCoro::Task<void> ensureServerListening(QString) override { co_return; }
    // No peers are ever found, so after an outage the joiner gets no fresh address from discovery
    // and depends on what the offer gave it.
    QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString) override { co_return Right(QList<Peer>{}); }
};

// Copies the events of one type in arrival order, so a test can check both that an event came and
// that it came once.
template <typename E>
QList<E> twoDevEventsOf(const QList<InitialSyncEvent>& events) {
    QList<E> found;
    for (const InitialSyncEvent& event : events) {
        if (const E* typed = std::get_if<E>(&event)) {
            found << *typed;
        }
    }
    return found;
}

// One side of the hand-over. The owner (lan0) seeds a 300-node project with 40 photos, offers it and
// serves it; the joiner (lan1) reads the offer from the shared folder, joins, and checks what arrived
// against the owner's folder once the owner has closed it.
class TwoDeviceShare {
public:
    TwoDeviceShare() : m_shared(test::netnsSharedFolder()) {}

    // ---- owner

    void runOwner(std::chrono::milliseconds limit) {
        // The owner's steps are tied to marks in the shared folder: it publishes the offer, waits
        // for an end, writes its key hash and outcome, closes its database, and only then sets
        // `owner-closed`, for which the joiner's comparison waits.
        const QString dir = test::netnsDeviceFolder(u"a"_s);
        QString databasePath;
        QString preferencesPath;
        {
            // The seed lives in a scope of its own, so it is gone before the same database is
            // opened again for the share; only the two paths outlast it.
            test::SyncSeedFolder seed(
                dir, kTwoDevOwnerDevice,
                test::SyncSeedProject{kTwoDevOwnerUser, kTwoDevProject, u"Plant"_s, kTwoDevMainNode});
            seed.writeIdentity();
            seed.createOwnerAndProject();
            const QStringList nodes = seed.addNodes(kTwoDevNodes, u"Pump"_s);
            for (int group = 0; group < kTwoDevPhotoGroups; ++group) {
                QList<QByteArray> photos;
                for (int n = 0; n < kTwoDevPhotos / kTwoDevPhotoGroups; ++n) {
                    // Runs through the numbers 0 to 39 once each: group 2 with n 3 is 2 * 10 + 3 =
                    // 23. A repeated number would give two photos with the same bytes.
                    photos << twoDevPhoto(group * (kTwoDevPhotos / kTwoDevPhotoGroups) + n);
                }
                // The groups go to nodes 0, 7, 14 and 21 of the list, so the photos are spread
                // over four nodes.
                seed.addPhotos(nodes.at(group * 7), u"Photos"_s, photos);
            }
            seed.renameNode(nodes.at(1), u"Feed pump"_s);
            databasePath = seed.databasePath();
            preferencesPath = seed.preferencesPath();
        }
        auto database = std::make_shared<test::MigratedDatabase>(databasePath);
        const QString root = twoDevStorageRoot(dir);
        // So that every table has rows.
        test::addSnapshotDetailRows(*database,
                                    test::SnapshotDetails{kTwoDevOwnerUser, kTwoDevOtherUser, kTwoDevOtherDevice,
                                                          kTwoDevProject, kTwoDevMainNode, kTwoDevMainNode, root});
        // Both sides use real clocks and timers, as the outage itself happens in real time and the
        // devices share no virtual clock.
        auto wall = std::make_shared<SystemWallClock>();
        auto scheduler = std::make_shared<QtScheduler>();
        auto random = std::make_shared<SystemSecureRandom>();
        auto storage = std::make_shared<ImageStorageService>([root]() -> QCoro::Task<QString> { co_return root; });
        test::await(storage->initialize());
        std::shared_ptr<PreferenceStore> preferences = FilePreferenceStore::open(preferencesPath);
        auto keys = std::make_shared<SharedPrefsSyncSessionKeyStore>(preferences, random, test::syncKeyFolderOf(dir));
        auto files = std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                               preferences);
        auto server = createWebSocketServerService(std::make_shared<SystemClock>(wall), wall, scheduler,
                                                   std::make_shared<test::WsSequenceIds>());
        // Checked against the fixed port before an offer exists. If it fails, this side returns
        // without publishing one, and the joiner's wait for `offer` ends after two minutes.
        ASSERT_EQ(test::await(server->start(test::kNetnsServerPort)), test::kNetnsServerPort);
        auto identity = std::make_shared<test::FixedDeviceIdentity>(kTwoDevOwnerDevice, u"Owner PC"_s);
        auto invites = std::make_shared<InviteRepositoryImpl>(random, identity, wall);
        auto generator = std::make_shared<QrPayloadGenerator>(server, std::make_shared<TwoDevNetwork>(),
                                                              std::make_shared<TwoDevDiscovery>(), invites, wall);
        auto handler = std::make_shared<OwnerSyncHandler>(server, invites, generator,
                                                          createDatabaseExportService(database, storage), files, keys,
                                                          random, scheduler, wall);

        const FailureOr<QrPayload> offer =
            test::await(handler->generateQrPayload(kTwoDevOwnerDevice, u"Owner PC"_s, kTwoDevProject, u"Plant"_s));
        ASSERT_TRUE(offer.isRight());
        QList<InitialSyncEvent> events;
        // Listening starts before the offer is written. The joiner cannot connect until it has the
        // offer, so no event can come too early.
        Subscription listening =
            handler->listenForJoiner().listen([&](const InitialSyncEvent& event) { events << event; });
        twoDevWriteShared(u"offer"_s, offer.right().toQrString().toUtf8());

        // Until the share ends one way or the other, or the joiner gives up.
        const bool ended = test::runEventLoopUntil(
            [&] {
                // The joiner's own mark is a third way out: after a long outage the joiner may
                // have given up while the owner has seen neither completion nor error.
                return !twoDevEventsOf<SyncCompleteEvent>(events).isEmpty() ||
                       !twoDevEventsOf<SyncErrorEvent>(events).isEmpty() || test::netnsIsReady(u"joiner-ended"_s);
            },
            limit);
        // An expectation, not an assertion: the steps below must still run, because the joiner
        // waits for `owner-closed`.
        EXPECT_TRUE(ended) << "the owner saw no end of the share";
        // One line for each ending event. The tests compare the whole text with a single
        // "complete" line, so an additional error or a second completion makes them fail too.
        QStringList outcome;
        for (const SyncCompleteEvent& complete : twoDevEventsOf<SyncCompleteEvent>(events)) {
            outcome << u"complete "_s + complete.peerDeviceId;
        }
        for (const SyncErrorEvent& error : twoDevEventsOf<SyncErrorEvent>(events)) {
            outcome << u"error "_s + error.message;
        }
        const std::optional<QByteArray> key = test::await(keys->getKey(kTwoDevProject, kTwoDevJoinerDevice));
        // Counts the stored pair keys for any device, so a key left under another id shows up even
        // when the expected one is found.
        qsizetype storedKeys = 0;
        for (const QString& name : preferences->keys()) {
            storedKeys += name.startsWith(QLatin1String(SharedPrefsSyncSessionKeyStore::kKeyPrefix)) ? 1 : 0;
        }
        // Written as hash, space, count: 64 hex digits and " 1" when all is well, or " 0" with
        // nothing before the space when there is no key. Only the hash of the key goes to the
        // shared folder.
        twoDevWriteShared(u"owner-key"_s,
                          (key ? QCryptographicHash::hash(*key, QCryptographicHash::Sha256).toHex() : QByteArray()) +
                              ' ' + QByteArray::number(storedKeys));
        twoDevWriteShared(u"owner-outcome"_s, outcome.join(u'\n').toUtf8());

        // The joiner reads the owner's folder once it is closed.
        listening.cancel();
        // From here the order matters: sharing ends and the handler goes first, then the server,
        // and pending work is run to its end before the last references are dropped.
        test::await(handler->stopSharing(true));
        handler.reset();
        test::await(server->stop());
        test::drainEventLoop();
        server.reset();
        // The handler and the file service both hold the database, so it closes only when they
        // have been released before it.
        files.reset();
        database.reset();
        test::flushDeletes();
        test::netnsMarkReady(u"owner-closed"_s);
        // Stays until the joiner has read this folder. The limit starts afresh here, so this side
        // can take up to about twice `limit` in all.
        EXPECT_TRUE(test::awaitNetnsMark(u"joiner-checked"_s, limit));
    }

    // ---- joiner

    struct JoinerOutcome {
        QList<InitialSyncEvent> events;
        // Kept after the run, because the tests read its counts once the handler is gone.
        std::shared_ptr<TwoDevCountingDialer> dialer;
        QString databasePath;
        QString root;
        QString preferencesPath;
        // The import clock's value taken before the join; the expected rows are converted with it.
        DateTime importTime;
    };

    // The joiner's folder: its device and its user; with `earlierCopy`, a copy of the project made
    // earlier, which a failed join must leave as it was.
    JoinerOutcome runJoiner(const TwoDevCuts& cuts, bool earlierCopy, std::chrono::milliseconds limit,
                            std::optional<QString>* earlierRows = nullptr) {
        // Seeds the folder, joins with the real services, waits for an end, and releases
        // everything that uses the database, so that the caller can open the file itself.
        JoinerOutcome out;
        const QString dir = test::netnsDeviceFolder(u"b"_s);
        {
            test::SyncSeedFolder seed(
                dir, kTwoDevJoinerDevice,
                test::SyncSeedProject{kTwoDevJoinerUser, kTwoDevProject, u"Plant"_s, kTwoDevMainNode});
            seed.writeIdentity();
            if (earlierCopy) {
                seed.createOwnerAndProject();
                // Five nodes and one small photo, unlike the owner's data in name, number and
                // bytes, so that anything of the owner's left behind after a failed join stands
                // out.
                const QStringList nodes = seed.addNodes(5, u"Old pump"_s);
                seed.addPhotos(nodes.at(0), u"Photos"_s, {QByteArray("an earlier photo")});
            }
            out.databasePath = seed.databasePath();
            out.preferencesPath = seed.preferencesPath();
        }
        auto database = std::make_shared<test::MigratedDatabase>(out.databasePath);
        // With an earlier copy, the seed has already created this user as the project's owner.
        // Without one the row is added by hand, and expectWholeArrival() later expects to find it.
        if (!earlierCopy) {
            database->customStatement(u"INSERT INTO users (id, name, nickname, email, created_at, updated_at) "
                                      "VALUES (?, 'Joiner', 'joi', 'joiner@example.com', 500, 500)"_s,
                                      {kTwoDevJoinerUser});
        }
        // Read after the seeding and before any handler exists, so this is exactly the state that
        // a failed join has to restore.
        if (earlierRows != nullptr) {
            *earlierRows = test::readStoredRows(out.databasePath);
        }

        out.root = twoDevStorageRoot(dir);
        auto wall = std::make_shared<SystemWallClock>();
        auto scheduler = std::make_shared<QtScheduler>();
        auto random = std::make_shared<SystemSecureRandom>();
        const QString root = out.root;
        auto storage = std::make_shared<ImageStorageService>([root]() -> QCoro::Task<QString> { co_return root; });
        test::await(storage->initialize());
        std::shared_ptr<PreferenceStore> preferences = FilePreferenceStore::open(out.preferencesPath);
        // The import's times come from this clock, so the conversions can be checked to the microsecond.
        auto clock = std::make_shared<test::FakeHybridClock>();
        out.importTime = clock->current;
        out.dialer = std::make_shared<TwoDevCountingDialer>(createLanDialer(scheduler), cuts);

        JoinerSyncHandlerDeps deps;
        deps.import = createDatabaseImportService(
            database, clock, std::make_shared<IsolateRunner>(), storage,
            std::make_shared<test::FixedDeviceIdentity>(kTwoDevJoinerDevice, u"Joiner PC"_s),
            std::make_shared<ProjectImportBackup>(database, dir));
        deps.discovery = std::make_shared<TwoDevDiscovery>();
        deps.files = std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                               preferences);
        deps.keys = std::make_shared<SharedPrefsSyncSessionKeyStore>(preferences, random, test::syncKeyFolderOf(dir));
        deps.dialer = out.dialer;
        deps.scheduler = scheduler;
        deps.wallClock = wall;
        deps.jitter = std::make_shared<SharedRetryJitter>();
        auto handler = std::make_shared<JoinerSyncHandler>(deps);

        EXPECT_TRUE(test::awaitNetnsMark(u"offer"_s, 120s)) << "no offer from the owner";
        const FailureOr<QrPayload> offer = handler->parseQrCode(QString::fromUtf8(twoDevReadShared(u"offer"_s)));
        EXPECT_TRUE(offer.isRight());
        // The expectation above does not stop the function, and there is no payload to join with,
        // so it has to return here.
        if (offer.isLeft()) {
            return out;
        }
        // Makes sure that readiness is confirmed once, even if an acceptance is reported again
        // later in the join.
        bool confirming = false;
        Subscription listening =
            handler->connectAndJoin(kTwoDevJoinerDevice, u"Joiner PC"_s, kTwoDevJoinerUser, offer.right())
                .listen([&](const InitialSyncEvent& event) {
                    out.events << event;
                    if (std::holds_alternative<JoinAcceptedEvent>(event) && !confirming) {
                        confirming = true;
                        // The event callback cannot wait, so the confirmation runs detached. The
                        // handler is passed as an argument and not captured: the lambda object is
                        // gone after this statement, while a coroutine's parameters live as long
                        // as the coroutine.
                        detach(
                            [](std::shared_ptr<JoinerSyncHandler> joiner) -> QCoro::Task<void> {
                                auto confirmed = joiner->confirmReadyToReceive();
                                const FailureOr<Unit> result = co_await std::move(confirmed);
                                EXPECT_TRUE(result.isRight());
                            }(handler),
                            u"confirm"_s);
                    }
                });
        // Any of the four endings stops the wait. Which one it was is left to the test, since a
        // lost owner is a failure in one case and the expected result in another.
        const auto ended = [&] {
            return !twoDevEventsOf<SyncCompleteEvent>(out.events).isEmpty() ||
                   !twoDevEventsOf<SyncErrorEvent>(out.events).isEmpty() ||
                   !twoDevEventsOf<OwnerDisconnectedEvent>(out.events).isEmpty() ||
                   !twoDevEventsOf<ConnectionTimeoutEvent>(out.events).isEmpty();
        };
        EXPECT_TRUE(test::runEventLoopUntil(ended, limit)) << "the join did not end";
        // The link is back before anything is compared, and the failed join has put back what it took.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return !out.dialer->linkDown; }, cuts.down + 5s));
        // The condition is never true, so this always runs the event loop for the full 1.5 s and
        // gives work that follows the ending event time to finish.
        test::runEventLoopUntil([] { return false; }, 1500ms);
        test::netnsMarkReady(u"joiner-ended"_s);

        // Filed under the owner's device, as the owner files its own under the joiner's; each side
        // names the other.
        const std::optional<QByteArray> key = test::await(deps.keys->getKey(kTwoDevProject, kTwoDevOwnerDevice));
        qsizetype storedKeys = 0;
        for (const QString& name : preferences->keys()) {
            storedKeys += name.startsWith(QLatin1String(SharedPrefsSyncSessionKeyStore::kKeyPrefix)) ? 1 : 0;
        }
        // The same form as the owner's file, hash, space and count, so that the two can be
        // compared byte for byte.
        m_joinerKey = (key ? QCryptographicHash::hash(*key, QCryptographicHash::Sha256).toHex() : QByteArray()) + ' ' +
                      QByteArray::number(storedKeys);
        // The listener refers to local variables of this function, so it must be gone before they
        // are.
        listening.cancel();
        test::await(handler->cancelJoin());
        handler.reset();
        // The import and file services in here hold the database. Without this the reset below
        // would not close it, and the caller would read the file while it is still open here.
        deps = {};
        database.reset();
        test::drainEventLoop();
        test::flushDeletes();
        return out;
    }

    // Every table of the joiner's database against the owner's, but for the documented conversions; every
    // photo's bytes; one key for the pair on each side.
    void expectWholeArrival(const JoinerOutcome& joiner) {
        // Without the owner's mark its database might still be in use, so nothing is compared and
        // the function returns.
        ASSERT_TRUE(test::awaitNetnsMark(u"owner-closed"_s, 60s));
        const QString ownerDir = test::netnsDeviceFolder(u"a"_s);
        QString ownerDatabasePath;
        {
            // The database path follows the process-wide data folder, which points at the owner
            // for this one lookup only.
            const std::optional<QString> before = AppPaths::dataDirOverride();
            AppPaths::setDataDirOverride(ownerDir);
            ownerDatabasePath = db::Database::resolveDatabaseFile();
            AppPaths::setDataDirOverride(before);
        }
        test::MigratedDatabase owner(ownerDatabasePath);
        test::MigratedDatabase mine(joiner.databasePath);
        const QString ownerRoot = twoDevStorageRoot(ownerDir);
        int photos = 0;
        qint64 nodes = 0;
        for (const QString& table : test::snapshotTableNames()) {
            std::map<QString, test::SnapshotRow> expected = test::snapshotRows(owner, table);
            std::map<QString, test::SnapshotRow> actual = test::snapshotRows(mine, table);
            // erase() returns the number of rows removed, so this also proves that the row was
            // there. What remains must equal the owner's table exactly.
            if (table == QLatin1String("users")) {
                // This device's own user is kept beside the snapshot's.
                EXPECT_EQ(actual.erase(kTwoDevJoinerUser), 1u);
            }
            for (auto& [id, row] : expected) {
                // Changes the expected row in place: it starts as the owner's and becomes what the
                // import should have stored.
                test::applyImportConversions(table, row, kTwoDevJoinerUser, joiner.importTime);
                if (table == QLatin1String("images")) {
                    // Stored under the canonical name; the bytes are the owner's.
                    const QString sent = owner.customSelect(u"SELECT local_path FROM images WHERE id = ?"_s, {id})
                                             .front()
                                             .value(u"local_path"_s)
                                             .toText();
                    // The extension is kept with its dot: an image with id X sent from a path
                    // ending in ".jpg" is expected at "images/X.jpg".
                    const QString canonical = u"images/"_s + id + sent.mid(sent.lastIndexOf(u'.'));
                    test::setSnapshotColumn(row, "local_path", db::SqlValue(canonical).toDebugString());
                    const QByteArray sentHash = twoDevSha256(QDir(ownerRoot).filePath(sent));
                    // Needed before the comparison, because the hash of an unreadable file is
                    // empty and two missing files would otherwise match.
                    EXPECT_FALSE(sentHash.isEmpty()) << sent.toStdString();
                    EXPECT_EQ(twoDevSha256(QDir(joiner.root).filePath(canonical)), sentHash) << canonical.toStdString();
                    ++photos;
                }
            }
            if (table == QLatin1String("nodes")) {
                // Taken from the joiner's table, so the count below checks what was stored and not
                // what was sent.
                nodes = static_cast<qint64>(actual.size());
            }
            EXPECT_EQ(actual, expected) << table.toStdString();
            // Two empty tables would compare equal, so each table must have at least one row for
            // the comparison above to mean anything.
            EXPECT_FALSE(expected.empty()) << table.toStdString();
        }
        // The seeded nodes and the project's main node: 299 + 1 = 300.
        EXPECT_EQ(nodes, kTwoDevNodes + 1);
        EXPECT_EQ(photos, kTwoDevPhotos);
        // SQLite returns one row for each broken reference, so an empty result means that every
        // stored reference has its target.
        EXPECT_EQ(mine.customSelect(u"PRAGMA foreign_key_check"_s).size(), 0u);
        // No partial file is left behind.
        EXPECT_TRUE(QDir(joiner.root + u"/images"_s).entryList({u"*.part"_s}, QDir::Files).isEmpty());

        // One key for the pair, the same on both devices.
        const QByteArray ownerKey = twoDevReadShared(u"owner-key"_s);
        // A leading space means that the part before it, the hash, is empty.
        EXPECT_FALSE(m_joinerKey.startsWith(' ')) << "the joiner holds no key";
        // The space matters: " 1" matches a count of one, but not 11 or 21.
        EXPECT_TRUE(m_joinerKey.endsWith(" 1")) << m_joinerKey.toStdString();
        EXPECT_EQ(m_joinerKey, ownerKey);
    }

    QString ownerOutcome() const { return QString::fromUtf8(twoDevReadShared(u"owner-outcome"_s)); }

private:
    QString m_shared;
    // Filled in by runJoiner() and read by expectWholeArrival(), which therefore has to come
    // second on the same object.
    QByteArray m_joinerKey;
};

// Lets the owner go once the joiner has read its folder, however the joiner's checks ended.
struct TwoDevJoinerChecked {
    // A destructor, so the mark is also set when an assertion ends the test early. Without it the
    // owner would wait out its whole limit.
    ~TwoDevJoinerChecked() { test::netnsMarkReady(u"joiner-checked"_s); }
};

// The stored rows without the search index's own tables, whose pages keep the marks of rows added and
// taken away again, and with the users split off: a user row the snapshot brought is not the project's
// and stays, as any other device's user the change records name.
struct TwoDevStored {
    QString rows;
    QStringList users;
};

TwoDevStored twoDevStored(const std::optional<QString>& text) {
    TwoDevStored stored;
    // No text gives an empty result, which would equal another empty one, so the caller has to
    // check beforehand that there is something to compare.
    if (!text) {
        return stored;
    }
    QString section;
    for (const QString& line : text->split(u'\n')) {
        // A section starts with a line that ends in a colon and has no comma, such as "users:". A
        // row whose last value ends in a colon is still taken as a row if it has a comma.
        if (line.endsWith(u':') && !line.contains(u',')) {
            section = line;
        }
        // Skips the heading as well as the rows, since `section` has already been updated for this
        // line.
        if (section.startsWith(u"search_"_s)) {
            continue;
        }
        // Only the rows are split off; the heading "users:" itself stays in `rows` and is the same
        // on both sides of a comparison.
        if (section == u"users:"_s && line != section) {
            stored.users << line;
            continue;
        }
        stored.rows += line + u'\n';
    }
    return stored;
}

// How the join ended, for a failure's message.
std::string twoDevEnding(const QList<InitialSyncEvent>& events) {
    QStringList text;
    for (const SyncErrorEvent& error : twoDevEventsOf<SyncErrorEvent>(events)) {
        text << u"error: "_s + error.message + u" / "_s + error.error.value_or(QString());
    }
    for (const OwnerDisconnectedEvent& lost : twoDevEventsOf<OwnerDisconnectedEvent>(events)) {
        text << u"owner disconnected: "_s + lost.reason;
    }
    // Added even when the count is zero, so the message is never empty, not even for a join that
    // reported no ending at all.
    text << QString::number(twoDevEventsOf<ConnectionTimeoutEvent>(events).size()) + u" connect time-outs"_s;
    return text.join(u"; "_s).toStdString();
}

void twoDevExpectComplete(const TwoDeviceShare::JoinerOutcome& joiner) {
    // Exactly one completion: none and two both fail. The assertion leaves only this helper, so
    // the calling test goes on to its own checks.
    ASSERT_EQ(twoDevEventsOf<SyncCompleteEvent>(joiner.events).size(), 1) << twoDevEnding(joiner.events);
    EXPECT_TRUE(twoDevEventsOf<SyncErrorEvent>(joiner.events).isEmpty());
    EXPECT_TRUE(twoDevEventsOf<OwnerDisconnectedEvent>(joiner.events).isEmpty());
}

TOVRIN_CTEST_LABELLED_TEST(JoinerTwoDeviceNamespaceTest, AProjectWithPhotosArrivesWholeOnTheOtherDevice,
                           test::kLongRealTimeLabel) {
    // The body runs once for each side, and `side` tells which one this is. The owner's part
    // returns early, so what follows its branch belongs to the joiner.
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    test::LogCapture logs;
    TwoDeviceShare share;
    if (side == test::NetnsSide::lan0) {
        share.runOwner(180s);
        return;
    }
    const TwoDevJoinerChecked checked;
    // No cuts. The joiner's limit is shorter than the owner's 180 s, so a join that hangs is
    // reported here while the owner is still waiting.
    const TwoDeviceShare::JoinerOutcome joiner = share.runJoiner(TwoDevCuts{}, false, 150s);
    twoDevExpectComplete(joiner);
    share.expectWholeArrival(joiner);
    EXPECT_EQ(share.ownerOutcome(), u"complete "_s + kTwoDevJoinerDevice);
    // With the link up throughout there is no reason to send anything again, so even one surplus
    // chunk is a failure.
    EXPECT_EQ(joiner.dialer->arrivedTwice(), 0) << joiner.dialer->repeated();
    // The snapshot and all photos must come over the one connection; a reconnect without an outage
    // would show here.
    EXPECT_EQ(joiner.dialer->connections, 1);
}

// Each share takes a minute or more of real time: each case gets an entry of its own.
TOVRIN_CTEST_LABELLED_TEST(JoinerTwoDeviceNamespaceTest, TheLinkDownTenSecondsOnceInEachPhaseStillBringsEverythingOnce,
                           test::kLongRealTimeLabel) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    test::LogCapture logs;
    TwoDeviceShare share;
    if (side == test::NetnsSide::lan0) {
        share.runOwner(180s);
        return;
    }
    // Two outages of ten seconds, one in each phase, fit well within the 150 s that the join may
    // take.
    const TwoDevCuts cuts{5, 30, 10s};
    const TwoDevJoinerChecked checked;
    const TwoDeviceShare::JoinerOutcome joiner = share.runJoiner(cuts, false, 150s);
    twoDevExpectComplete(joiner);
    // Each cut fell inside its phase.
    EXPECT_EQ(joiner.dialer->cutsDone, 2);
    // An assertion, because the next line reads the value.
    ASSERT_TRUE(joiner.dialer->dbTotal.has_value());
    // Fewer chunks than the total at the moment of the cut: the snapshot was still under way.
    EXPECT_LT(joiner.dialer->dbChunksAtCut, *joiner.dialer->dbTotal);
    EXPECT_GE(joiner.dialer->fileChunksAtCut, 30);
    // More distinct file chunks arrived after the cut than were held at it, so the transfer really
    // went on afterwards.
    EXPECT_LT(joiner.dialer->fileChunksAtCut, static_cast<int>(joiner.dialer->fileChunks.size()));
    // One surplus arrival is tolerated over both cuts together; resending a whole phase would go
    // far beyond that.
    EXPECT_LE(joiner.dialer->arrivedTwice(), 1) << joiner.dialer->repeated();
    share.expectWholeArrival(joiner);
    EXPECT_EQ(share.ownerOutcome(), u"complete "_s + kTwoDevJoinerDevice);
}

// Longer than the joiner's reconnect window: a suite of its own, so that ctest runs it beside the others.
// The joiner's connection goes silent; it is taken as dropped, every reconnect try fails while the link is
// down, and the join ends with what the device held before.
TOVRIN_CTEST_LABELLED_TEST(JoinerLongOutageNamespaceTest, TheLinkDownLongerThanTheReconnectWindowPutsTheEarlierCopyBack,
                           test::kLongRealTimeLabel) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    test::LogCapture logs;
    TwoDeviceShare share;
    if (side == test::NetnsSide::lan0) {
        // Longer than the joiner's 200 s, which in turn has to cover the 130 s outage and the
        // reconnect tries.
        share.runOwner(220s);
        return;
    }
    const TwoDevJoinerChecked checked;
    std::optional<QString> before;
    // Only the snapshot phase is cut, while the earlier copy is being replaced. The file phase
    // needs no cut, as the join is expected to end before it.
    const TwoDevCuts cuts{5, std::nullopt, 130s};
    const TwoDeviceShare::JoinerOutcome joiner = share.runJoiner(cuts, true, 200s, &before);
    EXPECT_EQ(joiner.dialer->cutsDone, 1);
    EXPECT_TRUE(twoDevEventsOf<SyncCompleteEvent>(joiner.events).isEmpty());
    const QList<OwnerDisconnectedEvent> lost = twoDevEventsOf<OwnerDisconnectedEvent>(joiner.events);
    // Exactly one loss is reported, however many reconnect tries failed; the assertion also guards
    // the access below.
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost.first().reason, u"Connection lost — could not reconnect"_s);
    // The earlier copy is back, column for column.
    ASSERT_TRUE(before.has_value());
    const TwoDevStored earlier = twoDevStored(before);
    const TwoDevStored now = twoDevStored(test::readStoredRows(joiner.databasePath));
    EXPECT_EQ(now.rows, earlier.rows);
    // Checked one way only: each user from before must still be there, but further users may have
    // stayed, so the two lists need not be equal.
    for (const QString& user : earlier.users) {
        EXPECT_TRUE(now.users.contains(user)) << user.toStdString();
    }
}

} // namespace
} // namespace tovrin
