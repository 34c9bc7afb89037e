#include "core/infrastructure/app/service_locator.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_widget.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"
#include "window/whole_app_namespace_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

// A run that stalls because its peer hangs, over a real network, with three devices on one switch: B is
// the whole application in this test binary (lan1), read and pressed through its card; A (lan0) and C
// (lan2) are the real program. B and A share the pump station, B and C a second project; each pair pins
// each other for its project and shares a key. B's run to A is cut by stopping A where it is (its socket
// stays open and silent); B's card turns to the stalled-run failure after 30 s without progress, while
// C's session with B for the other project goes through.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString syncCardToId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kSyncCardToDeviceA = syncCardToId("01jcardta");
const QString kSyncCardToDeviceB = syncCardToId("01jcardtb");
const QString kSyncCardToDeviceC = syncCardToId("01jcardtc");

test::SyncSeedProject syncCardToStation() {
    return {syncCardToId("01jcardtw"), syncCardToId("01jcardtp"), u"Pump station"_s, syncCardToId("01jcardtm")};
}

test::SyncSeedProject syncCardToWorks() {
    return {syncCardToId("01jcardtw"), syncCardToId("01jcardtq"), u"Water works"_s, syncCardToId("01jcardtn")};
}

QString syncCardToDatabaseOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/velk_db.sqlite"_s;
}

// A makes both projects ten minutes ago; B's and C's databases are copies of A's. Then A adds enough
// nodes to the pump station that B's run from A lasts (over ten thousand change records, in batches of 100), and C adds
// a few to the water works for B. A and B pin each other for the pump station, B and C for the water works.
void syncCardToSeed() {
    const test::SyncSeedProject station = syncCardToStation();
    const test::SyncSeedProject works = syncCardToWorks();
    {
        test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncCardToDeviceA, station);
        a.setClockOffset(-10min);
        a.writeIdentity();
        a.createOwnerAndProject();
        a.addNode(syncCardToId("01jcardtn1"), u"Pump"_s);
        a.close();
    }
    {
        test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncCardToDeviceA, works);
        a.setClockOffset(-10min);
        a.createProject();
        a.addNode(syncCardToId("01jcardtn2"), u"Filter"_s);
        a.close();
    }
    for (const QString& letter : {u"b"_s, u"c"_s}) {
        ASSERT_TRUE(QDir().mkpath(test::netnsDeviceFolder(letter)));
        ASSERT_TRUE(test::copyClosedDatabase(syncCardToDatabaseOf(u"a"_s), syncCardToDatabaseOf(letter)));
    }
    const DateTime baseline = SystemWallClock().now().add(-5min);
    const QByteArray stationKey("tovrin-sync-card-timeout-station-key-0123");
    const QByteArray worksKey("tovrin-sync-card-timeout-works-key-456789");
    {
        test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kSyncCardToDeviceB, station);
        b.writeIdentity();
        b.pinPeer(kSyncCardToDeviceA);
        b.storePairKey(kSyncCardToDeviceA, stationKey);
        b.setProjectBaseline(baseline);
    }
    {
        test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kSyncCardToDeviceB, works);
        b.pinPeer(kSyncCardToDeviceC);
        b.storePairKey(kSyncCardToDeviceC, worksKey);
        b.setProjectBaseline(baseline);
    }
    {
        test::SyncSeedFolder c(test::netnsDeviceFolder(u"c"_s), kSyncCardToDeviceC, works);
        c.writeIdentity();
        c.pinPeer(kSyncCardToDeviceB);
        c.storePairKey(kSyncCardToDeviceB, worksKey);
        c.setProjectBaseline(baseline);
        c.addNodes(20, u"Tank"_s);
    }
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncCardToDeviceA, station);
    a.pinPeer(kSyncCardToDeviceB);
    a.storePairKey(kSyncCardToDeviceB, stationKey);
    a.setProjectBaseline(baseline);
    a.addNodes(1500, u"Pipe"_s);
}

