/*
 * Drives the browse supervisor over a fake DNS-SD plug-in and fake time, so that back-off, quiet
 * window and stop timeout pass without real waiting. The tests push errors and events in through
 * the fake browser, move the clock to absolute seconds, and read what came out: the turns and
 * announcement calls the fixture recorded, the events handed on and the captured log lines. Cases
 * that loop over a table rebuild the parts each time, while the plug-in, saturation state and
 * scheduler carry over from one case to the next.
 */
#include "platform_mdns_parts_fixture.h"

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

class PlatformMdnsBrowseSupervisorTest : public test::PlatformMdnsPartsTest {
protected:
    const QStringList& turns() const { return parts->turns; }
    // The flush runs only the work that is due now; a recovery waiting for its back-off stays
    // pending until the test moves the clock.
    void browseError(const QString& text) {
        browser().sendError(text);
        scheduler->flush();
    }
};

// Completes `done` once the step finished.
QCoro::Task<void> markWhenDone(QCoro::Task<void> step, std::shared_ptr<bool> done) {
    // The step may still be suspended when the caller looks at the flag, so the coroutine frame
    // keeps its own share of the pointer.
    co_await std::move(step);
    *done = true;
}

TEST_F(PlatformMdnsBrowseSupervisorTest, TellsTheBackEndAtEachTurnOfTheBrowse) {
    startBrowse();
    EXPECT_EQ(turns(), QStringList{u"burst cold-start"_s});
    ASSERT_EQ(browsersMade(), 1);
    EXPECT_EQ(browser().type, u"_velk-sync._tcp"_s);
    EXPECT_TRUE(browser().started);
    EXPECT_EQ(supervisor().browser(), plugin->browser());

    // The found service is sent before the start confirmation to show that events are handed on in
    // arrival order and are not held back until the start is confirmed.
    browser().send(Kind::serviceFound, instanceOf(u"dev-b"_s));
    browser().send(Kind::discoveryStarted);
    scheduler->flush();
    EXPECT_EQ(parts->eventsHandedOn, (QList<Kind>{Kind::serviceFound, Kind::discoveryStarted}));

    // A broken stream is recovered in a new session after the back-off.
    browseError(u"socket went away"_s);
    at(2);
    EXPECT_EQ(browsersMade(), 2);
    EXPECT_EQ(turns(), (QStringList{u"burst cold-start"_s, u"new session"_s}));

    // A refresh past the choke point is a new session and a new burst.
    at(40);
    run(supervisor().refresh(false));
    EXPECT_EQ(browsersMade(), 3);
    // mid(2) skips the two turns already checked. The refresh adds both a session and a burst,
    // whereas the recovery above added a session without a burst.
    EXPECT_EQ(turns().mid(2), (QStringList{u"new session"_s, u"burst refresh"_s}));

    run(supervisor().stop());
    EXPECT_FALSE(supervisor().isDiscovering());
    EXPECT_EQ(supervisor().browser(), nullptr);
    EXPECT_EQ(turns().size(), 4) << "a stop is not a turn the back-end is told of";
}

TEST_F(PlatformMdnsBrowseSupervisorTest, TheDeepResetReleasesEveryRequestAndTheColdStartAsksForABurst) {
    startBrowse();
    // Each saturation comes right after the previous recovery; the fifth is the third on the top rung.
    for (const int rung : {30, 60, 120, 300, 300}) {
        // The waits add up to 30 + 60 + 120 + 300 + 300 = 810 s, and each error is sent once the
        // wait of the one before it has run out.
        browseError(u"discoveryError: Failed to create browser (error 4)"_s);
        at(nowSeconds() + rung);
    }
    // Four recoveries restart the announcement. The fifth ends in the deep reset, which stops it
    // and leaves it stopped for the quiet window.
    EXPECT_EQ(parts->announcementCalls, (QStringList{u"restartAfterTeardown"_s, u"restartAfterTeardown"_s,
                                                     u"restartAfterTeardown"_s, u"restartAfterTeardown"_s, u"stop"_s}));
    EXPECT_EQ(turns().count(u"release requests"_s), 1);
    EXPECT_EQ(turns().last(), u"release requests"_s);
    EXPECT_TRUE(supervisor().isDeepResetQuiet());

    // The quiet window starts when the fifth wait ends, at 810 s, not at the fifth error at 510 s.
    // At 869 s nothing has moved yet; at 870 s the cold start runs and the ladder is back at 0.
    const qint64 quietFrom = nowSeconds();
    at(quietFrom + 59);
    EXPECT_EQ(turns().last(), u"release requests"_s);
    at(quietFrom + 60);
    EXPECT_EQ(turns().last(), u"burst deep-reset-cold-start"_s);
    EXPECT_EQ(parts->announcementCalls.last(), u"restartAfterTeardown"_s);
    EXPECT_FALSE(supervisor().isDeepResetQuiet());
    EXPECT_EQ(supervisor().ladderAttempt(), 0);
}

