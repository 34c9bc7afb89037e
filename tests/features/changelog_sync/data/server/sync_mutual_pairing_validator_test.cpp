// The server's pairing gate: its own refusals, the soft accept of a pin being rewritten, and the peer
// record it judges when discovery does not list the requester.

#include "core/domain/services/sync/pinned_device_storage.h"
#include "features/changelog_sync/data/server/sync_mutual_pairing_validator.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_peer_provider.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kValLocal = QStringLiteral("local-device-01");
const QString kValPeer = QStringLiteral("peer-device-01");
const QString kValProject = QStringLiteral("project-01");
const QString kValOtherProject = QStringLiteral("project-02");

// The storage and the validator share one fake clock, so the age of a pin is the gap between the
// clock when it was set and the clock when the gate is asked. The tests move that gap and the
// declared pin, and read the verdict.
class SyncMutualPairingValidatorTest : public ::testing::Test {
protected:
    // The clock goes back by `ago` for the pin and then to kStart, so a pin of 59 s is stamped
    // kStart - 59 s and judged at kStart. It returns to kStart and not to its former value, so a
    // test that had moved the clock would lose that move.
    void pinAgo(const QString& projectId, const QString& deviceId, std::chrono::seconds ago) {
        clock->current = test::FakeHybridClock::kStart.subtract(ago);
        test::await(storage->pinDeviceForProject(projectId, deviceId));
        clock->current = test::FakeHybridClock::kStart;
    }
    // `declared` is the device the requester says it has pinned; the project is fixed to
    // kValProject. Pass std::nullopt for a requester that declares nothing.
    SyncMutualPairingValidationResult gate(std::optional<QString> declared, std::optional<QString> peer = kValPeer) {
        return validator.evaluatePairingGate(declared, peer, kValProject);
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> storage = test::inMemoryPinnedDeviceStorage(clock);
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    // Read through the lambda below, so resetting it changes what the validator sees without
    // building a new one.
    std::optional<QString> localId = kValLocal;
    // Stays last, because members are initialised in the order they are declared and this one is
    // built from those above.
    SyncMutualPairingValidator validator{storage, peers, [this] { return localId; }, clock};
};

TEST_F(SyncMutualPairingValidatorTest, AnUnlistedRequesterIsJudgedOnlineSharingOnlyTheProjectWithItsDeclaredPin) {
    // An hour is well beyond the 60 s of soft acceptance, so the verdict rests on the two pins
    // alone.
    pinAgo(kValProject, kValPeer, 1h);
    const SyncMutualPairingValidationResult result = gate(kValLocal);
    EXPECT_TRUE(result.allowed);
    EXPECT_EQ(result.reason, SyncPairingGateReason::readyMutual);
    // The peer provider is empty here, so these values come from the record the gate makes up
    // itself: online, and sharing one project, the one asked about.
    EXPECT_EQ(result.logData["gateIsOnline"], true);
    EXPECT_EQ(result.logData["discoveryProjectIdsCount"], 1);

    // Without a declared pin the provisional record pins nobody: an hour after pinning, refused.
    const SyncMutualPairingValidationResult undeclared = gate(std::nullopt);
    EXPECT_FALSE(undeclared.allowed);
    EXPECT_EQ(undeclared.reason, SyncPairingGateReason::rejectRemotePinnedMismatch);
}

TEST_F(SyncMutualPairingValidatorTest, AListedOfflineRequesterIsJudgedOnline) {
    pinAgo(kValProject, kValPeer, 1h);
    // The listing is an hour old and marked offline, yet names the project. A request that has
    // just arrived outweighs the status, so the gate must still allow it.
    Peer listed = Peer::synthetic(DeviceId(kValPeer), test::FakeHybridClock::kStart.subtract(1h));
    listed.status = PeerStatus::offline;
    listed.projectIds = {kValProject};
    peers->peers = {listed};
    EXPECT_TRUE(gate(kValLocal).allowed);
}

TEST_F(SyncMutualPairingValidatorTest, TheGatesOwnRefusalsAreNeverPending) {
    pinAgo(kValProject, kValPeer, 1h);
    struct Case {
        const char* name;
        // Left empty by cases that change nothing. Calling an empty std::function throws, hence
        // the check in the loop.
        std::function<void()> setUp;
        std::optional<QString> declared;
        std::optional<QString> peer;
        SyncPairingGateReason expected;
    };
    const std::vector<Case> cases{
        {"no peer id", {}, kValLocal, std::nullopt, SyncPairingGateReason::rejectNotPinnedPeer},
        {"no local id", [this] { localId.reset(); }, kValLocal, kValPeer,
         SyncPairingGateReason::rejectMissingLocalDeviceId},
        {"pinned another peer",
         {},
         kValLocal,
         QStringLiteral("third-device-1"),
         SyncPairingGateReason::rejectNotPinnedPeer},
        {"requester pins another device",
         {},
         QStringLiteral("third-device-1"),
         kValPeer,
         SyncPairingGateReason::rejectRemotePinnedMismatch},
    };
    for (const Case& c : cases) {
        // Undoes the reset of the "no local id" case. Without it the two cases after it would be
        // refused for the missing id instead of their own reason.
        localId = kValLocal;
        if (c.setUp) {
            c.setUp();
        }
        const SyncMutualPairingValidationResult result = validator.evaluatePairingGate(c.declared, c.peer, kValProject);
        EXPECT_FALSE(result.allowed) << c.name;
        EXPECT_FALSE(result.pairingPending) << c.name;
        EXPECT_EQ(result.reason, c.expected) << c.name;
        // Compares the whole object, so a refusal of this kind that gained a further key would
        // fail here.
        EXPECT_EQ(result.logData,
                  (Json{{"gateReason", syncPairingGateReasonName(c.expected)}, {"gatePairingPending", false}}))
            << c.name;
    }
}

// No pin for this project (another project holds one, so the global pin does not stand in), the
// requester declares this device, and this device last set a pin moments ago: taken for a pin being
// rewritten under 60 s, as no pin from 60 s on.
TEST_F(SyncMutualPairingValidatorTest, AMissingLocalPinIsSoftAcceptedUnderSixtySecondsAfterAPinWasSet) {
    // The two sides of the limit: 59 s is still accepted, 60 s exactly no longer is.
    const std::vector<std::tuple<std::chrono::seconds, bool, SyncPairingGateReason>> cases{
        {59s, true, SyncPairingGateReason::readySoftGrace},
        {60s, false, SyncPairingGateReason::rejectNotPinnedPeer},
    };
    for (const auto& [ago, allowed, reason] : cases) {
        // Each round gets empty storage; otherwise the 60 s round would start with the pin the 59
        // s round left behind.
        storage = test::inMemoryPinnedDeviceStorage(clock);
        // The fixture's validator was built over the former storage, so the round needs its own
        // over the new one.
        SyncMutualPairingValidator fresh{storage, peers, [this] { return localId; }, clock};
        pinAgo(kValOtherProject, kValPeer, ago);
        const SyncMutualPairingValidationResult result = fresh.evaluatePairingGate(kValLocal, kValPeer, kValProject);
        EXPECT_EQ(result.allowed, allowed) << ago.count();
        EXPECT_EQ(result.reason, reason) << ago.count();
        // A declared pin of another device never gets the soft accept.
        EXPECT_FALSE(fresh.evaluatePairingGate(QStringLiteral("third-device-1"), kValPeer, kValProject).allowed);
    }
}

} // namespace
} // namespace tovrin
