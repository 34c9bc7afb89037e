/*
 * Drives the resolve queue by itself in virtual time and checks which requests reach the fake
 * browser, which wait, when retries fire and what a reset drops. A name enters with noteFound(),
 * takes a slot or a place in the queue with resolve(), and gives the slot back with complete(),
 * which lets the next queued name out. noteParsed() dates a record, and that date decides whether
 * the instance needs resolving again. Times given to at() are absolute seconds, so waits are
 * written as nowSeconds() plus a delay.
 */
#include "platform_mdns_parts_fixture.h"

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

class PlatformMdnsResolveQueueTest : public test::PlatformMdnsPartsTest {
protected:
    void SetUp() override { startBrowse(); }
    // Found by the browse and asked for, as the event mapper does.
    void findAndResolve(const QStringList& names) {
        // The order matters: resolve() skips a name that was not noted as found in the current
        // session, as the dev-never-found case below shows.
        for (const QString& name : names) {
            queue().noteFound(name);
            queue().resolve(name);
        }
    }
};

const QString kQueueA = test::platformInstanceName(u"dev-a"_s);
const QString kQueueB = test::platformInstanceName(u"dev-b"_s);
const QString kQueueC = test::platformInstanceName(u"dev-c"_s);
const QString kQueueD = test::platformInstanceName(u"dev-d"_s);

TEST_F(PlatformMdnsResolveQueueTest, AtMostTwoRequestsGoOutAndTheRestFollowInOrder) {
    findAndResolve({kQueueA, kQueueB, kQueueC, kQueueD});
    EXPECT_EQ(browser().resolved, (QStringList{kQueueA, kQueueB}));
    EXPECT_EQ(queue().inFlight(), (QStringList{kQueueA, kQueueB}));
    EXPECT_EQ(queue().queued(), (QStringList{kQueueC, kQueueD}));

    // B holds a slot, C is queued and the third name was never noted as found. Just that last one
    // logs the skip line, so the count is 1 after three calls.
    queue().resolve(kQueueB);
    queue().resolve(kQueueC);
    queue().resolve(instanceOf(u"dev-never-found"_s));
    EXPECT_EQ(browser().resolved.size(), 2) << "one in flight is not asked for twice";
    EXPECT_EQ(queue().queued(), (QStringList{kQueueC, kQueueD})) << "one queued is not queued twice";
    EXPECT_EQ(linesWith(u"Resolve skipped: not browsed in the current session"_s), 1);

    queue().complete(kQueueA);
    EXPECT_EQ(queue().inFlight(), (QStringList{kQueueB, kQueueC}));
    queue().complete(kQueueB);
    EXPECT_EQ(browser().resolved, (QStringList{kQueueA, kQueueB, kQueueC, kQueueD}));
    EXPECT_TRUE(queue().queued().isEmpty());
}

TEST_F(PlatformMdnsResolveQueueTest, RetriesComeAfterTwoFiveAndTenSecondsForAHeldInstanceOnly) {
    const QString retry = u"Re-resolve retry"_s;
    // The roster must hold the instance for a retry to be made. The dev-not-held name at the end
    // is missing from it and adds no line.
    parts->roster.touch(kQueueA);
    queue().noteFound(kQueueA);
    // Each retry is scheduled at the moment the previous one fired, so the delays add up: with a
    // first call at second s, the retries come at s+2, s+7 and s+17.
    for (const qint64 delay : {2, 5, 10}) {
        SCOPED_TRACE(delay);
        const int before = linesWith(retry);
        const qint64 from = nowSeconds();
        queue().scheduleRetry(kQueueA);
        queue().scheduleRetry(kQueueA); // one already pending: nothing more
        at(from + delay - 1);
        EXPECT_EQ(linesWith(retry), before);
        at(from + delay);
        ASSERT_EQ(linesWith(retry), before + 1);
        EXPECT_EQ(logs.withMessage(retry).last().data->value("attempt", 0), before + 1);
    }
    queue().scheduleRetry(kQueueA);
    at(nowSeconds() + 60);
    EXPECT_EQ(linesWith(retry), 3) << "three retries at most";

    // Forgetting the retry state starts the sequence over, so the next retry comes after 2 s
    // again. The total of 4 is the three from before plus this one.
    queue().forgetRetry(kQueueA);
    queue().scheduleRetry(kQueueA);
    queue().scheduleRetry(instanceOf(u"dev-not-held"_s));
    at(nowSeconds() + 2);
    EXPECT_EQ(linesWith(retry), 4) << "a record parsed gives the instance its retries back";
}

