#include "core/domain/entities/device_announcement.h"
#include "core/domain/entities/peer.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tovrin {
namespace {

const DateTime kPeerTestNow = DateTime::utc(2026, 12, 15, 12, 0, 0);

// Larger arguments give older times, measured from the same instant that the tests pass as now.
DateTime secondsAgo(qint64 seconds) {
    return kPeerTestNow.subtract(std::chrono::seconds(seconds));
}

// Project ids and counts differ on purpose: project-a is in the id list and project-b only among
// the changelog counts, which the project query relies on. Both address lists hold the same two
// entries, with the primary address first.
DeviceAnnouncement announcement() {
    DeviceAnnouncement given;
    given.deviceId = QStringLiteral("01hpeerdevice0000000000000");
    given.userId = QStringLiteral("01hpeeruser000000000000000");
    given.deviceName = QStringLiteral("Workshop Linux box");
    given.ipAddress = QStringLiteral("192.168.1.20");
    given.candidateIps = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    given.txtCandidateIps = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    given.port = 8766;
    given.projectIds = {QStringLiteral("project-a")};
    given.schemaVer = 2;
    given.receivedAt = kPeerTestNow;
    given.inviteCode = QStringLiteral("ab12cd");
    given.changelogCounts = ProjectCounts{{QStringLiteral("project-b"), 4}};
    given.lastChangeAt = 1765800000000;
    given.pinnedDeviceId = QStringLiteral("01hpinned00000000000000000");
    given.annEpoch = 1765800000123;
    given.projHash = QStringLiteral("0a1b2c3d");
    given.projHashMatches = true;
    given.clLmax = ProjectCounts{{QStringLiteral("project-a"), 12}};
    given.clDevId = QStringLiteral("01hcldevice000000000000000");
    return given;
}

TEST(PeerTest, APeerFromAnAnnouncementTakesItsFieldsAndTheDefaults) {
    const Peer peer = Peer::fromAnnouncement(announcement(), PeerStatus::online, 1.0);
    EXPECT_EQ(peer.id, DeviceId(QStringLiteral("01hpeerdevice0000000000000")));
    // The platform is not part of the announcement; it is derived from the device name, here
    // "Workshop Linux box".
    EXPECT_EQ(peer.platform, PeerPlatform::linux);
    EXPECT_EQ(peer.lastSeen, kPeerTestNow);
    EXPECT_EQ(peer.candidateIpAddresses, (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")}));
    EXPECT_EQ(peer.peerSchemaVersion, 2);
    // The quality is the third argument of fromAnnouncement, not something the announcement
    // carries.
    EXPECT_EQ(peer.networkQuality, std::optional<double>(1.0));
    EXPECT_EQ(peer.errorMessage, std::nullopt);
    EXPECT_EQ(peer.remotePinnedDeviceId, std::optional<QString>(QStringLiteral("01hpinned00000000000000000")));
    EXPECT_FALSE(peer.remotePinConfirmedNull);
    EXPECT_EQ(peer.remotePinConfirmedNullByProject, std::nullopt);
    EXPECT_EQ(peer.localMaxIndexVclock, std::nullopt);
    EXPECT_FALSE(peer.probeUnreachable);
    EXPECT_FALSE(peer.pendingVerification);
    EXPECT_TRUE(peer.recentIpAddresses.isEmpty());
    // The announced TXT addresses become a map from address to the time the announcement was
    // received. That time is what isTxtDeclared later measures the age from.
    EXPECT_EQ(peer.txtDeclaredIps.size(), 2);
    EXPECT_EQ(peer.txtDeclaredIps.value(QStringLiteral("10.0.0.7")), kPeerTestNow);

    // An announcement without candidates dials its primary address.
    DeviceAnnouncement bare = announcement();
    bare.candidateIps.clear();
    EXPECT_EQ(Peer::fromAnnouncement(bare, PeerStatus::online, 1.0).candidateIpAddresses,
              QStringList{QStringLiteral("192.168.1.20")});
}

TEST(PeerTest, ThePlatformIsTheFirstMatchOfTheDeviceName) {
    // Matching ignores case and looks for a word anywhere in the name. The order of the checks
    // decides when two words match: "iPad linux build" is iOS, not Linux, and "Windows on a Mac"
    // is Windows, not macOS. Reordering the checks would change these two results.
    const std::vector<std::pair<const char*, PeerPlatform>> cases = {
        {"Anna's iPhone", PeerPlatform::iOS},        {"iPad linux build", PeerPlatform::iOS},
        {"ANDROID tablet", PeerPlatform::android},   {"Windows on a Mac", PeerPlatform::windows},
        {"MacBook Pro", PeerPlatform::macOS},        {"linux-workstation", PeerPlatform::linux},
        {"Lathe controller", PeerPlatform::unknown}, {"", PeerPlatform::unknown},
    };
    for (const auto& [name, platform] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(peerPlatformFromDeviceName(QString::fromUtf8(name)), platform);
    }
    EXPECT_EQ(toString(PeerPlatform::macOS), QStringLiteral("PeerPlatform.macOS"));
    EXPECT_EQ(toString(PeerStatus::online), QStringLiteral("PeerStatus.online"));
    EXPECT_EQ(toString(AnnouncementSource::inboundWs), QStringLiteral("AnnouncementSource.inboundWs"));
    EXPECT_EQ(toString(NetworkQualitySize::large), QStringLiteral("NetworkQualitySize.large"));
    EXPECT_EQ(toString(InboundBlockCause::firewallBlockRule), QStringLiteral("InboundBlockCause.firewallBlockRule"));
}

TEST(PeerTest, CopyWithKeepsWhatIsNotGivenAndClearsOnlyTheGlobalPin) {
    const Peer peer = Peer::fromAnnouncement(announcement(), PeerStatus::online, 1.0);
    // An empty set of changes must give an equal peer, which also shows that no clear flag is on
    // by default.
    EXPECT_EQ(peer.copyWith({}), peer);

    // Only the named fields are set; the others stay unset in the argument and therefore keep the
    // peer's values.
    const Peer offline = peer.copyWith({.status = PeerStatus::offline, .networkQuality = 0.25});
    EXPECT_EQ(offline.status, PeerStatus::offline);
    EXPECT_EQ(offline.networkQuality, std::optional<double>(0.25));
    EXPECT_EQ(offline.remotePinnedDeviceId, peer.remotePinnedDeviceId);
    EXPECT_NE(offline, peer);

    // An unset field means keep, so removing the pin needs its own flag. The flag wins even when a
    // new pin is given in the same call.
    const Peer unpinned = peer.copyWith(
        {.remotePinnedDeviceId = QStringLiteral("01hother000000000000000000"), .clearRemotePinnedDeviceId = true});
    EXPECT_EQ(unpinned.remotePinnedDeviceId, std::nullopt);
    EXPECT_EQ(unpinned.inviteCode, peer.inviteCode);
}

TEST(PeerTest, TheDialListPutsTheConnectAddressesFirstThenFreshRecentOnesUpToFour) {
    Peer peer = Peer::fromAnnouncement(announcement(), PeerStatus::online, 1.0);
    const QStringList connect{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    EXPECT_EQ(peer.dialIps(kPeerTestNow), connect);

    // The entries are deliberately out of order. With two connect addresses, two places are left
    // of four: the ages 10 s and 50 s take them, newest first, and the one of 100 s is dropped
    // although it is still fresh.
    peer.recentIpAddresses = {{QStringLiteral("192.168.1.30"), secondsAgo(100)},
                              {QStringLiteral("192.168.1.31"), secondsAgo(10)},
                              {QStringLiteral("192.168.1.32"), secondsAgo(50)}};
    const QStringList newestTwo{QStringLiteral("192.168.1.31"), QStringLiteral("192.168.1.32")};
    EXPECT_EQ(peer.dialIps(kPeerTestNow), connect + newestTwo);

    // Exactly 180 s still counts, 181 s does not; a connect address is listed once.
    peer.recentIpAddresses = {{QStringLiteral("192.168.1.40"), secondsAgo(181)},
                              {QStringLiteral("192.168.1.41"), secondsAgo(180)},
                              {QStringLiteral("10.0.0.7"), secondsAgo(1)}};
    // Of the three recent entries one is too old and one is already a connect address, so a single
    // one is added even though there is room for two.
    const QStringList fresh{QStringLiteral("192.168.1.41")};
    EXPECT_EQ(peer.dialIps(kPeerTestNow), connect + fresh);

    // Five connect addresses are all kept, and nothing recent is added.
    peer.candidateIpAddresses = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"),
                                 QStringLiteral("10.0.0.4"), QStringLiteral("10.0.0.5")};
    // The limit of four restricts only what is added from the recent list; it never cuts the
    // connect addresses.
    EXPECT_EQ(peer.dialIps(kPeerTestNow), peer.candidateIpAddresses);

    // Without candidates the primary address takes their place, so the list is not empty.
    peer.candidateIpAddresses.clear();
    EXPECT_EQ(peer.connectIps(), QStringList{QStringLiteral("192.168.1.20")});
}

TEST(PeerTest, QueriesOfProjectsPinsInviteCodesAndFreshAddresses) {
    Peer peer = Peer::fromAnnouncement(announcement(), PeerStatus::online, 1.0);
    EXPECT_TRUE(peer.hasProject(QStringLiteral("project-a")));
    EXPECT_TRUE(peer.hasProject(QStringLiteral("project-b"))) << "a key of the counts only";
    EXPECT_FALSE(peer.hasProject(QStringLiteral("project-c")));

    // Three projects cover the three ways a pin is looked up: B has its own entry, C is confirmed
    // to have no pin, and A appears in neither map.
    peer.remotePinnedDevicesByProject = QMap<QString, QString>{{QStringLiteral("B"), QStringLiteral("device-b")}};
    peer.remotePinConfirmedNullByProject = QMap<QString, bool>{{QStringLiteral("C"), true}};
    EXPECT_EQ(peer.remotePinnedForProject(QStringLiteral("B")), std::optional<QString>(QStringLiteral("device-b")));
    // With nothing known about project A, the answer falls back to the global pin.
    EXPECT_EQ(peer.remotePinnedForProject(QStringLiteral("A")), peer.remotePinnedDeviceId);
    // A confirmed absence must block that fallback; otherwise C would wrongly report the global
    // pin.
    EXPECT_EQ(peer.remotePinnedForProject(QStringLiteral("C")), std::nullopt);

    // The announced code is "ab12cd", so the comparison ignores case.
    EXPECT_TRUE(peer.hasInviteCode(QStringLiteral("AB12CD")));
    EXPECT_FALSE(peer.hasInviteCode(QStringLiteral("AB12CE")));
    // A peer without a code must match nothing, not even a null string; treating the missing code
    // as empty text would make this true.
    Peer withoutCode = peer;
    withoutCode.inviteCode.reset();
    EXPECT_FALSE(withoutCode.hasInviteCode(QString()));

    // No verified address has been set yet, so there is nothing that could be fresh.
    EXPECT_FALSE(peer.hasFreshVerifiedIp(kPeerTestNow));
    // The address was verified 179 s ago and still counts. One second later its age is exactly 180
    // s and it no longer does, so this limit is exclusive, unlike the one for recent addresses in
    // the dial list, where 180 s is still accepted.
    peer = peer.copyWith({.verifiedIpAddress = QStringLiteral("192.168.1.20"), .verifiedIpAt = secondsAgo(179)});
    EXPECT_TRUE(peer.hasFreshVerifiedIp(kPeerTestNow));
    EXPECT_FALSE(peer.hasFreshVerifiedIp(kPeerTestNow.add(std::chrono::seconds(1))));

    // The address was declared at the test instant, so the shifted times are its age: 180 s still
    // counts and 200 s does not. An address that was never declared is refused at any of these
    // times.
    EXPECT_TRUE(peer.isTxtDeclared(QStringLiteral("10.0.0.7"), kPeerTestNow.add(std::chrono::seconds(180))));
    EXPECT_FALSE(peer.isTxtDeclared(QStringLiteral("10.0.0.7"), kPeerTestNow.add(std::chrono::seconds(200))));
    EXPECT_FALSE(peer.isTxtDeclared(QStringLiteral("10.0.0.9"), kPeerTestNow));
}

TEST(PeerTest, ARequesterUnknownToDiscoveryGetsTheSyntheticRecord) {
    // Only the device id and the time are known, so the id doubles as the name and the other
    // fields get fixed placeholders.
    const Peer peer = Peer::synthetic(DeviceId(QStringLiteral("01hrequester00000000000000")), kPeerTestNow);
    EXPECT_EQ(peer.peerName, QStringLiteral("01hrequester00000000000000"));
    EXPECT_EQ(peer.userId, QStringLiteral("sync-request"));
    EXPECT_EQ(peer.platform, PeerPlatform::unknown);
    EXPECT_EQ(peer.status, PeerStatus::online);
    EXPECT_EQ(peer.ipAddress, QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(peer.candidateIpAddresses.isEmpty());
    EXPECT_EQ(peer.port, 0);
    EXPECT_EQ(peer.peerSchemaVersion, 3);
    // The candidate list is empty, so connectIps falls back to the primary address, which here is
    // only the unspecified address. Together with port 0 this record offers nothing that can
    // really be dialled.
    EXPECT_EQ(peer.connectIps(), QStringList{QStringLiteral("0.0.0.0")});
}

} // namespace
} // namespace tovrin
