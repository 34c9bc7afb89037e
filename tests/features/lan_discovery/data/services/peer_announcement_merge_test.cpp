/*
 * Checks what happens when an announcement meets what is already known about a peer: which
 * address, port, pins, counts, epoch and liveness survive. Most tests place a stored peer and its
 * side state directly in the parts rig, merge one announcement and compare the peer read back and
 * the log lines. The registry tests take the public update path instead and also cover listing and
 * delayed emission. Both groups share a fixture whose ages count back from the rig's clock. The
 * tables reuse one rig and one peer id, so a case that leaves overrides, probation or reachability
 * behind must clear them before the next.
 */
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "peer_parts_rig.h"
#include "peer_registry_rig.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tovrin {
namespace {

using std::chrono::seconds;

// Nearly all tests use this one id, so whatever is stored under it carries over from one table row
// to the next unless it is forgotten or overwritten.
const QString kId = QStringLiteral("01hpeer0000000000000000001");
const QString kStaleGuardLine =
    QStringLiteral("[ADDR-GUARD] stale lower-epoch announcement — preserving newer peer address");
const QString kVetoLine = QStringLiteral(
    "[ADDR-GUARD] reachability veto — defended address is probe-unreachable, accepting lower-epoch challenger");
const QString kVerifiedHoldLine = QStringLiteral("[ADDR-GUARD] verified-alive address preserved over announced TXT ip");
// The three verdicts on announced pins: `preserve` keeps what was learned over WebSocket,
// `releaseAuthoritative` yields to a newer epoch, and `releaseFallback` applies when the time
// limit has passed or there is no override at all.
const QString kPreserveLine = QStringLiteral("[PIN-MERGE] _WsPinOverrideDecision.preserve");
const QString kAuthoritativeLine = QStringLiteral("[PIN-MERGE] _WsPinOverrideDecision.releaseAuthoritative");
const QString kFallbackLine = QStringLiteral("[PIN-MERGE] _WsPinOverrideDecision.releaseFallback");
const QString kSuppressedLine = QStringLiteral("[PIN-MERGE] unchanged verdicts suppressed");
const QString kOutOfBoundsLine = QStringLiteral("Peer input out of bounds — ignored");

// The rig is a template parameter so that the merge alone and the whole registry can be tested
// with the same helpers; a rig has to offer a wall clock and an announcement builder.
template <typename Rig>
class AnnouncementFixture : public ::testing::Test {
protected:
    DateTime utcNow() const { return rig.wall->now().toUtc(); }
    // Counts back from the rig's clock at the moment of the call. Once a test has advanced time,
    // the same argument yields a later moment.
    DateTime ago(int secondsAgo) const { return utcNow().subtract(seconds(secondsAgo)); }

    // Leaving out the epoch means an announcement that carries none, which sends the merge down
    // its paths that work without ordering.
    DeviceAnnouncement announce(const QString& ip, int port = 8765, std::optional<qint64> epoch = std::nullopt) const {
        DeviceAnnouncement a = rig.announcement(kId, ip, port);
        a.annEpoch = epoch;
        return a;
    }
    // The stored peer as an earlier announcement left it.
    Peer known(const QString& ip, int port = 8765, std::optional<qint64> epoch = std::nullopt) const {
        // Only builds the peer, online and with quality 1.0; it becomes known to the merge when
        // the test puts it into the table.
        return Peer::fromAnnouncement(announce(ip, port, epoch), PeerStatus::online, 1.0);
    }
    // Counts since the last capture.clear(), which is why the table tests clear the capture for
    // each row.
    qsizetype lines(const QString& message) const { return capture.withMessage(message).size(); }
    // Reads the newest matching entry. A line that was not logged gives a null Json, so the
    // comparison fails with a readable difference instead of reading from an empty list.
    Json dataOf(const QString& message) const {
        const auto entries = capture.withMessage(message);
        return entries.isEmpty() ? Json() : entries.last().data.value_or(Json());
    }

    // Declared before the rig, so it is built first and destroyed last and is in place while the
    // rig starts and shuts down.
    test::LogCapture capture{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    Rig rig;
};

// The merge on its own, over a peer table, overrides, probation and reachability seeded through their own
// interfaces.
class PeerAnnouncementMergeTest : public AnnouncementFixture<test::PeerPartsRig> {
protected:
    // The id is copied first because the announcement is moved away on the next line. value()
    // throws when no peer was stored, so an announcement that is meant to be rejected has to go
    // through rig.announce() directly.
    Peer merge(DeviceAnnouncement a) {
        const QString id = a.deviceId;
        rig.announce(std::move(a));
        return rig.peer(id).value();
    }
};

// Announcements through the registry: what it lists and emits.
class PeerAnnouncementRegistryTest : public AnnouncementFixture<test::PeerRegistryRig> {
protected:
    // The same helper over the registry's asynchronous update, which is run to its end before the
    // peer is read.
    Peer merge(DeviceAnnouncement a) {
        const QString id = a.deviceId;
        rig.run(rig.registry->updatePeer(std::move(a)));
        return rig.peer(id).value();
    }
};

TEST_F(PeerAnnouncementRegistryTest, ANewPeerIsStoredAsAnnouncedLoggedAndEmittedOnce) {
    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, 3);
    a.projectIds = {QStringLiteral("p1")};
    a.pinnedDeviceId = QStringLiteral("me");
    // Passes a copy, so the announcement is still intact for building the expected peer below.
    const Peer stored = merge(a);

