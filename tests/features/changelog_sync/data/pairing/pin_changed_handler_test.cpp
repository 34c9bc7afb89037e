// Pins from peers: versions in (ts, seq) order per sender and project, snapshots always taken, a 50-key
// memory, the auto-unpair rule, the grace renewal, old builds, and nothing at all from a sender the peer
// registry does not believe.

#include "core/domain/services/runtime/system_clock.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"
#include "features/changelog_sync/data/pairing/pairing_test_doubles.h"
#include "features/changelog_sync/data/pairing/pin_changed_handler_impl.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

const QString kPinSelf = QStringLiteral("device-self");
const QString kPinA = QStringLiteral("device-a");
const QString kPinB = QStringLiteral("device-b");
const QString kPinC = QStringLiteral("device-c");
const QString kPinProject = QStringLiteral("project-p");
const QString kPinClient = QStringLiteral("client-1");
const QString kPinAddressA = QStringLiteral("10.77.0.2");

// One pin message with defaults for an ordinary project push from device-a. Tests fill it with
// designated initialisers, which C++ accepts only in declaration order, so moving a field breaks
// them. An empty newPinned means the sender pins nobody, and an empty projectId makes the pin
// global.
struct PinMessage {
    QString deviceId = kPinA;
    std::optional<QString> newPinned;
    std::optional<QString> previousPinned;
    std::optional<QString> projectId = kPinProject;
    qint64 ts = 1000;
    qint64 seq = 1;
    bool isSnapshot = false;
};

// Uses ts twice, for the envelope's time and for the version inside the payload, so the two cannot
// drift apart in a test.
WsMessage pinFrame(const PinMessage& m) {
    WsChangelogMessage::PinChangedFields fields;
    fields.deviceId = m.deviceId;
    fields.newPinnedDeviceId = m.newPinned;
    fields.previousPinnedDeviceId = m.previousPinned;
    fields.projectId = m.projectId;
    fields.ts = m.ts;
    fields.seq = m.seq;
    fields.isSnapshot = m.isSnapshot;
    return WsChangelogMessage::pinChanged(DateTime::fromMillisecondsSinceEpoch(m.ts, true), fields).envelope();
}

// Wires a real handler and sender check to the discovery and pin doubles. client-1 is connected
// from device-a's accepted address, so a default message is believed unless a test chooses another
// client.
class PinChangedHandlerTest : public ::testing::Test {
protected:
    PinChangedHandlerTest() {
        // The handler is given no identity object; it learns which device id is its own from
        // discovery, and needs that to see whether a pin concerns this device.
        discovery->localId = kPinSelf;
        discovery->accepted.insert(kPinA + QLatin1Char('@') + kPinAddressA);
        addresses.insert(kPinClient, kPinAddressA);
        auto senders =
            std::make_shared<PairingSenderCheck>(discovery, [this](const QString& clientId) -> std::optional<QString> {
                const auto found = addresses.constFind(clientId);
                return found == addresses.cend() ? std::nullopt : std::optional<QString>(*found);
            });
        // The same store fills two of the handler's dependencies, so the pins a test sets and the
        // renewals it later reads belong to one object.
        handler = std::make_shared<PinChangedHandlerImpl>(
            discovery, store, store, std::make_shared<SystemClock>(scheduler->wallClock()), senders);
        subscription = handler->events().listen([this](const PinChangedEvent& event) { events << event; });
    }

