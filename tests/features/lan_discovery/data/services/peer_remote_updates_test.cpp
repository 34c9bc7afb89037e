/*
 * Checks which messages about a listed peer the registry believes and exactly what each one
 * changes. Helpers in the fixture seed a peer straight into the table, confirm its address, and
 * then run a count, pin or per-project pin update to its end. Tests compare the stored peer, the
 * override store, the emitted lists, the probes made and the log lines. Time moves when a test
 * advances the scheduler, so an update and the check after it share one moment unless a probe has
 * to wait.
 */
#include "features/lan_discovery/data/services/peer_registry_seeding.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kPeerIp = QStringLiteral("192.168.1.20");
// Log entries are looked up by their whole message, so this has to equal the logged text to the
// letter, dash included.
const QString kRejectedLine =
    QStringLiteral("Message about a tracked peer from an address it is not known at — ignored");

// The default sender of the helpers below: the address that seed() confirms, so their updates are
// believed without a probe.
SenderEvidence fromPeer() {
    return SenderEvidence::fromAddress(kPeerIp);
}

class PeerRemoteUpdatesTest : public ::testing::Test {
protected:
    // Returns the peer as it was stored, so a test can later compare the whole record and notice a
    // change in a field it did not think of. Seeding an id again replaces the earlier record,
    // which tests use to start afresh.
    Peer seed(const QString& id, std::chrono::milliseconds silentFor = 0ms, PeerStatus status = PeerStatus::online,
              const std::function<void(Peer&)>& adjust = {}) {
        Peer peer = test::seededPeer(rig, id, kPeerIp, silentFor, status);
        // The adjustment has to come before the peer is put into the table, so that the registry
        // starts from the finished record.
        if (adjust) {
            adjust(peer);
        }
        // Writing to the table goes round the registry's own updates: no list is emitted, and
        // input limits are not applied to the seeded values.
        rig.peers->put(peer);
        // Its address has answered a probe with its id: messages from there are the peer's.
        rig.registry->reachability().noteConfirmedAddress(id, kPeerIp);
        return peer;
    }

    // The fixed time and device id end up in the peer's lastChangeAt and changelogDeviceId.
    // Without projectIds the push says nothing about the project list, which also means that no
    // override is recorded.
    void counts(const QString& id, ProjectCounts values, std::optional<QStringList> projectIds = std::nullopt,
                SenderEvidence sender = fromPeer()) {
        rig.run(rig.registry->updatePeerChangelogCounts(DeviceId(id), std::move(values), 1700000000000,
                                                        QStringLiteral("cl-dev"), std::nullopt, std::nullopt,
                                                        std::move(projectIds), std::nullopt, std::move(sender)));
    }
    // An empty optional is a statement too: the peer says that it has no pin. An empty string is
    // different and is refused as bad input.
    void pin(const QString& id, std::optional<QString> pinned, SenderEvidence sender = fromPeer()) {
        rig.run(rig.registry->updatePeerPinnedDeviceId(DeviceId(id), std::move(pinned), std::move(sender)));
    }
    // An empty optional means that the peer has no pin for this one project, which is not the same
    // as having said nothing about it.
    void projectPin(const QString& id, const QString& project, std::optional<QString> pinned,
                    SenderEvidence sender = fromPeer()) {
        rig.run(rig.registry->updatePeerRemotePinnedForProject(DeviceId(id), project, std::move(pinned),
                                                               std::move(sender)));
    }

    DateTime nowUtc() const { return rig.wall->now().toUtc(); }