    Peer expected = Peer::fromAnnouncement(a, PeerStatus::online, 1.0);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(lines(QStringLiteral("Peer discovered")), 1);
    EXPECT_EQ(lines(QStringLiteral("Peer updated")), 0);
    const Json data = dataOf(QStringLiteral("Peer discovered"));
    EXPECT_EQ(data, (Json{{"peerId", kId},
                          {"peerName", QStringLiteral("Device ") + kId},
                          {"ipAddress", "10.77.0.2"},
                          {"port", 8765},
                          {"source", "AnnouncementSource.mdns"}}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer discovered")).first().level, LogLevel::debug);

    // Emissions are delayed: nothing is sent at 149 ms, and at 150 ms one emission carries the new
    // peer.
    rig.scheduler->advance(std::chrono::milliseconds(149));
    EXPECT_TRUE(rig.emissions.isEmpty());
    rig.scheduler->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(rig.emissions.size(), 1);
    EXPECT_EQ(rig.emissions.first().peers, QList<Peer>{stored});
}

// What the merge asks of the registry: room before a new peer is stored, and one emission per stored merge.
TEST_F(PeerAnnouncementMergeTest, ANewPeerAsksForRoomFirstAndEveryStoredMergeIsOneChange) {
    const DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, 3);
    merge(a);
    EXPECT_EQ(rig.roomRequests, 1);
    EXPECT_EQ(rig.changes.count(QStringLiteral("merge")), 1);

    merge(a);
    // Port 0 is refused before the merge touches anything. The room requests stay at 1, from the
    // first merge, and the changes stay at 2, from the two valid ones.
    DeviceAnnouncement outOfBounds = a;
    outOfBounds.port = 0;
    rig.announce(outOfBounds);
    EXPECT_EQ(rig.roomRequests, 1);
    EXPECT_EQ(rig.changes.count(QStringLiteral("merge")), 2);
    EXPECT_EQ(lines(kOutOfBoundsLine), 1);
}

// An announcement proves presence, so it can end `offline`, but it knows nothing about pairing,
// syncing or errors and leaves those states alone. The measured quality of 0.4 stays for the same
// reason, while the name follows the announcement.
TEST_F(PeerAnnouncementMergeTest, AnExistingPeerKeepsItsQualityAndStatusExceptOfflineWhichComesBackOnline) {
    struct Case {
        PeerStatus before;
        PeerStatus after;
    };
    for (const Case& c : {Case{PeerStatus::offline, PeerStatus::online}, Case{PeerStatus::paired, PeerStatus::paired},
                          Case{PeerStatus::syncing, PeerStatus::syncing}, Case{PeerStatus::error, PeerStatus::error}}) {
        Peer stored = known(QStringLiteral("10.77.0.2"));
        stored.status = c.before;
        stored.networkQuality = 0.4;
        // Set in order to be cleared: with no probation entry for this peer, an ordinary
        // announcement ends the pending state.
        stored.pendingVerification = true;
        rig.peers.put(stored);

        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"));
        a.deviceName = QStringLiteral("Renamed linux box");
        const Peer merged = merge(a);
        EXPECT_EQ(merged.status, c.after) << toString(c.before).toStdString();
        EXPECT_EQ(merged.networkQuality, 0.4);
        EXPECT_EQ(merged.peerName, QStringLiteral("Renamed linux box"));
        EXPECT_EQ(merged.platform, PeerPlatform::linux);
        EXPECT_FALSE(merged.pendingVerification);
    }
    // The capture is not cleared between the rows, so these are the four updates of the whole
    // loop.
    EXPECT_EQ(lines(QStringLiteral("Peer updated")), 4);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer updated")).first().level, LogLevel::verbose);
    EXPECT_EQ(lines(QStringLiteral("Peer discovered")), 0);
}

TEST_F(PeerAnnouncementMergeTest, AddressesAreOrderedByEpochUnlessTheDefendedAddressIsDead) {
    struct Case {
        const char* name;
        std::optional<qint64> storedEpoch;
        // Consecutive failed probes of the stored address. One is tolerated, since a single lost
        // probe says little; the second makes the address dead.
        int failures;
        // The unreachable verdict alone is enough to give up the address, even with a failure
        // count of 0.
        bool probeUnreachable;
        std::optional<int> verifiedSecondsAgo; // verified at 10.77.0.3
        std::optional<qint64> incomingEpoch;
        const char* incomingIp;
        // Differs from the stored port in the rows that prove address and port move together: a
        // rejected announcement from the same address must not change the port either.
        int incomingPort;
        const char* expectedIp;
        int expectedPort;
        QString expectedLine; // empty: no guard line
    };
    // clang-format off
    const Case cases[] = {
        // name; stored epoch, failures, probe-unreachable, verified age; incoming epoch, ip, port; expected ip, port, line
        {"lower epoch from a new address keeps the stored one", 5, 0, false, {}, 4, "10.77.0.9", 8766, "10.77.0.2", 8765, kStaleGuardLine},
        {"one failed probe does not make the address dead", 5, 1, false, {}, 4, "10.77.0.9", 8766, "10.77.0.2", 8765, kStaleGuardLine},
        {"two failed probes: the challenger's address and port are taken", 5, 2, false, {}, 4, "10.77.0.9", 8766, "10.77.0.9", 8766, kVetoLine},
        {"probe-unreachable: the challenger is taken", 5, 0, true, {}, 4, "10.77.0.9", 8766, "10.77.0.9", 8766, kVetoLine},
        {"lower epoch from the same address keeps the port", 5, 0, false, {}, 4, "10.77.0.2", 8770, "10.77.0.2", 8765, kStaleGuardLine},
        {"dead address, lower epoch, same address: the challenger's port is taken", 5, 2, false, {}, 4, "10.77.0.2", 8770, "10.77.0.2", 8770, kVetoLine},
        {"same epoch replaces the address", 5, 0, false, {}, 5, "10.77.0.9", 8766, "10.77.0.9", 8766, {}},
        {"no epochs replace the address", {}, 0, false, {}, {}, "10.77.0.9", 8766, "10.77.0.9", 8766, {}},
        {"a verified address 100 s old stays primary", 5, 0, false, 100, 5, "10.77.0.9", 8765, "10.77.0.3", 8765, kVerifiedHoldLine},
        {"a verified address 180 s old no longer holds", 5, 0, false, 180, 5, "10.77.0.9", 8765, "10.77.0.9", 8765, {}},
        {"a newer epoch beats a fresh verified address", 5, 0, false, 10, 6, "10.77.0.9", 8765, "10.77.0.9", 8765, {}},
        {"a verified address equal to the announced one holds nothing", 5, 0, false, 10, 5, "10.77.0.3", 8765, "10.77.0.3", 8765, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, c.storedEpoch);
        stored.probeUnreachable = c.probeUnreachable;
        // Rows without an age leave both verified fields unset, so only epoch and reachability
        // decide.
        if (c.verifiedSecondsAgo) {
            stored.verifiedIpAddress = QStringLiteral("10.77.0.3");
            stored.verifiedIpAt = ago(*c.verifiedSecondsAgo);
        }
        rig.peers.put(stored);
        // Seeded for each row, including with 0, so the count of an earlier row does not linger.
        rig.reachability.seedProbeFailures(kId, c.failures);

        const Peer merged = merge(announce(QString::fromLatin1(c.incomingIp), c.incomingPort, c.incomingEpoch));

        EXPECT_EQ(merged.ipAddress, QString::fromLatin1(c.expectedIp));
        EXPECT_EQ(merged.port, c.expectedPort);
        // Checks the two other guard lines as well. An empty expected line equals none of the
        // three, so such a row demands that no guard has spoken.
        for (const QString& line : {kStaleGuardLine, kVetoLine, kVerifiedHoldLine}) {
            EXPECT_EQ(lines(line), line == c.expectedLine ? 1 : 0) << line.toStdString();
        }
        // Clears the reachability side only; the stored peer needs no cleaning because the next
        // row puts a complete new one in its place.
        rig.reachability.resetReachability(kId);
    }
}

TEST_F(PeerAnnouncementMergeTest, GuardLinesNameBothSides) {
    rig.peers.put(known(QStringLiteral("10.77.0.2"), 8765, 5));
    // Epoch 4 against the stored 5 with no failed probes, so the guard refuses. The log has to
    // name both addresses, ports and epochs, because the refused values are stored nowhere.
    merge(announce(QStringLiteral("10.77.0.9"), 8766, 4));
    EXPECT_EQ(dataOf(kStaleGuardLine), (Json{{"peerId", kId},
                                             {"staleIp", "10.77.0.9"},
                                             {"stalePort", 8766},
                                             {"keptIp", "10.77.0.2"},
                                             {"keptPort", 8765},
                                             {"incomingEpoch", 4},
                                             {"existingEpoch", 5}}));
    // The stale announcement's addresses never become candidates.
    EXPECT_EQ(rig.peer(kId)->candidateIpAddresses, QStringList{QStringLiteral("10.77.0.2")});
}

TEST_F(PeerAnnouncementMergeTest, AFreshVerifiedAddressLeadsTheCandidates) {
    Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 5);
    stored.verifiedIpAddress = QStringLiteral("10.77.0.3");
    // 30 s is well inside the 180 s for which a verified address holds, and the epochs are equal,
    // so nothing outranks it.
    stored.verifiedIpAt = ago(30);
    rig.peers.put(stored);
    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.9"), 8765, 5);
    // The verified address stands second in this list. The merge has to move it to the front
    // without leaving a second copy behind, so three entries stay three.
    a.candidateIps = {QStringLiteral("10.77.0.9"), QStringLiteral("10.77.0.3"), QStringLiteral("192.168.4.4")};
    const Peer merged = merge(a);
    EXPECT_EQ(merged.candidateIpAddresses,
              (QStringList{QStringLiteral("10.77.0.3"), QStringLiteral("10.77.0.9"), QStringLiteral("192.168.4.4")}));
    EXPECT_EQ(merged.verifiedIpAddress, QStringLiteral("10.77.0.3"));
    // The time stays as it was: being announced again does not count as a new verification,
    // otherwise an address could be kept fresh without any contact.
    EXPECT_EQ(merged.verifiedIpAt, ago(30));
}

// Epochs decide first, time only when they cannot be compared. With 7 captured, an announced 7 or
// 6 is held off even after 900 s, and 8 wins after 10 s. Without an announced epoch a pin holds
// for 60 s, so 30 s survives and 61 s does not, while a confirmed "no pin" holds for 300 s, so 299
// s survives and 301 s does not.
TEST_F(PeerAnnouncementMergeTest, PinsLearnedOverWebSocketOutrankAnnouncementsForTheirTimeToLive) {
    struct Case {
        const char* name;
        int overrideAgeSeconds;
        // The epoch recorded together with the override. An announcement has to exceed it, not
        // merely equal it, to release the pin.
        std::optional<qint64> capturedEpoch;
        std::optional<QString> knownPin;
        // Separates "known to have no pin" from "nothing known about a pin". Only the first gives
        // the merge something to defend while the pin itself is empty.
        bool knownConfirmedNull;
        std::optional<qint64> storedEpoch;
        std::optional<qint64> incomingEpoch;
        std::optional<QString> expectedPin;
        QString expectedLine;
    };
    const QString ws = QStringLiteral("pin-from-ws");
    const QString mdns = QStringLiteral("pin-from-mdns");
    const Case cases[] = {
        {"30 s old survives an announcement without epochs", 30, {}, ws, false, {}, {}, ws, kPreserveLine},
        {"61 s old expires", 61, {}, ws, false, {}, {}, mdns, kFallbackLine},
        {"4 s old gets the long time-to-live", 4, {}, ws, false, {}, {}, ws, kPreserveLine},
        {"confirmed none survives 299 s", 299, {}, std::nullopt, true, {}, {}, std::nullopt, kPreserveLine},
        {"confirmed none expires after 300 s", 301, {}, std::nullopt, true, {}, {}, mdns, kFallbackLine},
        {"epoch 7 holds against 7 whatever its age", 900, 7, ws, false, 7, 7, ws, kPreserveLine},
        {"epoch 7 holds against 6", 900, 7, ws, false, 7, 6, ws, kPreserveLine},
        {"epoch 7 yields to 8", 10, 7, ws, false, 7, 8, mdns, kAuthoritativeLine},
        {"a captured epoch without an announced one falls back to time", 30, 7, ws, false, 7, {}, ws, kPreserveLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, c.storedEpoch);
        stored.remotePinnedDeviceId = c.knownPin;
        stored.remotePinConfirmedNull = c.knownConfirmedNull;
        rig.peers.put(stored);
        // The age is made by backdating the record, so no virtual time has to pass and no other
        // timer runs.
        rig.overrides.recordPinOverride(kId, ago(c.overrideAgeSeconds), c.capturedEpoch);

        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, c.incomingEpoch);
        // The announcement offers a different pin in each row, so the merged value shows directly
        // which side has won.
        a.pinnedDeviceId = mdns;
        const Peer merged = merge(a);

        EXPECT_EQ(merged.remotePinnedDeviceId, c.expectedPin);
        EXPECT_EQ(lines(c.expectedLine), 1);
        // Also removes the override. Left in place, it would meet the next row along with that
        // row's own settings.
        rig.forget(kId);
    }
}

