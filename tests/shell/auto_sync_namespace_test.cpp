#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QScopeGuard>

#include <gtest/gtest.h>

// Two real programs that sync by themselves: A on lan0 (10.77.0.1) and B on lan1 (10.77.0.2), seeded
// as two devices of one owner that share a project, pin each other and hold one pair key. Only B's
// automatic sync is shortened (through its test control socket), so every run in these tests is one B
// starts on its own; nothing asks either program to sync. The side on lan0 runs A and drives the test:
// it edits through A's control socket, reads both logs and databases from the shared folder, asks B's
// control socket for its peer list and browses lan0 for A's announcement.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Ids of the length of a ULID, in its alphabet.
QString autoNsId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kAutoNsDeviceA = autoNsId("01jautoa");
const QString kAutoNsDeviceB = autoNsId("01jautob");
const QString kAutoNsPump = autoNsId("01jauton1");
const QString kAutoNsValve = autoNsId("01jauton2");

test::SyncSeedProject autoNsProject() {
    return {autoNsId("01jautow"), autoNsId("01jautop"), u"Pump station"_s, autoNsId("01jautom")};
}

QString autoNsNameOf(bool deviceA) {
    return deviceA ? u"Station A"_s : u"Station B"_s;
}

// B's automatic sync period in these tests.
constexpr std::chrono::milliseconds kAutoNsInterval = 2s;

struct AutoNsDevice : test::NetnsProgramDevice {
    explicit AutoNsDevice(bool deviceA)
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), deviceA ? u"a"_s : u"b"_s, autoNsNameOf(deviceA),
                                   deviceA ? u"lan0"_s : u"lan1"_s, false) {}
};

QString autoNsDatabaseOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/velk_db.sqlite"_s;
}

qint64 autoNsCount(const QString& letter, const char* sql, const QStringList& binds = {}) {
    const std::optional<QString> value = test::readStoredText(autoNsDatabaseOf(letter), sql, binds);
    return value ? value->toLongLong() : -1;
}

// The project's logical actions as a device counts and announces them.
qint64 autoNsLogicalActions(const QString& letter) {
    return autoNsCount(letter,
                       "SELECT COUNT(*) FROM (SELECT 1 FROM changelogs WHERE project_id = ? GROUP BY origin_device_id, "
                       "object_type, object_id, COALESCE(received_at, created_at))",
                       {autoNsProject().projectId});
}

qint64 autoNsReceivedFrom(const QString& letter, const QString& origin) {
    return autoNsCount(letter, "SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ? AND received_at IS NOT NULL",
                       {origin});
}

qint64 autoNsRecordsOf(const QString& letter, const QString& origin) {
    return autoNsCount(letter, "SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ?", {origin});
}

// B's data folder seen from A's side: its log, and its control socket (a path in the shared folder).
test::AppProcess autoNsB() {
    return test::AppProcess(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"b"_s));
}

std::string autoNsTails() {
    const test::AppProcess a(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
    return (u"--- A ---\n"_s + a.tail(60) + u"\n--- B ---\n"_s + autoNsB().tail(80)).toStdString();
}

// A and B as two devices of one owner that have shared the project for a while and hold the same
// records: B's database is A's, copied, with the project and two nodes made 10 minutes ago; the
// project's baseline lies 5 minutes back on both; they pin each other and share the pair key. Then A
// adds `bulkNodes` nodes now, which B lacks. Runs on lan0 before either program starts.
void autoNsSeedPair(int bulkNodes) {
    const test::SyncSeedProject project = autoNsProject();
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kAutoNsDeviceA, project);
    test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kAutoNsDeviceB, project);
    a.setClockOffset(-10min);
    a.writeIdentity();
    a.createOwnerAndProject();
    a.addNode(kAutoNsPump, u"Pump"_s);
    a.addNode(kAutoNsValve, u"Valve"_s);
    a.close();
    ASSERT_TRUE(test::copyClosedDatabase(a.databasePath(), b.databasePath()));
    b.writeIdentity();

    const DateTime baseline = SystemWallClock().now().add(-5min);
    a.setClockOffset(0ms);
    for (auto [self, peer] : {std::pair{&a, kAutoNsDeviceB}, std::pair{&b, kAutoNsDeviceA}}) {
        self->pinPeer(peer);
        self->storePairKey(peer, QByteArray("tovrin-auto-sync-namespace-pair-key-0123456789"));
        self->setProjectBaseline(baseline);
    }
    if (bulkNodes > 0) {
        a.addNodes(bulkNodes, u"Hose"_s);
    }
}

