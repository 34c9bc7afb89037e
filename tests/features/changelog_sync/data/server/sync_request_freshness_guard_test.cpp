// What keeps a captured sync request from being served twice: the time window around physical time and
// the bounded memory of requests already admitted.

#include "features/changelog_sync/data/server/sync_request_freshness_guard.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Verdict = SyncRequestFreshnessGuard::Verdict;

const QString kGuardPeer = QStringLiteral("peer-device-01");

class SyncRequestFreshnessGuardTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wallClock = std::make_shared<test::FakeWallClock>();
    SyncRequestFreshnessGuard guard{wallClock};
    DateTime now() const { return wallClock->now(); }
};

TEST_F(SyncRequestFreshnessGuardTest, OnlyTimesWithinTenMinutesOfPhysicalTimePass) {
    struct Case {
        const char* name;
        DateTime::Duration offset;
        Verdict expected;
    };
    const std::vector<Case> cases{
        {"now", 0ms, Verdict::fresh},
        {"ten minutes ago", -10min, Verdict::fresh},
        {"ten minutes ahead", 10min, Verdict::fresh},
        {"just over ten minutes ago", -(10min + 1ms), Verdict::outsideWindow},
        {"eleven minutes ago", -11min, Verdict::outsideWindow},
        {"just over ten minutes ahead", 10min + 1ms, Verdict::outsideWindow},
    };
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guard.admit(kGuardPeer, QString::number(++session), now().add(c.offset)), c.expected);
    }
}

TEST_F(SyncRequestFreshnessGuardTest, ARequestIsAdmittedOnceAndAnyOtherPartMakesItAnother) {
    const DateTime at = now().subtract(1min);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::fresh);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::replayed);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s2"), at), Verdict::fresh);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at.add(1ms)), Verdict::fresh);
    EXPECT_EQ(guard.admit(QStringLiteral("peer-device-02"), QStringLiteral("s1"), at), Verdict::fresh);
    // Ids are kept apart whatever they hold.
    EXPECT_EQ(guard.admit(QStringLiteral("a|1:b"), QStringLiteral("c"), at), Verdict::fresh);
    EXPECT_EQ(guard.admit(QStringLiteral("a"), QStringLiteral("b|1:c"), at), Verdict::fresh);
    // Still refused until the window has passed, then refused for its age.
    wallClock->advance(8min);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::replayed);
    wallClock->advance(2min);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::outsideWindow);
}

TEST_F(SyncRequestFreshnessGuardTest, TheMemoryIsBoundedAndFreesItselfAsTheWindowMoves) {
    for (qsizetype i = 0; i < SyncRequestFreshnessGuard::kMaxRemembered; ++i) {
        ASSERT_EQ(guard.admit(kGuardPeer, QString::number(i), now()), Verdict::fresh);
    }
    // Full: refused rather than forgetting a request whose replay would then pass.
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("one more"), now()), Verdict::memoryFull);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("0"), now()), Verdict::replayed);
    wallClock->advance(10min + 1ms);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("one more"), now()), Verdict::fresh);
}

} // namespace
} // namespace tovrin
