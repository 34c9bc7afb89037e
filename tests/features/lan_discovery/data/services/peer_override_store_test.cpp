/*
 * Checks when something a peer said over WebSocket outranks a later announcement, for pins and for
 * counts separately. If both sides carry an epoch, an equal one keeps the override and a newer one
 * releases it; otherwise the override's age is held against a time to live. Times are passed in as
 * arguments, so nothing has to wait or advance a clock. The two table tests record an override,
 * ask for the decision, then compare what is left in the store and what was logged.
 */
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_override_store.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

// What peers said over WebSocket, held against their announcements: on its own, at times the test gives.

namespace tovrin {
namespace {

using std::chrono::seconds;

const QString kOverridePeer = QStringLiteral("01hpeer0000000000000000001");
// Ages are counted back from this fixed instant, which makes the boundary cases exact: 60 s old is
// 11:59:00 and still holds, 61 s old is 11:58:59 and has expired.
const DateTime kOverrideNow = DateTime::utc(2024, 5, 1, 12);

// An announced peer with the epoch, naming the pin and the projects.
Peer announcedWith(std::optional<qint64> epoch) {
    Peer peer;
    peer.id = DeviceId(kOverridePeer);
    peer.announcementEpoch = epoch;
    // The log lines quote this value back as mdnsPinnedDeviceId, so changing it also changes the
    // expected data further down.
    peer.remotePinnedDeviceId = QStringLiteral("pin-from-mdns");
    peer.projectIds = {QStringLiteral("p1")};
    return peer;
}

// GoogleTest builds a new fixture for each test, so store and capture start empty there. Cases
// looped over inside one test share them and must reset both themselves.
class PeerOverrideStoreTest : public ::testing::Test {
protected:
    static DateTime ago(int secondsAgo) { return kOverrideNow.subtract(seconds(secondsAgo)); }
    qsizetype lines(const QString& message) const { return capture.withMessage(message).size(); }
    // Looks at the latest entry with that message. A missing line, or one without data, gives a
    // null Json, so the comparison fails instead of reading from an empty list.
    Json dataOf(const QString& message) const {
        const auto entries = capture.withMessage(message);
        return entries.isEmpty() ? Json() : entries.last().data.value_or(Json());
    }

