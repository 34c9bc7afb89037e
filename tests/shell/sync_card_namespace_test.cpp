#include "core/domain/entities/peer.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/infrastructure/app/service_locator.h"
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
#include "support/ui_grabs.h"
#include "window/whole_app_namespace_fixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

// The sync status card over a real network: two whole applications in this test binary, one per network
// namespace (A on lan0, B on lan1), each on the real scheduler, clock, random source and preference
// file of its own data folder in the shared folder. They are seeded before they start as two devices of
// one owner sharing a project, pinning each other and holding one pair key; each opens the project and
// is read and pressed through its card by object name. The two sides meet at marks in the shared folder.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString syncCardId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kSyncCardDeviceA = syncCardId("01jcardla");
const QString kSyncCardDeviceB = syncCardId("01jcardlb");
const QString kSyncCardPump = syncCardId("01jcardln1");
const QString kSyncCardValve = syncCardId("01jcardln2");
// A rename is stored as two change records, the name and the update time; the card counts records.
constexpr qint64 kSyncCardRenameRecords = 2;

test::SyncSeedProject syncCardProject() {
    return {syncCardId("01jcardlw"), syncCardId("01jcardlp"), u"Pump station"_s, syncCardId("01jcardlm")};
}

// A makes the project with two nodes ten minutes ago and B's database is a copy of A's, so neither holds
// anything the other lacks; the baseline lies five minutes back on both; they pin each other and share
// the pair key. Runs before either application starts.
void syncCardSeedPair() {
    const test::SyncSeedProject project = syncCardProject();
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncCardDeviceA, project);
    test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kSyncCardDeviceB, project);
    a.setClockOffset(-10min);
    a.writeIdentity();
    a.createOwnerAndProject();
    a.addNode(kSyncCardPump, u"Pump"_s);
    a.addNode(kSyncCardValve, u"Valve"_s);
    a.close();
    ASSERT_TRUE(test::copyClosedDatabase(a.databasePath(), b.databasePath()));
    b.writeIdentity();
    const DateTime baseline = SystemWallClock().now().add(-5min);
    const QByteArray key("tovrin-sync-card-lines-pair-key-0123456789");
    for (auto [self, peer] : {std::pair{&a, kSyncCardDeviceB}, std::pair{&b, kSyncCardDeviceA}}) {
        self->pinPeer(peer);
        self->storePairKey(peer, key);
        self->setProjectBaseline(baseline);
    }
}

QCoro::Task<void> syncCardUnpin(QString projectId) {
    const std::shared_ptr<PinnedDeviceStorage> pins = sl().get<PinnedDeviceStorage>();
    co_await pins->unpinDeviceForProject(std::move(projectId));
}

// The other device's log, for failure messages and for what it did.
test::AppProcess syncCardLogOf(const QString& letter) {
    return test::AppProcess(QString(), test::netnsDeviceFolder(letter));
}

std::string syncCardTails() {
    return (u"--- A ---\n"_s + syncCardLogOf(u"a"_s).tail(60) + u"\n--- B ---\n"_s + syncCardLogOf(u"b"_s).tail(60))
        .toStdString();
}

// Whether A's entry in B's peer list shows that A pins nobody (or someone else) for the project.
bool syncCardPeerDroppedItsPin(const QString& projectId) {
    const QList<Peer> peers = sl().get<PeerProvider>()->currentPeers();
    for (const Peer& peer : peers) {
        if (peer.id.value() != kSyncCardDeviceA) {
            continue;
        }
        const ProjectPins pins = peer.remotePinnedDevicesByProject.value_or(ProjectPins());
        const QMap<QString, bool> confirmedNull = peer.remotePinConfirmedNullByProject.value_or(QMap<QString, bool>());
        return confirmedNull.value(projectId, false) ||
               (pins.contains(projectId) && pins.value(projectId) != kSyncCardDeviceB);
    }
    return false;
}