    // Declared before the rig, so it is there before the registry is built and is destroyed after
    // it. It has a wall clock of its own, which advancing the rig does not move.
    test::LogCapture capture{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    test::PeerRegistryRig rig;
};

TEST_F(PeerRemoteUpdatesTest, UpdatesAboutADeviceNotInTheRegistryAreIgnored) {
    counts(QStringLiteral("ghost"), {{QStringLiteral("p1"), 4}}, QStringList{QStringLiteral("p1")});
    pin(QStringLiteral("ghost"), QStringLiteral("x"));
    projectPin(QStringLiteral("ghost"), QStringLiteral("p1"), QStringLiteral("x"));
    rig.run(rig.registry->touchLastSeen(DeviceId(QStringLiteral("ghost"))));
    // Far longer than the 150 ms quiet wait, so a list that was due would have been emitted by
    // now.
    rig.scheduler->advance(1s);
    EXPECT_TRUE(rig.registry->allPeers().isEmpty());
    EXPECT_TRUE(rig.emissions.isEmpty());
    EXPECT_FALSE(rig.overrides->pinOverride(QStringLiteral("ghost")));
    EXPECT_FALSE(rig.overrides->countOverride(QStringLiteral("ghost")));
}

TEST_F(PeerRemoteUpdatesTest, ACountPushUpdatesTheCountsAndOnlyAProjectListRecordsAnOverride) {
    // The 20 s of silence and the old device id differ from what the push brings, so the
    // comparison below can tell updated fields from untouched ones.
    const Peer seeded = seed(QStringLiteral("a"), 20s, PeerStatus::online, [](Peer& p) {
        p.projectIds = {QStringLiteral("p1")};
        p.announcementEpoch = 7;
        p.changelogDeviceId = QStringLiteral("old-dev");
    });
    rig.scheduler->advance(5s);
    counts(QStringLiteral("a"), {{QStringLiteral("p1"), 5}});

    // Starting from the seeded peer means that only the four fields set here may differ; the
    // project list, for one, must still be p1.
    Peer expected = seeded;
    expected.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 5}};
    expected.lastChangeAt = 1700000000000;
    expected.changelogDeviceId = QStringLiteral("cl-dev");
    expected.lastSeen = nowUtc();
    EXPECT_EQ(rig.peer(QStringLiteral("a")), expected);
    EXPECT_FALSE(rig.overrides->countOverride(QStringLiteral("a")));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer changelog counts updated via WS notification")).size(), 1);

    rig.scheduler->advance(5s);
    // A project list in the push replaces the stored one, so p1 is gone and not merged with p2.
    counts(QStringLiteral("a"), {{QStringLiteral("p2"), 1}}, QStringList{QStringLiteral("p2")});
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->projectIds, QStringList{QStringLiteral("p2")});
    // An override keeps the moment of the push together with the announcement epoch the peer had
    // then, here the seeded 7.
    EXPECT_EQ(rig.overrides->countOverride(QStringLiteral("a")),
              (PeerOverrideStore::OverrideCapture{rig.clock->now(), 7}));
    // The first push, at 5 s, was emitted during the second 5 s advance. The second, at 10 s, is
    // due at 10.15 s, so 150 ms is just enough for the second list.
    rig.scheduler->advance(150ms);
    EXPECT_EQ(rig.emissions.size(), 2);
}