TEST_F(PeerAnnouncementMergeTest, ExpiryAndSupersedingAreLoggedAndChangeTheOverride) {
    Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 7);
    stored.remotePinnedDeviceId = QStringLiteral("pin-from-ws");
    rig.peers.put(stored);
    // Recorded without an epoch, so only time can end it: 61 s is past the 60,000 ms reported in
    // the log.
    rig.overrides.recordPinOverride(kId, ago(61), std::nullopt);
    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"));
    merge(a);
    EXPECT_EQ(dataOf(QStringLiteral("WS pinned override expired — TTL exceeded")),
              (Json{{"peerId", kId}, {"ttlMs", 60000}, {"wsConfirmedNull", false}}));
    // Expired means forgotten: a later announcement is not held back either.
    capture.clear();
    merge(a);
    // Neither line may appear on the second merge: "expired" would mean that the override was
    // still stored, "preserved" that it was still in force.
    EXPECT_EQ(lines(QStringLiteral("WS pinned override expired — TTL exceeded")), 0);
    EXPECT_EQ(lines(QStringLiteral("WS pinned override preserved — stale mDNS blocked")), 0);

    // Superseded by epoch 8: the capture moves to epoch 8, so a repeat of epoch 8 is preserved.
    rig.overrides.recordPinOverride(kId, ago(10), 7);
    DeviceAnnouncement newer = announce(QStringLiteral("10.77.0.2"), 8765, 8);
    newer.pinnedDeviceId = QStringLiteral("pin-from-mdns");
    merge(newer);
    EXPECT_EQ(
        dataOf(QStringLiteral("WS pinned override superseded by newer announcer epoch")),
        (Json{{"peerId", kId}, {"capturedEpoch", 7}, {"incomingEpoch", 8}, {"mdnsPinnedDeviceId", "pin-from-mdns"}}));
    capture.clear();
    newer.pinnedDeviceId = QStringLiteral("replayed-old-pin");
    const Peer merged = merge(newer);
    // The value taken from the first epoch 8 announcement stands. Without moving the captured
    // epoch from 7 to 8, this repeat would again look newer and put the replayed pin in.
    EXPECT_EQ(merged.remotePinnedDeviceId, QStringLiteral("pin-from-mdns"));
    EXPECT_EQ(lines(kPreserveLine), 1);
}