class SyncCardNamespaceTest : public WholeAppNamespaceFixture {
protected:
    bool cardShows(const QString& status, qint64 count = -1) const {
        SyncStatusCardWidget* row = cardRow();
        return cardStatus() == status && (count < 0 || (row != nullptr && row->variant().count == count));
    }
    bool awaitMark(const QString& name, std::chrono::milliseconds limit) {
        return waitUntil([&] { return test::netnsIsReady(name); }, limit);
    }

    void runA();
    void runB();
};

// A's side: renames a node once its count refresh may run at once, waits for B's run, renames another
// node, then unpins B.
void SyncCardNamespaceTest::runA() {
    QElapsedTimer sincePins;
    {
        const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
        syncCardSeedPair();
    }
    sincePins.start();
    ASSERT_FALSE(HasFatalFailure());
    startDevice(u"a"_s, u"Station A"_s);
    ASSERT_FALSE(HasFatalFailure());
    openProject(syncCardProject().projectName);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return cardShows(u"upToDate"_s); }, 120s))
        << "A's card shows " << cardStatus().toStdString() << "\n"
        << syncCardTails();
    test::netnsMarkReady(u"a-steady"_s);
    ASSERT_TRUE(awaitMark(u"b-steady"_s, 150s));

    // The announcement refresh runs at most once every 3 s; the last one ran at the latest when B listed
    // A with its present counts. 3.5 s on, the rename's refresh (and its push to B) goes at once.
    keepRunning(3500ms);
    EXPECT_EQ(test::await(renameNode(syncCardProject().projectId, kSyncCardPump, u"Pump (renamed on A)"_s)), QString());
    test::netnsMarkReady(u"a-renamed"_s);

    ASSERT_TRUE(awaitMark(u"b-synced"_s, 150s));
    EXPECT_TRUE(waitUntil([&] { return cardShows(u"upToDate"_s); }, 30s))
        << "A's card shows " << cardStatus().toStdString() << "\n"
        << syncCardTails();

    // Something new for B to fetch, then A stops pinning B.
    keepRunning(3500ms);
    EXPECT_EQ(test::await(renameNode(syncCardProject().projectId, kSyncCardValve, u"Valve (renamed on A)"_s)),
              QString());
    ASSERT_TRUE(awaitMark(u"b-offered"_s, 60s));
    // Within a minute of its own pin B holds a peer that disagrees as still settling rather than refusing
    // it; the unpin comes after that, so that B's gate refuses A outright.
    keepRunning(std::max(0ms, 65000ms - std::chrono::milliseconds(sincePins.elapsed())));
    test::await(syncCardUnpin(syncCardProject().projectId));
    test::netnsMarkReady(u"a-unpinned"_s);
    EXPECT_TRUE(awaitMark(u"b-done"_s, 150s));
}