TEST_F(PlatformMdnsResolveQueueTest, WhatNeedsResolutionIsKnownNotOursAndWithoutAFreshRecord) {
    parts->ownDeviceId = u"dev-own"_s;
    // dev-z was not found by the browse. Its cached attributes alone make it known, so it is
    // listed as needing resolution.
    parts->lostDebounce.attributeCache().insert(instanceOf(u"dev-z"_s), {{u"device_id"_s, u"dev-z"_s}});
    for (const QString& name : {instanceOf(u"dev-own"_s), kQueueC, kQueueB}) {
        queue().noteFound(name);
    }
    queue().noteParsed(kQueueB);
    EXPECT_EQ(queue().browsedNames(), (QSet<QString>{kQueueB, kQueueC}));
    EXPECT_EQ(queue().servicesNeedingResolution(), (QStringList{instanceOf(u"dev-z"_s), kQueueC}));
    // The record was parsed at second 0 and counts as fresh through second 44. At 45 B is due
    // again and is listed before C, although C was noted first.
    at(44);
    EXPECT_TRUE(queue().hasFreshRecord(kQueueB));
    at(45);
    EXPECT_FALSE(queue().hasFreshRecord(kQueueB));
    EXPECT_EQ(queue().secondsSinceParsed(kQueueB), 45);
    EXPECT_EQ(queue().servicesNeedingResolution(), (QStringList{instanceOf(u"dev-z"_s), kQueueB, kQueueC}));
}

// What a new session, a stop and the deep reset each drop of a session with two requests in flight, one
// queued and a fresh record.
TEST_F(PlatformMdnsResolveQueueTest, ANewSessionAStopAndTheDeepResetEachDropTheirShare) {
    using Call = void (PlatformMdnsResolveQueue::*)();
    const struct {
        const char* name;
        Call call;
        bool browsedKept;
        bool requestsKept;
        bool recordKept;
    } cases[] = {
        {"new session", &PlatformMdnsResolveQueue::resetSession, false, false, false},
        {"stop", &PlatformMdnsResolveQueue::endSession, false, true, true},
        {"deep reset", &PlatformMdnsResolveQueue::releaseRequests, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New parts for each case, so nothing kept by the previous call can satisfy the next one.
        rebuild();
        startBrowse();
        findAndResolve({kQueueA, kQueueB, kQueueC});
        // A parsed record does not free the slot, which is why the "stop" case still expects two
        // requests in flight.
        queue().noteParsed(kQueueA);
        (queue().*c.call)();
        EXPECT_EQ(queue().browsedNames().size(), c.browsedKept ? 3 : 0);
        EXPECT_EQ(queue().inFlight().size(), c.requestsKept ? 2 : 0);
        EXPECT_EQ(queue().queued().size(), c.requestsKept ? 1 : 0);
        EXPECT_EQ(queue().hasFreshRecord(kQueueA), c.recordKept);
        // Every one of them ends the cold-start burst.
        logs.clear();
        at(nowSeconds() + 60);
        EXPECT_EQ(linesWith(u"Re-resolve burst (+2s)"_s), 0);
    }
}

TEST_F(PlatformMdnsResolveQueueTest, ForgettingAnInstanceDropsItAndItsCollisionSuffixedNames) {
    const QString suffixed = kQueueA + u" (2)"_s;
    EXPECT_TRUE(queue().noteFound(suffixed));
    EXPECT_FALSE(queue().noteFound(suffixed)) << "a suffixed name is asked for once a session";
    for (const QString& name : {kQueueA, kQueueB, kQueueC}) {
        parts->roster.touch(name);
    }
    findAndResolve({kQueueA, kQueueB, kQueueC});
    // This frees a slot for C, so B and C are in flight and both names of A have to wait in the
    // queue.
    queue().complete(kQueueA);
    queue().resolve(suffixed);
    queue().resolve(kQueueA);
    EXPECT_EQ(queue().queued(), (QStringList{suffixed, kQueueA}));
    queue().noteParsed(kQueueA);
    queue().scheduleRetry(suffixed);
    EXPECT_TRUE(queue().holdsAnythingAbout(kQueueA));
    EXPECT_EQ(queue().largestInstanceMap(), 3);

    queue().forget(kQueueA);
    EXPECT_FALSE(queue().holdsAnythingAbout(kQueueA));
    EXPECT_TRUE(queue().holdsAnythingAbout(kQueueB));
    EXPECT_TRUE(queue().queued().isEmpty());
    EXPECT_EQ(queue().browsedNames(), (QSet<QString>{kQueueB, kQueueC}));
    // True once more: forgetting A also dropped the mark that its suffixed name had been found
    // this session.
    EXPECT_TRUE(queue().noteFound(suffixed));
    // A first retry is due after 2 s, and the one scheduled for the suffixed name went with the
    // instance.
    at(nowSeconds() + 2);
    EXPECT_EQ(linesWith(u"Re-resolve retry"_s), 0);
}

} // namespace
} // namespace tovrin
