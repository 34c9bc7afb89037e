#include "core/infrastructure/storage/image_storage_service.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/wall_clock.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

// Two real programs sync a project under hard conditions: A on lan0 (10.77.0.1) and B on lan1
// (10.77.0.2), seeded before they start as two devices of one owner that share the project, pin each
// other and hold one pair key; A then makes a thousand or more change records (and, in one test, three
// large photos) that B does not hold. Each side's test process drives its own program (start, SIGKILL,
// restart, runs through the test control socket); the two meet at marks in the shared folder, and
// outcomes are read from both programs' logs, databases and image folders.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString syncRlId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kSyncRlDeviceA = syncRlId("01jrealla");
const QString kSyncRlDeviceB = syncRlId("01jreallb");
const QString kSyncRlPump = syncRlId("01jrealln1");
const QString kSyncRlValve = syncRlId("01jrealln2");

test::SyncSeedProject syncRlProject() {
    return {syncRlId("01jreallw"), syncRlId("01jreallp"), u"Pump station"_s, syncRlId("01jreallm")};
}

QByteArray syncRlPairKey() {
    return QByteArray("tovrin-sync-real-lines-pair-key-0123456789");
}

QString syncRlNameOf(bool deviceA) {
    return deviceA ? u"Station A"_s : u"Station B"_s;
}

QString syncRlIdOf(bool deviceA) {
    return deviceA ? kSyncRlDeviceA : kSyncRlDeviceB;
}

QString syncRlLetterOf(bool deviceA) {
    return deviceA ? u"a"_s : u"b"_s;
}

struct SyncRlDevice : test::NetnsProgramDevice {
    explicit SyncRlDevice(bool deviceA)
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), syncRlLetterOf(deviceA), syncRlNameOf(deviceA),
                                   deviceA ? u"lan0"_s : u"lan1"_s, false) {}
};

QString syncRlDatabaseOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/velk_db.sqlite"_s;
}

// The program keeps its images in the data folder's images folder (no storage folder is chosen).
QString syncRlImagesOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u'/' + QString::fromLatin1(ImageStorageService::kImagesFolder);
}

// Twelve MiB that do not compress, different per photo.
QByteArray syncRlPhoto(int number) {
    constexpr qsizetype kBytes = 12 * 1024 * 1024;
    QByteArray bytes(kBytes, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ULL * static_cast<quint64>(number + 1);
    for (qsizetype i = 0; i < kBytes; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, 8);
    }
    return bytes;
}

QByteArray syncRlReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// B's database is A's copied after the project and two nodes, made 10 minutes ago; the baseline lies 5
// minutes back on both; they pin each other and share the pair key. Then A adds `nodes` nodes and, when
// asked, three photos of 12 MiB on the pump, and B renames the valve. Runs before either program starts.
void syncRlSeedPair(int nodes, bool photos) {
    const test::SyncSeedProject project = syncRlProject();
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncRlDeviceA, project);
    test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kSyncRlDeviceB, project);
    a.setClockOffset(-10min);
    a.writeIdentity();
    a.createOwnerAndProject();
    a.addNode(kSyncRlPump, u"Pump"_s);
    a.addNode(kSyncRlValve, u"Valve"_s);
    a.close();
    for (const QString& suffix : {QString(), u"-wal"_s}) {
        QFile::remove(b.databasePath() + suffix);
        if (QFile::exists(a.databasePath() + suffix)) {
            ASSERT_TRUE(QFile::copy(a.databasePath() + suffix, b.databasePath() + suffix));
        }
    }
    QFile::remove(b.databasePath() + u"-shm"_s);
    b.writeIdentity();

    const DateTime baseline = SystemWallClock().now().add(-5min);
    a.setClockOffset(0ms);
    for (auto [self, peer] : {std::pair{&a, kSyncRlDeviceB}, std::pair{&b, kSyncRlDeviceA}}) {
        self->pinPeer(peer);
        self->storePairKey(peer, syncRlPairKey());
        self->setProjectBaseline(baseline);
    }
    a.addNodes(nodes, u"Pipe"_s);
    if (photos) {
        a.addPhotos(kSyncRlPump, u"Nameplate"_s, {syncRlPhoto(1), syncRlPhoto(2), syncRlPhoto(3)});
    }
    b.renameNode(kSyncRlValve, u"Valve (renamed on B)"_s);
}