// B's side: its card counts A's rename, its "sync now" brings it, and after A's unpin its press is refused
// by the gate without a run.
void SyncCardNamespaceTest::runB() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 120s));
    startDevice(u"b"_s, u"Station B"_s);
    ASSERT_FALSE(HasFatalFailure());
    openProject(syncCardProject().projectName);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return cardShows(u"upToDate"_s); }, 120s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << syncCardTails();
    test::netnsMarkReady(u"b-steady"_s);

    // A's count refresh pushes the new count at once (its throttle allows it), B's holder shows a rising
    // count after its 150 ms pause: within 5 s of the rename, counted from when B sees A's mark (a few
    // tens of milliseconds after the rename is stored).
    ASSERT_TRUE(awaitMark(u"a-renamed"_s, 150s));
    QElapsedTimer sinceRename;
    sinceRename.start();
    ASSERT_TRUE(waitUntil([&] { return cardShows(u"unsyncedChanges"_s, kSyncCardRenameRecords); }, 60s))
        << "B's card shows " << cardStatus().toStdString() << " (" << (cardRow() ? cardRow()->variant().count : -1)
        << ")\n"
        << syncCardTails();
    EXPECT_LE(sinceRename.elapsed(), 5000) << "the count came late\n" << syncCardTails();
    test::saveGrab(&window, u"sync_card_project_screen_unsynced"_s);

    ASSERT_TRUE(treeShows(kSyncCardPump, u"Pump"_s)) << "B's tree does not show the pump as it was";
    ASSERT_TRUE(pressOnCard(u"syncNow"_s)) << "no sync-now button on B's card";
    EXPECT_TRUE(waitUntil([&] { return treeShows(kSyncCardPump, u"Pump (renamed on A)"_s); }, 90s))
        << "B's tree never showed A's rename\n"
        << syncCardTails();
    EXPECT_TRUE(waitUntil([&] { return cardShows(u"upToDate"_s); }, 30s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << syncCardTails();
    test::saveGrab(&window, u"sync_card_project_screen_up_to_date"_s);
    test::netnsMarkReady(u"b-synced"_s);

    // A's second rename is offered, then A drops its pin; once B's peer list shows that, B's press is
    // refused by the gate, said on the card and in an error toast, and A hears of no run.
    ASSERT_TRUE(waitUntil([&] { return cardShows(u"unsyncedChanges"_s, kSyncCardRenameRecords); }, 60s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << syncCardTails();
    test::netnsMarkReady(u"b-offered"_s);
    ASSERT_TRUE(awaitMark(u"a-unpinned"_s, 120s));
    const QString projectId = syncCardProject().projectId;
    ASSERT_TRUE(waitUntil([&] { return syncCardPeerDroppedItsPin(projectId); }, 60s))
        << "B never heard that A dropped its pin\n"
        << syncCardTails();
    const qsizetype aLinesBefore = syncCardLogOf(u"a"_s).lines().size();
    const QString shownBeforePress = cardStatus();
    if (!pressOnCard(u"syncNow"_s)) {
        // The card already offers no sync (the gate closed it): the tap goes to the holder as the
        // button's would.
        ADD_FAILURE() << "B's card offered no sync-now button after the unpin; it shows "
                      << shownBeforePress.toStdString();
    }
    // The refusal is a failure state of the holder, shown as the error row, and an error toast; the
    // holder may move on to idle soon after, so what was shown is gathered while waiting.
    std::optional<SyncFailure> refusal;
    bool errorRowShown = false;
    QStringList toasts;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (const auto* failure = std::get_if<SyncFailure>(&card()->holder()->state())) {
                refusal = *failure;
            }
            errorRowShown = errorRowShown || cardStatus() == u"syncFailedLower"_s;
            toasts = errorToasts();
            return refusal.has_value() && errorRowShown && !toasts.isEmpty();
        },
        15s))
        << "refusal " << refusal.has_value() << ", error row " << errorRowShown << ", toasts "
        << toasts.join(u" | "_s).toStdString() << "\n"
        << syncCardTails();
    if (refusal) {
        EXPECT_FALSE(refusal->message.value_or(QString()).trimmed().isEmpty());
        EXPECT_TRUE(toasts.join(u" | "_s).contains(refusal->message.value_or(QString()).trimmed()))
            << toasts.join(u" | "_s).toStdString();
    }
    // A run would reach A's server within a second or two; none did.
    keepRunning(5s);
    const QList<test::AppLogLine> aLines = syncCardLogOf(u"a"_s).lines();
    for (qsizetype i = aLinesBefore; i < aLines.size(); ++i) {
        EXPECT_NE(aLines.at(i).message, u"Handling sync request"_s) << "A heard a run after the unpin";
    }
    test::netnsMarkReady(u"b-done"_s);
}

// A renames a node; B's card counts it within 5 s, B's "sync now" brings the new name into B's open tree
// and both cards end up to date. After A unpins B, B's press is refused by the gate and starts no run.
// (Real-time mDNS between namespaces: one such suite runs at a time.)
TOVRIN_CTEST_RESOURCE_LOCK(SyncCardNamespaceTest, test::kMdnsInNamespacesLock);
TEST_F(SyncCardNamespaceTest, ARenameIsCountedOnBSyncedByItsButtonAndAfterAnUnpinItsPressIsRefused) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"b-done"_s); });
        runB();
        return;
    }
    runA();
}

} // namespace
} // namespace tovrin