    // Handles one message to the end and then flushes the scheduler, so that the checks after it
    // see the published events.
    void receive(const PinMessage& message, const QString& clientId = kPinClient) {
        test::await(handler->handle(clientId, pinFrame(message)));
        scheduler->flush();
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::PairingDiscovery> discovery = std::make_shared<test::PairingDiscovery>();
    std::shared_ptr<test::PairingPinStore> store = std::make_shared<test::PairingPinStore>(scheduler->wallClock());
    QHash<QString, QString> addresses;
    std::shared_ptr<PinChangedHandlerImpl> handler;
    QList<PinChangedEvent> events;
    // Declared after events and handler, so it ends before the list its listener writes to is
    // destroyed.
    Subscription subscription;
};

TEST_F(PinChangedHandlerTest, VersionsAreJudgedByTsThenSeqAndSnapshotsAreAlwaysTaken) {
    // One run of messages against an empty version memory: how many of them are published, and the
    // log line expected for a dropped last one. A null line means that nothing is dropped.
    struct Case {
        const char* label;
        QList<PinMessage> messages;
        int published;
        const char* line; // the line the last message leads to, when it is dropped
    };
    // The time decides first: (1999, seq 9) loses to (2000, seq 1) despite its higher seq. In the
    // last case the snapshot replaces the stored (1000, 5) by (900, 1), so the push at 950 counts
    // as newer and a third event appears; measured against 1000 it would have been stale.
    const QList<Case> cases{
        {"older seq at the same ts",
         {{.newPinned = kPinB, .ts = 1000, .seq = 5}, {.newPinned = kPinC, .ts = 1000, .seq = 4}},
         1,
         "Discarding stale pin_changed (BUG-10)"},
        {"older ts",
         {{.newPinned = kPinB, .ts = 2000, .seq = 1}, {.newPinned = kPinC, .ts = 1999, .seq = 9}},
         1,
         "Discarding stale pin_changed (BUG-10)"},
        {"the same version twice",
         {{.newPinned = kPinB, .ts = 1000, .seq = 5}, {.newPinned = kPinB, .ts = 1000, .seq = 5}},
         1,
         "Ignoring duplicate pin_changed with same version"},
        {"the same version naming another device",
         {{.newPinned = kPinB, .ts = 1000, .seq = 5}, {.newPinned = kPinC, .ts = 1000, .seq = 5}},
         1,
         "Ignoring conflicting pin_changed with same version"},
        {"a newer seq",
         {{.newPinned = kPinB, .ts = 1000, .seq = 5}, {.newPinned = kPinC, .ts = 1000, .seq = 6}},
         2,
         nullptr},
        {"a snapshot older than what is stored",
         {{.newPinned = kPinB, .ts = 1000, .seq = 5}, {.newPinned = kPinC, .ts = 900, .seq = 1, .isSnapshot = true}},
         2,
         nullptr},
        {"a push compared with the snapshot's version",
         {{.newPinned = kPinB, .ts = 1000, .seq = 5},
          {.newPinned = kPinC, .ts = 900, .seq = 1, .isSnapshot = true},
          {.newPinned = kPinB, .ts = 950, .seq = 1}},
         3,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh handler per case starts with no stored versions; otherwise the (2000, 1) of one
        // case would make the later cases at 1000 stale.
        handler = std::make_shared<PinChangedHandlerImpl>(
            discovery, store, store, std::make_shared<SystemClock>(scheduler->wallClock()),
            std::make_shared<PairingSenderCheck>(discovery,
                                                 [](const QString&) { return std::optional<QString>(kPinAddressA); }));
        // The earlier subscription listens to the handler just replaced, so without this line the
        // events list would stay empty.
        subscription = handler->events().listen([this](const PinChangedEvent& event) { events << event; });
        events.clear();
        logs.clear();
        for (const PinMessage& message : c.messages) {
            receive(message);
        }
        EXPECT_EQ(events.size(), c.published);
        if (c.line != nullptr) {
            EXPECT_EQ(logs.withMessage(QString::fromUtf8(c.line)).size(), 1);
        }
    }
}

TEST_F(PinChangedHandlerTest, TheFiftyFirstKeyForgetsTheLeastRecentlyUsedOne) {
    // A version key is made of sender and project. The sender stays device-a here, so the project
    // alone makes the keys differ.
    auto project = [](int index) { return QStringLiteral("project-%1").arg(index); };
    for (int index = 0; index < 50; ++index) {
        receive({.newPinned = kPinB, .projectId = project(index), .ts = 1000});
    }
    // Reading the first key again makes the second the least recently used.
    receive({.newPinned = kPinB, .projectId = project(0), .ts = 1000});
    // Fifty keys are the limit, not one too many: the memory is full but has forgotten nothing
    // yet.
    ASSERT_EQ(handler->versionKeyCount(), 50);
    // The fifty-first key pushes out project-1. Had the memory gone by age of insertion, project-0
    // would have been lost instead.
    receive({.newPinned = kPinB, .projectId = project(50), .ts = 1000});
    EXPECT_EQ(handler->versionKeyCount(), 50);
    EXPECT_TRUE(handler->hasVersionFor(kPinA, project(0)));
    EXPECT_FALSE(handler->hasVersionFor(kPinA, project(1)));
    EXPECT_TRUE(handler->hasVersionFor(kPinA, project(50)));
}

TEST_F(PinChangedHandlerTest, TheSenderThatThisDevicePinsAsksForAnUnpairOnlyWhenItDroppedThisDevice) {
    // What this device pins, what the peer announces, and which of three reactions must follow:
    // the unpair request, the grace renewal, or the note that the change was merely overheard.
    struct Case {
        const char* label;
        std::optional<QString> localPin; // whom this device pins for the project
        PinMessage message;
        bool shouldAutoUnpair;
        bool graceRenewed;
        bool overheard;
    };
    // An unpair needs two things: this device pins the sender, and the sender has let this device
    // go. A previous pin on this device proves the second. Without a previous pin, a push naming
    // another device is taken as a drop, but a snapshot is not, since it reports a state and no
    // change. A previous pin on a third device shows that this device was not involved.
    const QList<Case> cases{
        {"moved from this device to another",
         kPinA,
         {.newPinned = kPinB, .previousPinned = kPinSelf},
         true,
         false,
         false},
        {"a snapshot without a previous pin naming another",
         kPinA,
         {.newPinned = kPinB, .isSnapshot = true},
         false,
         false,
         false},
        {"a push without a previous pin naming another", kPinA, {.newPinned = kPinB}, true, false, false},
        {"pins this device back", kPinA, {.newPinned = kPinSelf}, false, true, false},
        {"a snapshot pinning this device back",
         kPinA,
         {.newPinned = kPinSelf, .isSnapshot = true},
         false,
         false,
         false},
        {"moved between two other devices", kPinA, {.newPinned = kPinB, .previousPinned = kPinC}, false, false, true},
        {"unpinned this device", kPinA, {.newPinned = std::nullopt, .previousPinned = kPinSelf}, true, false, false},
        {"a sender this device does not pin",
         kPinC,
         {.newPinned = kPinB, .previousPinned = kPinSelf},
         false,
         false,
         false},
    };
    qint64 ts = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Sets this device's pin for the project before the message arrives, since the verdict
        // depends on it.
        store->byProject = {{kPinProject, c.localPin.value_or(QString())}};
        events.clear();
        store->renewals.clear();
        discovery->registryUpdates.clear();
        logs.clear();
        PinMessage message = c.message;
        // The handler is shared by all the cases and remembers device-a's last version for the
        // project. Rising times, 1001 for the first case and 1002 for the next, keep a case from
        // being dropped as stale or duplicate.
        message.ts = ++ts;
        receive(message);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first().shouldAutoUnpair, c.shouldAutoUnpair);
        EXPECT_EQ(events.first().peerId, kPinA);
        EXPECT_EQ(events.first().newPinnedDeviceId, c.message.newPinned);
        EXPECT_EQ(events.first().projectId, kPinProject);
        EXPECT_EQ(events.first().ts, ts);
        // Only the push that pins this device back renews the grace time; the snapshot with the
        // same content does not.
        EXPECT_EQ(store->renewals, c.graceRenewed ? QStringList{kPinProject} : QStringList());
        // The registry learns the peer's new pin in every case, including the overheard one and
        // the one from a sender this device does not pin. An unpin is written as "-".
        EXPECT_EQ(discovery->registryUpdates, QStringList{kPinA + QLatin1Char(' ') + kPinProject + QLatin1Char(' ') +
                                                          c.message.newPinned.value_or(QStringLiteral("-"))});
        EXPECT_EQ(logs.withMessage(QStringLiteral("pin_changed indicates auto-unpair required")).size(),
                  c.shouldAutoUnpair ? 1 : 0);
        EXPECT_EQ(logs.withMessage(QStringLiteral("peer_overheard_pin_changed")).size(), c.overheard ? 1 : 0);
        // Puts the same inputs to the static rule directly, so a mismatch shows whether the rule
        // or the handler's use of it went wrong.
        EXPECT_EQ(PinChangedHandlerImpl::shouldAutoUnpair(c.localPin == kPinA, message.newPinned,
                                                          message.previousPinned, kPinSelf, message.isSnapshot),
                  c.shouldAutoUnpair);
    }
}

