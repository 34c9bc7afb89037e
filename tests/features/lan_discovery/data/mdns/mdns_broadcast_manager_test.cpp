/*
 * Drives the broadcast manager through publishing, updating, failing, retrying and stopping, on
 * simulated time and a scripted DNS-SD plugin. A test sets how new fake broadcasts behave, starts
 * a manager call with run(), moves the clock with at(), then reads the manager's state, the fakes'
 * counters and the log. The manager, the saturation state and the scheduler share one wall clock,
 * so back-off deadlines and timers agree. Numbers that recur are 5 s for a start or a
 * confirmation, three attempts 2 s apart, 300 ms after a stop, and a retry ladder from 5 to 120 s.
 */
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "fake_dns_sd_plugin.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

namespace tovrin {

// Reaches into the manager to make states no public call leads to.
struct MdnsBroadcastManagerTestAccess {
    // The broadcast object is gone while the manager still believes it is on the air.
    static void loseBroadcastObject(MdnsBroadcastManager& manager) {
        // m_isAnnouncing stays true while the pointer is empty, which is the mismatch
        // verifyAndRecoverBroadcasting() is expected to detect. Cancelling the subscription also
        // cuts the old fake's events off from the manager.
        manager.m_broadcast.reset();
        manager.m_subscription.cancel();
    }
    // A broadcast object is still held while the manager is off the air.
    static void orphanBroadcastObject(MdnsBroadcastManager& manager) { manager.m_isAnnouncing = false; }
};

namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

const QString kName = u"velk-sync-dev-a"_s;

// The order of the pairs matters: project_ids sits at index 2, and one test removes it by
// position. New ts and ann_epoch values do not make the advert count as changed, while new
// projects do.
MdnsTxtAttributes advertAttributes(const QString& ts = u"100"_s, const QString& epoch = u"1"_s,
                                   const QString& projects = u"p1"_s) {
    return {{u"device_id"_s, u"dev-a"_s},
            {u"device_name"_s, u"Bench A"_s},
            {u"project_ids"_s, projects},
            {u"ts"_s, ts},
            {u"ann_epoch"_s, epoch}};
}

class MdnsBroadcastManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall, LogLevel::verbose};
    test::UncaughtErrors uncaught;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<test::FakeDnsSdPlugin> plugin = std::make_shared<test::FakeDnsSdPlugin>();
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(wall);
    std::shared_ptr<LocalNetworkPermissionState> permission = std::make_shared<LocalNetworkPermissionState>();
    // Declared last, so it is built after the objects it is given and destroyed before them.
    MdnsBroadcastManager manager{MdnsPlatformConfig{},    plugin, saturation, permission, scheduler, wall,
                                 AppLogger::mdnsService()};

    ~MdnsBroadcastManagerTest() override {
        // Nothing may leave a callback, a timer or the queue as an uncaught error.
        EXPECT_TRUE(uncaught.messages.empty()) << uncaught.messages.front().toStdString();
    }

    // Starts the task without waiting for its end and runs the work that is due now. A call that
    // waits on a timer is still in progress on return, and later at() calls carry it on.
    void run(QCoro::Task<void>&& task) {
        detach(std::move(task));
        scheduler->flush();
    }
    // Takes an absolute time since the scheduler began, not a step: at(seconds(5)) after
    // at(seconds(4)) moves one second. The time must not lie before the present, so loops add to
    // elapsed() or to a saved start.
    void at(milliseconds time) { scheduler->advance(time - scheduler->elapsed()); }

    // The default fake confirms at once, so no time passes here. ASSERT_TRUE leaves just this
    // helper when it fails, and the calling test goes on.
    void startAnnouncing(const QStringList& hostAddresses = {}) {
        run(manager.start(advertAttributes(), kName, 8765, hostAddresses));
        ASSERT_TRUE(manager.isAnnouncing());
    }
    void failEveryStart(const QString& text = u"broadcastError: socket closed"_s) {
        // The text is captured by value because both callbacks run after this function has
        // returned. Fakes created earlier are not affected.
        plugin->configureBroadcast = [text](test::FakeDnsSdBroadcast& broadcast) {
            broadcast.failStart = [text] { return text; };
        };
    }
    void letStartsSucceed() { plugin->configureBroadcast = {}; }

    QStringList messagesWithPrefix(const QString& prefix) const {
        QStringList found;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.message.startsWith(prefix)) {
                found.append(entry.message);
            }
        }
        return found;
    }
    LogEntry only(const QString& message) const {
        const QList<LogEntry> found = logs.withMessage(message);
        EXPECT_EQ(found.size(), 1) << message.toStdString();
        return found.value(0);
    }
};

