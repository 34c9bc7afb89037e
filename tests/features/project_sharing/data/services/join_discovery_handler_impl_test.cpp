// Looking up the owner of an invite code: the peer registry first, else announcements for 10 s, in
// virtual time.

#include "core/util/translations.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "features/project_sharing/data/services/join_discovery_handler_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kLookupCode = QStringLiteral("ABC234");

// Fixture that runs one real JoinDiscoveryHandlerImpl against fake discovery, peer registry and
// scheduler. Searches report into the three outcome collectors, and time moves only when a test
// advances the scheduler, so the 10 s limit can be probed to the millisecond.
class JoinDiscoveryHandlerImplTest : public ::testing::Test {
public:
    // Each callback adds to its collector instead of overwriting it, so a second report of the
    // same outcome would show up in outcomes().
    void search(const QString& code = kLookupCode) {
        handler->searchForHost(
            code, [this](const QString& error) { errors << error; },
            [this](const InviteCode& invite) { found << invite; }, [this] { ++timeouts; });
    }
    // Two addresses and two projects are given on purpose: the tests can then tell that the offer
    // uses only ipAddress and the invite takes the first project. Passing std::nullopt makes a
    // device that announces no code.
    static DeviceAnnouncement announcement(const QString& deviceId, std::optional<QString> code) {
        DeviceAnnouncement a;
        a.deviceId = deviceId;
        a.deviceName = QStringLiteral("Owner PC");
        a.ipAddress = QStringLiteral("192.168.1.20");
        a.candidateIps = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.20")};
        a.port = 8765;
        a.projectIds = {QStringLiteral("P1"), QStringLiteral("P2")};
        a.schemaVer = 2;
        a.inviteCode = std::move(code);
        return a;
    }
    // Total over all three ways a search can end. Comparing it with 1 proves both that the
    // expected outcome came and that no other one followed.
    int outcomes() const { return static_cast<int>(errors.size() + found.size()) + timeouts; }

    test::LogCapture logs;
    // Members are initialised in declaration order: scheduler and journal must stay above the
    // fakes and the handler that are built from them.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakeMdnsService> mdns = std::make_shared<test::FakeMdnsService>(journal);
    std::shared_ptr<test::FakePeerManager> peers = std::make_shared<test::FakePeerManager>(journal);
    // The same scheduler supplies timers and wall clock, so expiry times can be compared exactly.
    std::shared_ptr<JoinDiscoveryHandlerImpl> handler =
        std::make_shared<JoinDiscoveryHandlerImpl>(mdns, peers, scheduler, scheduler->wallClock());
    // The collectors are not reset by search(); a test that searches twice must count the outcomes
    // of both.
    QStringList errors;
    QList<InviteCode> found;
    int timeouts = 0;
};

TEST_F(JoinDiscoveryHandlerImplTest, ARegistryPeerWithTheCodeInLowerCaseIsFoundAtOnce) {
    Peer peer;
    peer.id = DeviceId(QStringLiteral("OWNER"));
    peer.peerName = QStringLiteral("Owner PC");
    peer.ipAddress = QStringLiteral("192.168.1.20");
    peer.candidateIpAddresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.20")};
    peer.port = 8765;
    peer.projectIds = {QStringLiteral("P1")};
    peer.peerSchemaVersion = 2;
    // The search asks for ABC234, so a match needs a comparison that ignores case, and the invite
    // below must carry the code searched for, not this spelling.
    peer.inviteCode = QStringLiteral("abc234");
    peers->peers = {peer};

    // No event loop run stands between this call and the checks, so the callback has to fire
    // inside searchForHost().
    search();
    // Before the search returned: no announcements listened to, no timer.
    ASSERT_EQ(found.size(), 1);
    EXPECT_FALSE(journal->contains(QStringLiteral("mdns.startDiscovery()")));
    const InviteCode& invite = found.first();
    EXPECT_EQ(invite.accessCode, kLookupCode);
    EXPECT_EQ(invite.projectId, QStringLiteral("P1"));
    EXPECT_EQ(invite.projectName, tr(QStringLiteral("projectFromDevice"), {{QStringLiteral("device"), peer.peerName}}));
    EXPECT_EQ(invite.ownerDeviceId, QStringLiteral("OWNER"));
    EXPECT_EQ(invite.createdAt, scheduler->wallClock()->now());
    // The virtual clock has not moved since the search, so now() is still the creation time and
    // the invite lasts 900 s, or 15 minutes.
    EXPECT_EQ(invite.expiresAt, scheduler->wallClock()->now().add(900s));
    EXPECT_FALSE(invite.schemaVersion.has_value());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Found peer in PeerManager with matching invite code")).size(), 1);

    // The invite has no schema version, yet the offer must show 2: the handler has to add what it
    // knows about the found peer.
    const std::optional<QrPayload> offer = handler->payloadForFoundHost(invite);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->connectIps(), QStringList{QStringLiteral("192.168.1.20")});
    EXPECT_EQ(offer->port, 8765);
    EXPECT_EQ(offer->ownerDeviceId, QStringLiteral("OWNER"));
    EXPECT_TRUE(offer->ownerDeviceName.isEmpty());
    EXPECT_EQ(offer->schemaVersion, 2);
    EXPECT_EQ(offer->accessCode, kLookupCode);
    EXPECT_EQ(offer->expiresAt, invite.expiresAt);

    // 20 s is well past the 10 s limit, so a timer left running would raise the count to 2.
    scheduler->advance(20s);
    test::drainEventLoop();
    EXPECT_EQ(outcomes(), 1);
}