// A per-project "no pin" answers for that project only; the global pin still answers for the others.
TEST_F(PeerRemoteUpdatesTest, APerProjectPinOfNoneMarksThatProjectConfirmedWithoutPin) {
    seed(QStringLiteral("a"), 0ms, PeerStatus::online, [](Peer& p) {
        p.remotePinnedDeviceId = QStringLiteral("global");
        p.remotePinnedDevicesByProject = ProjectPins{{QStringLiteral("A"), QStringLiteral("x")}};
        p.announcementEpoch = 3;
    });
    projectPin(QStringLiteral("a"), QStringLiteral("A"), std::nullopt);

    Peer peer = *rig.peer(QStringLiteral("a"));
    // The confirmed "none" for A stops the lookup from falling back to the global pin, while B,
    // with no entry and no mark, still gets it.
    EXPECT_EQ(peer.remotePinnedForProject(QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(peer.remotePinnedForProject(QStringLiteral("B")), QStringLiteral("global"));
    // The old entry x is removed and a mark is set instead. A project has either a pin or a mark,
    // since leaving both would make the answer ambiguous.
    EXPECT_EQ(peer.remotePinnedDevicesByProject, ProjectPins{});
    EXPECT_EQ(peer.remotePinConfirmedNullByProject, (QMap<QString, bool>{{QStringLiteral("A"), true}}));
    EXPECT_EQ(rig.overrides->pinOverride(QStringLiteral("a")),
              (PeerOverrideStore::OverrideCapture{rig.clock->now(), 3}));

    // A real pin goes the other way: it is stored and the mark is cleared.
    projectPin(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("y"));
    peer = *rig.peer(QStringLiteral("a"));
    EXPECT_EQ(peer.remotePinnedForProject(QStringLiteral("A")), QStringLiteral("y"));
    EXPECT_EQ(peer.remotePinConfirmedNullByProject, (QMap<QString, bool>{}));
    EXPECT_EQ(
        test::loggedData(capture, QStringLiteral("Peer per-project remote pin updated via WS pin_changed")).last(),
        (Json{{"peerId", "a"}, {"projectId", "A"}, {"newPinnedDeviceId", "y"}}));
}

TEST_F(PeerRemoteUpdatesTest, AGlobalPinMessageSetsOrClearsThePinAndLogsOnlyRealChanges) {
    seed(QStringLiteral("a"), 0ms, PeerStatus::online, [](Peer& p) { p.remotePinnedDeviceId = QStringLiteral("g"); });
    const QString line = QStringLiteral("Peer remotePinnedDeviceId updated via WS pin_changed");

    // Clearing keeps the difference between "has no pin" and "not known": the pin becomes empty
    // and remotePinConfirmedNull becomes true.
    pin(QStringLiteral("a"), std::nullopt);
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->remotePinnedDeviceId, std::nullopt);
    EXPECT_TRUE(rig.peer(QStringLiteral("a"))->remotePinConfirmedNull);
    pin(QStringLiteral("a"), std::nullopt); // nothing new to say
    pin(QStringLiteral("a"), QStringLiteral("z"));
    EXPECT_FALSE(rig.peer(QStringLiteral("a"))->remotePinConfirmedNull);
    pin(QStringLiteral("a"), QStringLiteral("z"));

    // Four messages give two lines: g to none and none to z. The second and fourth repeat the
    // stored state and are not logged.
    EXPECT_EQ(
        test::loggedData(capture, line),
        (QList<Json>{
            Json{{"peerId", "a"}, {"pinnedDeviceId", nullptr}, {"previous", "g"}, {"remotePinConfirmedNull", true}},
            Json{{"peerId", "a"}, {"pinnedDeviceId", "z"}, {"previous", nullptr}, {"remotePinConfirmedNull", false}}}));
    EXPECT_TRUE(rig.overrides->pinOverride(QStringLiteral("a")));
}

// Any update from the peer itself is a sign of life: an offline peer is listed online again.
TEST_F(PeerRemoteUpdatesTest, EveryUpdateFromThePeerPromotesItFromOfflineToOnline) {
    // Each case pairs an update with the promotion line it must log. The lines differ by source,
    // so a promotion reported under the wrong source is noticed.
    const QList<std::pair<const char*, std::function<void()>>> cases = {
        {"Peer promoted offline → online (WS changelog_counts_update)",
         [this] {
             counts(QStringLiteral("a"), {{QStringLiteral("p1"), 1}});
         }},
        {"Peer promoted offline → online (WS pin_changed)", [this] { pin(QStringLiteral("a"), QStringLiteral("x")); }},
        {"Peer promoted offline → online (WS pin_changed, per-project)",
         [this] { projectPin(QStringLiteral("a"), QStringLiteral("p1"), QStringLiteral("x")); }},
        {"Peer promoted offline → online (mDNS signal)",
         [this] { rig.run(rig.registry->touchLastSeen(DeviceId(QStringLiteral("a")))); }},
    };
    for (const auto& [line, update] : cases) {
        SCOPED_TRACE(line);
        // Every case starts from the same offline record, and the log is cleared after seeding so
        // that the count of 1 covers this update alone.
        seed(QStringLiteral("a"), 200s, PeerStatus::offline);
        capture.clear();
        update();
        EXPECT_EQ(rig.peer(QStringLiteral("a"))->status, PeerStatus::online);
        EXPECT_EQ(rig.peer(QStringLiteral("a"))->lastSeen, nowUtc());
        ASSERT_EQ(capture.withMessage(QString::fromUtf8(line)).size(), 1);
        EXPECT_EQ(capture.withMessage(QString::fromUtf8(line)).first().data->value("peerId", std::string()), "a");

        // A paired peer keeps its status, and nothing is said.
        seed(QStringLiteral("a"), 200s, PeerStatus::paired);
        // Clearing again matters here, because the promotion line from the first half would
        // otherwise still be found.
        capture.clear();
        update();
        EXPECT_EQ(rig.peer(QStringLiteral("a"))->status, PeerStatus::paired);
        EXPECT_TRUE(capture.withMessage(QString::fromUtf8(line)).isEmpty());
    }
}

TEST_F(PeerRemoteUpdatesTest, ASignOfLifeRefreshesLastSeenQuietlyButNotForAnUnreachablePeer) {
    seed(QStringLiteral("a"), 100s);
    // The record is kept because a sign of life must leave every field of an unreachable peer as
    // it was, status and lastSeen included.
    const Peer unreachable =
        seed(QStringLiteral("u"), 200s, PeerStatus::offline, [](Peer& p) { p.probeUnreachable = true; });
    rig.run(rig.registry->touchLastSeen(DeviceId(QStringLiteral("a"))));
    rig.run(rig.registry->touchLastSeen(DeviceId(QStringLiteral("u"))));
    rig.scheduler->advance(1s);

    // The touch happened one second before this check, so lastSeen is now minus 1 s. Peer a was
    // online already, and a newer lastSeen alone does not cause a list to be emitted.
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->lastSeen, nowUtc().subtract(1s));
    EXPECT_EQ(rig.peer(QStringLiteral("u")), unreachable);
    EXPECT_TRUE(rig.emissions.isEmpty());
}