std::string syncCardToTails() {
    QString text;
    for (const QString& letter : {u"a"_s, u"b"_s, u"c"_s}) {
        text += u"--- "_s + letter.toUpper() + u" ---\n"_s +
                test::AppProcess(QString(), test::netnsDeviceFolder(letter)).tail(50) + u'\n';
    }
    return text.toStdString();
}

// A program device started and listing the device B at its address.
void syncCardToStartProgram(test::NetnsProgramDevice& device) {
    const qsizetype from = device.app.lines().size();
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(device.app.waitFor(
        [](const test::AppLogLine& line) { return line.message == u"SyncRequestHandler started"_s; }, 60s, from))
        << device.app.tail().toStdString();
    ASSERT_TRUE(test::awaitListed(device.app, u"Station B"_s, test::netnsAddressOf(test::NetnsSide::lan1),
                                  test::kNetnsServerPort, 60s, from))
        << device.letter().toStdString() << " never listed B\n"
        << syncCardToTails();
}

class SyncCardTimeoutNamespaceTest : public WholeAppNamespaceFixture {
protected:
    bool awaitMark(const QString& name, std::chrono::milliseconds limit) {
        return waitUntil([&] { return test::netnsIsReady(name); }, limit);
    }
    void runA();
    void runB();
    void runC();
};

// A's side: the program serves B's run until B says it is under way, then hangs (SIGSTOP) until B is done.
void SyncCardTimeoutNamespaceTest::runA() {
    {
        const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
        syncCardToSeed();
    }
    ASSERT_FALSE(HasFatalFailure());
    test::NetnsProgramDevice a(QStringLiteral(TOVRIN_EXECUTABLE), u"a"_s, u"Station A"_s, u"lan0"_s, false);
    syncCardToStartProgram(a);
    ASSERT_FALSE(HasFatalFailure());
    test::netnsMarkReady(u"a-ready"_s);
    const bool running = awaitMark(u"b-running"_s, 150s);
    if (running) {
        a.app.stop();
        test::netnsMarkReady(u"a-stopped"_s);
    }
    EXPECT_TRUE(running) << "B's run never got under way\n" << syncCardToTails();
    EXPECT_TRUE(awaitMark(u"b-done"_s, 60s));
    a.app.resume();
    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
}

// C's side: once A hangs, the program syncs the water works with B, which still answers.
void SyncCardTimeoutNamespaceTest::runC() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 60s));
    test::NetnsProgramDevice c(QStringLiteral(TOVRIN_EXECUTABLE), u"c"_s, u"Station C"_s, u"lan2"_s, false);
    syncCardToStartProgram(c);
    ASSERT_FALSE(HasFatalFailure());
    test::netnsMarkReady(u"c-ready"_s);
    ASSERT_TRUE(awaitMark(u"a-stopped"_s, 150s));
    const QList<QJsonObject> run = c.app.syncOnceListed(
        kSyncCardToDeviceB, syncCardToWorks().projectId,
        [](const QJsonObject& answer) {
            const QString event = answer.value(u"event"_s).toString();
            return event == u"done"_s || event == u"error"_s;
        },
        60s);
    const bool completed =
        !run.isEmpty() && run.last().value(u"event"_s).toString() == u"done"_s && run.last().value(u"error"_s).isNull();
    EXPECT_TRUE(completed) << test::dumpAnswers(run).toStdString() << "\n" << syncCardToTails();
    test::netnsMarkReady(u"c-done"_s);
    EXPECT_TRUE(awaitMark(u"b-done"_s, 60s));
    EXPECT_EQ(c.app.quit(), std::optional<int>(0)) << c.app.tail().toStdString();
}

