/*
 * Drives the peer registry with inbound contacts whose probes run over real TCP sockets, while the
 * wall clock and the scheduler are fakes. Each test enters its own network namespace, builds a
 * rig, reports a contact and reads the outcome from captured log lines, the peer list or the
 * reachability counters. One test takes an untracked device from refusal to admission; the other
 * claims a tracked peer from a second address. Admission can be checked as soon as the contact
 * returns, but later probe results have to be waited for.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/monotonic_clock.h"
#include "features/lan_discovery/data/network/qt_tcp_connector.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/identity_answering_server.h"
#include "support/log_capture.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

// Inbound contacts probed for real, inside a network namespace of the test's own.

namespace tovrin {
namespace {

// Members are initialised in declaration order, so the clock must precede the scheduler, and the
// quality service and the table must precede the registry built from them. Connector, dialer,
// quality service and registry share one scheduler, so their timers follow a single virtual time.
struct RealProbeRegistry {
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<NetworkQualityServiceImpl> quality = std::make_shared<NetworkQualityServiceImpl>(
        std::make_shared<LanDialerImpl>(std::make_shared<QtTcpConnector>(scheduler), scheduler),
        std::make_shared<SteadyMonotonicClock>(), scheduler, wall);
    // The registry's peers, seeded through the table's own interface.
    std::shared_ptr<PeerTable> peers = std::make_shared<PeerTable>();
    PeerManagerServiceImpl registry{std::make_shared<HlcClock>(wall),
                                    quality,
                                    std::make_shared<MdnsSaturationState>(wall),
                                    scheduler,
                                    nullptr,
                                    peers};

    // Blocks until the registry has finished with the contact, so its log lines can be checked
    // straight afterwards. Name and reason are fixed; only id, address and port matter to these
    // tests.
    void contact(const QString& id, const QString& address, int port) {
        test::await(registry.notePeerContact(DeviceId(id), QStringLiteral("Laptop"), address, port,
                                             QStringLiteral("pair_request"), std::nullopt, false));
    }
};

const QString kLan1 = QString::fromLatin1(test::kNetnsLan1Address);

TEST(PeerContactNamespaceTest, AnUntrackedContactIsAdmittedOnlyOnceItsPortAnswersWithItsId) {
    // Has to run before the rig and the listener, because a socket belongs to the network
    // namespace its thread is in when the socket is created.
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::LogCapture logs;
    RealProbeRegistry rig;

    // Nothing listens on the port yet, so the probe fails and the contact is dropped.
    rig.contact(QStringLiteral("n"), kLan1, 8790);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Inbound contact from an untracked peer did not answer a probe — not "
                                              "admitting"))
                  .size(),
              1);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Admitting peer from inbound WebSocket contact")).isEmpty());

    // A server there that says it is another device is no answer for this one.
    test::IdentityAnsweringServer listener(QStringLiteral("m"));
    ASSERT_TRUE(listener.listen(QHostAddress(kLan1), 8790));
    rig.contact(QStringLiteral("n"), kLan1, 8790);
    // Shows that the listener was really asked: this refusal comes from the id in its answer, not
    // from a closed port.
    EXPECT_EQ(listener.identifyRequests(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Inbound contact from an untracked peer did not answer a probe — not "
                                              "admitting"))
                  .size(),
              2);
    EXPECT_TRUE(rig.registry.allPeers().isEmpty());

    // Address, port and listener stay the same, so the matching id is the only difference from the
    // refused contact.
    listener.setDeviceId(QStringLiteral("n"));
    rig.contact(QStringLiteral("n"), kLan1, 8790);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Admitting peer from inbound WebSocket contact")).size(), 1);
    // Listed as a contact-born peer; its first quality probe answers and verifies the address.
    ASSERT_TRUE(test::wsWaitUntil([&] {
        // The size is tested first because first() must not be called on an empty list.
        const QList<Peer> peers = rig.registry.allPeers();
        return peers.size() == 1 && peers.first().verifiedIpAddress == kLan1;
    }));
    const Peer admitted = rig.registry.allPeers().first();
    EXPECT_EQ(admitted.id.value(), QStringLiteral("n"));
    EXPECT_EQ(admitted.lastEvidenceSource, AnnouncementSource::inboundWs);
    EXPECT_EQ(admitted.port, 8790);
}

TEST(PeerContactNamespaceTest, AContactClaimingATrackedPeerFromAnotherAddressChangesNothing) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::LogCapture logs;
    RealProbeRegistry rig;
    DeviceAnnouncement known;
    known.deviceId = QStringLiteral("a");
    known.deviceName = QStringLiteral("Desk");
    known.ipAddress = kLan1;
    known.candidateIps = {kLan1};
    known.port = 8791;
    // Taken from the rig's fake clock, so the announcement is current in the registry's own time.
    known.receivedAt = rig.wall->now().toUtc();
    Peer peer = Peer::fromAnnouncement(known, PeerStatus::online, 1.0);
    // Starts out true so that the check at the end can show that the contact verified nothing.
    peer.pendingVerification = true;
    // Goes straight into the table the registry shares, so the peer is tracked without an
    // announcement being processed.
    rig.peers->put(peer);

    rig.contact(QStringLiteral("a"), QStringLiteral("10.77.0.66"), 8791);
    // The one probe goes to the address the peer is known at, which is closed.
    ASSERT_TRUE(test::wsWaitUntil(
        [&] { return rig.registry.reachability().consecutiveProbeFailures(QStringLiteral("a")) == 1; }));
    // By now the failed probe has been counted, so the peer is inspected after its effect and not
    // before. The assertion also guards the first() call below.
    ASSERT_EQ(rig.registry.allPeers().size(), 1);
    EXPECT_TRUE(rig.registry.allPeers().first().pendingVerification);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Message about a tracked peer from an address it is not known at — "
                                              "ignored"))
                  .size(),
              1);
}

} // namespace
} // namespace tovrin