TEST_F(PinChangedHandlerTest, AGlobalPinIsFromAnOldBuildOnlyWhenItsSenderNeverSentAProjectPin) {
    // The times rise from 1000 to 1003 so that no message is dropped by version and all four reach
    // the events list.
    receive({.newPinned = kPinB, .projectId = std::nullopt, .ts = 1000});
    receive({.newPinned = kPinB, .projectId = kPinProject, .ts = 1001});
    receive({.newPinned = kPinC, .projectId = std::nullopt, .ts = 1002});
    receive({.newPinned = std::nullopt, .projectId = std::nullopt, .ts = 1003});
    ASSERT_EQ(events.size(), 4);
    // At this point device-a has sent no project pin. The next message is one, and from then on
    // its global pins, including the final unpin, no longer count as coming from an old build.
    EXPECT_TRUE(events[0].fromOldBuild);
    EXPECT_FALSE(events[1].fromOldBuild);
    EXPECT_FALSE(events[2].fromOldBuild);
    EXPECT_FALSE(events[3].fromOldBuild);
    EXPECT_EQ(discovery->registryUpdates.first(), kPinA + QStringLiteral(" global ") + kPinB);
}

TEST_F(PinChangedHandlerTest, APinFromASenderTheRegistryDoesNotBelieveChangesNothing) {
    // This device pins device-a, so the forged messages below would lead to an unpair request if
    // they were believed.
    store->byProject = {{kPinProject, kPinA}};
    addresses.insert(QStringLiteral("client-attacker"), QStringLiteral("10.77.0.66"));
    // A forged unpin naming A with a far-future version, from another address.
    receive({.newPinned = kPinB, .previousPinned = kPinSelf, .ts = 9'000'000'000'000},
            QStringLiteral("client-attacker"));
    // A client that has left has no address at all: no evidence.
    receive({.newPinned = kPinB, .previousPinned = kPinSelf, .ts = 9'000'000'000'001}, QStringLiteral("client-gone"));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(discovery->registryUpdates.isEmpty());
    EXPECT_TRUE(store->renewals.isEmpty());
    EXPECT_EQ(discovery->refreshes, 0);
    // The version must not be remembered either. A stored time of 9'000'000'000'000 would make
    // device-a's own message at 1000 stale and shut the real peer out.
    EXPECT_FALSE(handler->hasVersionFor(kPinA, kPinProject));
    // Both messages did reach the sender rule and were refused there. The second entry has nothing
    // after the @, because client-gone has no known address.
    EXPECT_EQ(discovery->senderChecks, (QStringList{kPinA + QStringLiteral("@10.77.0.66 pin_changed"),
                                                    kPinA + QStringLiteral("@ pin_changed")}));

    // A's own message with an ordinary version still counts.
    receive({.newPinned = kPinSelf, .ts = 1000});
    ASSERT_EQ(events.size(), 1);
    EXPECT_FALSE(events.first().shouldAutoUnpair);
    EXPECT_EQ(store->renewals, QStringList{kPinProject});
}