// The side on lan1: starts B once the folders are seeded and runs it until A's side is done.
void autoNsRunB() {
    ASSERT_TRUE(test::awaitNetnsMark(u"seeded"_s, 120s));
    AutoNsDevice b(false);
    ASSERT_TRUE(b.start());
    test::netnsMarkReady(u"b-started"_s);
    EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, 170s));
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(autoNsDatabaseOf(u"b"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

// On lan0: seeds, starts A and waits until A lists B and B's automatic sync runs on the shortened
// period with its trigger armed (mutual pairing seen); the index of B's log from which the armed
// trigger's lines follow.
qsizetype autoNsStartBoth(AutoNsDevice& a, int bulkNodes) {
    autoNsSeedPair(bulkNodes);
    if (testing::Test::HasFatalFailure()) {
        return -1;
    }
    test::netnsMarkReady(u"seeded"_s);
    EXPECT_TRUE(a.start());
    const auto listed = test::awaitListed(a.app, autoNsNameOf(false), test::netnsAddressOf(test::NetnsSide::lan1),
                                          test::kNetnsServerPort, 60s);
    EXPECT_TRUE(listed) << "A never listed B\n" << autoNsTails();
    if (!listed) {
        return -1;
    }
    const test::AppProcess b = autoNsB();
    // The trigger the start-up starts, then shortened: it starts over and arms the short period once it
    // sees the mutual pairing again.
    const auto started =
        b.waitFor([](const test::AppLogLine& line) { return line.message == u"Auto-sync timer started"_s; }, 30s);
    EXPECT_TRUE(started) << autoNsTails();
    if (!started) {
        return -1;
    }
    const qsizetype from = b.lines().size();
    EXPECT_TRUE(b.setAutoSyncInterval(kAutoNsInterval)) << autoNsTails();
    const auto armed = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Mutual pairing confirmed \u2014 (re)arming periodic timer"_s;
        },
        30s, from);
    EXPECT_TRUE(armed) << "B's trigger never armed\n" << autoNsTails();
    return armed ? from : -1;
}

// B's control commands: none may be a sync request (every run must be one B started by itself).
qsizetype autoNsControlSyncsOnB() {
    const QList<test::AppLogLine> lines = autoNsB().lines();
    return std::count_if(lines.begin(), lines.end(), [](const test::AppLogLine& line) {
        return line.message == u"Test control command"_s && test::logValue(line, u"command"_s) == u"sync"_s;
    });
}

// The count A's announcement carries for the project, as a one-shot browse of lan0 finds it; none
// when A did not answer within `listen` or announced no count.
std::optional<qint64> autoNsAnnouncedCount(std::chrono::milliseconds listen) {
    const QMap<QString, MdnsAttributeMap> found = test::queryNetnsAnnouncements(listen);
    for (const MdnsAttributeMap& attributes : found) {
        if (attributes.value(MdnsTxtProcessor::keyText(MdnsTxtKey::deviceId)) != kAutoNsDeviceA) {
            continue;
        }
        const auto text = [&attributes](MdnsTxtKey key) -> std::optional<QString> {
            const auto it = attributes.constFind(MdnsTxtProcessor::keyText(key));
            return it == attributes.cend() ? std::nullopt : std::optional<QString>(it.value());
        };
        const QStringList projects = text(MdnsTxtKey::projectIds).value_or(QString()).split(u',', Qt::SkipEmptyParts);
        const std::optional<ProjectCounts> counts = MdnsTxtProcessor::parseChangelogCounts(
            text(MdnsTxtKey::clCounts), text(MdnsTxtKey::changelogCount), projects);
        if (counts && counts->contains(autoNsProject().projectId)) {
            return counts->value(autoNsProject().projectId);
        }
    }
    return std::nullopt;
}

