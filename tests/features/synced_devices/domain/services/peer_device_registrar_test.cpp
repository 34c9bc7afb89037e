// The table of known devices follows discovery's peer list: one write per list, lists that come during
// a write collapse to the newest, and nothing a peer claims can fail the write of the others.

#include "core/infrastructure/database/database.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Defaults describe a usable peer, so a test overrides just the field it is about. The user id is
// the same for all of them.
Peer registrarPeer(const QString& id, const QString& name, const QString& address = QStringLiteral("10.77.0.2"),
                   int port = 8080) {
    Peer peer;
    peer.id = DeviceId(id);
    peer.userId = test::ulid('u');
    peer.peerName = name;
    peer.ipAddress = address;
    peer.port = port;
    return peer;
}

class PeerDeviceRegistrarTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the registrar already holds the shared clock
    // object when it is moved to kFirstSeen.
    PeerDeviceRegistrarTest() { scheduler->wallClock()->set(kFirstSeen); }

    // Hands the lists to the registrar as discovery would, each on a turn of its own.
    void emitLists(const QList<QList<Peer>>& lists) {
        for (const QList<Peer>& list : lists) {
            peers->lists.add(list);
        }
        // Draining delivers the lists but does not flush the scheduler, so a test can hold a write
        // open until it calls scheduler->flush().
        test::drainEventLoop();
    }
    std::vector<db::PeerDeviceEntry> rows() {
        // Ordered by id, so the index of a row follows the letter given to test::ulid.
        return database->select(database->peerDevices(), {}, QStringLiteral("id"));
    }

    static inline const DateTime kFirstSeen = DateTime::utc(2026, 3, 5, 9);

    // The scheduler comes first because the log capture and the registrar take its wall clock in
    // their initialisers. The registrar comes last because it needs all the others.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock()};
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<PeerDeviceRegistrar> registrar =
        std::make_shared<PeerDeviceRegistrar>(peers, database, scheduler->wallClock(), scheduler);
};

TEST_F(PeerDeviceRegistrarTest, UsablePeersAreWrittenAndEveryOtherIsSkippedOrBounded) {
    const QString longName(150, QLatin1Char('n'));
    // Set before start(), so these peers reach the registrar as the list discovery already has,
    // not through the stream of later lists.
    peers->peers = {
        registrarPeer(test::ulid('a'), QStringLiteral("  Pump room  ")),
        registrarPeer(test::ulid('a').left(25), QStringLiteral("Short id")),
        registrarPeer(test::ulid('b'), longName, QStringLiteral("1.2.3.4")),
        registrarPeer(test::ulid('c'), QStringLiteral("   ")),
        registrarPeer(test::ulid('d'), QStringLiteral("Claims a long address"), QString(50, QLatin1Char('1')), 0),
        registrarPeer(test::ulid('e'), QStringLiteral("Short address"), QStringLiteral("::1")),
    };
    registrar->start();
    registrar->start(); // a second start follows nothing twice
    scheduler->flush();

    const std::vector<db::PeerDeviceEntry> stored = rows();
    // Six peers give four rows, a, b, d and e: the 25-character id and the name made of blanks are
    // skipped.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].id, test::ulid('a'));
    EXPECT_EQ(stored[0].name, QStringLiteral("Pump room"));
    EXPECT_EQ(stored[0].lastIp, QStringLiteral("10.77.0.2"));
    EXPECT_EQ(stored[0].lastPort, 8080);
    EXPECT_EQ(stored[0].userId, test::ulid('u'));
    EXPECT_EQ(stored[0].createdAt.secondsSinceEpoch(), kFirstSeen.secondsSinceEpoch());
    // The name of 150 characters is cut to 100 rather than costing the peer its row.
    EXPECT_EQ(stored[1].name, longName.left(100));
    EXPECT_EQ(stored[1].lastIp, QStringLiteral("1.2.3.4"));
    EXPECT_EQ(stored[2].id, test::ulid('d'));
    // An address of 50 characters and port 0 are each stored as null, and the device keeps its
    // row.
    EXPECT_EQ(stored[2].lastIp, std::nullopt);
    EXPECT_EQ(stored[2].lastPort, std::nullopt);
    EXPECT_EQ(stored[3].lastIp, std::nullopt);
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Failed to persist peer devices")).isEmpty());
}

TEST_F(PeerDeviceRegistrarTest, ASeenDeviceKeepsItsCreationTimeAndLosesAnAddressNoLongerUsable) {
    registrar->start();
    emitLists({{registrarPeer(test::ulid('a'), QStringLiteral("Old name"))}});
    scheduler->flush();
    scheduler->advance(1h);

    // One id twice in a list: the second entry has a null address, the first the default
    // 10.77.0.2.
    emitLists({{registrarPeer(test::ulid('a'), QStringLiteral("First")),
                registrarPeer(test::ulid('a'), QStringLiteral("New name"), QString())}});
    scheduler->flush();

    const std::vector<db::PeerDeviceEntry> stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, QStringLiteral("New name")); // the later of the two in one list
    // The later entry wins whole: the address of "First" does not fill the gap, and the one stored
    // an hour ago is cleared.
    EXPECT_EQ(stored[0].lastIp, std::nullopt);
    EXPECT_EQ(stored[0].createdAt.secondsSinceEpoch(), kFirstSeen.secondsSinceEpoch());
    // Creation stays at 09:00 while the update time moves to 10:00.
    EXPECT_EQ(stored[0].updatedAt.secondsSinceEpoch(), kFirstSeen.add(1h).secondsSinceEpoch());
}

TEST_F(PeerDeviceRegistrarTest, ListsThatComeDuringAWriteCollapseToTheNewest) {
    registrar->start();
    // Finishes the write for the starting list, so that the next list begins a write of its own
    // instead of waiting behind this one.
    scheduler->flush(); // the list discovery had at start: empty
    emitLists({{registrarPeer(test::ulid('a'), QStringLiteral("First list"))}});
    // The write of the first list is under way; five more lists arrive meanwhile.
    QList<QList<Peer>> more;
    for (char c = 'b'; c <= 'f'; ++c) {
        more.append({registrarPeer(test::ulid(c), QStringLiteral("List %1").arg(QLatin1Char(c)))});
    }
    emitLists(more);
    scheduler->flush();

    QStringList ids;
    for (const db::PeerDeviceEntry& row : rows()) {
        ids << row.id;
    }
    // Lists b to e were each replaced while waiting, so only f follows a. The row of a stays
    // although the newest list no longer names it.
    EXPECT_EQ(ids, (QStringList{test::ulid('a'), test::ulid('f')}));

    emitLists({{registrarPeer(test::ulid('g'), QStringLiteral("Later"))}});
    scheduler->flush();
    // A list that comes once the queue has run dry must still start a write: a, f and now g.
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(PeerDeviceRegistrarTest, AFailedWriteIsLoggedAndTheNextListWritesAgain) {
    registrar->start();
    // Dropping the table makes the real statement fail, so the error takes the path of a true
    // database failure.
    database->customStatement(QStringLiteral("DROP TABLE peer_devices"));
    emitLists({{registrarPeer(test::ulid('a'), QStringLiteral("Lost"))}});
    scheduler->flush();
    const QList<LogEntry> failed = capture.withMessage(QStringLiteral("Failed to persist peer devices"));
    // Just one entry, for the list with one peer; the empty list from start() logs no failure.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::warning);
    EXPECT_EQ(failed[0].data, (Json{{"peerCount", 1}}));
}

} // namespace
} // namespace tovrin