// B's side: the card's press starts the run to A; A hangs mid-run; 30 s after the last progress the card
// shows the stalled run's failure, and C's session (the other project) completes meanwhile.
void SyncCardTimeoutNamespaceTest::runB() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 60s));
    startDevice(u"b"_s, u"Station B"_s);
    ASSERT_FALSE(HasFatalFailure());
    openProject(syncCardToStation().projectName);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(awaitMark(u"a-ready"_s, 60s));
    ASSERT_TRUE(awaitMark(u"c-ready"_s, 60s));
    ASSERT_TRUE(waitUntil([&] { return cardStatus() == u"unsyncedChanges"_s; }, 60s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << syncCardToTails();
    ASSERT_TRUE(pressOnCard(u"syncNow"_s)) << "no sync-now button on B's card";
    // Under way: the card shows the run's progress (A is stopped at once, while most records are still to
    // come).
    const QStringList runningKeys{u"connectingStatus"_s, u"preparingStatus"_s, u"uploadingChanges"_s,
                                  u"applyingStatus"_s};
    ASSERT_TRUE(waitUntil([&] { return runningKeys.contains(cardStatus()); }, 60s))
        << "B's run never got under way; the card shows " << cardStatus().toStdString() << "\n"
        << syncCardToTails();
    test::netnsMarkReady(u"b-running"_s);
    const auto done = qScopeGuard([] { test::netnsMarkReady(u"b-done"_s); });
    ASSERT_TRUE(awaitMark(u"a-stopped"_s, 30s));
    QElapsedTimer sinceStop;
    sinceStop.start();

    // The stalled-run failure, on the card and in a toast, 30 s after the last progress: at least 30 s
    // after the last progress shown (which may still arrive from what A had sent before it stopped), so
    // no earlier than 28 s after B saw the stop, and well before a minute.
    std::optional<SyncFailed> failed;
    bool errorRowShown = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (const auto* failure = std::get_if<SyncFailed>(&card()->holder()->state())) {
                failed = *failure;
            }
            errorRowShown = errorRowShown || cardStatus() == u"syncFailedLower"_s;
            return failed.has_value() && errorRowShown && !errorToasts().isEmpty();
        },
        75s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << syncCardToTails();
    const qint64 elapsed = sinceStop.elapsed();
    EXPECT_EQ(failed->error, u"Sync timed out"_s);
    EXPECT_GE(elapsed, 28000);
    EXPECT_LE(elapsed, 60000);
    EXPECT_TRUE(errorToasts().join(u" | "_s).contains(tovrin::tr(u"syncFailureNetworkError"_s)))
        << errorToasts().join(u" | "_s).toStdString();

    // C's session with B went through meanwhile and brought its nodes.
    ASSERT_TRUE(awaitMark(u"c-done"_s, 40s));
    const std::optional<QString> received = test::readStoredText(
        syncCardToDatabaseOf(u"b"_s), "SELECT COUNT(*) FROM nodes WHERE project_id = ? AND name LIKE 'Tank %'",
        {syncCardToWorks().projectId});
    EXPECT_EQ(received, std::optional<QString>(u"20"_s)) << syncCardToTails();
}

// B's run to A stalls when A hangs mid-run: B's card shows the stalled run's failure 30 s later, while C's
// session with B for another project completes. (Real-time mDNS between namespaces: one such suite runs
// at a time.)
//
// C's session with B must not be taken for the end of B's run to A: the run keeps its status, and its
// stall watchdog, through another peer's session.
TOVRIN_CTEST_RESOURCE_LOCK(SyncCardTimeoutNamespaceTest, test::kMdnsInNamespacesLock);
TEST_F(SyncCardTimeoutNamespaceTest, ARunWhosePeerHangsTimesOutOnTheCardWhileAnotherPeerSyncs) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    switch (side) {
    case test::NetnsSide::lan0:
        runA();
        return;
    case test::NetnsSide::lan1: {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"b-done"_s); });
        runB();
        return;
    }
    case test::NetnsSide::lan2:
        runC();
        return;
    case test::NetnsSide::both:
        break;
    }
    FAIL() << "not a side of three namespaces";
}

} // namespace
} // namespace tovrin