// Traces the merge per project when a newer epoch ends an override. A is not announced and keeps
// a-dev, B changes to b-new, and C is added. Known entries survive here because the override was
// in force; without one, a newer epoch replaces the whole map, as the next test shows.
TEST_F(PeerAnnouncementMergeTest, ANewerEpochMergesItsProjectPinsOverTheKnownOnes) {
    Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 7);
    stored.remotePinnedDeviceId = QStringLiteral("ws-global");
    stored.remotePinnedDevicesByProject =
        ProjectPins{{QStringLiteral("A"), QStringLiteral("a-dev")}, {QStringLiteral("B"), QStringLiteral("b-dev")}};
    stored.remotePinConfirmedNullByProject =
        QMap<QString, bool>{{QStringLiteral("C"), true}, {QStringLiteral("D"), true}};
    rig.peers.put(stored);
    // Captured at epoch 7, so the announced 8 releases it by epoch although it is only 10 s old.
    rig.overrides.recordPinOverride(kId, ago(10), 7);

    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, 8);
    a.pinnedDeviceId = QStringLiteral("mdns-global");
    a.pinnedDevicesByProject =
        ProjectPins{{QStringLiteral("B"), QStringLiteral("b-new")}, {QStringLiteral("C"), QStringLiteral("c-new")}};
    const Peer merged = merge(a);

    EXPECT_EQ(merged.remotePinnedDeviceId, QStringLiteral("mdns-global"));
    EXPECT_FALSE(merged.remotePinConfirmedNull);
    EXPECT_EQ(merged.remotePinnedDevicesByProject, (ProjectPins{{QStringLiteral("A"), QStringLiteral("a-dev")},
                                                                {QStringLiteral("B"), QStringLiteral("b-new")},
                                                                {QStringLiteral("C"), QStringLiteral("c-new")}}));
    // C now has a pin, so its "confirmed none" has to go, since a project cannot be both. D was
    // not announced and keeps its mark.
    EXPECT_EQ(merged.remotePinConfirmedNullByProject, (QMap<QString, bool>{{QStringLiteral("D"), true}}));
    EXPECT_EQ(merged.announcementEpoch, 8);
    // The line records all three states, announced, known before and merged, so a surprising pin
    // can be explained from the log alone.
    EXPECT_EQ(dataOf(kAuthoritativeLine),
              (Json{{"peerId", kId},
                    {"peerName", QStringLiteral("Device ") + kId},
                    {"decision", "_WsPinOverrideDecision.releaseAuthoritative"},
                    {"mdnsPinnedId", "mdns-global"},
                    {"mdnsPinnedByProject", {{"B", "b-new"}, {"C", "c-new"}}},
                    {"mdnsEpoch", 8},
                    {"existingPinnedId", "ws-global"},
                    {"existingPinnedByProject", {{"A", "a-dev"}, {"B", "b-dev"}}},
                    {"existingEpoch", 7},
                    {"mergedPinnedId", "mdns-global"},
                    {"mergedPinnedByProject", {{"A", "a-dev"}, {"B", "b-new"}, {"C", "c-new"}}},
                    {"mergedPinConfirmedNull", false}}));
}

// With no override the epoch tells whether silence means anything. A newer epoch without pins
// clears the known ones and marks them as confirmed none, while the same epoch without pins keeps
// them. Announced pins replace the known map as a whole: A disappears and only B remains.
TEST_F(PeerAnnouncementMergeTest, WithoutAnOverrideTheEpochDecidesHowAnnouncedPinsMerge) {
    struct Case {
        const char* name;
        std::optional<qint64> incomingEpoch;
        std::optional<QString> announcedPin;
        std::optional<ProjectPins> announcedProjectPins;
        std::optional<QString> expectedPin;
        // Becomes true in one case only: a newer epoch that names no pin is taken as the peer's
        // statement that it has none.
        bool expectedConfirmedNull;
        std::optional<ProjectPins> expectedProjectPins;
    };
    const ProjectPins knownPins{{QStringLiteral("A"), QStringLiteral("a-dev")}};
    const ProjectPins announcedPins{{QStringLiteral("B"), QStringLiteral("b-dev")}};
    const Case cases[] = {
        {"a newer epoch without pins clears them", 6, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt},
        {"a newer epoch with pins takes them as announced", 6, QStringLiteral("new"), announcedPins,
         QStringLiteral("new"), false, announcedPins},
        {"the same epoch without pins keeps the known ones", 5, std::nullopt, std::nullopt, QStringLiteral("known"),
         false, knownPins},
        {"no epoch with pins takes them", std::nullopt, QStringLiteral("new"), announcedPins, QStringLiteral("new"),
         false, announcedPins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 5);
        stored.remotePinnedDeviceId = QStringLiteral("known");
        stored.remotePinnedDevicesByProject = knownPins;
        // No override is recorded in any row, so overwriting the peer is enough to start afresh.
        rig.peers.put(stored);
        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, c.incomingEpoch);
        a.pinnedDeviceId = c.announcedPin;
        a.pinnedDevicesByProject = c.announcedProjectPins;
        const Peer merged = merge(a);
        EXPECT_EQ(merged.remotePinnedDeviceId, c.expectedPin);
        EXPECT_EQ(merged.remotePinConfirmedNull, c.expectedConfirmedNull);
        EXPECT_EQ(merged.remotePinnedDevicesByProject, c.expectedProjectPins);
    }
}

TEST_F(PeerAnnouncementMergeTest, RepeatedPinVerdictsAreLoggedOnceAndThenSummarisedOnceAMinute) {
    // The probes the reachability handler may run while time passes find the peer alive.
    rig.quality->answer(QStringLiteral("10.77.0.2"), 8765, 1.0);
    const DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"));
    // The first merge logs the verdict and the second logs the suppression with one repeat. The
    // third and fourth are counted silently.
    for (int i = 0; i < 4; ++i) {
        merge(a);
    }
    EXPECT_EQ(lines(kFallbackLine), 1);
    ASSERT_EQ(lines(kSuppressedLine), 1);
    EXPECT_EQ(dataOf(kSuppressedLine), (Json{{"repeatsSinceLastLog", 1}, {"windowSeconds", 60}}));

    rig.scheduler->advance(seconds(60));
    merge(announce(QStringLiteral("10.77.0.2")));
    ASSERT_EQ(lines(kSuppressedLine), 2);
    // Three repeats since the last summary: the two silent ones in the loop and the merge just
    // made. The summary is written by a merge, not by a timer, so a peer that stops announcing
    // produces none.
    EXPECT_EQ(dataOf(kSuppressedLine), (Json{{"repeatsSinceLastLog", 3}, {"windowSeconds", 60}}));

    // A changed verdict is logged again at once.
    DeviceAnnouncement pinned = announce(QStringLiteral("10.77.0.2"));
    pinned.pinnedDeviceId = QStringLiteral("someone");
    merge(pinned);
    // The verdict is `releaseFallback` as before, but the announced pin differs, and that is
    // enough to count as a change.
    EXPECT_EQ(lines(kFallbackLine), 2);
}