    // Captures at verbose level, since the table tests count entries of whatever level and a stray
    // low-level line should fail them too.
    test::LogCapture capture{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    PeerOverrideStore store{AppLogger::category(LogCategory::discovery)};
};

TEST_F(PeerOverrideStoreTest, OverridesAreHeldPerPeerAndForgottenTogether) {
    EXPECT_EQ(store.pinOverride(kOverridePeer), std::nullopt);
    // Each recorded time and epoch differs, so a value landing in the wrong slot or under the
    // wrong peer would show.
    store.recordPinOverride(kOverridePeer, ago(3), 7);
    store.recordCountOverride(kOverridePeer, ago(2), std::nullopt);
    store.recordPinOverride(QStringLiteral("other"), ago(1), 1);
    EXPECT_EQ(store.pinOverride(kOverridePeer), (PeerOverrideStore::OverrideCapture{ago(3), 7}));
    EXPECT_EQ(store.countOverride(kOverridePeer), (PeerOverrideStore::OverrideCapture{ago(2), std::nullopt}));

    // A later message replaces the capture.
    store.recordPinOverride(kOverridePeer, ago(1), 8);
    EXPECT_EQ(store.pinOverride(kOverridePeer), (PeerOverrideStore::OverrideCapture{ago(1), 8}));

    store.forget(kOverridePeer);
    EXPECT_EQ(store.pinOverride(kOverridePeer), std::nullopt);
    EXPECT_EQ(store.countOverride(kOverridePeer), std::nullopt);
    EXPECT_EQ(store.pinOverride(QStringLiteral("other")), (PeerOverrideStore::OverrideCapture{ago(1), 1}));
}

// The decision on pins, and what it leaves in the store: kept as it was, moved to the newer epoch at the
// time of the announcement, or forgotten.
TEST_F(PeerOverrideStoreTest, AnAnnouncementKeepsSupersedesOrExpiresThePinOverride) {
    enum class After { kept, moved, forgotten };
    struct Case {
        const char* name;
        std::optional<int> ageSeconds; // none: no override held
        std::optional<qint64> capturedEpoch;
        // Selects the long time to live of 300 s whatever the age: 300 s old is preserved, 301 s
        // old expires. Without it, an override 61 s old has already expired.
        bool confirmedNull;
        std::optional<qint64> incomingEpoch;
        // releaseFallback covers both no override and one that ran out of time;
        // releaseAuthoritative is expected only where the announcement carries a newer epoch.
        WsPinOverrideDecision decision;
        After after;
        // Also empty for the equal-epoch case: the pin is preserved there without a line, whereas
        // the count override logs its preserved line in the same situation.
        QString line; // empty: nothing logged
    };
    const QString preserved = QStringLiteral("WS pinned override preserved — stale mDNS blocked");
    const QString expired = QStringLiteral("WS pinned override expired — TTL exceeded");
    const QString superseded = QStringLiteral("WS pinned override superseded by newer announcer epoch");
    using enum WsPinOverrideDecision;
    // clang-format off
    const Case cases[] = {
        {"no override", std::nullopt, {}, false, 5, releaseFallback, After::forgotten, {}},
        {"60 s old holds", 60, {}, false, {}, preserve, After::kept, preserved},
        {"61 s old expires", 61, {}, false, {}, releaseFallback, After::forgotten, expired},
        {"4 s old gets the long time to live", 4, {}, false, {}, preserve, After::kept, preserved},
        {"confirmed none holds 300 s", 300, {}, true, {}, preserve, After::kept, preserved},
        {"confirmed none expires after 300 s", 301, {}, true, {}, releaseFallback, After::forgotten, expired},
        {"an equal epoch holds whatever its age", 900, 7, false, 7, preserve, After::kept, {}},
        {"a newer epoch supersedes it", 10, 7, false, 8, releaseAuthoritative, After::moved, superseded},
        {"without an announced epoch, time decides", 30, 7, false, {}, preserve, After::kept, preserved},
        {"without a captured epoch, time decides", 61, {}, false, 8, releaseFallback, After::forgotten, expired},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and store are both reset so that a case does not depend on its place in the table:
        // the entry count below covers the whole capture, and a case without an age records
        // nothing that would replace a leftover override.
        capture.clear();
        store.forget(kOverridePeer);
        if (c.ageSeconds) {
            store.recordPinOverride(kOverridePeer, ago(*c.ageSeconds), c.capturedEpoch);
        }
        // Holds the original time as well as the epoch. Comparing against it later proves that
        // preserving an override does not restart its time to live.
        const std::optional<PeerOverrideStore::OverrideCapture> before = store.pinOverride(kOverridePeer);

        // Epochs win over age in both directions. With 7 captured and 7 announced, an override 900
        // s old is preserved; with 8 announced, one only 10 s old is released although its time
        // has not run out.
        EXPECT_EQ(store.decidePins(kOverridePeer, announcedWith(c.incomingEpoch), c.confirmedNull, kOverrideNow),
                  c.decision);

        switch (c.after) {
        case After::kept:
            EXPECT_EQ(store.pinOverride(kOverridePeer), before);
            break;
        case After::moved:
            // The override is not dropped but rewritten: {11:59:50, 7} becomes {12:00:00, 8}, so a
            // further announcement with epoch 8 meets an equal epoch.
            EXPECT_EQ(store.pinOverride(kOverridePeer),
                      (PeerOverrideStore::OverrideCapture{kOverrideNow, c.incomingEpoch}));
            break;
        case After::forgotten:
            EXPECT_EQ(store.pinOverride(kOverridePeer), std::nullopt);
            break;
        }
        // Counting all entries catches an unexpected extra line; the check after it makes sure the
        // single entry is the right one.
        EXPECT_EQ(capture.entries().size(), c.line.isEmpty() ? 0 : 1);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(lines(c.line), 1);
        }
    }
}

// The steps build on each other: the second decision works on the override the first one
// preserved.
TEST_F(PeerOverrideStoreTest, PinLinesNameTheOverrideAndTheAnnouncement) {
    store.recordPinOverride(kOverridePeer, ago(4), std::nullopt);
    store.decidePins(kOverridePeer, announcedWith(std::nullopt), false, kOverrideNow);
    EXPECT_EQ(dataOf(QStringLiteral("WS pinned override preserved — stale mDNS blocked")),
              (Json{{"peerId", kOverridePeer},
                    {"wsTs", ago(4).millisecondsSinceEpoch()},
                    {"mdnsPinnedDeviceId", "pin-from-mdns"},
                    {"extendedTtl", true}}));

    // The override still carries its first time, 4 s before kOverrideNow, so it is now 4 + 297 =
    // 301 s old. That is one second past the 300 s allowed for a confirmed null.
    store.decidePins(kOverridePeer, announcedWith(std::nullopt), true, kOverrideNow.add(seconds(297)));
    EXPECT_EQ(dataOf(QStringLiteral("WS pinned override expired — TTL exceeded")),
              (Json{{"peerId", kOverridePeer}, {"ttlMs", 300000}, {"wsConfirmedNull", true}}));

    // The expired override was forgotten in the step before, so a new one is needed, this time
    // with an epoch to compare.
    store.recordPinOverride(kOverridePeer, ago(10), 7);
    store.decidePins(kOverridePeer, announcedWith(8), false, kOverrideNow);
    EXPECT_EQ(dataOf(QStringLiteral("WS pinned override superseded by newer announcer epoch")),
              (Json{{"peerId", kOverridePeer},
                    {"capturedEpoch", 7},
                    {"incomingEpoch", 8},
                    {"mdnsPinnedDeviceId", "pin-from-mdns"}}));
}

TEST_F(PeerOverrideStoreTest, AnAnnouncementKeepsSupersedesOrExpiresTheCountOverride) {
    struct Case {
        const char* name;
        std::optional<int> ageSeconds; // none: no override held
        std::optional<qint64> capturedEpoch;
        std::optional<qint64> incomingEpoch;
        // True means the announcement's counts must give way to the override. Unlike pins, there
        // is no separate result for the reason of a release; only the log line and the remaining
        // capture tell expiry from a newer epoch.
        bool held;
        std::optional<PeerOverrideStore::OverrideCapture> after;
        QString line;
    };
    const QString preserved = QStringLiteral("WS changelog override preserved — stale mDNS blocked");
    const QString expired = QStringLiteral("WS changelog override expired — TTL exceeded");
    const QString superseded = QStringLiteral("WS changelog override superseded by newer announcer epoch");
    // clang-format off
    const Case cases[] = {
        {"no override", std::nullopt, {}, 5, false, std::nullopt, {}},
        {"60 s old holds", 60, {}, {}, true, PeerOverrideStore::OverrideCapture{ago(60), {}}, preserved},
        {"61 s old expires", 61, {}, {}, false, std::nullopt, expired},
        {"an equal epoch holds whatever its age", 600, 7, 7, true, PeerOverrideStore::OverrideCapture{ago(600), 7}, preserved},
        {"a newer epoch supersedes it", 10, 7, 8, false, PeerOverrideStore::OverrideCapture{kOverrideNow, 8}, superseded},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        store.forget(kOverridePeer);
        if (c.ageSeconds) {
            store.recordCountOverride(kOverridePeer, ago(*c.ageSeconds), c.capturedEpoch);
        }
        EXPECT_EQ(store.holdsCounts(kOverridePeer, announcedWith(c.incomingEpoch), kOverrideNow), c.held);
        // Compares time and epoch together: a held override keeps its old time, a superseded one
        // takes the announcement's time and epoch, an expired one is gone.
        EXPECT_EQ(store.countOverride(kOverridePeer), c.after);
        EXPECT_EQ(capture.entries().size(), c.line.isEmpty() ? 0 : 1);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(lines(c.line), 1);
        }
    }
    // The pins of the peer are another override.
    EXPECT_EQ(store.pinOverride(kOverridePeer), std::nullopt);
}

// The expected strings are written out in full, with leading underscore and type name, so any
// change to the printed form fails here.
TEST_F(PeerOverrideStoreTest, ToStringNamesTheDecisionAsTheMergeLinesDo) {
    EXPECT_EQ(toString(WsPinOverrideDecision::preserve), QStringLiteral("_WsPinOverrideDecision.preserve"));
    EXPECT_EQ(toString(WsPinOverrideDecision::releaseAuthoritative),
              QStringLiteral("_WsPinOverrideDecision.releaseAuthoritative"));
    EXPECT_EQ(toString(WsPinOverrideDecision::releaseFallback),
              QStringLiteral("_WsPinOverrideDecision.releaseFallback"));
}

} // namespace
} // namespace tovrin