TEST_F(PeerRemoteUpdatesTest, PeersWithAProjectLeaveOutThoseOnProbation) {
    seed(QStringLiteral("listed"), 0ms, PeerStatus::online, [](Peer& p) { p.projectIds = {QStringLiteral("p1")}; });
    seed(QStringLiteral("probation"), 0ms, PeerStatus::online, [](Peer& p) {
        p.projectIds = {QStringLiteral("p1")};
        p.pendingVerification = true;
    });
    // This peer declares no project and is offline, but a count for p1 is enough to be found:
    // neither the project list nor the status is required.
    seed(QStringLiteral("counted"), 0ms, PeerStatus::offline, [](Peer& p) {
        p.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 2}};
    });
    seed(QStringLiteral("other"), 0ms, PeerStatus::online, [](Peer& p) { p.projectIds = {QStringLiteral("p2")}; });

    QStringList ids;
    for (const Peer& peer : rig.registry->getPeersWithProject(QStringLiteral("p1"))) {
        ids.append(peer.id.value());
    }
    // The result follows the order in which the peers were seeded, not the order of their ids.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("listed"), QStringLiteral("counted")}));
}

TEST_F(PeerRemoteUpdatesTest, APeerIsFoundByItsInviteCodeIgnoringCase) {
    // This peer has no invite code, so the empty query at the end must not be taken as matching
    // it.
    seed(QStringLiteral("none"));
    seed(QStringLiteral("first"), 0ms, PeerStatus::online, [](Peer& p) { p.inviteCode = QStringLiteral("ABC234"); });
    seed(QStringLiteral("second"), 0ms, PeerStatus::online, [](Peer& p) { p.inviteCode = QStringLiteral("abc234"); });

    // Both stored codes equal the query once case is ignored; the peer seeded first wins.
    const auto found = rig.registry->findPeerByInviteCode(QStringLiteral("abC234"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id.value(), QStringLiteral("first"));
    EXPECT_EQ(test::loggedData(capture, QStringLiteral("Found peer by invite code")),
              (QList<Json>{Json{{"peerName", "Device first"}, {"peerId", "first"}}}));
    EXPECT_FALSE(rig.registry->findPeerByInviteCode(QStringLiteral("XYZ789")));
    EXPECT_FALSE(rig.registry->findPeerByInviteCode(QString()));
}

// One sender and what is expected of it. Acceptance and probing are separate: a confirmed or
// signed sender is accepted without a probe, and a declared address can be probed and still be
// refused.
struct SenderCase {
    const char* label;
    SenderEvidence sender;
    // Who answers a probe at the sender's address: none when nothing listens there.
    std::optional<QString> answersAs;
    bool accepted;
    bool senderProbed;
};

// Any host on the LAN can send a message naming any device, and declare any address for it: an update is
// believed only from an address that answered a probe with the peer's id, or with a verified signature.
// An address the peer declares, used lately or was verified at is probed once before it counts; any
// other sender is never probed.
TEST_F(PeerRemoteUpdatesTest, AnUpdateIsBelievedOnlyFromAnAddressThatAnsweredWithThePeersId) {
    const QString a = QStringLiteral("a");
    // clang-format off
    const QList<SenderCase> cases = {
        {"confirmed by an earlier answer", SenderEvidence::fromAddress(QStringLiteral("192.168.1.20")), {}, true, false},
        {"confirmed, IPv4-mapped", SenderEvidence::fromAddress(QStringLiteral("::ffff:192.168.1.20")), {}, true, false},
        {"declared candidate answering as the peer", SenderEvidence::fromAddress(QStringLiteral("10.0.0.20")), a, true, true},
        {"declared candidate answering as another device", SenderEvidence::fromAddress(QStringLiteral("10.0.0.20")), QStringLiteral("b"), false, true},
        {"declared candidate where nothing answers", SenderEvidence::fromAddress(QStringLiteral("10.0.0.20")), {}, false, true},
        {"fresh TXT-declared, answering as the peer", SenderEvidence::fromAddress(QStringLiteral("192.168.1.21")), a, true, true},
        {"TXT-declared 200 s ago", SenderEvidence::fromAddress(QStringLiteral("192.168.1.22")), a, false, false},
        {"verified 300 s ago, answering as the peer", SenderEvidence::fromAddress(QStringLiteral("192.168.1.23")), a, true, true},
        {"recently used, answering as the peer", SenderEvidence::fromAddress(QStringLiteral("192.168.1.24")), a, true, true},
        {"recently used 200 s ago", SenderEvidence::fromAddress(QStringLiteral("192.168.1.25")), a, false, false},
        {"signature verified", SenderEvidence{QStringLiteral("192.168.1.66"), true}, {}, true, false},
        {"stranger, even one that would answer as the peer", SenderEvidence::fromAddress(QStringLiteral("192.168.1.66")), a, false, false},
        {"stranger, IPv4-mapped", SenderEvidence::fromAddress(QStringLiteral("::ffff:192.168.1.66")), a, false, false},
        {"no address", SenderEvidence{}, {}, false, false},
        {"empty address", SenderEvidence::fromAddress(QString()), {}, false, false},
    };
    // clang-format on
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.label);
        const QString senderIp =
            c.sender.address ? c.sender.address->sliced(c.sender.address->lastIndexOf(u':') + 1) : QString();
        // Scripted even for senders that must not be probed, so their refusal cannot be explained
        // by nobody answering there.
        if (c.answersAs && !senderIp.isEmpty()) {
            rig.quality->answerAs(senderIp, 8765, 1.0, *c.answersAs);
        }
        const DateTime now = nowUtc();
        // Gives the peer one address for each way of being associated with it. Declared in TXT or
        // recently used, an address qualifies at 10 s or 30 s but no longer at 200 s; the verified
        // address still qualifies after 300 s.
        const Peer seeded = seed(a, 10s, PeerStatus::online, [&](Peer& p) {
            p.candidateIpAddresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.20")};
            p.txtDeclaredIps = {{QStringLiteral("192.168.1.21"), now.subtract(10s)},
                                {QStringLiteral("192.168.1.22"), now.subtract(200s)}};
            p.verifiedIpAddress = QStringLiteral("192.168.1.23");
            p.verifiedIpAt = now.subtract(300s);
            p.recentIpAddresses = {{QStringLiteral("192.168.1.24"), now.subtract(30s)},
                                   {QStringLiteral("192.168.1.25"), now.subtract(200s)}};
        });
        // Only probes caused by the three updates below may count for this case.
        rig.quality->probes.clear();
        pin(a, QStringLiteral("new-pin"), c.sender);
        projectPin(a, QStringLiteral("p1"), QStringLiteral("new-pin"), c.sender);
        counts(a, {{QStringLiteral("p1"), 9}}, QStringList{QStringLiteral("p1")}, c.sender);
        const Peer after = *rig.peer(a);
        if (c.accepted) {
            EXPECT_EQ(after.remotePinnedDeviceId, QStringLiteral("new-pin"));
            EXPECT_EQ(after.remotePinnedForProject(QStringLiteral("p1")), QStringLiteral("new-pin"));
            EXPECT_EQ(after.changelogCounts, (ProjectCounts{{QStringLiteral("p1"), 9}}));
        } else {
            EXPECT_EQ(after.remotePinnedDeviceId, seeded.remotePinnedDeviceId);
            EXPECT_EQ(after.remotePinnedDevicesByProject, seeded.remotePinnedDevicesByProject);
            EXPECT_EQ(after.changelogCounts, seeded.changelogCounts);
            // An override left by a refused message would keep the peer's genuine announcements
            // from counting, so none may exist.
            EXPECT_FALSE(rig.overrides->pinOverride(a));
            EXPECT_FALSE(rig.overrides->countOverride(a));
        }
        // One probe of the sender's address at most, and only of an address the peer is associated with.
        const qsizetype senderProbes =
            senderIp.isEmpty() ? 0 : rig.quality->probes.count(senderIp + QStringLiteral(":8765"));
        EXPECT_EQ(senderProbes, c.senderProbed ? 1 : 0);
        // A fresh registry state for the next case.
        rig.run(rig.registry->removePeer(DeviceId(a), QStringLiteral("test")));
        // The next case may use the same address with another answer, or with none.
        if (!senderIp.isEmpty()) {
            rig.quality->silence(senderIp, 8765);
        }
        rig.scheduler->advance(61s);
    }
}

