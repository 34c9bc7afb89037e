/*
 * Asks the detector whether this device should drop its pinned peer, handing it peer lists at
 * chosen seconds of a fake clock. A test builds the pinned peer's claim with pinnedPeer, moves
 * time with at and reads the answer through ask, while the captured log tells which rule gave it.
 * The detector remembers disagreements between calls, so the order and the times of the questions
 * are part of each case, and loops over several cases reset that memory first. Pin times come from
 * a fake store and the local device's projects from a fake discovery, both shared with the
 * detector.
 */
#include "features/synced_devices/domain/services/synced_devices_auto_unpair_detector.h"
#include "features/synced_devices/synced_devices_test_doubles.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kDetectorLocal = QStringLiteral("dev-local");
const QString kDetectorPinned = QStringLiteral("dev-pinned");
const QString kDetectorOther = QStringLiteral("dev-other");
const QString kDetectorProject = QStringLiteral("project-a");

class AutoUnpairDetectorTest : public ::testing::Test {
protected:
    AutoUnpairDetectorTest() {
        // Both pin times lie a minute back: no grace applies unless a test says so.
        pins->localPinSet = wall->now().subtract(std::chrono::seconds(60));
        pins->lastPinned = pins->localPinSet;
        // The local device announces the same project that peer() gives by default, so the two
        // share a project unless a test changes it.
        discovery->announce(kDetectorLocal, {kDetectorProject});
    }

    // Both times are read from the clock when the peer is built. A peer made once and asked about
    // later keeps its first announcement time, so tests that need a fresh one build it after at().
    Peer peer(const QString& id, PeerStatus status = PeerStatus::online) const {
        Peer value;
        value.id = DeviceId(id);
        value.peerName = id;
        value.status = status;
        value.projectIds = {kDetectorProject};
        value.lastSeen = wall->now();
        value.lastAnnouncedAt = wall->now();
        return value;
    }

    // The pinned peer pinning `remote` (none: nobody) for the project, announced now.
    Peer pinnedPeer(const std::optional<QString>& remote, bool confirmedEmpty = false) const {
        Peer value = peer(kDetectorPinned);
        if (remote) {
            value.remotePinnedDevicesByProject = ProjectPins{{kDetectorProject, *remote}};
        } else {
            // The project gets an entry even when confirmedEmpty is false, so "not confirmed" is
            // stated rather than left out. The flag has no effect when a remote pin is given.
            value.remotePinConfirmedNullByProject = QMap<QString, bool>{{kDetectorProject, confirmedEmpty}};
        }
        return value;
    }

    // Passing std::nullopt as the project takes the path without a project, which compares project
    // lists and the device-wide pin.
    bool ask(const QList<Peer>& peers, const std::optional<QString>& project = kDetectorProject) {
        return detector.shouldAutoUnpair(kDetectorLocal, kDetectorPinned, peers, project);
    }

    // Seconds count from the start of the test, not from the last call, so a new case can go back
    // to 0.
    void at(int seconds) { wall->set(start.add(std::chrono::seconds(seconds))); }

    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall, LogLevel::debug};
    // Taken before any test moves the clock; the constructor's pin times therefore lie at start
    // minus 60 s.
    DateTime start = wall->now();
    std::shared_ptr<test::DevicesPinStore> pins = std::make_shared<test::DevicesPinStore>();
    std::shared_ptr<test::DevicesDiscoveryRepository> discovery = std::make_shared<test::DevicesDiscoveryRepository>();
    // Declared last because it is built from the store, the discovery and the clock above.
    SyncedDevicesAutoUnpairDetector detector{pins, discovery, wall};
};

TEST_F(AutoUnpairDetectorTest, AnAwayOrUnlistedPeerIsNeverAReasonWhateverItAnnounces) {
    struct Case {
        const char* label;
        QList<Peer> peers;
    };
    // Each of these claims would count as a disagreement if the peer were online; only its status,
    // or its absence from the list, differs.
    Peer offline = pinnedPeer(kDetectorOther);
    offline.status = PeerStatus::offline;
    Peer failing = pinnedPeer(kDetectorOther);
    failing.status = PeerStatus::error;
    const QList<Case> cases = {
        {"offline", {offline, peer(kDetectorOther)}},
        {"error", {failing, peer(kDetectorOther)}},
        {"absent", {peer(kDetectorOther)}},
    };
    for (const Case& item : cases) {
        detector.resetMismatchTracking();
        // The questions run to 24 s, well past the 6 s and 12 s at which two and three online
        // peers get a yes further down, so a no here cannot come from asking too early.
        for (int second : {0, 6, 12, 18, 24}) {
            at(second);
            EXPECT_FALSE(ask(item.peers)) << item.label << " at " << second << " s";
        }
    }
    // Without a local id or a pinned id there is nothing to compare, and the answer is no even for
    // an online peer that pins another device.
    EXPECT_FALSE(
        detector.shouldAutoUnpair(std::nullopt, kDetectorPinned, {pinnedPeer(kDetectorOther)}, kDetectorProject));
    EXPECT_FALSE(
        detector.shouldAutoUnpair(kDetectorLocal, std::nullopt, {pinnedPeer(kDetectorOther)}, kDetectorProject));
}