qint64 syncRlCount(const QString& letter, const char* sql, const QStringList& binds = {}) {
    const std::optional<QString> value = test::readStoredText(syncRlDatabaseOf(letter), sql, binds);
    return value ? value->toLongLong() : -1;
}

std::optional<QString> syncRlRead(const QString& letter, const char* sql, const QStringList& binds = {}) {
    return test::readStoredText(syncRlDatabaseOf(letter), sql, binds);
}

// Change records of A's that B received in a sync (the copied ones carry no receipt time).
qint64 syncRlReceivedOnB() {
    return syncRlCount(u"b"_s, "SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ? AND received_at IS NOT NULL",
                       {kSyncRlDeviceA});
}

// What A made that B does not hold: everything A made after the copy. Read once both are seeded.
qint64 syncRlDueToB() {
    const char* sql = "SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ?";
    return syncRlCount(u"a"_s, sql, {kSyncRlDeviceA}) - syncRlCount(u"b"_s, sql, {kSyncRlDeviceA});
}

// Rows stored twice: change records by id and by (origin, index), nodes by id. All 0 on a sound database.
void syncRlExpectNoDuplicates(const QString& letter) {
    EXPECT_EQ(syncRlCount(letter, "SELECT COUNT(*) FROM (SELECT id FROM changelogs GROUP BY id HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(syncRlCount(letter, "SELECT COUNT(*) FROM (SELECT 1 FROM changelogs GROUP BY origin_device_id, "
                                  "local_index HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(syncRlCount(letter, "SELECT COUNT(*) FROM (SELECT id FROM nodes GROUP BY id HAVING COUNT(*) > 1)"), 0);
}

std::string syncRlTails() {
    const test::AppProcess a(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
    const test::AppProcess b(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"b"_s));
    return (u"--- A ---\n"_s + a.tail(60) + u"\n--- B ---\n"_s + b.tail(60)).toStdString();
}

bool syncRlIsEnd(const QJsonObject& answer) {
    const QString event = answer.value(u"event"_s).toString();
    return event == u"done"_s || event == u"error"_s;
}

// A run that ended as a success: "done" with no error.
bool syncRlSucceeded(const QList<QJsonObject>& answers) {
    return !answers.isEmpty() && answers.last().value(u"event"_s).toString() == u"done"_s &&
           answers.last().value(u"error"_s).isNull();
}

// A run that ended in a failure: "error", or "done" in the failed phase or carrying an error (a run
// cancelled by a network change fails without an error text of its own).
bool syncRlFailed(const QList<QJsonObject>& answers) {
    if (answers.isEmpty() || !syncRlIsEnd(answers.last())) {
        return false;
    }
    const QJsonObject& end = answers.last();
    return end.value(u"event"_s).toString() == u"error"_s || !end.value(u"error"_s).isNull() ||
           end.value(u"phase"_s).toString() == u"SyncPhase.failed"_s;
}

// Starts a run with the other device in `from` and reads its answers until `last` accepts one.
QList<QJsonObject> syncRlStartRun(const test::AppProcess& from, bool fromA,
                                  const std::function<bool(const QJsonObject&)>& last,
                                  std::chrono::milliseconds limit) {
    return from.syncOnceListed(syncRlIdOf(!fromA), syncRlProject().projectId, last, limit);
}

QList<QJsonObject> syncRlRun(const test::AppProcess& from, bool fromA, std::chrono::milliseconds limit) {
    return syncRlStartRun(from, fromA, syncRlIsEnd, limit);
}

// Starts the device and waits until its sync server takes requests and it lists the other device.
void syncRlStartUntilListed(SyncRlDevice& device, bool deviceA) {
    const qsizetype from = device.app.lines().size();
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(device.app.waitFor(
        [](const test::AppLogLine& line) { return line.message == u"SyncRequestHandler started"_s; }, 60s, from))
        << device.app.tail().toStdString();
    const auto listed = test::awaitListed(device.app, syncRlNameOf(!deviceA),
                                          test::netnsAddressOf(deviceA ? test::NetnsSide::lan1 : test::NetnsSide::lan0),
                                          test::kNetnsServerPort, 60s, from);
    ASSERT_TRUE(listed) << syncRlLetterOf(deviceA).toStdString() << " never listed the other device\n" << syncRlTails();
    ASSERT_EQ(test::logValue(*listed, u"peerId"_s), syncRlIdOf(!deviceA));
}

// Lines of a device's log, from index `from` on, with this message.
QList<test::AppLogLine> syncRlLinesOf(const test::AppProcess& app, const QString& message, qsizetype from = 0) {
    QList<test::AppLogLine> found;
    const QList<test::AppLogLine> all = app.lines();
    for (qsizetype i = from; i < all.size(); ++i) {
        if (all.at(i).message == message) {
            found << all.at(i);
        }
    }
    return found;
}

// The partial file of an incoming image in B's images folder holding at least one whole chunk.
std::optional<QFileInfo> syncRlPartialOnB() {
    const QFileInfoList parts = QDir(syncRlImagesOf(u"b"_s)).entryInfoList({u"*.part"_s}, QDir::Files);
    for (const QFileInfo& part : parts) {
        if (part.size() >= SyncFileTransferService::kChunkSize) {
            return part;
        }
    }
    return std::nullopt;
}

// B's half of the photo test: killed while a photo comes in, then it starts the next run itself; the
// photos it asks for come from where its partial file ends, and every file ends up whole.
void syncRlPhotosOnB() {
    ASSERT_TRUE(test::awaitNetnsMark(u"seeded"_s, 120s));
    const qint64 due = syncRlDueToB();
    ASSERT_GE(due, 1000);
    SyncRlDevice b(false);
    ASSERT_TRUE(b.start());
    test::netnsMarkReady(u"b-started"_s);

    std::optional<QFileInfo> part;
    ASSERT_TRUE(test::runEventLoopUntil([&] { return (part = syncRlPartialOnB()).has_value(); }, 120s))
        << "no photo came in\n"
        << syncRlTails();
    b.app.kill();
    part->refresh();
    const QString imageId = part->completeBaseName();
    const qint64 partBytes = part->size();
    const qint64 wholeChunks = partBytes / SyncFileTransferService::kChunkSize;
    ASSERT_GE(wholeChunks, 1);
    ASSERT_LT(partBytes, 12 * 1024 * 1024);
    test::netnsMarkReady(u"b-killed"_s);

    // Every record came before the photos, in batches of at most 100.
    EXPECT_EQ(syncRlReceivedOnB(), due) << syncRlTails();
    const QList<test::AppLogLine> batches = syncRlLinesOf(b.app, u"Received batch_changelog from client"_s);
    ASSERT_FALSE(batches.isEmpty()) << syncRlTails();
    qint64 batched = 0;
    for (const test::AppLogLine& batch : batches) {
        const qint64 size = test::logValue(batch, u"batchSize"_s).toLongLong();
        EXPECT_GE(size, 1);
        EXPECT_LE(size, 100);
        batched += size;
    }
    EXPECT_EQ(batched, due);
    EXPECT_EQ(syncRlRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));

    // A's run has ended; B comes back and asks A for the photos it lacks.
    ASSERT_TRUE(test::awaitNetnsMark(u"a-run-ended"_s, 120s));
    syncRlStartUntilListed(b, false);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const test::AppProcess a(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
    const qsizetype fromOnA = a.lines().size();
    const QList<QJsonObject> next = syncRlRun(b.app, false, 100s);
    EXPECT_TRUE(syncRlSucceeded(next)) << test::dumpAnswers(next).toStdString() << "\n" << syncRlTails();

    // The cut photo went on from the last whole chunk B held, not from the start.
    const std::optional<test::AppLogLine> resumed = a.waitFor(
        [&](const test::AppLogLine& line) {
            return line.message == u"File resume received"_s && test::logValue(line, u"imageId"_s) == imageId;
        },
        10s, fromOnA);
    ASSERT_TRUE(resumed) << "A never heard where " << imageId.toStdString() << " resumes\n" << syncRlTails();
    EXPECT_EQ(test::logValue(*resumed, u"fromChunkIndex"_s).toLongLong(), wholeChunks)
        << "B held " << partBytes << " bytes";

    // Every photo of A's is on B, byte for byte, under its image id.
    const QStringList imageIds =
        syncRlRead(u"a"_s, "SELECT group_concat(id) FROM images").value_or(QString()).split(u',', Qt::SkipEmptyParts);
    ASSERT_EQ(imageIds.size(), 3);
    EXPECT_TRUE(imageIds.contains(imageId));
    for (const QString& id : imageIds) {
        const std::optional<QString> storedOnA = syncRlRead(u"a"_s, "SELECT local_path FROM images WHERE id = ?", {id});
        ASSERT_TRUE(storedOnA);
        const QByteArray original = syncRlReadFile(test::netnsDeviceFolder(u"a"_s) + u'/' + *storedOnA);
        ASSERT_EQ(original.size(), 12 * 1024 * 1024) << storedOnA->toStdString();
        const QByteArray copy = syncRlReadFile(syncRlImagesOf(u"b"_s) + u'/' + id + u".jpg"_s);
        EXPECT_EQ(copy.size(), original.size()) << id.toStdString();
        EXPECT_TRUE(copy == original) << id.toStdString() << " differs on B";
    }
    EXPECT_TRUE(QDir(syncRlImagesOf(u"b"_s)).entryList({u"*.part"_s}, QDir::Files).isEmpty());
    test::netnsMarkReady(u"b-done"_s);
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_EQ(syncRlRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
    syncRlExpectNoDuplicates(u"b"_s);
}

// A thousand records and three photos of 12 MiB go from A to B in batches of at most 100; B is killed
// while a photo comes in. The next run (B's) resumes that photo from B's partial file at a whole chunk,
// and every photo ends up on B byte for byte. (Real-time mDNS between namespaces: one such suite runs at a
// time.)
TOVRIN_CTEST_RESOURCE_LOCK(SyncPhotoResumeNamespaceTest, test::kMdnsInNamespacesLock);
TEST(SyncPhotoResumeNamespaceTest, PhotosCutOffByAKillResumeFromTheLastWholeChunkAndArriveIntact) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"b-done"_s); });
        syncRlPhotosOnB();
        return;
    }
    {
        const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
        syncRlSeedPair(125, true);
    }
    if (HasFatalFailure()) {
        return;
    }
    SyncRlDevice a(true);
    {
        const auto ended = qScopeGuard([] { test::netnsMarkReady(u"a-run-ended"_s); });
        syncRlStartUntilListed(a, true);
        if (HasFatalFailure()) {
            return;
        }
        const QList<QJsonObject> cut = syncRlRun(a.app, true, 150s);
        EXPECT_TRUE(syncRlFailed(cut)) << "a run whose peer was killed\n"
                                       << test::dumpAnswers(cut).toStdString() << "\n"
                                       << syncRlTails();
        EXPECT_TRUE(test::awaitNetnsMark(u"b-killed"_s, 10s));
    }
    EXPECT_TRUE(test::awaitNetnsMark(u"b-done"_s, 150s));
    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(syncRlRead(u"a"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
}

// B's half of the address test: once A has moved, B's entry of A follows it, and a run B starts
// reaches A at its new address; after A's next run B holds every record of A's.
void syncRlFollowOnB() {
    ASSERT_TRUE(test::awaitNetnsMark(u"seeded"_s, 120s));
    const qint64 due = syncRlDueToB();
    SyncRlDevice b(false);
    const qsizetype from = b.app.lines().size();
    ASSERT_TRUE(b.start());
    test::netnsMarkReady(u"b-started"_s);
    ASSERT_TRUE(test::awaitNetnsMark(u"a-moved"_s, 150s));
    const auto followed = b.app.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Peer address changed"_s && test::logValue(line, u"peerId"_s) == kSyncRlDeviceA &&
                   test::logValue(line, u"to"_s) == u"10.77.0.11"_s;
        },
        40s, from);
    ASSERT_TRUE(followed) << "B's entry of A did not move to 10.77.0.11\n" << syncRlTails();

    const qsizetype beforeRun = b.app.lines().size();
    const QList<QJsonObject> run = syncRlRun(b.app, false, 90s);
    EXPECT_TRUE(syncRlSucceeded(run)) << test::dumpAnswers(run).toStdString() << "\n" << syncRlTails();
    // The log is written behind the program's work: its lines are waited for.
    EXPECT_TRUE(b.app.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Connecting to peer"_s && test::logValue(line, u"uri"_s).contains(u"10.77.0.11"_s);
        },
        10s, beforeRun))
        << syncRlTails();
    EXPECT_EQ(syncRlRead(u"a"_s, "SELECT name FROM nodes WHERE id = ?", {kSyncRlValve}),
              std::optional<QString>(u"Valve (renamed on B)"_s));

    // A's next run (to B, from its new address) brings B the rest of A's records.
    test::netnsMarkReady(u"b-ran"_s);
    ASSERT_TRUE(test::awaitNetnsMark(u"a-synced"_s, 100s));
    EXPECT_EQ(syncRlReceivedOnB(), due) << syncRlTails();
    test::netnsMarkReady(u"b-done"_s);
    // B's count pushes to A's old address may still be retrying: the quit ends them rather than waiting
    // them out, and B exits cleanly.
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_TRUE(syncRlLinesOf(b.app, u"Quitting with work still under way"_s, from).isEmpty()) << syncRlTails();
    EXPECT_EQ(syncRlRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
    syncRlExpectNoDuplicates(u"b"_s);
}