// A count push carries the sender's pin only as a claim: counts are applied, pins never (only pin
// messages change them).
TEST_F(PeerRemoteUpdatesTest, ACountPushNeverChangesPins) {
    seed(QStringLiteral("a"), 0ms, PeerStatus::online,
         [](Peer& p) { p.remotePinnedDeviceId = QStringLiteral("announced-pin"); });
    // Called directly because the counts() helper passes no pin claim, and the claim is what this
    // test is about.
    rig.run(rig.registry->updatePeerChangelogCounts(DeviceId(QStringLiteral("a")), {{QStringLiteral("p1"), 3}},
                                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt, QStringLiteral("pushed-pin"), fromPeer()));
    const Peer after = *rig.peer(QStringLiteral("a"));
    EXPECT_EQ(after.changelogCounts, (ProjectCounts{{QStringLiteral("p1"), 3}}));
    EXPECT_EQ(after.remotePinnedDeviceId, QStringLiteral("announced-pin"));
    // A pin override would protect the stored pin from later announcements although no pin message
    // ever came.
    EXPECT_FALSE(rig.overrides->pinOverride(QStringLiteral("a")));
}

TEST_F(PeerRemoteUpdatesTest, ARejectedSenderIsLoggedAtMostOnceAMinutePerPeer) {
    seed(QStringLiteral("a"));
    seed(QStringLiteral("b"));
    rig.quality->answer(kPeerIp, 8765, 1.0); // the peers themselves are fine: only the sender is a stranger
    const SenderEvidence stranger = SenderEvidence::fromAddress(QStringLiteral("192.168.1.66"));
    pin(QStringLiteral("a"), QStringLiteral("x"), stranger);
    // A different operation, but the same peer in the same minute, so it adds no line. The limit
    // goes by peer, which is why b below gets a line of its own.
    counts(QStringLiteral("a"), {{QStringLiteral("p1"), 1}}, std::nullopt, stranger);
    pin(QStringLiteral("b"), QStringLiteral("x"), stranger);
    rig.scheduler->advance(59s);
    pin(QStringLiteral("a"), QStringLiteral("x"), stranger);
    // One line for a and one for b; the attempt by a at 59 s is still within the minute.
    EXPECT_EQ(capture.withMessage(kRejectedLine).size(), 2);
    EXPECT_EQ(capture.withMessage(kRejectedLine).first().data->value("operation", std::string()),
              "updatePeerPinnedDeviceId");

    // Now exactly 60 s after a's logged line, and that is enough for a new one. The silent attempt
    // at 59 s did not start the minute again.
    rig.scheduler->advance(1s);
    pin(QStringLiteral("a"), QStringLiteral("x"), stranger);
    EXPECT_EQ(capture.withMessage(kRejectedLine).size(), 3);
    // A refusal must neither drop the peer from the list nor let the pin through.
    ASSERT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->remotePinnedDeviceId, std::nullopt);
}