TEST(MdnsBroadcastManagerRulesTest, RefusalTextsAreClassifiedByTheirWording) {
    struct Case {
        QString text;
        bool budget;
        bool policy;
    };
    // Both rules need "broadcastError" in the text. The budget rule then looks for code 4 as a
    // whole number, written as "error: 4", "error:4" or "error 4", so 42 does not match. The
    // policy rule looks for PolicyDenied in either case, or for -65570. Each text is run through
    // both functions, so a rule that grew too wide fails on the other's rows.
    const QList<Case> cases = {
        {u"broadcastError: registration failed, error: 4"_s, true, false},
        {u"broadcastError (error 4)"_s, true, false},
        {u"broadcastError error:4 from the daemon"_s, true, false},
        {u"broadcastError: Error: 4"_s, false, false},  // the budget pattern is case-sensitive
        {u"broadcastError: error: 42"_s, false, false}, // a different code
        {u"broadcastError: PolicyDenied"_s, false, true},
        {u"broadcastError: policydenied by the system"_s, false, true},
        {u"broadcastError: code -65570"_s, false, true},
        {u"discoveryError: error: 4"_s, false, false},     // not a publish error
        {u"PolicyDenied -65570 error: 4"_s, false, false}, // without "broadcastError" neither holds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MdnsBroadcastManager::isBudgetRefusal(c.text), c.budget) << c.text.toStdString();
        EXPECT_EQ(MdnsBroadcastManager::isPolicyDeniedRefusal(c.text), c.policy) << c.text.toStdString();
    }
}

TEST(MdnsBroadcastManagerRulesTest, ReRegistrationAndCoalescingRules) {
    struct ReRegisterCase {
        QStringList keys;
        bool force;
        bool hostAddressesChanged;
        bool portChanged;
        bool expected;
    };
    // A change confined to ts and ann_epoch does not call for a re-registration; another key, the
    // force flag, changed host addresses or a changed port is enough on its own. The marker <all>
    // counts like another key.
    const QList<ReRegisterCase> reRegister = {
        {{u"ann_epoch"_s, u"ts"_s}, false, false, false, false},
        {{}, false, false, false, false},
        {{u"ann_epoch"_s, u"project_ids"_s, u"ts"_s}, false, false, false, true},
        {{u"<all>"_s}, false, false, false, true},
        {{u"ts"_s}, true, false, false, true},
        {{u"ts"_s}, false, true, false, true},
        {{u"ts"_s}, false, false, true, true},
    };
    for (const ReRegisterCase& c : reRegister) {
        EXPECT_EQ(MdnsBroadcastManager::shouldReRegister(c.keys, c.force, c.hostAddressesChanged, c.portChanged),
                  c.expected)
            << c.keys.join(u',').toStdString() << " force=" << c.force;
    }

    const DateTime now = DateTime::utc(2026, 3, 5, 10, 0, 0);
    struct CoalesceCase {
        bool force;
        std::optional<DateTime> last;
        bool advertChanged;
        bool expected;
    };
    // The window is ten seconds with its end excluded: 9999 ms ago coalesces, exactly 10 s ago
    // does not. It applies to a forced rebind with a known earlier time and an unchanged advert,
    // and the last three rows each break one of these conditions.
    const QList<CoalesceCase> coalesce = {
        {true, now.subtract(seconds(4)), false, true},
        {true, now.subtract(milliseconds(9999)), false, true},
        {true, now.subtract(seconds(10)), false, false},
        {true, now.subtract(seconds(11)), false, false},
        {true, std::nullopt, false, false},
        {true, now.subtract(seconds(4)), true, false},
        {false, now.subtract(seconds(4)), false, false},
    };
    for (const CoalesceCase& c : coalesce) {
        EXPECT_EQ(MdnsBroadcastManager::shouldCoalesceForcedRebind(c.force, c.last, c.advertChanged, now), c.expected);
    }
}

