/*
 * Checks how long a device stays on probation and when its entry disappears. Instants are passed
 * in, so the window is measured exactly from the time of arming. An expired entry is not removed
 * by time alone: asking about the device or arming another one drops it, while clear() removes an
 * entry at once.
 */
#include "features/lan_discovery/data/services/peer_probation.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using std::chrono::seconds;

const DateTime kProbationStart = DateTime::utc(2024, 5, 1, 12);

TEST(PeerProbationTest, ADeviceIsOnProbationForTwoMinutesAndAnOlderEntryIsDroppedWhenAsked) {
    struct Case {
        int secondsLater;
        bool onProbation;
    };
    // The window includes its last second: 120 s is still probation, 121 s is not.
    for (const Case& c : {Case{0, true}, Case{120, true}, Case{121, false}}) {
        SCOPED_TRACE(c.secondsLater);
        PeerProbation probation;
        probation.arm(QStringLiteral("a"), kProbationStart);
        EXPECT_EQ(probation.isOnProbation(QStringLiteral("a"), kProbationStart.add(seconds(c.secondsLater))),
                  c.onProbation);
        // Must follow the question above, because asking is what drops the expired entry.
        EXPECT_EQ(probation.hasEntry(QStringLiteral("a")), c.onProbation);
        EXPECT_FALSE(probation.isOnProbation(QStringLiteral("b"), kProbationStart));
    }
}

TEST(PeerProbationTest, ProofOfLifeEndsItAndArmingDropsEntriesPastTheirWindow) {
    PeerProbation probation;
    probation.arm(QStringLiteral("a"), kProbationStart);
    probation.arm(QStringLiteral("b"), kProbationStart.add(seconds(30)));
    probation.clear(QStringLiteral("b"));
    EXPECT_FALSE(probation.hasEntry(QStringLiteral("b")));

    // Past its window, a's entry stays until the next one is armed.
    probation.arm(QStringLiteral("c"), kProbationStart.add(seconds(120)));
    // At 120 s a is in its last second, so arming c leaves it alone.
    EXPECT_TRUE(probation.hasEntry(QStringLiteral("a")));
    // One second later a is 121 s old and is dropped, while c is only 1 s old and stays.
    probation.arm(QStringLiteral("d"), kProbationStart.add(seconds(121)));
    EXPECT_FALSE(probation.hasEntry(QStringLiteral("a")));
    EXPECT_TRUE(probation.hasEntry(QStringLiteral("c")));
    EXPECT_TRUE(probation.hasEntry(QStringLiteral("d")));
}

} // namespace
} // namespace tovrin