// What a peer sends is bounded before anything is stored; a violating update is ignored whole.
TEST_F(PeerRemoteUpdatesTest, UpdatesBeyondTheInputBoundsAreIgnored) {
    // Seeds the peer with exactly 1,000 marks, the most allowed, so that a single new project is
    // one too many.
    const Peer seeded = seed(QStringLiteral("a"), 0ms, PeerStatus::online, [](Peer& p) {
        QMap<QString, bool> marks;
        for (int n = 0; n < 1000; ++n) {
            marks.insert(QStringLiteral("p%1").arg(n), true);
        }
        p.remotePinConfirmedNullByProject = marks;
    });
    ProjectCounts tooMany;
    // 1,001 counts, one more than is allowed.
    for (int n = 0; n < 1001; ++n) {
        tooMany.insert(QStringLiteral("p%1").arg(n), n);
    }
    const QString longId(65, QLatin1Char('x'));
    counts(QStringLiteral("a"), tooMany);
    counts(QStringLiteral("a"), {{longId, 1}});
    // The count is fine, but one empty project id is enough to have the whole push ignored.
    counts(QStringLiteral("a"), {{QStringLiteral("p1"), 1}}, QStringList{QString()});
    pin(QStringLiteral("a"), longId);
    pin(QStringLiteral("a"), QString()); // the same kind of violation: logged once
    projectPin(QStringLiteral("a"), QStringLiteral("new-project"), std::nullopt); // a 1,001st mark
    projectPin(QStringLiteral("a"), longId, QStringLiteral("x"));
    EXPECT_EQ(rig.peer(QStringLiteral("a")), seeded);
    // Seven refused calls give six lines, because the two bad pins count as one kind. Counts and
    // per-project pins are told apart by what was wrong: too many, a bad project id or a bad list
    // entry.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer input out of bounds — ignored")).size(), 6);

    counts(QStringLiteral("a"), tooMany); // the same violation again is not logged again
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer input out of bounds — ignored")).size(), 6);
    // p7 is among the 1,000 marked projects, so setting its pin adds no project. The limit stops
    // growth, not changes to what is there.
    projectPin(QStringLiteral("a"), QStringLiteral("p7"), QStringLiteral("x")); // an existing project is fine
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->remotePinnedForProject(QStringLiteral("p7")), QStringLiteral("x"));
}