// Follows the same order as the pins: epoch first, then 60 s. An override captured at 7 holds
// against 7 even after 600 s and yields to 8 after 10 s. There is no longer limit here, as there
// is for a confirmed missing pin.
TEST_F(PeerAnnouncementMergeTest, CountsLearnedOverWebSocketOutrankAnnouncementsForSixtySecondsOrANewerEpoch) {
    struct Case {
        const char* name;
        std::optional<int> overrideAgeSeconds; // none: no override
        std::optional<qint64> capturedEpoch;
        std::optional<qint64> incomingEpoch;
        // When false, the announcement has no projects and no counts. Such silence must keep the
        // known ones even though no override protects them.
        bool announcesProjects;
        bool expectKnown;
    };
    const Case cases[] = {
        {"30 s old survives an announcement without epochs", 30, {}, {}, true, true},
        {"61 s old expires", 61, {}, {}, true, false},
        {"captured at epoch 7 holds against 7", 600, 7, 7, true, true},
        {"captured at epoch 7 yields to 8", 10, 7, 8, true, false},
        {"without an override the announcement wins", {}, {}, {}, true, false},
        {"an announcement without projects never empties them", {}, {}, {}, false, true},
    };
    const QStringList knownProjects{QStringLiteral("p1"), QStringLiteral("p2")};
    const ProjectCounts knownCounts{{QStringLiteral("p1"), 5}, {QStringLiteral("p2"), 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 7);
        stored.projectIds = knownProjects;
        stored.changelogCounts = knownCounts;
        rig.peers.put(stored);
        // A row without an age records no override at all, which is not the same as an expired
        // one.
        if (c.overrideAgeSeconds) {
            rig.overrides.recordCountOverride(kId, ago(*c.overrideAgeSeconds), c.capturedEpoch);
        }
        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, c.incomingEpoch);
        if (c.announcesProjects) {
            a.projectIds = {QStringLiteral("old")};
            a.changelogCounts = ProjectCounts{{QStringLiteral("old"), 1}};
        }
        const Peer merged = merge(a);
        // Projects and counts have to come from the same side; a mixture would leave counts for
        // projects that are not listed.
        EXPECT_EQ(merged.projectIds, c.expectKnown ? knownProjects : QStringList{QStringLiteral("old")});
        const ProjectCounts announcedCounts{{QStringLiteral("old"), 1}};
        EXPECT_EQ(merged.changelogCounts, c.expectKnown ? knownCounts : announcedCounts);
        // Drops the count override, which would otherwise still protect the next row's peer.
        rig.forget(kId);
    }
}

TEST_F(PeerAnnouncementMergeTest, AHeldCountOverrideWithoutKnownProjectsTakesTheAnnouncedOnes) {
    Peer stored = known(QStringLiteral("10.77.0.2"));
    // Leaves the override with nothing to defend: the counts are present but empty.
    stored.changelogCounts = ProjectCounts{};
    rig.peers.put(stored);
    rig.overrides.recordCountOverride(kId, ago(5), std::nullopt);
    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"));
    a.projectIds = {QStringLiteral("p9")};
    a.changelogCounts = ProjectCounts{{QStringLiteral("p9"), 2}};
    const Peer merged = merge(a);
    EXPECT_EQ(merged.projectIds, QStringList{QStringLiteral("p9")});
    EXPECT_EQ(merged.changelogCounts, (ProjectCounts{{QStringLiteral("p9"), 2}}));
    // The line still says "preserved" because the override itself is in force. Only the empty
    // values behind it are filled in from the announcement, so the peer does not stay without
    // projects until the override ends.
    EXPECT_EQ(lines(QStringLiteral("WS changelog override preserved — stale mDNS blocked")), 1);
}

// Probation lasts 120 s: a return after 119 s is admitted as pending, one after 121 s is admitted
// normally and without the log line.
TEST_F(PeerAnnouncementMergeTest, APeerBackWithinTwoMinutesOfProbationIsPendingVerification) {
    struct Case {
        int probationSecondsAgo;
        bool pending;
    };
    for (const Case& c : {Case{119, true}, Case{121, false}}) {
        SCOPED_TRACE(c.probationSecondsAgo);
        capture.clear();
        // Arms probation with no peer in the table, as for one that had been removed; the merge
        // below then meets it as a new peer.
        rig.probation.arm(kId, ago(c.probationSecondsAgo));
        const Peer merged = merge(announce(QStringLiteral("10.77.0.2"), 8765, 12));
        EXPECT_EQ(merged.pendingVerification, c.pending);
        const QString line = QStringLiteral("Rediscovered a previously-unreachable peer — admitting on probation");
        EXPECT_EQ(lines(line), c.pending ? 1 : 0);
        if (c.pending) {
            EXPECT_EQ(dataOf(line), (Json{{"peerId", kId}, {"announcementEpoch", 12}}));
        }
        // Removes the stored peer and its side state, so the next row is again a return and not an
        // update.
        rig.forget(kId);
    }
    // The expired entry was dropped: a later return is not on probation either.
    EXPECT_FALSE(merge(announce(QStringLiteral("10.77.0.2"))).pendingVerification);
}

// Both values keep the larger side, each on its own. With equal epochs 9, an announced change time
// of 3000 does not lower the stored 5000, and an announcement that carries neither value leaves
// both as they are. A zero counts as not announced: it must not turn an unknown value into a known
// 0.
TEST_F(PeerAnnouncementMergeTest, ChangeTimeAndEpochNeverGoBackwards) {
    struct Case {
        std::optional<qint64> storedChange, storedEpoch, incomingChange, incomingEpoch, expectedChange, expectedEpoch;
    };
    const Case cases[] = {
        {5000, 9, 3000, 9, 5000, 9},
        {5000, 9, std::nullopt, std::nullopt, 5000, 9},
        {5000, 9, 7000, 10, 7000, 10},
        {std::nullopt, std::nullopt, 0, 0, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, 4, 2, 4, 2},
    };
    for (const Case& c : cases) {
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, c.storedEpoch);
        stored.lastChangeAt = c.storedChange;
        rig.peers.put(stored);
        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, c.incomingEpoch);
        a.lastChangeAt = c.incomingChange;
        const Peer merged = merge(a);
        EXPECT_EQ(merged.lastChangeAt, c.expectedChange);
        EXPECT_EQ(merged.announcementEpoch, c.expectedEpoch);
    }
}

TEST_F(PeerAnnouncementMergeTest, FormerAddressesKeepOnlyTheThreeNewestAndNoCurrentCandidate) {
    Peer stored = known(QStringLiteral("10.77.0.2"));
    stored.candidateIpAddresses = {QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.5"),
                                   QStringLiteral("10.77.0.6"), QStringLiteral("10.77.0.7")};
    stored.verifiedIpAddress = QStringLiteral("10.77.0.8");
    // 400 s is past the 180 s limit, so this address no longer leads the peer; it is demoted to a
    // former address and competes for one of the three places.
    stored.verifiedIpAt = ago(400);
    // One fresh entry, one just past 180 s, and one that the announcement is about to make current
    // again. They cover the three ways of losing a place: being crowded out, expiring and becoming
    // current.
    stored.recentIpAddresses = {{QStringLiteral("10.77.0.20"), ago(10)},
                                {QStringLiteral("10.77.0.21"), ago(181)},
                                {QStringLiteral("10.77.0.9"), ago(5)}};
    rig.peers.put(stored);

    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.9"));
    // The new candidates .9 and .5 were both known before. Being current bars them from the former
    // addresses, whatever list they stood in.
    a.candidateIps = {QStringLiteral("10.77.0.9"), QStringLiteral("10.77.0.5")};
    const Peer merged = merge(a);

    // Now: the verified, primary and dropped candidates (.8 .2 .6 .7); .20 is older, .21 stale,
    // .9 and .5 are current.
    EXPECT_EQ(merged.recentIpAddresses, (QMap<QString, DateTime>{{QStringLiteral("10.77.0.8"), utcNow()},
                                                                 {QStringLiteral("10.77.0.2"), utcNow()},
                                                                 {QStringLiteral("10.77.0.6"), utcNow()}}));
    // An address is either current or former. Listed in both, it would also take one of the three
    // places from an address that has really gone.
    for (const QString& candidate : merged.candidateIpAddresses) {
        EXPECT_FALSE(merged.recentIpAddresses.contains(candidate)) << candidate.toStdString();
    }

    // A fresh one survives when there is room.
    Peer fewer = known(QStringLiteral("10.77.0.2"));
    fewer.recentIpAddresses = {{QStringLiteral("10.77.0.20"), ago(10)}};
    rig.peers.put(fewer);
    // Only one address is dropped here, so .20 fits and keeps its own time of 10 s ago; merging
    // does not renew older entries.
    EXPECT_EQ(
        merge(announce(QStringLiteral("10.77.0.9"))).recentIpAddresses,
        (QMap<QString, DateTime>{{QStringLiteral("10.77.0.20"), ago(10)}, {QStringLiteral("10.77.0.2"), utcNow()}}));
}