// A's address changes (10.77.0.1 → 10.77.0.11) while A's run moves records to B: that run fails, once;
// B's entry of A follows the new address, and a run B starts then completes through it. A's next run
// from its new address then completes what the cut run left.
TOVRIN_CTEST_RESOURCE_LOCK(SyncAddressChangeNamespaceTest, test::kMdnsInNamespacesLock);
TEST(SyncAddressChangeNamespaceTest, AnAddressChangeMidRunFailsTheRunOnceAndBFollowsTheNewAddress) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"b-done"_s); });
        syncRlFollowOnB();
        return;
    }
    {
        const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
        syncRlSeedPair(250, false);
    }
    if (HasFatalFailure()) {
        return;
    }
    const qint64 due = syncRlDueToB();
    SyncRlDevice a(true);
    {
        const auto moved = qScopeGuard([] { test::netnsMarkReady(u"a-moved"_s); });
        syncRlStartUntilListed(a, true);
        if (HasFatalFailure()) {
            return;
        }
        // The address moves once B has stored A's first batch, while the rest is on its way; the run's
        // answers are read meanwhile, to its end.
        std::optional<bool> addressMoved;
        QTimer mover;
        QObject::connect(&mover, &QTimer::timeout, [&addressMoved] {
            if (addressMoved || syncRlReceivedOnB() < 100) {
                return;
            }
            // Removing a primary address takes the secondaries of its subnet with it: remove first.
            addressMoved = test::runNetnsIp({u"addr"_s, u"del"_s, u"10.77.0.1/24"_s, u"dev"_s, u"lan0"_s}) &&
                           test::runNetnsIp({u"addr"_s, u"add"_s, u"10.77.0.11/24"_s, u"dev"_s, u"lan0"_s});
        });
        mover.start(20ms);
        const QList<QJsonObject> run = syncRlRun(a.app, true, 90s);
        mover.stop();
        ASSERT_EQ(addressMoved, std::optional<bool>(true)) << test::dumpAnswers(run).toStdString() << "\n"
                                                           << syncRlTails();
        EXPECT_TRUE(syncRlFailed(run)) << test::dumpAnswers(run).toStdString() << "\n" << syncRlTails();
        // One failure, not one per way the cut was seen (the network change, the socket, the session).
        EXPECT_EQ(run.last().value(u"failures"_s).toInteger(-1), 1) << test::dumpAnswers(run).toStdString();
        const qint64 cutAt = syncRlReceivedOnB();
        EXPECT_LT(cutAt, due) << "the run was over before the address moved\n" << syncRlTails();
        EXPECT_EQ(cutAt % 100, 0) << cutAt;
    }
    {
        const auto synced = qScopeGuard([] { test::netnsMarkReady(u"a-synced"_s); });
        ASSERT_TRUE(test::awaitNetnsMark(u"b-ran"_s, 150s));
        const QList<QJsonObject> next = syncRlRun(a.app, true, 90s);
        EXPECT_TRUE(syncRlSucceeded(next)) << test::dumpAnswers(next).toStdString() << "\n" << syncRlTails();
    }
    EXPECT_TRUE(test::awaitNetnsMark(u"b-done"_s, 60s));
    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(syncRlRead(u"a"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
}

// Where B is killed in each of A's runs: once this many more of A's records are stored on B.
constexpr std::array<qint64, 3> kSyncRlKillPoints{100, 300, 500};

// B's half of the kill test: B is killed (SIGKILL) three times while it applies A's runs, each time at
// another point, and started again; its database is sound after each kill.
void syncRlKilledOnB() {
    ASSERT_TRUE(test::awaitNetnsMark(u"seeded"_s, 120s));
    const qint64 due = syncRlDueToB();
    ASSERT_GT(due, 1000);
    SyncRlDevice b(false);
    for (std::size_t round = 0; round < kSyncRlKillPoints.size(); ++round) {
        syncRlStartUntilListed(b, false);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const qint64 before = syncRlReceivedOnB();
        test::netnsMarkReady(u"b-up-%1"_s.arg(round));
        ASSERT_TRUE(
            test::runEventLoopUntil([&] { return syncRlReceivedOnB() >= before + kSyncRlKillPoints.at(round); }, 90s))
            << "round " << round << "\n"
            << syncRlTails();
        b.app.kill();
        test::netnsMarkReady(u"b-killed-%1"_s.arg(round));
        const qint64 stored = syncRlReceivedOnB();
        EXPECT_EQ(syncRlRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s)) << "round " << round;
        // Each batch of 100 is applied in one transaction: B holds whole batches only.
        EXPECT_EQ(stored % 100, 0) << "round " << round << ": " << stored;
        EXPECT_LT(stored, due) << "round " << round;
        syncRlExpectNoDuplicates(u"b"_s);
        ASSERT_TRUE(test::awaitNetnsMark(u"a-ended-%1"_s.arg(round), 60s));
    }
    syncRlStartUntilListed(b, false);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    test::netnsMarkReady(u"b-up-%1"_s.arg(kSyncRlKillPoints.size()));
    EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, 110s));
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_EQ(syncRlRead(u"b"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
    EXPECT_EQ(syncRlReceivedOnB(), due);
    syncRlExpectNoDuplicates(u"b"_s);
    EXPECT_EQ(syncRlCount(u"b"_s, "SELECT COUNT(*) FROM nodes"), syncRlCount(u"a"_s, "SELECT COUNT(*) FROM nodes"));
}

// B is killed (SIGKILL) while applying A's run, three times at different points and restarted each time;
// each of those runs fails, and the next one completes: B holds every record of A's once, its database
// passes the integrity check and holds no row twice.
TOVRIN_CTEST_RESOURCE_LOCK(SyncKilledWhileApplyingNamespaceTest, test::kMdnsInNamespacesLock);
TEST(SyncKilledWhileApplyingNamespaceTest, BKilledWhileApplyingAgainAndAgainEndsWithEveryRecordOnceAndASoundDatabase) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        syncRlKilledOnB();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    {
        const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
        syncRlSeedPair(250, false);
    }
    if (HasFatalFailure()) {
        return;
    }
    SyncRlDevice a(true);
    syncRlStartUntilListed(a, true);
    if (HasFatalFailure()) {
        return;
    }
    for (std::size_t round = 0; round < kSyncRlKillPoints.size(); ++round) {
        const auto ended = qScopeGuard([round] { test::netnsMarkReady(u"a-ended-%1"_s.arg(round)); });
        ASSERT_TRUE(test::awaitNetnsMark(u"b-up-%1"_s.arg(round), 120s));
        const QList<QJsonObject> cut = syncRlRun(a.app, true, 90s);
        EXPECT_TRUE(syncRlFailed(cut)) << "round " << round << ": a run whose peer was killed\n"
                                       << test::dumpAnswers(cut).toStdString() << "\n"
                                       << syncRlTails();
        // It ended because B was killed, not before.
        EXPECT_TRUE(test::awaitNetnsMark(u"b-killed-%1"_s.arg(round), 10s));
    }
    ASSERT_TRUE(test::awaitNetnsMark(u"b-up-%1"_s.arg(kSyncRlKillPoints.size()), 120s));
    const QList<QJsonObject> last = syncRlRun(a.app, true, 90s);
    EXPECT_TRUE(syncRlSucceeded(last)) << test::dumpAnswers(last).toStdString() << "\n" << syncRlTails();
    EXPECT_EQ(syncRlRead(u"a"_s, "SELECT name FROM nodes WHERE id = ?", {kSyncRlValve}),
              std::optional<QString>(u"Valve (renamed on B)"_s));
    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(syncRlRead(u"a"_s, "PRAGMA integrity_check"), std::optional<QString>(u"ok"_s));
}

} // namespace
} // namespace tovrin