// The one public sender query answers by the same rule as the registry's own updates.
TEST_F(PeerRemoteUpdatesTest, TheSenderQueryBelievesOnlyWhatTheRegistrysUpdatesBelieve) {
    seed(QStringLiteral("a"));
    // The last argument only names the message the question is asked for; the answers here depend
    // on the peer and the sender.
    const auto accepts = [this](const QString& id, SenderEvidence sender) {
        return rig.run(rig.registry->acceptsSender(DeviceId(id), std::move(sender), QStringLiteral("pair_revoked")));
    };
    EXPECT_TRUE(accepts(QStringLiteral("a"), fromPeer()));
    // A verified signature needs no address.
    EXPECT_TRUE(accepts(QStringLiteral("a"), SenderEvidence::verified()));
    // Even a good address is refused for a peer that is not listed.
    EXPECT_FALSE(accepts(QStringLiteral("ghost"), fromPeer()));
    EXPECT_FALSE(accepts(QStringLiteral("a"), SenderEvidence::fromAddress(QStringLiteral("192.168.1.66"))));
    EXPECT_FALSE(accepts(QStringLiteral("a"), SenderEvidence{}));
    // Refused twice within the minute: one line.
    EXPECT_EQ(capture.withMessage(kRejectedLine).size(), 1);
}

} // namespace
} // namespace tovrin