// The limit is inclusive: 180 s is kept and 181 s is dropped. A verified address, by contrast,
// already stops holding at 180 s.
TEST_F(PeerAnnouncementMergeTest, TxtDeclaredAddressesAreKeptForThreeMinutes) {
    Peer stored = known(QStringLiteral("10.77.0.2"));
    stored.txtDeclaredIps = {{QStringLiteral("10.77.0.2"), ago(100)},
                             {QStringLiteral("10.77.0.4"), ago(181)},
                             {QStringLiteral("10.77.0.5"), ago(180)}};
    rig.peers.put(stored);
    const Peer merged = merge(announce(QStringLiteral("10.77.0.9")));
    EXPECT_EQ(merged.txtDeclaredIps, (QMap<QString, DateTime>{{QStringLiteral("10.77.0.2"), ago(100)},
                                                              {QStringLiteral("10.77.0.5"), ago(180)},
                                                              {QStringLiteral("10.77.0.9"), utcNow()}}));
}

// Two separate questions are asked. Lifting the verdict compares the epoch with the watermark;
// refreshing liveness compares the announcement's time with the stored one. They can differ: epoch
// 4 sent 30 s later stays unreachable but counts as seen, while epoch 6 with an unchanged time
// lifts the verdict but leaves `lastSeen` alone.
TEST_F(PeerAnnouncementMergeTest, AnUnreachablePeerIsLiftedOnlyByAGenuinelyFreshAnnouncement) {
    struct Case {
        const char* name;
        // The epoch an announcement has to exceed to lift the verdict; equal is not enough.
        // Without it there is nothing to compare, and the announcement lifts the verdict.
        std::optional<qint64> watermark;
        std::optional<qint64> incomingEpoch;
        int announcedSecondsLater; // the incoming announcedAt against the stored one
        bool stillUnreachable;
        // True means that `lastSeen`, status, announced time and evidence source all stay as
        // stored. They are checked together because they must move together.
        bool livenessHeld;
    };
    const Case cases[] = {
        {"a replay of the same epoch stays unreachable and proves nothing", 5, 5, 0, true, true},
        {"a lower epoch stays unreachable", 5, 4, 30, true, false},
        {"a newer epoch lifts the verdict", 5, 6, 0, false, true},
        {"no watermark: any announcement lifts it", std::nullopt, 5, 30, false, false},
        {"no epoch announced: lifted", 5, std::nullopt, 30, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 5);
        stored.probeUnreachable = true;
        stored.status = PeerStatus::offline;
        stored.lastSeen = ago(90);
        stored.lastAnnouncedAt = ago(60);
        // Chosen to differ from the source the announcement brings, so that a refreshed value can
        // be told from a held one.
        stored.lastEvidenceSource = AnnouncementSource::inboundWs;
        rig.peers.put(stored);
        rig.reachability.seedUnreachableEpochWatermark(kId, c.watermark);

        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, c.incomingEpoch);
        // With 0 the announcement carries exactly the stored time, 60 s ago, and looks like a
        // replay; with 30 it dates from 30 s ago and is newer.
        a.announcedAt = ago(60 - c.announcedSecondsLater);
        const Peer merged = merge(a);

        EXPECT_EQ(merged.probeUnreachable, c.stillUnreachable);
        const QString lifted =
            QStringLiteral("Peer visible again — genuinely fresh announcement lifted the unreachable verdict");
        EXPECT_EQ(lines(lifted), c.stillUnreachable ? 0 : 1);
        if (!c.stillUnreachable) {
            // A lifted verdict also clears its watermark, so an old epoch limit does not act on a
            // later verdict.
            EXPECT_EQ(rig.reachability.unreachableEpochWatermark(kId), std::nullopt);
        }
        EXPECT_EQ(merged.lastSeen, c.livenessHeld ? ago(90) : utcNow());
        EXPECT_EQ(merged.status, c.livenessHeld ? PeerStatus::offline : PeerStatus::online);
        EXPECT_EQ(merged.lastAnnouncedAt, c.livenessHeld ? ago(60) : a.announcedAt);
        EXPECT_EQ(merged.lastEvidenceSource, c.livenessHeld ? AnnouncementSource::inboundWs : AnnouncementSource::mdns);
        rig.forget(kId);
    }
}

TEST_F(PeerAnnouncementMergeTest, PortChangesAreLoggedAndAMovedPeerStartsItsReachabilityAfresh) {
    // Both ports answer, so any probes that run during the test do not add failures of their own
    // to the count under test.
    rig.quality->answer(QStringLiteral("10.77.0.2"), 8770, 1.0);
    rig.quality->answer(QStringLiteral("10.77.0.2"), 8765, 1.0);
    rig.peers.put(known(QStringLiteral("10.77.0.2"), 8765, 3));
    // A non-zero count is needed: starting from 0, the reset below could not be told from nothing
    // having happened.
    rig.reachability.seedProbeFailures(kId, 1);

    // Nothing moved: the failure count stands.
    merge(announce(QStringLiteral("10.77.0.2"), 8765, 3));
    EXPECT_EQ(rig.reachability.consecutiveProbeFailures(kId), 1);
    EXPECT_EQ(lines(QStringLiteral("Peer port changed")), 0);

    // Same address, new port and newer epoch: the port alone is enough to count as a move.
    DeviceAnnouncement moved = announce(QStringLiteral("10.77.0.2"), 8770, 4);
    moved.source = AnnouncementSource::inboundWs;
    const Peer merged = merge(moved);
    EXPECT_EQ(merged.port, 8770);
    // The failure belonged to port 8765 and says nothing about 8770, so the count starts again
    // from 0.
    EXPECT_EQ(rig.reachability.consecutiveProbeFailures(kId), 0);
    EXPECT_EQ(dataOf(QStringLiteral("Peer port changed")), (Json{{"peerId", kId},
                                                                 {"from", 8765},
                                                                 {"to", 8770},
                                                                 {"existingEpoch", 3},
                                                                 {"incomingEpoch", 4},
                                                                 {"source", "AnnouncementSource.inboundWs"}}));
}

