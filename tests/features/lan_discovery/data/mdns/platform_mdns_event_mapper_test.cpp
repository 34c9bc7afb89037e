/*
 * Feeds browse events straight into the event mapper, past the supervisor, and checks what each
 * one leaves behind in the roster, the resolve queue, the lost-service cache and the permission
 * state. A found service leads to a resolve request; a resolved record either becomes an
 * announcement or is asked for again. State is kept under the name without its collision suffix,
 * and forgetting that name has to clear what the mapper holds about it.
 */
#include "platform_mdns_parts_fixture.h"

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

class PlatformMdnsEventMapperTest : public test::PlatformMdnsPartsTest {
protected:
    // The mapper's resolve requests go out through the running browser, so one has to exist before
    // the first event.
    void SetUp() override { startBrowse(); }
    void handle(Kind kind, const QString& name, const DnsSdAttributes& attributes = {}) {
        mapper().handle(
            DnsSdBrowseEvent{kind, DnsSdService{name, u"_velk-sync._tcp"_s, 8766, {u"10.77.0.2"_s}, attributes}, {}});
        scheduler->flush();
    }
};

TEST_F(PlatformMdnsEventMapperTest, AFoundServiceOfAnotherDeviceIsHeldAskedForAndTakenAsEvidence) {
    const struct {
        QString name;
        bool others;
    } cases[] = {
        {instanceOf(u"dev-b"_s), true},
        {instanceOf(u"dev-b"_s) + u" (2)"_s, true},
        {instanceOf(u"dev-own"_s), false},
        {instanceOf(u"dev-own"_s) + u" (2)"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The browse from SetUp() goes away with the old parts; this one starts with an empty
        // roster and a browser that has resolved nothing.
        rebuild();
        parts->ownDeviceId = u"dev-own"_s;
        startBrowse();
        permission->noteFailure();
        // Permission is shared by the cases and own names do not reset it: the count before the
        // event is 1, 1, 1 and then 2, so the expected value is read here and not written as a
        // constant.
        const int failures = permission->consecutiveFailures();
        handle(Kind::serviceFound, c.name);
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(c.name);
        EXPECT_EQ(parts->roster.contains(normalized), c.others);
        EXPECT_EQ(queue().browsedNames().contains(normalized), c.others);
        // The request carries the name as it was seen, suffix included, while the roster and the
        // queue file it under the stripped name.
        EXPECT_EQ(browser().resolved, c.others ? QStringList{c.name} : QStringList());
        EXPECT_EQ(permission->consecutiveFailures(), c.others ? 0 : failures);
    }
}

TEST_F(PlatformMdnsEventMapperTest, AResolvedRecordBecomesAnAnnouncementAndAnUnusableOneIsAskedForAgain) {
    QList<DeviceAnnouncement> announced;
    QStringList seen;
    Subscription announcements =
        mapper().announcements().listen([&](const DeviceAnnouncement& a) { announced.append(a); });
    Subscription sightings = mapper().peerSeen().listen([&](const QString& id) { seen.append(id); });
    const QString a = instanceOf(u"dev-a"_s);
    const QString b = instanceOf(u"dev-b"_s);
    handle(Kind::serviceFound, a);
    handle(Kind::serviceFound, b);
    // Both names are in flight together; a resolved record takes out its own name and leaves the
    // other waiting.
    EXPECT_EQ(queue().inFlight(), (QStringList{a, b}));

    handle(Kind::serviceResolved, a, txtOf(u"dev-a"_s));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].deviceId, u"dev-a"_s);
    EXPECT_EQ(seen, QStringList{u"dev-a"_s});
    EXPECT_EQ(queue().inFlight(), QStringList{b});
    EXPECT_TRUE(queue().hasFreshRecord(a));
    EXPECT_TRUE(parts->lostDebounce.attributeCache().contains(a));

    // A record with nothing but user_id lacks required keys. It yields no announcement and frees
    // its place in flight, but the mapper keeps a note of it for the retry.
    handle(Kind::serviceResolved, b, {{u"user_id"_s, u"u"_s}});
    EXPECT_EQ(announced.size(), 1);
    EXPECT_EQ(linesWith(u"Unusable mDNS TXT (missing required keys)"_s), 1);
    EXPECT_TRUE(queue().inFlight().isEmpty());
    EXPECT_TRUE(mapper().holdsAnythingAbout(b));
    at(2);
    EXPECT_EQ(linesWith(u"Re-resolve retry"_s), 1);
    mapper().forget(b);
    EXPECT_FALSE(mapper().holdsAnythingAbout(b));
    // Zero here also shows that the good record of dev-a left no entry in the mapper's own maps;
    // its traces are in the queue and the attribute cache.
    EXPECT_EQ(mapper().largestInstanceMap(), 0);
}

TEST_F(PlatformMdnsEventMapperTest, ACollisionSuffixedNameIsLoggedAtMostOnceInThirtySeconds) {
    const QString line = u"Collision-suffixed instance observed — resolving too: velk-sync-dev-b (2)"_s;
    const QString suffixed = instanceOf(u"dev-b"_s) + u" (2)"_s;
    // Pairs of second and total lines so far. At 30 s the line is still held back, at 31 s it
    // appears again, so the gap has to exceed thirty seconds.
    const std::pair<qint64, int> steps[] = {{0, 1}, {10, 1}, {30, 1}, {31, 2}};
    for (const auto& [second, lines] : steps) {
        SCOPED_TRACE(second);
        at(second);
        handle(Kind::serviceFound, suffixed);
        EXPECT_EQ(linesWith(line), lines);
    }
    EXPECT_TRUE(mapper().holdsAnythingAbout(instanceOf(u"dev-b"_s)));
    mapper().forget(instanceOf(u"dev-b"_s));
    EXPECT_FALSE(mapper().holdsAnythingAbout(instanceOf(u"dev-b"_s)));
    // The clock still stands at 31 s, so without the forget this event would have been held back.
    handle(Kind::serviceFound, suffixed);
    EXPECT_EQ(linesWith(line), 3) << "a forgotten instance is logged afresh";
}

} // namespace
} // namespace tovrin