TEST_F(MdnsBroadcastManagerTest, AConfirmedStartPublishesTheServiceAndMarksAccessGranted) {
    // Two failures are recorded first, so the zero checked below shows a reset and not the initial
    // value.
    permission->noteFailure();
    permission->noteFailure();
    startAnnouncing({u"10.77.0.2"_s});

    ASSERT_EQ(plugin->broadcasts.size(), 1);
    const DnsSdService published = plugin->broadcast()->service;
    EXPECT_EQ(published, (DnsSdService{kName, u"_velk-sync._tcp"_s, 8765, {u"10.77.0.2"_s}, advertAttributes()}));
    EXPECT_EQ(permission->consecutiveFailures(), 0) << "a confirmed registration is evidence of access";
    EXPECT_TRUE(manager.isHealthCheckArmed());
    const LogEntry registered = only(u"mDNS service registered"_s);
    EXPECT_EQ(registered.tag, u"MdnsBroadcast"_s);
    EXPECT_EQ(registered.category, LogCategory::mdnsService);
    EXPECT_EQ(registered.data->value("port", 0), 8765);
    for (const LogEntry& entry : logs.entries()) {
        if (entry.category == LogCategory::mdnsService) {
            EXPECT_EQ(entry.tag, u"MdnsBroadcast"_s) << entry.message.toStdString();
        }
    }
}