TEST_F(JoinDiscoveryHandlerImplTest, NoDeviceWithTheCodeTimesOutAtTenSeconds) {
    search();
    EXPECT_TRUE(journal->contains(QStringLiteral("mdns.startDiscovery()")));
    // Neither a foreign code nor a missing one may end the search or stop its timer.
    mdns->announcements.add(announcement(QStringLiteral("OTHER"), QStringLiteral("ZZZ999")));
    mdns->announcements.add(announcement(QStringLiteral("SILENT"), std::nullopt));
    test::drainEventLoop();
    // Another code's announcement is logged and ignored.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Received announcement")).size(), 2);
    // 9999 ms plus 1 ms gives exactly 10 s: nothing may be reported one millisecond early, and the
    // time-out is due on the limit itself.
    scheduler->advance(9999ms);
    test::drainEventLoop();
    EXPECT_EQ(outcomes(), 0);
    scheduler->advance(1ms);
    test::drainEventLoop();
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(outcomes(), 1);
    // The search is over: a late announcement with the code finds nothing.
    mdns->announcements.add(announcement(QStringLiteral("OWNER"), kLookupCode));
    test::drainEventLoop();
    EXPECT_EQ(outcomes(), 1);
    // No host was found, so there is nothing to build an offer from, even for a default invite.
    EXPECT_FALSE(handler->payloadForFoundHost(InviteCode{}).has_value());
}

TEST_F(JoinDiscoveryHandlerImplTest, AnAnnouncementWithTheCodeIsFoundAndItsOfferTriesOnlyThePrimaryAddress) {
    search(QStringLiteral("abc234"));
    // The foreign announcement comes first, so the handler has to keep listening after a mismatch.
    mdns->announcements.add(announcement(QStringLiteral("OTHER"), QStringLiteral("ZZZ999")));
    mdns->announcements.add(announcement(QStringLiteral("OWNER"), kLookupCode));
    test::drainEventLoop();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().accessCode, QStringLiteral("abc234")); // as typed
    EXPECT_EQ(found.first().ownerDeviceId, QStringLiteral("OWNER"));
    EXPECT_EQ(found.first().projectId, QStringLiteral("P1"));
    const std::optional<QrPayload> offer = handler->payloadForFoundHost(found.first());
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->ipAddress, QStringLiteral("192.168.1.20"));
    EXPECT_TRUE(offer->candidateIps.isEmpty());
    EXPECT_EQ(offer->connectIps(), QStringList{QStringLiteral("192.168.1.20")});
    EXPECT_EQ(offer->schemaVersion, 2);
    // Found: no time-out follows.
    scheduler->advance(15s);
    test::drainEventLoop();
    EXPECT_EQ(outcomes(), 1);
}

TEST_F(JoinDiscoveryHandlerImplTest, AStreamErrorIsReportedOnceAndAStoppedSearchReportsNothing) {
    search();
    mdns->announcements.addError(std::make_exception_ptr(std::runtime_error("socket gone")));
    test::drainEventLoop();
    // The reported text is the exception's what() message.
    EXPECT_EQ(errors, QStringList{QStringLiteral("socket gone")});
    // The error has to cancel the timer too, otherwise a time-out would be the second outcome.
    scheduler->advance(15s);
    test::drainEventLoop();
    EXPECT_EQ(outcomes(), 1);

    // The same handler must be able to search again after an error. The count of 1 checked at the
    // end is still the error from the first search.
    search();
    handler->stopDiscovery();
    // Both ways of ending a live search are tried after the stop: a matching announcement and the
    // passing of the time limit.
    mdns->announcements.add(announcement(QStringLiteral("OWNER"), kLookupCode));
    scheduler->advance(15s);
    test::drainEventLoop();
    EXPECT_EQ(outcomes(), 1);
}

} // namespace
} // namespace tovrin