TEST_F(PinChangedHandlerTest, WhatTheProbeHearsCountsOnlyForTheProbedDevice) {
    // The client id "probe:device-a" names the device that was probed. Its own pin is accepted
    // without asking the registry's sender rule, as the empty list of checks shows.
    receive({.newPinned = kPinB, .ts = 1000, .isSnapshot = true}, QStringLiteral("probe:") + kPinA);
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(discovery->senderChecks.isEmpty());
    EXPECT_EQ(discovery->registryUpdates.size(), 1);

    // The same probe now carries a pin in device-c's name. No version is stored for device-c, so
    // the message is not dropped as old but because the probe speaks for device-a alone.
    receive({.deviceId = kPinC, .newPinned = kPinB, .ts = 1000, .isSnapshot = true}, QStringLiteral("probe:") + kPinA);
    EXPECT_EQ(events.size(), 1);
    EXPECT_EQ(discovery->registryUpdates.size(), 1);
}

TEST_F(PinChangedHandlerTest, MalformedPinsAreLoggedAndDroppedWithoutFailing) {
    // A raw payload, or none, with the log line it must lead to. Raw JSON is needed because
    // PinMessage can express only fields of the right type.
    struct Case {
        const char* label;
        std::optional<Json> payload;
        const char* line;
    };
    const QList<Case> cases{
        {"no payload", std::nullopt, "Received pin_changed with no payload"},
        {"no device id", Json{{"new_pinned_device_id", "device-b"}}, "Received pin_changed with missing device_id"},
        {"an empty device id", Json{{"device_id", ""}}, "Received pin_changed with missing device_id"},
        {"a device id that is a number", Json{{"device_id", 7}}, "Dropping pin_changed with a field of the wrong type"},
        {"a pin that is an object", Json{{"device_id", "device-a"}, {"new_pinned_device_id", Json::object()}},
         "Dropping pin_changed with a field of the wrong type"},
        {"a ts no integer holds", Json{{"device_id", "device-a"}, {"ts", 1e300}},
         "Dropping pin_changed with a field of the wrong type"},
        {"a ts that is text", Json{{"device_id", "device-a"}, {"ts", "soon"}},
         "Dropping pin_changed with a field of the wrong type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        // The frame comes from the client whose address is accepted for device-a. The handler must
        // report a bad field through the log and let no JSON exception out to its caller.
        EXPECT_NO_THROW(test::await(handler->handle(
            kPinClient, WsMessage(QStringLiteral("pin_changed"), c.payload, DateTime::fromMillisecondsSinceEpoch(0)))));
        EXPECT_EQ(logs.withMessage(QString::fromUtf8(c.line)).size(), 1);
    }
    scheduler->flush();
    // The list is not cleared between the cases, so this one check after the flush covers all of
    // them.
    EXPECT_TRUE(events.isEmpty());
}

} // namespace
} // namespace tovrin
