#include "features/lan_discovery/data/services/peer_registry_seeding.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kAwaitingLine = QStringLiteral("Network change — off-subnet peers awaiting re-announce grace");
const QString kEvictingLine = QStringLiteral("Network change — evicting off-subnet peers after grace");
const QString kDeferredLine = QStringLiteral("Off-subnet eviction deferred — mDNS stalled, lastSeen cannot advance");

// This device moved from 10.0.5.0/24 to 192.168.1.0/24. The move is a network switch, so the
// reachability verdicts hold back meanwhile and only the off-subnet rule removes anyone here.
class PeerNetworkChangeTest : public ::testing::Test {
protected:
    void seed(const QString& id, const QString& ip, std::chrono::milliseconds silentFor,
              PeerStatus status = PeerStatus::online) {
        rig.peers->put(test::seededPeer(rig, id, ip, silentFor, status));
    }
    void networkChanged(const QStringList& localIps, bool isSwitch = true) {
        rig.run(rig.registry->onNetworkChanged(localIps, isSwitch));
    }
    QStringList removedFor(const QString& reason) const {
        QStringList ids;
        for (const Json& data : test::loggedData(capture, QStringLiteral("Peer removed"))) {
            if (data.value("reason", std::string()) == reason.toStdString()) {
                ids.append(QString::fromStdString(data.value("peerId", std::string())));
            }
        }
        return ids;
    }

    test::LogCapture capture;
    test::PeerRegistryRig rig;
};

TEST_F(PeerNetworkChangeTest, APeerLeftOnTheOldSubnetGoesOnlyAfterItsGraceAndItsSilence) {
    seed(QStringLiteral("far"), QStringLiteral("10.0.5.20"), 100s);
    seed(QStringLiteral("late"), QStringLiteral("10.0.5.21"), 0s);      // silent only from the move on
    seed(QStringLiteral("touched"), QStringLiteral("10.0.5.23"), 100s); // speaks up during the grace
    seed(QStringLiteral("near"), QStringLiteral("192.168.1.30"), 100s);
    seed(QStringLiteral("syncing"), QStringLiteral("10.0.5.22"), 1000s, PeerStatus::syncing);
    seed(QStringLiteral("v6"), QStringLiteral("fd00::5"), 100s); // no IPv4 address: no subnet to judge

    networkChanged({QStringLiteral("192.168.1.10"), QStringLiteral("fe80::1")});
    EXPECT_EQ(test::loggedData(capture, QStringLiteral("Network change — resuming peer reachability probing")),
              (QList<Json>{Json{{"peerCount", 6}}}));
    EXPECT_EQ(test::loggedData(capture, kAwaitingLine),
              (QList<Json>{Json{{"deferred", 2}, {"graceSeconds", 75}, {"localSubnets", Json::array({"192.168.1"})}}}));

    // A second change within the grace arms no second re-check.
    rig.scheduler->advance(10s);
    networkChanged({QStringLiteral("192.168.1.10")});
    rig.scheduler->advance(30s);
    rig.run(rig.registry->touchLastSeen(DeviceId(QStringLiteral("touched"))));

    rig.scheduler->advance(35s); // 75 s after the first sighting: the re-check is one second later
    EXPECT_EQ(rig.registry->allPeers().size(), 6);
    EXPECT_TRUE(capture.withMessage(kEvictingLine).isEmpty());

    rig.scheduler->advance(1s);
    EXPECT_EQ(removedFor(QStringLiteral("off-subnet-evicted")), QStringList{QStringLiteral("far")});
    EXPECT_EQ(test::loggedData(capture, kEvictingLine),
              (QList<Json>{Json{{"evicted", 1}, {"localSubnets", Json::array({"192.168.1"})}}}));
    for (const char* kept : {"late", "touched", "near", "syncing", "v6"}) {
        EXPECT_TRUE(rig.peer(QString::fromLatin1(kept))) << kept;
    }
    // "late" has now been silent 76 s: its own grace starts here.
    EXPECT_EQ(test::loggedData(capture, kAwaitingLine).last().value("deferred", 0), 1);
}

// Without a usable local IPv4 address nothing is known about where the peers are. (Each change is a
// switch, so the reachability verdicts hold back and only the off-subnet rule is at work.)
TEST_F(PeerNetworkChangeTest, NoOrInvalidLocalAddressesEvictNothing) {
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("fe80::1")},
        {QStringLiteral("192.168.1")},
        {QStringLiteral("192.168.1.300")},
        {QStringLiteral("192.168.1.-1")},
        {QStringLiteral("192.168.1.x")},
        {QStringLiteral("1.2.3.4.5")},
        {QStringLiteral(" 192.168.1.10")},
        {QStringLiteral("")},
    };
    seed(QStringLiteral("far"), QStringLiteral("10.0.5.20"), 500s);
    for (const QStringList& localIps : cases) {
        networkChanged(localIps);
    }
    EXPECT_TRUE(capture.withMessage(kAwaitingLine).isEmpty());
    EXPECT_TRUE(capture.withMessage(kEvictingLine).isEmpty());
    EXPECT_TRUE(rig.peer(QStringLiteral("far")));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Network change — resuming peer reachability probing")).size(),
              cases.size());
}

// While mDNS is stalled nobody's lastSeen can advance: the eviction waits, re-checking every minute,
// and the grace starts only once the stack is back.
TEST_F(PeerNetworkChangeTest, AStalledStackDefersTheEvictionAndRechecksAMinuteLater) {
    rig.saturation->markSaturated(10min);
    seed(QStringLiteral("far"), QStringLiteral("10.0.5.20"), 100s);

    networkChanged({QStringLiteral("192.168.1.10")});
    EXPECT_EQ(test::loggedData(capture, kDeferredLine), (QList<Json>{Json{{"peerCount", 1}}}));
    EXPECT_TRUE(capture.withMessage(kAwaitingLine).isEmpty());

    rig.scheduler->advance(60s);
    EXPECT_EQ(capture.withMessage(kDeferredLine).size(), 1);
    rig.scheduler->advance(1s);
    EXPECT_EQ(capture.withMessage(kDeferredLine).size(), 2);

    rig.saturation->clear(); // settles until 121 s; the next re-check at 122 s starts the grace
    rig.scheduler->advance(61s);
    EXPECT_EQ(capture.withMessage(kDeferredLine).size(), 2);
    EXPECT_EQ(capture.withMessage(kAwaitingLine).size(), 1);

    rig.scheduler->advance(75s);
    EXPECT_TRUE(rig.peer(QStringLiteral("far")));
    rig.scheduler->advance(1s);
    EXPECT_FALSE(rig.peer(QStringLiteral("far")));
    EXPECT_EQ(removedFor(QStringLiteral("off-subnet-evicted")), QStringList{QStringLiteral("far")});
}

} // namespace
} // namespace tovrin