TEST_F(AutoUnpairDetectorTest, APinSetThreeSecondsAgoHoldsEvenWhenThePeerPinsAnotherDevice) {
    // Only the local pin time moves; lastPinned stays a minute back. The pin is 3 s old at the
    // first question and 4 s at the second.
    pins->localPinSet = wall->now().subtract(std::chrono::seconds(3));
    for (int second : {0, 1}) {
        at(second);
        EXPECT_FALSE(ask({pinnedPeer(kDetectorOther), peer(kDetectorOther)}));
    }
    // The message shows that the grace decided both answers, not the defer, which would also say
    // no this early.
    EXPECT_EQ(logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Skipping: within min-post-pin grace")).size(), 2);
}

TEST_F(AutoUnpairDetectorTest, TheDisagreementMustOutlastTheDeferAndReachTheQuorum) {
    struct Case {
        int onlinePeers;
        // Seconds after the first observation, and the answer there.
        QList<std::pair<int, bool>> observations;
    };
    // With two peers online the answer is still no at 5 s and turns at 6 s; with three it is no at
    // 11 s and turns at 12 s.
    const QList<Case> cases = {
        {2, {{0, false}, {2, false}, {5, false}, {6, true}}},
        {3, {{0, false}, {5, false}, {10, false}, {11, false}, {12, true}}},
    };
    for (const Case& item : cases) {
        // The clock returns to 0 for each case, so a disagreement remembered from the case before
        // would let the answer turn too soon.
        detector.resetMismatchTracking();
        QList<Peer> peers = {pinnedPeer(kDetectorOther)};
        // Starts at 1 because the pinned peer is already in the list: three online means two
        // bystanders. They announce no pin, so their number alone lengthens the wait.
        for (int i = 1; i < item.onlinePeers; ++i) {
            peers.append(peer(QStringLiteral("dev-bystander-%1").arg(i)));
        }
        for (const auto& [second, expected] : item.observations) {
            at(second);
            EXPECT_EQ(ask(peers), expected) << item.onlinePeers << " online, at " << second << " s";
        }
    }
    EXPECT_FALSE(
        logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Deferred: remote mDNS data may be in flux")).isEmpty());
    const auto reasons = logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Reason: remote pinned another device"));
    // One reason for each case, so index 1 belongs to the case with three online.
    ASSERT_EQ(reasons.size(), 2);
    ASSERT_TRUE(reasons[1].data.has_value());
    // The count is 3 although that case asked five times, so not every question adds to it.
    EXPECT_EQ((*reasons[1].data)["mismatchCount"], 3);
}

TEST_F(AutoUnpairDetectorTest, AnAnnouncementOlderThanTheLocalPinChangesNoTracking) {
    Peer stale = pinnedPeer(kDetectorOther);
    // One second before the local pin, thus 61 s before the start: what the peer said then cannot
    // be an answer to this pin.
    stale.lastAnnouncedAt = pins->localPinSet->subtract(std::chrono::seconds(1));
    for (int second : {0, 6, 12}) {
        at(second);
        EXPECT_FALSE(ask({stale, peer(kDetectorOther)}));
    }
    EXPECT_EQ(logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Ignoring stale TXT (ts <= localPinSetAt)")).size(),
              3);
    // The first fresh disagreement starts the defer only now.
    at(13);
    // Announced at 13 s and so newer than the pin.
    EXPECT_FALSE(ask({pinnedPeer(kDetectorOther), peer(kDetectorOther)}));
    at(17);
    // Four seconds into the wait, short of the 6 s two online peers need. Had the stale
    // announcements counted from 0 s, this would be 17 s in and the answer yes.
    EXPECT_FALSE(ask({pinnedPeer(kDetectorOther), peer(kDetectorOther)}));
}

TEST_F(AutoUnpairDetectorTest, AnEmptyPinUnpairsOnlyAfterThePeerPinnedThisDeviceAndConfirmedIt) {
    const Peer bystander = peer(kDetectorOther);
    // One-sided: never seen pinning this device.
    for (int second : {0, 6, 12}) {
        at(second);
        // Even a confirmed empty pin says nothing yet: a peer that has not pinned this device
        // cannot have unpinned it.
        EXPECT_FALSE(ask({pinnedPeer(std::nullopt, true), bystander}));
    }
    at(20);
    // Now the peer names this device, which is what lets a later empty pin count as an unpin.
    EXPECT_FALSE(ask({pinnedPeer(kDetectorLocal), bystander}));
    // Unconfirmed: held however often it is seen.
    for (int second : {21, 27, 33}) {
        at(second);
        EXPECT_FALSE(ask({pinnedPeer(std::nullopt, false), bystander}));
    }
    EXPECT_EQ(logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Holding pin — remote unpin not WS-confirmed")).size(),
              3);
    at(40);
    // The first confirmed sighting is still held; the second, one second later, gives the yes.
    EXPECT_FALSE(ask({pinnedPeer(std::nullopt, true), bystander}));
    at(41);
    EXPECT_TRUE(ask({pinnedPeer(std::nullopt, true), bystander}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Reason: remote device unpinned")).size(), 1);
}

TEST_F(AutoUnpairDetectorTest, OneCounterServesASwitchAndAConfirmedUnpin) {
    const Peer bystander = peer(kDetectorOther);
    at(0);
    // Needed first, since an empty pin counts only once the peer has been seen pinning this
    // device.
    EXPECT_FALSE(ask({pinnedPeer(kDetectorLocal), bystander}));
    EXPECT_FALSE(ask({pinnedPeer(kDetectorOther), bystander}));
    at(6);
    EXPECT_FALSE(ask({pinnedPeer(kDetectorOther), bystander}));
    at(7);
    // A single confirmed unpin is enough here, while in the test above the first one was held: the
    // two sightings of the switch already stand in the same counter.
    EXPECT_TRUE(ask({pinnedPeer(std::nullopt, true), bystander}));
}

TEST_F(AutoUnpairDetectorTest, WithoutAProjectAPairedPeerSharingNoProjectIsDropped) {
    discovery->announce(kDetectorLocal, {QStringLiteral("A"), QStringLiteral("B")});
    Peer pinned = peer(kDetectorPinned);
    pinned.projectIds = {QStringLiteral("C")};
    pinned.remotePinnedDeviceId = kDetectorLocal;
    // The very first question gets a yes, with no defer and no quorum: {A, B} and {C} have nothing
    // in common although the peer pins this device.
    EXPECT_TRUE(ask({pinned}, std::nullopt));
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("[SYNC_AUTO_UNPAIR] Reason: no shared projects with paired device")).size(), 1);

    Peer sharing = pinned;
    sharing.projectIds = {QStringLiteral("C"), QStringLiteral("B")};
    // One common project, B, is enough to keep the pair.
    EXPECT_FALSE(ask({sharing}, std::nullopt));
    Peer listingNone = pinned;
    listingNone.projectIds = {};
    // An empty project list proves no lack of shared projects, whether it is the peer's here or
    // the local device's below.
    EXPECT_FALSE(ask({listingNone}, std::nullopt));
    discovery->announce(kDetectorLocal, {});
    EXPECT_FALSE(ask({pinned}, std::nullopt));
}

TEST_F(AutoUnpairDetectorTest, WithoutAProjectThePinOfThisDeviceAmongThePerProjectPinsCounts) {
    Peer value = peer(kDetectorPinned);
    value.remotePinnedDeviceId = kDetectorOther;
    EXPECT_EQ(SyncedDevicesAutoUnpairDetector::effectiveRemotePin(value, kDetectorLocal, std::nullopt), kDetectorOther);
    value.remotePinnedDevicesByProject = ProjectPins{};
    // An empty map acts like a missing one: the device-wide pin is used.
    EXPECT_EQ(SyncedDevicesAutoUnpairDetector::effectiveRemotePin(value, kDetectorLocal, std::nullopt), kDetectorOther);
    value.remotePinnedDevicesByProject =
        ProjectPins{{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), kDetectorLocal}};
    // The pin of this device under "b" wins over "x", which comes first, and over the device-wide
    // pin of another device.
    EXPECT_EQ(SyncedDevicesAutoUnpairDetector::effectiveRemotePin(value, kDetectorLocal, std::nullopt), kDetectorLocal);
    value.remotePinnedDevicesByProject =
        ProjectPins{{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), QStringLiteral("y")}};
    // When no project pins this device, the first project's pin is the answer, again ahead of the
    // device-wide one.
    EXPECT_EQ(SyncedDevicesAutoUnpairDetector::effectiveRemotePin(value, kDetectorLocal, std::nullopt),
              QStringLiteral("x"));
}

} // namespace
} // namespace tovrin