// Takes the larger number for each key and keeps keys that only one side has: {a 7, b 2, c 1} with
// {a 5, b 9} gives a 7, b 9, c 1. Neither map wins as a whole, which is why an older announcement
// cannot lower an index.
TEST_F(PeerAnnouncementMergeTest, IndexesAndVectorClocksMergeUpwards) {
    const std::optional<ProjectCounts> none;
    const ProjectCounts held{{QStringLiteral("a"), 5}, {QStringLiteral("b"), 9}};
    const ProjectCounts heard{{QStringLiteral("a"), 7}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 1}};
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeLocalMaxIndex(none, none), none);
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeLocalMaxIndex(none, held), held);
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeLocalMaxIndex(heard, none), heard);
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeLocalMaxIndex(heard, held),
              (ProjectCounts{{QStringLiteral("a"), 7}, {QStringLiteral("b"), 9}, {QStringLiteral("c"), 1}}));
    // Two empty maps give no value instead of an empty map, so later code has one form of "nothing
    // known" to test for.
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeLocalMaxIndex(ProjectCounts{}, ProjectCounts{}), none);

    // The same rule one level deeper, per project and device: in project a, d1 rises from 4 to 6
    // and d2 stays at 8 although the other side says 1.
    const ProjectVectorClocks heldClock{{QStringLiteral("a"), {{QStringLiteral("d1"), 4}, {QStringLiteral("d2"), 8}}}};
    const ProjectVectorClocks heardClock{{QStringLiteral("a"), {{QStringLiteral("d1"), 6}, {QStringLiteral("d2"), 1}}},
                                         {QStringLiteral("b"), {{QStringLiteral("d3"), 2}}}};
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeVclock(heardClock, heldClock),
              (ProjectVectorClocks{{QStringLiteral("a"), {{QStringLiteral("d1"), 6}, {QStringLiteral("d2"), 8}}},
                                   {QStringLiteral("b"), {{QStringLiteral("d3"), 2}}}}));
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeVclock(std::nullopt, heldClock), heldClock);
    EXPECT_EQ(PeerManagerServiceImpl::_maxMergeVclock(ProjectVectorClocks{}, ProjectVectorClocks{}), std::nullopt);

    // Through a merge: announced maxima rise, the clock learned over WebSocket stays.
    Peer stored = known(QStringLiteral("10.77.0.2"));
    stored.localMaxIndex = held;
    stored.localMaxIndexVclock = heldClock;
    stored.changelogDeviceId = QStringLiteral("cl-held");
    stored.projectManifestHash = QStringLiteral("hash-held");
    rig.peers.put(stored);
    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"));
    a.clLmax = heard;
    a.projHashMatches = true;
    const Peer merged = merge(a);
    EXPECT_EQ(merged.localMaxIndex,
              (ProjectCounts{{QStringLiteral("a"), 7}, {QStringLiteral("b"), 9}, {QStringLiteral("c"), 1}}));
    EXPECT_EQ(merged.localMaxIndexVclock, heldClock);
    // The announcement names neither a changelog device nor a manifest hash, and a field left out
    // must not erase what is known.
    EXPECT_EQ(merged.changelogDeviceId, QStringLiteral("cl-held"));
    EXPECT_EQ(merged.projectManifestHash, QStringLiteral("hash-held"));
    // Comes from `projHashMatches` in the announcement, while the held hash itself is untouched.
    EXPECT_EQ(merged.projectManifestConsistent, true);
}

// Each row spoils one field of an otherwise valid announcement, so a rejection can only come from
// that field.
TEST_F(PeerAnnouncementRegistryTest, OutOfBoundsAnnouncementsAreIgnoredAndLoggedOnce) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(DeviceAnnouncement&);
    };
    const Case cases[] = {
        {"a 65-character id", [](DeviceAnnouncement& a) { a.deviceId = QString(65, QLatin1Char('x')); }},
        {"an unparsable address", [](DeviceAnnouncement& a) { a.ipAddress = QStringLiteral("10.77.0.999"); }},
        {"1,001 project ids",
         [](DeviceAnnouncement& a) {
             a.projectIds.clear();
             for (int i = 0; i < 1001; ++i) {
                 a.projectIds << QStringLiteral("p%1").arg(i);
             }
         }},
        {"port 0", [](DeviceAnnouncement& a) { a.port = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"));
        c.spoil(a);
        // Sent twice on purpose: both are ignored, but only the first leaves a log line, so a peer
        // that keeps repeating bad input does not fill the log.
        rig.run(rig.registry->updatePeer(a));
        rig.run(rig.registry->updatePeer(a));
        EXPECT_TRUE(rig.registry->allPeers().isEmpty());
        EXPECT_EQ(lines(kOutOfBoundsLine), 1);
    }
    // One second is far beyond the 150 ms emission delay, so a change scheduled by mistake would
    // have been emitted by now.
    rig.scheduler->advance(seconds(1));
    EXPECT_TRUE(rig.emissions.isEmpty());

    DeviceAnnouncement longName = announce(QStringLiteral("10.77.0.2"));
    // An overlong name is shortened, not refused: 300 characters become 100 and the peer is still
    // listed.
    longName.deviceName = QString(300, QLatin1Char('n'));
    EXPECT_EQ(merge(longName).peerName, QString(100, QLatin1Char('n')));
}

// An announcement dated more than ten minutes ahead of this device's clock wins no ordering: against a
// known peer it counts as older than what is known, and neither its epoch nor its time is kept. Within
// the bound it is ordered as usual.
TEST_F(PeerAnnouncementMergeTest, AnnouncementsDatedAheadOfTheClockWinNoOrdering) {
    struct Case {
        const char* name;
        bool known;                           // a peer at 10.77.0.2 with epoch = now, announced 60 s ago
        bool knownWithoutEpoch;               // that peer came from inbound contact: no epoch
        int failures;                         // failed probes of the known address
        std::optional<int> epochAheadMinutes; // the incoming "ann_epoch", minutes ahead of the clock
        std::optional<int> tsAheadMinutes;    // the incoming "ts", minutes ahead of the clock
        const char* expectedIp;
        bool expectedEpochIsIncoming;
        bool aheadLine;
    };
    // clang-format off
    const Case cases[] = {
        // name; known, without epoch, failures; epoch ahead, ts ahead; expected ip, epoch kept from incoming, line
        {"epoch a day ahead keeps the known address", true, false, 0, 24 * 60, 24 * 60, "10.77.0.2", false, true},
        {"epoch 11 minutes ahead keeps the known address", true, false, 0, 11, 11, "10.77.0.2", false, true},
        {"only the ts 11 minutes ahead is enough", true, false, 0, 1, 11, "10.77.0.2", false, true},
        {"9 minutes ahead is ordered as usual and wins", true, false, 0, 9, 9, "10.77.0.9", true, false},
        {"a known peer without an epoch keeps its address too", true, true, 0, 24 * 60, 24 * 60, "10.77.0.2", false, true},
        {"a dead known address lets it in, still without its epoch", true, false, 2, 24 * 60, 24 * 60, "10.77.0.9", false, true},
        {"a new peer is listed, without its epoch", false, false, 0, 24 * 60, 24 * 60, "10.77.0.9", false, true},
    };
    // clang-format on
    const QString aheadLine =
        QStringLiteral("[ADDR-GUARD] announcement dated ahead of this device's clock — it wins no ordering");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // Epochs in this test are wall-clock milliseconds, unlike the small counters used
        // elsewhere, because the check compares them with the current time.
        const qint64 nowMs = utcNow().millisecondsSinceEpoch();
        // One minute old, so each incoming epoch in the table is numerically newer and would win
        // if it were compared as it stands.
        const qint64 knownEpoch = nowMs - 60000;
        if (c.known) {
            Peer stored = known(QStringLiteral("10.77.0.2"), 8765,
                                c.knownWithoutEpoch ? std::nullopt : std::optional<qint64>(knownEpoch));
            stored.lastAnnouncedAt = ago(60);
            stored.txtDeclaredIps = {{QStringLiteral("10.77.0.2"), ago(60)}};
            rig.peers.put(stored);
            rig.reachability.seedProbeFailures(kId, c.failures);
        }
        // Minutes to milliseconds: 11 becomes 660,000 and is beyond the ten-minute bound, 9
        // becomes 540,000 and is within it. Both optionals are dereferenced unchecked, so each row
        // has to set them.
        const qint64 incomingEpoch = nowMs + qint64(*c.epochAheadMinutes) * 60000;
        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.9"), 8766, incomingEpoch);
        a.announcedAt = utcNow().add(std::chrono::minutes(*c.tsAheadMinutes));

        const Peer merged = merge(a);

        EXPECT_EQ(merged.ipAddress, QString::fromLatin1(c.expectedIp));
        // Three outcomes: the incoming epoch when it is within the bound, otherwise the known one,
        // and none for a new peer or a known peer that had none. A future epoch must not be
        // stored, because later honest announcements would all look older.
        const std::optional<qint64> expectedEpoch = c.expectedEpochIsIncoming ? std::optional<qint64>(incomingEpoch)
                                                    : (c.known && !c.knownWithoutEpoch)
                                                        ? std::optional<qint64>(knownEpoch)
                                                        : std::nullopt;
        EXPECT_EQ(merged.announcementEpoch, expectedEpoch);
        // The announced time follows the same choice as the epoch, so the two do not end up from
        // different announcements.
        EXPECT_EQ(merged.lastAnnouncedAt, c.expectedEpochIsIncoming ? a.announcedAt
                                          : c.known                 ? std::optional<DateTime>(ago(60))
                                                                    : std::nullopt);
        EXPECT_EQ(lines(aheadLine), c.aheadLine ? 1 : 0);
        if (c.known && QLatin1String(c.expectedIp) == QLatin1String("10.77.0.2")) {
            // Kept out as stale, it declares no address either.
            EXPECT_EQ(merged.txtDeclaredIps.keys(), QStringList{QStringLiteral("10.77.0.2")});
            EXPECT_EQ(merged.port, 8765);
        }
        rig.forget(kId);
    }
}

