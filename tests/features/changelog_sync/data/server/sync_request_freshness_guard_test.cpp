// What keeps a captured sync request from being served twice: the time window around physical time and
// the bounded memory of requests already admitted.

#include "core/infrastructure/storage/json_preference_store.h"
#include "features/changelog_sync/data/server/sync_request_freshness_guard.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Verdict = SyncRequestFreshnessGuard::Verdict;

const QString kGuardPeer = QStringLiteral("peer-device-01");

// This guard has no preference store and remembers in memory alone; the tests about saving build
// their own. Time moves only when a test advances the wall clock.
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
    // A new session number for each case keeps the requests distinct, so the verdict depends on
    // the time and not on an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guard.admit(kGuardPeer, QString::number(++session), now().add(c.offset)), c.expected);
    }
}

TEST_F(SyncRequestFreshnessGuardTest, ARequestIsAdmittedOnceAndAnyOtherPartMakesItAnother) {
    // One minute old at the start: the 8 minutes added below make it 9, still inside the window,
    // and 2 more make it 11, outside.
    const DateTime at = now().subtract(1min);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::fresh);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::replayed);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s2"), at), Verdict::fresh);
    // The timestamp is part of a request's identity down to the millisecond.
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at.add(1ms)), Verdict::fresh);
    EXPECT_EQ(guard.admit(QStringLiteral("peer-device-02"), QStringLiteral("s1"), at), Verdict::fresh);
    // Ids are kept apart whatever they hold.
    EXPECT_EQ(guard.admit(QStringLiteral("a|1:b"), QStringLiteral("c"), at), Verdict::fresh);
    // Joined with "|1:" between them, this pair and the one above would both read a|1:b|1:c. The
    // guard must not take one for a replay of the other.
    EXPECT_EQ(guard.admit(QStringLiteral("a"), QStringLiteral("b|1:c"), at), Verdict::fresh);
    // Still refused until the window has passed, then refused for its age.
    wallClock->advance(8min);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::replayed);
    wallClock->advance(2min);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::outsideWindow);
}

TEST_F(SyncRequestFreshnessGuardTest, TheMemoryIsBoundedAndFreesItselfAsTheWindowMoves) {
    // Every entry is dated at the same instant, so all of them leave the window together further
    // down.
    for (qsizetype i = 0; i < SyncRequestFreshnessGuard::kMaxRemembered; ++i) {
        ASSERT_EQ(guard.admit(kGuardPeer, QString::number(i), now()), Verdict::fresh);
    }
    // Full: refused rather than forgetting a request whose replay would then pass.
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("one more"), now()), Verdict::memoryFull);
    // A known request is still named a replay when the memory is full, so the lookup has to come
    // before the check for room.
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("0"), now()), Verdict::replayed);
    // One millisecond past the ten minutes puts all remembered entries outside the window, which
    // makes room again.
    wallClock->advance(10min + 1ms);
    EXPECT_EQ(guard.admit(kGuardPeer, QStringLiteral("one more"), now()), Verdict::fresh);
}

TEST_F(SyncRequestFreshnessGuardTest, WithAPreferenceStoreTheMemoryOutlivesTheGuard) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    const DateTime at = now().subtract(1min);
    {
        // The inner scope ends this guard before the next is built, so the preference store is all
        // that links the two.
        SyncRequestFreshnessGuard before{wallClock, preferences};
        EXPECT_EQ(before.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::fresh);
        EXPECT_EQ(before.admit(kGuardPeer, QStringLiteral("s2"), at), Verdict::fresh);
    }
    // The requests are now 6 minutes old, still inside the window, so a refusal must come from the
    // stored memory and not from age.
    wallClock->advance(5min);
    SyncRequestFreshnessGuard after{wallClock, preferences};
    EXPECT_EQ(after.admit(kGuardPeer, QStringLiteral("s1"), at), Verdict::replayed);
    EXPECT_EQ(after.admit(kGuardPeer, QStringLiteral("s2"), at), Verdict::replayed);
    EXPECT_EQ(after.admit(kGuardPeer, QStringLiteral("s3"), at), Verdict::fresh);
    // The stored text names no peer or session, only digests and times.
    const QString stored = *preferences->getString(QString::fromLatin1(SyncRequestFreshnessGuard::kPreferenceKey));
    EXPECT_FALSE(stored.contains(kGuardPeer));
    // Three entries are separated by two commas: s1, s2 and s3. The two replays in between added
    // nothing.
    EXPECT_EQ(stored.count(QLatin1Char(',')), 2);
    // Entries past the window are dropped when the memory is next saved.
    wallClock->advance(10min);
    // The three old entries are now 16 minutes old. Admitting s4 saves the memory again without
    // them, which leaves one entry and no comma.
    SyncRequestFreshnessGuard later{wallClock, preferences};
    EXPECT_EQ(later.admit(kGuardPeer, QStringLiteral("s4"), now()), Verdict::fresh);
    EXPECT_EQ(
        preferences->getString(QString::fromLatin1(SyncRequestFreshnessGuard::kPreferenceKey))->count(QLatin1Char(',')),
        0);
}

TEST_F(SyncRequestFreshnessGuardTest, AFailedSaveIsReportedAndTheRequestStillRememberedForThisRun) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    SyncRequestFreshnessGuard saving{wallClock, preferences};
    preferences->setFailWrites(true);
    // The failed save has a verdict of its own, yet the request is already remembered, so sending
    // it again gives a replay and not a second attempt at saving.
    EXPECT_EQ(saving.admit(kGuardPeer, QStringLiteral("s1"), now()), Verdict::memoryNotSaved);
    EXPECT_EQ(saving.admit(kGuardPeer, QStringLiteral("s1"), now()), Verdict::replayed);
}

TEST_F(SyncRequestFreshnessGuardTest, WhateverThePreferenceHoldsIsReadWithoutHarm) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    const QString key = QString::fromLatin1(SyncRequestFreshnessGuard::kPreferenceKey);
    QString huge;
    for (int i = 0; i < 5000; ++i) {
        // Follows the stored form, a digest, a dot and a time in milliseconds, with commas between
        // entries. The times are current, so none of the 5000 can be dropped for its age.
        huge += QStringLiteral("d%1.%2,").arg(i).arg(now().millisecondsSinceEpoch());
    }
    // Covers missing dots, an empty digest, a time that is no number, an empty time, an overlong
    // digest and far too many entries.
    for (const QString& text : {QStringLiteral(""), QStringLiteral(",,,"), QStringLiteral("no-dot,.5,x.y,abc."),
                                QString(100, QLatin1Char('a')) + QStringLiteral(".1"), huge}) {
        SCOPED_TRACE(text.left(40).toStdString());
        ASSERT_TRUE(preferences->setString(key, text));
        SyncRequestFreshnessGuard reread{wallClock, preferences};
        // Rules out just the verdict that would show a broken entry matching a new request. Others
        // may pass, such as a full memory after the huge text.
        EXPECT_NE(reread.admit(kGuardPeer, QStringLiteral("new"), now()), Verdict::replayed);
    }
}

} // namespace
} // namespace tovrin