// The count B's registry holds for A's project now; none when B lists no such count.
std::optional<qint64> autoNsCountInB(const test::AppProcess& b) {
    const std::optional<QJsonArray> peers = b.peers();
    if (!peers) {
        return std::nullopt;
    }
    for (const QJsonValue& peer : *peers) {
        const QJsonObject entry = peer.toObject();
        const QJsonValue count = entry.value(u"changelogCounts"_s).toObject().value(autoNsProject().projectId);
        if (entry.value(u"peerId"_s).toString() == kAutoNsDeviceA && count.isDouble()) {
            return count.toInteger();
        }
    }
    return std::nullopt;
}

// The last line of `lines` with this message, none when there is none.
std::optional<test::AppLogLine> autoNsLast(const QList<test::AppLogLine>& lines, const QString& message) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i).message == message) {
            return lines.at(i);
        }
    }
    return std::nullopt;
}

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(AutoSyncNamespaceTest, test::kMdnsInNamespacesLock);

// A rename on A made when A's last announcement refresh is at least 3 s old is in A's announcement
// within 3 s and in B's peer list within 5 s, and B fetches it by itself on its next tick.
TEST(AutoSyncNamespaceTest, AnEditOnAIsAnnouncedPushedAndFetchedByBWithoutATap) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        autoNsRunB();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    AutoNsDevice a(true);
    const qsizetype armedAt = autoNsStartBoth(a, 0);
    if (HasFailure()) {
        return;
    }
    const test::AppProcess b = autoNsB();

    // Both hold the same records: B ticks and finds nothing to fetch (a run now would have applied
    // nothing and held B's trigger back for two minutes).
    const auto converged = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Auto-sync skipped: no changelog delta (peer already converged)"_s;
        },
        20s, armedAt);
    ASSERT_TRUE(converged) << autoNsTails();

    // A's refreshes settle (the start-up's, and the one after B's counts came); then 3 s pass after the last.
    const QString kRefreshed = u"Refreshing mDNS announcement with changelog metadata"_s;
    ASSERT_TRUE(a.app.waitFor([&](const test::AppLogLine& line) { return line.message == kRefreshed; }, 20s))
        << autoNsTails();
    const std::optional<qint64> before = autoNsAnnouncedCount(1500ms);
    ASSERT_TRUE(before) << "no count in A's announcement\n" << autoNsTails();
    ASSERT_EQ(*before, autoNsLogicalActions(u"a"_s)) << autoNsTails();
    for (;;) {
        const std::optional<test::AppLogLine> last = autoNsLast(a.app.lines(), kRefreshed);
        ASSERT_TRUE(last && last->at.isValid());
        const qint64 since = last->at.msecsTo(QDateTime::currentDateTimeUtc());
        if (since >= 3200) {
            break;
        }
        test::runEventLoopUntil([] { return false; }, std::chrono::milliseconds(3200 - since));
    }

    const QDateTime editedAt = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(a.app.renameNode(autoNsProject().projectId, kAutoNsPump, u"Pump (renamed on A)"_s), QString())
        << autoNsTails();
    const qint64 expected = autoNsLogicalActions(u"a"_s);
    ASSERT_EQ(expected, *before + 1);

    // Followed until both have it (or 8 s passed), each first sighting timed.
    std::optional<qint64> announcedAfterMs;
    std::optional<qint64> inBAfterMs;
    std::optional<qint64> lastAnnounced = before;
    std::optional<qint64> lastInB;
    const QDeadlineTimer watching(8s);
    while ((!announcedAfterMs || !inBAfterMs) && !watching.hasExpired()) {
        if (!announcedAfterMs) {
            lastAnnounced = autoNsAnnouncedCount(250ms);
            if (lastAnnounced == expected) {
                announcedAfterMs = editedAt.msecsTo(QDateTime::currentDateTimeUtc());
            }
        }
        if (!inBAfterMs) {
            lastInB = autoNsCountInB(b);
            if (lastInB == expected) {
                inBAfterMs = editedAt.msecsTo(QDateTime::currentDateTimeUtc());
            } else if (announcedAfterMs) {
                test::runEventLoopUntil([] { return false; }, 100ms);
            }
        }
    }
    ASSERT_TRUE(announcedAfterMs) << "A's announcement still counts " << lastAnnounced.value_or(-1) << ", not "
                                  << expected << "\n"
                                  << autoNsTails();
    EXPECT_LE(*announcedAfterMs, 3000) << autoNsTails();
    ASSERT_TRUE(inBAfterMs) << "B's peer list still counts " << lastInB.value_or(-1) << ", not " << expected << "\n"
                            << autoNsTails();
    EXPECT_LE(*inBAfterMs, 5000) << autoNsTails();

    // B fetches the rename on a tick of its own.
    ASSERT_TRUE(test::runEventLoopUntil(
        [] {
            return test::readStoredText(autoNsDatabaseOf(u"b"_s), "SELECT name FROM nodes WHERE id = ?",
                                        {kAutoNsPump}) == std::optional<QString>(u"Pump (renamed on A)"_s);
        },
        30s))
        << autoNsTails();
    EXPECT_EQ(autoNsCount(u"b"_s,
                          "SELECT COUNT(*) FROM changelogs WHERE object_id = ? AND field_name = 'name' AND "
                          "origin_device_id = ? AND after_value = ? AND received_at IS NOT NULL",
                          {kAutoNsPump, kAutoNsDeviceA, u"Pump (renamed on A)"_s}),
              1);
    // The run brought the rename's records and nothing else (B held all the rest already).
    const QString received = QString::number(autoNsReceivedFrom(u"b"_s, kAutoNsDeviceA));
    const auto completed = b.waitFor(
        [&](const test::AppLogLine& line) {
            return line.message == u"Auto-sync completed"_s && test::logValue(line, u"syncedItems"_s) == received;
        },
        10s, armedAt);
    EXPECT_TRUE(completed) << autoNsTails();
    const QList<test::AppLogLine> linesOfB = b.lines();
    EXPECT_TRUE(std::any_of(linesOfB.begin() + armedAt, linesOfB.end(), [](const test::AppLogLine& line) {
        return line.message == u"Auto-sync triggered"_s && test::logValue(line, u"pinnedDeviceId"_s) == kAutoNsDeviceA;
    })) << autoNsTails();
    EXPECT_EQ(autoNsControlSyncsOnB(), 0);

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(autoNsDatabaseOf(u"a"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

TOVRIN_CTEST_RESOURCE_LOCK(AutoSyncStopNamespaceTest, test::kMdnsInNamespacesLock);

// A stopped (SIGSTOP) while B's automatic run fetches A's records: B's run ends on its own within 45 s
// of B's last frame and frees B's lock; once A goes on, B's next automatic run takes the lock again and
// brings every record.
TEST(AutoSyncStopNamespaceTest, APeerStoppedMidRunEndsBsRunAndTheNextTickSyncsAfterItGoesOn) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        autoNsRunB();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    AutoNsDevice a(true);
    const qsizetype armedAt = autoNsStartBoth(a, 80);
    if (HasFailure()) {
        return;
    }
    const test::AppProcess b = autoNsB();
    const qint64 due = autoNsRecordsOf(u"a"_s, kAutoNsDeviceA) - autoNsRecordsOf(u"b"_s, kAutoNsDeviceA);
    ASSERT_GE(due, 800);

    const auto triggered = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Auto-sync triggered"_s &&
                   test::logValue(line, u"pinnedDeviceId"_s) == kAutoNsDeviceA;
        },
        30s, armedAt);
    ASSERT_TRUE(triggered) << autoNsTails();
    // Stopped once B has stored A's first batch, while the rest is still to come.
    ASSERT_TRUE(test::runEventLoopUntil([] { return autoNsReceivedFrom(u"b"_s, kAutoNsDeviceA) >= 100; }, 60s))
        << autoNsTails();
    const qsizetype stoppedAt = b.lines().size();
    a.app.stop();
    const QDateTime stopped = QDateTime::currentDateTimeUtc();
    const auto resume = qScopeGuard([&a] { a.app.resume(); });
    const qint64 cutAt = autoNsReceivedFrom(u"b"_s, kAutoNsDeviceA);
    ASSERT_LT(cutAt, due) << "the run ended before A was stopped\n" << autoNsTails();

    // B's run ends by itself: it hears nothing more (or no acknowledgement) and gives up.
    const auto gaveUp = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Receive stream idle \u2014 aborting stalled sync"_s ||
                   line.message == u"Auto-sync failed"_s;
        },
        55s, stoppedAt);
    ASSERT_TRUE(gaveUp) << "B's run did not end within 55 s of the stop\n" << autoNsTails();
    ASSERT_TRUE(gaveUp->at.isValid());
    // 45 s of silence counted from the last frame B handled: A's frames already on their way when it
    // stopped, and B's apply of the batch in hand, may move that up to a second past the stop.
    EXPECT_LE(stopped.msecsTo(gaveUp->at), 46000) << autoNsTails();
    const auto failed =
        b.waitFor([](const test::AppLogLine& line) { return line.message == u"Auto-sync failed"_s; }, 10s, stoppedAt);
    ASSERT_TRUE(failed) << autoNsTails();
    const auto releasesA = [](const test::AppLogLine& line) {
        return line.message == u"[SYNC_MUTEX] released"_s && test::logValue(line, u"peerId"_s) == kAutoNsDeviceA;
    };
    ASSERT_TRUE(b.waitFor(releasesA, 10s, stoppedAt)) << "B's lock for A was not released\n" << autoNsTails();
    EXPECT_EQ(autoNsReceivedFrom(u"b"_s, kAutoNsDeviceA) % 100, 0) << autoNsTails();
    // Whatever B logs after the release: the lock free again, the next run may start.
    const QList<test::AppLogLine> untilRelease = b.lines();
    const qsizetype releasedAt =
        std::find_if(untilRelease.begin() + stoppedAt, untilRelease.end(), releasesA) - untilRelease.begin();

    a.app.resume();
    // B's next automatic run takes the lock again and brings the rest.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return autoNsReceivedFrom(u"b"_s, kAutoNsDeviceA) == due; }, 60s))
        << "B holds " << autoNsReceivedFrom(u"b"_s, kAutoNsDeviceA) << " of " << due << "\n"
        << autoNsTails();
    EXPECT_TRUE(b.waitFor([](const test::AppLogLine& line) { return line.message == u"Auto-sync completed"_s; }, 10s,
                          releasedAt))
        << autoNsTails();
    const QList<test::AppLogLine> after = b.lines();
    const auto lineAfterRelease = [&](const QString& message) {
        return std::any_of(after.begin() + releasedAt, after.end(), [&](const test::AppLogLine& line) {
            return line.message == message && (test::logValue(line, u"peerId"_s) == kAutoNsDeviceA ||
                                               test::logValue(line, u"pinnedDeviceId"_s) == kAutoNsDeviceA);
        });
    };
    EXPECT_TRUE(lineAfterRelease(u"Auto-sync triggered"_s)) << autoNsTails();
    EXPECT_TRUE(lineAfterRelease(u"[SYNC_MUTEX] acquired"_s)) << autoNsTails();
    EXPECT_FALSE(std::any_of(after.begin() + stoppedAt, after.end(), [](const test::AppLogLine& line) {
        return line.message.startsWith(u"Sync already in progress"_s) ||
               line.message.startsWith(u"[SYNC_MUTEX] auto-sync skipped"_s) ||
               test::logValue(line, u"error"_s) == u"Sync already in progress"_s;
    })) << autoNsTails();
    EXPECT_EQ(autoNsControlSyncsOnB(), 0);
    EXPECT_EQ(test::readStoredText(autoNsDatabaseOf(u"b"_s), "SELECT COUNT(*) FROM (SELECT id FROM changelogs GROUP "
                                                             "BY id HAVING COUNT(*) > 1)"),
              std::optional<QString>(u"0"_s));

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(autoNsDatabaseOf(u"a"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

} // namespace
} // namespace tovrin