// What a future-dated announcement cannot do either: lift an unreachable verdict, keep an unreachable
// peer alive, or release pins learned over WebSocket as if it were newer.
TEST_F(PeerAnnouncementMergeTest, AnAnnouncementDatedAheadOfTheClockLiftsNoVerdictAndReleasesNoPins) {
    Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 5);
    stored.probeUnreachable = true;
    stored.status = PeerStatus::offline;
    stored.lastSeen = ago(90);
    stored.lastAnnouncedAt = ago(60);
    stored.remotePinnedDeviceId = QStringLiteral("pushed-pin");
    rig.peers.put(stored);
    // Watermark and captured epoch are both 5. Compared as a plain number, the incoming epoch
    // would exceed both, lift the verdict and release the pin.
    rig.reachability.seedUnreachableEpochWatermark(kId, 5);
    // 30 s is within the 60 s limit, so the pin also holds once the future epoch is disregarded
    // and time decides.
    rig.overrides.recordPinOverride(kId, ago(30), 5);

    // 86,400,000 ms is one day, far beyond the ten-minute bound.
    DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, utcNow().millisecondsSinceEpoch() + 86400000);
    a.announcedAt = utcNow().add(std::chrono::hours(24));
    a.pinnedDeviceId = QStringLiteral("announced-pin");
    const Peer merged = merge(a);

    EXPECT_TRUE(merged.probeUnreachable);
    EXPECT_EQ(merged.status, PeerStatus::offline);
    // Neither `lastSeen` nor the status moves: a time in the future is not accepted as newer
    // evidence of life, although it is later than the stored one.
    EXPECT_EQ(merged.lastSeen, ago(90));
    EXPECT_EQ(merged.remotePinnedDeviceId, QStringLiteral("pushed-pin"));
    EXPECT_EQ(merged.announcementEpoch, 5);
}

// The reachability veto takes a lower-epoch challenger only when the defended address fails its probes,
// and a probe counts as answered only when the answer names the peer: something else listening at the
// defended address does not defend it.
TEST_F(PeerAnnouncementMergeTest, TheDefendedAddressHoldsOnlyWhileItAnswersWithThePeersId) {
    struct Case {
        const char* name;
        std::optional<QString> answeredAs; // none: nothing answers at the defended address
        const char* expectedIp;
    };
    const Case cases[] = {
        {"the peer answers: the lower epoch is kept out", kId, "10.77.0.2"},
        {"another device answers: two such probes make the address dead", QStringLiteral("01hother"), "10.77.0.9"},
        {"a server that says nothing is no answer either", QString(), "10.77.0.9"},
        {"nothing listens: dead after two probes", std::nullopt, "10.77.0.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set first in each row to take away the answer of the row before; rows with an answer
        // then replace it.
        rig.quality->silence(QStringLiteral("10.77.0.2"), 8765);
        if (c.answeredAs) {
            rig.quality->answerAs(QStringLiteral("10.77.0.2"), 8765, 1.0, *c.answeredAs);
        }
        rig.peers.put(known(QStringLiteral("10.77.0.2"), 8765, 5));
        // Two cycles because two failed probes are what makes an address dead. With a single cycle
        // all rows would keep 10.77.0.2.
        for (int cycle = 0; cycle < 2; ++cycle) {
            rig.run(rig.reachability.refreshNetworkQuality());
        }
        // Epoch 4 against the stored 5, so only a dead defended address can let this announcement
        // in; the resulting address therefore shows how the probes were judged.
        const Peer merged = merge(announce(QStringLiteral("10.77.0.9"), 8765, 4));
        EXPECT_EQ(merged.ipAddress, QString::fromLatin1(c.expectedIp));
        rig.forget(kId);
        rig.scheduler->advance(seconds(5));
    }
}

// An announcement kept out as stale adds no address: neither as a candidate nor as a declared one, which
// a later check of a sender could take for the peer's word. One that is not stale declares its own.
TEST_F(PeerAnnouncementMergeTest, AStaleAnnouncementDeclaresNoAddress) {
    struct Case {
        const char* name;
        qint64 incomingEpoch;
        bool declares;
    };
    const Case cases[] = {
        {"lower epoch", 4, false},
        {"same epoch", 5, true},
        {"newer epoch", 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer stored = known(QStringLiteral("10.77.0.2"), 8765, 5);
        stored.txtDeclaredIps = {{QStringLiteral("10.77.0.2"), ago(10)}};
        rig.peers.put(stored);
        DeviceAnnouncement a = announce(QStringLiteral("10.77.0.2"), 8765, c.incomingEpoch);
        a.candidateIps = {QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.3")};
        // Both lists are filled alike, so candidate and declared address can be checked on the
        // same 10.77.0.3.
        a.txtCandidateIps = a.candidateIps;
        const Peer merged = merge(a);
        // Both checks have to agree in each row: a stale announcement that was kept out of one
        // list but entered the other would still have added an address.
        EXPECT_EQ(merged.isTxtDeclared(QStringLiteral("10.77.0.3"), utcNow()), c.declares);
        EXPECT_EQ(merged.candidateIpAddresses.contains(QStringLiteral("10.77.0.3")), c.declares);
        rig.forget(kId);
    }
}

} // namespace
} // namespace tovrin