TEST_F(MdnsBroadcastManagerTest, UpdatesReRegisterOnlyWhenTheAdvertReallyChanged) {
    struct Case {
        const char* label;
        MdnsTxtAttributes next;
        int port;
        QString changedKeys; // as logged; empty when nothing is re-registered
    };
    MdnsTxtAttributes withoutProjects = advertAttributes();
    withoutProjects.removeAt(2);
    // The logged keys are sorted, and they include ts and ann_epoch once something else has
    // changed as well. The dropped-key and port rows keep the default ts and epoch, so they log
    // project_ids alone and none.
    const QList<Case> cases = {
        {"only ts and ann_epoch", advertAttributes(u"200"_s, u"2"_s), 8765, {}},
        {"a project added", advertAttributes(u"200"_s, u"2"_s, u"p1,p2"_s), 8765, u"ann_epoch,project_ids,ts"_s},
        {"a key dropped", withoutProjects, 8765, u"project_ids"_s},
        {"the port moved", advertAttributes(), 8766, u"none"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts the base advert back on the air for each row; without it a row would be compared
        // with the advert the row before had published.
        run(manager.stop());
        startAnnouncing();
        logs.clear();
        const int before = plugin->broadcasts.size();

        run(manager.update(c.next, kName, c.port));
        // One second is more than the 300 ms between the stop and the new registration, so a
        // re-registration has finished by the checks below.
        at(scheduler->elapsed() + seconds(1));

        EXPECT_TRUE(manager.isAnnouncing());
        if (c.changedKeys.isEmpty()) {
            EXPECT_EQ(plugin->broadcasts.size(), before);
            EXPECT_EQ(only(u"mDNS announcement unchanged — skipping re-registration"_s).data->value("changedKeys", ""),
                      "ann_epoch,ts");
            continue;
        }
        ASSERT_EQ(plugin->broadcasts.size(), before + 1);
        EXPECT_EQ(plugin->broadcasts.at(before - 1)->stopCalls, 1);
        EXPECT_EQ(plugin->broadcast()->service.attributes, c.next);
        EXPECT_EQ(plugin->broadcast()->service.port, c.port);
        const LogEntry update = only(u"mDNS announcement update — re-registering to change TXT"_s);
        EXPECT_EQ(QString::fromStdString(update.data->value("changedKeys", "")), c.changedKeys);
        EXPECT_EQ(update.data->value("portChanged", false), c.port != 8765);
        EXPECT_EQ(update.data->value("cooldownMs", 0), 300);
        EXPECT_EQ(only(u"mDNS service unregistered"_s).data->value("reason", ""), "txt-update");
    }
}

TEST_F(MdnsBroadcastManagerTest, TheStopBeforeARePublishIsFollowedByTheCooldown) {
    startAnnouncing({u"10.77.0.2"_s});
    // Attributes, name and port are those already registered. The difference is that this call
    // passes no host addresses, while the start passed one.
    run(manager.update(advertAttributes(), kName, 8765));
    EXPECT_EQ(plugin->broadcasts.size(), 1) << "registered host addresses make an update a change, after 300 ms";
    EXPECT_FALSE(manager.isAnnouncing());
    at(milliseconds(299));
    EXPECT_EQ(plugin->broadcasts.size(), 1);
    at(milliseconds(300));
    ASSERT_EQ(plugin->broadcasts.size(), 2);
    EXPECT_TRUE(plugin->broadcast()->service.hostAddresses.isEmpty()) << "an update publishes without addresses";
    EXPECT_TRUE(manager.isAnnouncing());
}

TEST_F(MdnsBroadcastManagerTest, AForcedRebindOfTheSameAdvertWithinTenSecondsIsCoalesced) {
    startAnnouncing();
    // The start at 0 s does not open the coalescing window, otherwise this forced update at the
    // same moment would be dropped. The ts differs in the calls below as well, yet the advert
    // counts as identical.
    run(manager.update(advertAttributes(u"101"_s), kName, 8765, true));
    at(seconds(1));
    EXPECT_EQ(plugin->broadcasts.size(), 2) << "the first forced rebind re-registers";

    at(seconds(4));
    run(manager.update(advertAttributes(u"104"_s), kName, 8765, true));
    at(seconds(5));
    EXPECT_EQ(plugin->broadcasts.size(), 2);
    const LogEntry coalesced = only(u"Forced rebind coalesced — identical advert re-registered 4s ago"_s);
    EXPECT_EQ(coalesced.data->value("windowSeconds", 0), 10);

    // Eleven seconds after the first rebind the window has closed. The coalesced request at 4 s
    // did not extend it: if it had, 7 s would have passed and this one would be dropped too.
    at(seconds(11));
    run(manager.update(advertAttributes(u"111"_s), kName, 8765, true));
    at(seconds(12));
    EXPECT_EQ(plugin->broadcasts.size(), 3);
    EXPECT_TRUE(manager.isAnnouncing());
}

TEST_F(MdnsBroadcastManagerTest, AnUpdateOffTheAirWaitsForTheRetryWhichPublishesTheLatestAdvert) {
    failEveryStart();
    run(manager.start(advertAttributes(), kName, 8765));
    // The attempts fall at 0, 2 and 4 s, so the first cycle has just failed and its retry is due 5
    // s later, at 9 s.
    at(seconds(4));
    ASSERT_TRUE(manager.isOffAirRetryArmed());
    const int created = plugin->broadcasts.size();
    EXPECT_EQ(created, 3);

    // From here a start would succeed, so staying off the air until 9 s shows that the update
    // waited for the retry.
    letStartsSucceed();
    const MdnsTxtAttributes latest = advertAttributes(u"300"_s, u"3"_s, u"p1,p9"_s);
    run(manager.update(latest, kName, 8770));
    EXPECT_EQ(plugin->broadcasts.size(), created) << "nothing is published at once";
    EXPECT_EQ(only(u"mDNS announcement update while off the air — the armed retry will publish it"_s)
                  .data->value("retryAttempt", 0),
              1);

    at(seconds(9));
    ASSERT_EQ(plugin->broadcasts.size(), created + 1);
    EXPECT_EQ(plugin->broadcast()->service.attributes, latest);
    EXPECT_EQ(plugin->broadcast()->service.port, 8770);
    EXPECT_TRUE(manager.isAnnouncing());
    EXPECT_EQ(manager.offAirRetryCount(), 0);
    EXPECT_FALSE(manager.isOffAirRetryArmed());
}

TEST_F(MdnsBroadcastManagerTest, FailedCyclesClimbTheOffAirLadderAndStayOnItsTopRung) {
    QList<qint64> attemptSeconds;
    plugin->configureBroadcast = [this, &attemptSeconds](test::FakeDnsSdBroadcast& broadcast) {
        attemptSeconds.append(scheduler->elapsed().count() / 1000);
        broadcast.failStart = [] { return u"broadcastError: the daemon went away"_s; };
    };
    run(manager.start(advertAttributes(), kName, 8765));
    // The seventh cycle starts at 374 s and fails at 378 s; the next would start at 498 s, so 400
    // s shows seven complete cycles.
    at(seconds(400));

    // Three attempts 2 s apart per cycle, then the ladder: 5, 15, 30, 60, 120 and 120 s again.
    const QList<qint64> cycleStarts = {0, 9, 28, 62, 126, 250, 374};
    // A cycle's last attempt comes 4 s after its first, so the next cycle starts 4 s plus the
    // delay later: 0 + 4 + 5 = 9, 9 + 4 + 15 = 28, 28 + 4 + 30 = 62.
    QList<qint64> expectedAttempts;
    for (const qint64 start : cycleStarts) {
        expectedAttempts << start << start + 2 << start + 4;
    }
    EXPECT_EQ(attemptSeconds, expectedAttempts);
    EXPECT_EQ(messagesWithPrefix(u"Broadcast off the air"_s),
              (QStringList{u"Broadcast off the air — retrying in 5s"_s, u"Broadcast off the air — retrying in 15s"_s,
                           u"Broadcast off the air — retrying in 30s"_s, u"Broadcast off the air — retrying in 60s"_s,
                           u"Broadcast off the air — retrying in 120s"_s, u"Broadcast off the air — retrying in 120s"_s,
                           u"Broadcast off the air — retrying in 120s"_s}));
    QList<int> rungs;
    for (const LogEntry& entry : logs.entries()) {
        if (entry.message.startsWith(u"Broadcast off the air"_s)) {
            rungs.append(entry.data->value("attempt", 0));
        }
    }
    // The logged attempt stays at 4 from the fourth cycle on, although the delay still grows from
    // 60 to 120 s after it.
    EXPECT_EQ(rungs, (QList<int>{1, 2, 3, 4, 4, 4, 4}));
    EXPECT_EQ(logs.withMessage(u"Broadcast start failed after 3 attempts"_s).size(), 7);
    EXPECT_EQ(messagesWithPrefix(u"failed to start broadcast (attempt 3/3)"_s).size(), 7);

    run(manager.stop());
    EXPECT_FALSE(manager.isOffAirRetryArmed()) << "a stop clears the ladder";
    EXPECT_EQ(manager.offAirRetryCount(), 0);
}

TEST_F(MdnsBroadcastManagerTest, SaturationOrTheQuietWindowHoldsTheStartPastItsEnd) {
    struct Case {
        const char* label;
        std::function<void()> arm;
        QString held;
        int resumeIn;
        int retryIn;
    };
    // Both holds put the retry two seconds past their end: 40 s of saturation give 42, and the
    // quiet window, 60 s by default, gives 62.
    const QList<Case> cases = {
        {"saturated", [this] { saturation->markSaturated(seconds(40)); },
         u"Broadcast deferred — platform NSD budget saturated"_s, 40, 42},
        {"frozen", [this] { saturation->freezeFor(); }, u"Broadcast held — deep-reset quiet window"_s, 60, 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        run(manager.stop());
        saturation->clear();
        logs.clear();
        // Times below are relative to this point, because the second row begins where the first
        // one left the clock.
        const milliseconds begin = scheduler->elapsed();
        const int created = plugin->broadcasts.size();
        c.arm();

        run(manager.start(advertAttributes(), kName, 8765));
        EXPECT_EQ(plugin->broadcasts.size(), created);
        EXPECT_FALSE(manager.isAnnouncing());
        EXPECT_EQ(only(c.held).data->value("resumeInSeconds", 0), c.resumeIn);
        EXPECT_EQ(logs.withMessage(u"Broadcast off the air — retrying in %1s"_s.arg(c.retryIn)).size(), 1);

        at(begin + seconds(c.retryIn) - milliseconds(1));
        EXPECT_EQ(plugin->broadcasts.size(), created);
        at(begin + seconds(c.retryIn));
        EXPECT_EQ(plugin->broadcasts.size(), created + 1);
        EXPECT_TRUE(manager.isAnnouncing());
    }
}

TEST_F(MdnsBroadcastManagerTest, AStartCallThatHangsTimesOutThreeTimesTwoSecondsApart) {
    Completer<void> gate;
    QList<qint64> attemptSeconds;
    // The three fakes get copies of one gate, and their starts hang until it is completed. The 5 s
    // timeout plus the 2 s pause put the attempts at 0, 7 and 14 s. The third gives up at 19 s, so
    // a run to 20 s sees the cycle end but not the ladder's first retry at 24 s.
    plugin->configureBroadcast = [&](test::FakeDnsSdBroadcast& broadcast) {
        attemptSeconds.append(scheduler->elapsed().count() / 1000);
        broadcast.holdStart = gate;
    };
    run(manager.start(advertAttributes(), kName, 8765));
    at(seconds(20));

    EXPECT_EQ(attemptSeconds, (QList<qint64>{0, 7, 14}));
    EXPECT_EQ(messagesWithPrefix(u"start() timed out"_s),
              (QStringList{u"start() timed out (5000ms) (attempt 1/3)"_s, u"start() timed out (5000ms) (attempt 2/3)"_s,
                           u"start() timed out (5000ms) (attempt 3/3)"_s}));
    EXPECT_EQ(only(u"Broadcast start failed after 3 attempts"_s).level, LogLevel::error);
    EXPECT_FALSE(manager.isAnnouncing());
    for (const auto& broadcast : plugin->broadcasts) {
        EXPECT_EQ(broadcast->stopCalls, 1) << "every timed-out broadcast is released";
    }
    EXPECT_TRUE(manager.isOffAirRetryArmed());

    // The platform answers late: a late answer of an abandoned start changes nothing.
    gate.complete();
    // Runs the three held starts on to their end, where each sets running and sends a started
    // event. The manager must not take these for a confirmation.
    scheduler->flush();
    EXPECT_FALSE(manager.isAnnouncing());
    run(manager.stop());
}

TEST_F(MdnsBroadcastManagerTest, RefusalsBeforeConfirmationFailTheAttemptAndABudgetRefusalArmsSaturation) {
    struct Case {
        const char* label;
        QString error;
        QString logged;
        bool saturates;
    };
    const QList<Case> cases = {
        {"budget", u"broadcastError: too many registrations, error: 4"_s, u"Broadcast registration refused"_s, true},
        {"policy", u"broadcastError: PolicyDenied"_s, u"Local network still denied — broadcast refused"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        run(manager.stop());
        saturation->clear();
        logs.clear();
        plugin->configureBroadcast = [](test::FakeDnsSdBroadcast& broadcast) { broadcast.autoConfirm = false; };

        run(manager.start(advertAttributes(), kName, 8765));
        // Arrives while the manager still waits for the confirmation, so it is the refusal that
        // fails this attempt and not the 5 s timeout.
        plugin->broadcast()->sendError(c.error);
        scheduler->flush();

        EXPECT_FALSE(manager.isAnnouncing());
        EXPECT_EQ(logs.withMessage(c.logged).size(), 1);
        EXPECT_EQ(only(u"failed to start broadcast (attempt 1/3)"_s).exception,
                  u"broadcast registration refused by the responder"_s);
        EXPECT_EQ(saturation->isSaturated(), c.saturates);
        EXPECT_EQ(logs.withMessage(u"Broadcast refusal armed NSD saturation state"_s).size(), c.saturates ? 1 : 0);
        if (c.saturates) {
            // The next attempt finds the budget saturated and waits it out on the ladder.
            at(scheduler->elapsed() + seconds(2));
            EXPECT_EQ(only(u"Broadcast deferred — platform NSD budget saturated"_s).data->value("episodes", 0), 1);
            // The refusal armed a 30 s back-off. Two seconds later 28 s are left, and the 2 s
            // margin brings the retry to 30 s.
            EXPECT_EQ(logs.withMessage(u"Broadcast off the air — retrying in 30s"_s).size(), 1);
        }
        at(scheduler->elapsed() + seconds(10));
    }
    run(manager.stop());
}

TEST_F(MdnsBroadcastManagerTest, AnUnconfirmedRegistrationCountsAfterFiveSecondsAndALateRefusalTakesItOffTheAir) {
    plugin->configureBroadcast = [](test::FakeDnsSdBroadcast& broadcast) { broadcast.autoConfirm = false; };
    run(manager.start(advertAttributes(), kName, 8765));
    at(milliseconds(4999));
    EXPECT_FALSE(manager.isAnnouncing());
    at(seconds(5));
    EXPECT_TRUE(manager.isAnnouncing());
    EXPECT_EQ(only(u"mDNS registration not confirmed — proceeding anyway"_s).data->value("timeoutMs", 0), 5000);

    plugin->broadcast()->sendError(u"broadcastError: the responder dropped the service (error 4)"_s);
    at(seconds(6));
    EXPECT_FALSE(manager.isAnnouncing());
    EXPECT_FALSE(manager.isHealthCheckArmed());
    EXPECT_EQ(plugin->broadcast()->stopCalls, 1);
    EXPECT_EQ(only(u"Broadcast withdrawn by the responder after confirmation — off the air"_s).level,
              LogLevel::warning);
    EXPECT_EQ(logs.withMessage(u"Broadcast refusal armed NSD saturation state"_s).size(), 1);
    EXPECT_EQ(logs.withMessage(u"Broadcast off the air — retrying in 32s"_s).size(), 1)
        << "the retry waits out the 30 s back-off the refusal armed";

    // The replacement has to confirm at once: the retry comes at 5 + 32 = 37 s, and without a
    // confirmation it would not count until 42 s, after the check at 38 s.
    plugin->configureBroadcast = {};
    at(seconds(38));
    EXPECT_TRUE(manager.isAnnouncing());
    EXPECT_EQ(plugin->broadcasts.size(), 2);
}

TEST_F(MdnsBroadcastManagerTest, ATakenNameIsLoggedAndCountsAsConfirmed) {
    plugin->configureBroadcast = [](test::FakeDnsSdBroadcast& broadcast) { broadcast.autoConfirm = false; };
    run(manager.start(advertAttributes(), kName, 8765));
    plugin->broadcast()->sendEvent(DnsSdBroadcastEvent::Kind::nameTaken, kName + u" (2)"_s);
    // No time passes between the event and the check, so the 5 s fallback cannot be what put the
    // manager on the air.
    scheduler->flush();

    EXPECT_TRUE(manager.isAnnouncing());
    const LogEntry renamed = only(u"mDNS instance renamed by the responder — name was taken"_s);
    EXPECT_EQ(renamed.data->value("requestedName", ""), kName.toStdString());
    EXPECT_EQ(renamed.data->value("newName", ""), (kName + u" (2)"_s).toStdString());
    EXPECT_TRUE(logs.withMessage(u"mDNS registration not confirmed — proceeding anyway"_s).isEmpty());
}

TEST_F(MdnsBroadcastManagerTest, TheHealthCheckRePublishesAStaleBroadcastState) {
    startAnnouncing();
    EXPECT_FALSE(test::await(manager.verifyAndRecoverBroadcasting())) << "a healthy broadcast is left alone";

    MdnsBroadcastManagerTestAccess::loseBroadcastObject(manager);
    at(seconds(59));
    EXPECT_EQ(plugin->broadcasts.size(), 1);
    // The periodic check comes 60 s after the start. No object is left to stop, so no 300 ms
    // cooldown precedes the new registration and it is on the air at the same instant.
    at(seconds(60));
    EXPECT_EQ(logs.withMessage(u"[BROADCAST_WATCHDOG] Detected stale broadcast state — re-broadcasting"_s).size(), 1);
    ASSERT_EQ(plugin->broadcasts.size(), 2);
    EXPECT_EQ(plugin->broadcast()->service.name, kName);
    EXPECT_TRUE(manager.isAnnouncing());

    MdnsBroadcastManagerTestAccess::loseBroadcastObject(manager);
    EXPECT_TRUE(test::await(manager.verifyAndRecoverBroadcasting()));
}

TEST_F(MdnsBroadcastManagerTest, AStopWithoutConfirmationGivesUpAfterFiveSeconds) {
    plugin->configureBroadcast = [](test::FakeDnsSdBroadcast& broadcast) { broadcast.confirmStops = false; };
    startAnnouncing();
    run(manager.stop());
    // The state changes at once while the stop itself is still waiting, so a caller sees the
    // manager off the air before the platform has confirmed.
    EXPECT_FALSE(manager.isAnnouncing());
    EXPECT_TRUE(logs.withMessage(u"mDNS service unregistered"_s).isEmpty()) << "still waiting for the confirmation";

    at(seconds(5));
    const LogEntry unconfirmed = only(u"mDNS unregistration not confirmed — re-registering anyway"_s);
    EXPECT_EQ(unconfirmed.data->value("reason", ""), "stop");
    EXPECT_EQ(unconfirmed.data->value("name", ""), kName.toStdString());
    EXPECT_EQ(only(u"mDNS service unregistered"_s).data->value("reason", ""), "stop");
    EXPECT_EQ(plugin->broadcast()->stopCalls, 1);
    EXPECT_FALSE(manager.isHealthCheckArmed());

    // Stopping again finds nothing to release.
    run(manager.stop());
    EXPECT_EQ(plugin->broadcast()->stopCalls, 1);
    EXPECT_EQ(logs.withMessage(u"mDNS service unregistered"_s).size(), 1);
}

TEST_F(MdnsBroadcastManagerTest, StopErrorsAreLoggedAndLeaveTheManagerStopped) {
    struct Case {
        const char* label;
        bool orphaned;
        QString logged;
        LogLevel level;
    };
    const QList<Case> cases = {
        {"on the air", false, u"Error stopping broadcast"_s, LogLevel::error},
        {"an orphan", true, u"Unconfirmed broadcast stop threw — already released natively"_s, LogLevel::debug},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startAnnouncing();
        logs.clear();
        plugin->broadcast()->failStop = [] { return u"broadcastError: already gone"_s; };
        // Clearing the flag with the object still held leads stop() down its other path, where a
        // throwing stop is logged at debug level instead of error.
        if (c.orphaned) {
            MdnsBroadcastManagerTestAccess::orphanBroadcastObject(manager);
        }

        run(manager.stop());

        EXPECT_FALSE(manager.isAnnouncing());
        EXPECT_EQ(plugin->broadcast()->stopCalls, 1);
        EXPECT_EQ(only(c.logged).level, c.level);
        EXPECT_EQ(logs.withMessage(u"Releasing an unconfirmed broadcast — it still holds a platform request"_s).size(),
                  c.orphaned ? 1 : 0);
        run(manager.stop());
        EXPECT_EQ(plugin->broadcast()->stopCalls, 1) << "the broadcast object was dropped";
    }
}

TEST_F(MdnsBroadcastManagerTest, RestartAfterTeardownRePublishesTheRegisteredAdvertOnceSaturationEnds) {
    startAnnouncing({u"10.77.0.2"_s});
    // Marked after the start, since a saturated budget would have held that start back too.
    saturation->markSaturated(seconds(30));
    run(manager.restartAfterTeardown());
    at(milliseconds(300));

    EXPECT_EQ(only(u"mDNS service unregistered"_s).data->value("reason", ""), "saturation-teardown");
    EXPECT_FALSE(manager.isAnnouncing());
    EXPECT_EQ(plugin->broadcasts.size(), 1);
    // The 300 ms cooldown has passed since the teardown, so 29.7 s of saturation remain; they
    // count as a full 30 s, plus the 2 s margin.
    EXPECT_EQ(logs.withMessage(u"Broadcast off the air — retrying in 32s"_s).size(), 1);

    // The 32 s run from the deferral at 300 ms, which gives 32.3 s.
    at(milliseconds(32300));
    ASSERT_EQ(plugin->broadcasts.size(), 2);
    // Unlike an update, the restart keeps the host addresses of the registered advert.
    EXPECT_EQ(plugin->broadcast()->service,
              (DnsSdService{kName, u"_velk-sync._tcp"_s, 8765, {u"10.77.0.2"_s}, advertAttributes()}));
    EXPECT_TRUE(manager.isAnnouncing());

    // Without saturation the advert is back 300 ms after the teardown.
    run(manager.restartAfterTeardown());
    // This restart began at 32300 ms, so its cooldown ends at 32600 ms and this is the last
    // millisecond before.
    at(milliseconds(32599));
    EXPECT_EQ(plugin->broadcasts.size(), 2);
    at(milliseconds(32600));
    EXPECT_EQ(plugin->broadcasts.size(), 3);
    EXPECT_TRUE(manager.isAnnouncing());
}

} // namespace
} // namespace tovrin