TEST_F(PlatformMdnsBrowseSupervisorTest, ResolvesMayBeRefreshedOnlyOutsideTheQuietWindowAndASaturation) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool may;
        const char* line;
    } cases[] = {
        {"browsing", [] {}, true, nullptr},
        {"saturated", [this] { browseError(u"discoveryError (error 4)"_s); }, false,
         "refreshResolves skipped — NSD saturated"},
        {"deep-reset quiet", [this] { saturation->freezeFor(); }, false,
         "refreshResolves skipped — deep-reset quiet window"},
    };
    // The saturation state belongs to the fixture and survives rebuild(), so each case has to
    // clear it at its end or the next one would start blocked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        startBrowse();
        c.arrange();
        // Starting and arranging write log lines of their own; clearing here leaves just those of
        // the question asked next.
        logs.clear();
        EXPECT_EQ(supervisor().mayRefreshResolves(u"periodic-refresh"_s), c.may);
        if (c.line) {
            const QList<LogEntry> lines = logs.withMessage(QString::fromUtf8(c.line));
            ASSERT_EQ(lines.size(), 1);
            EXPECT_EQ(lines[0].data->value("reason", ""), "periodic-refresh");
        } else {
            EXPECT_TRUE(logs.entries().isEmpty());
        }
        saturation->clear();
    }
}

TEST_F(PlatformMdnsBrowseSupervisorTest, EventsNotActedOnAreSummedUpOnceAWindow) {
    const QString summary = u"Discovery stream events not acted on"_s;
    supervisor().noteSwallowedEvent(u"resolveDeduped"_s);
    at(10);
    supervisor().noteSwallowedEvent(u"resolveDeduped"_s);
    supervisor().noteSwallowedEvent(u"burstAlreadyArmed"_s);
    at(59);
    supervisor().noteSwallowedEvent(u"resolveDeduped"_s);
    // The event at second 0 is logged at once with a count of 1 and opens the window; the three
    // that follow up to second 59 are only counted.
    ASSERT_EQ(linesWith(summary), 1);
    at(60);
    supervisor().noteSwallowedEvent(u"suffixedResolveSkipped"_s);
    const QList<LogEntry> lines = logs.withMessage(summary);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].data->value("resolveDeduped", 0), 1);
    // Two deduplicated resolves, at 10 s and 59 s, fall into the second summary. The event at 60 s
    // that triggers it is counted in it as well.
    EXPECT_EQ(lines[1].data->value("resolveDeduped", 0), 2);
    EXPECT_EQ(lines[1].data->value("burstAlreadyArmed", 0), 1);
    EXPECT_EQ(lines[1].data->value("suffixedResolveSkipped", 0), 1);
    EXPECT_EQ(lines[1].data->value("windowSeconds", 0), 60);
}

TEST_F(PlatformMdnsBrowseSupervisorTest, AStopEndsOnThePlatformsConfirmationOrAfterTwoSeconds) {
    for (const bool confirms : {true, false}) {
        SCOPED_TRACE(confirms);
        rebuild();
        startBrowse();
        browser().confirmStops = confirms;
        logs.clear();
        // rebuild() moves the clock by 5 s per case, so the deadline is taken relative to the
        // current second.
        const qint64 stopAt = nowSeconds();
        auto done = std::make_shared<bool>(false);
        run(markWhenDone(supervisor().stop(), done));
        // run() does not wait for completion: with a confirmation the stop is already over here,
        // without one it is still suspended until its two seconds are up.
        EXPECT_EQ(*done, confirms);
        EXPECT_EQ(browser().stopCalls, 1);
        at(stopAt + 2);
        EXPECT_TRUE(*done);
        EXPECT_EQ(supervisor().browser(), nullptr);
        EXPECT_EQ(linesWith(u"Discovery stop not confirmed — starting anyway"_s), confirms ? 0 : 1);
    }
}

} // namespace
} // namespace tovrin
