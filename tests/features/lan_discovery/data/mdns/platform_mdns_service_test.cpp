/*
 * Runs the platform mDNS back-end in virtual time against a fake DNS-SD plug-in and an advertiser
 * that just records its calls. Tests feed browse events and errors through browser(), let the
 * scheduler run what follows, and read the result from the announced, seen and lost lists, the log
 * and the number of browsers made, since a restart makes a new one. Saturation state, clocks and
 * plug-in are shared objects, so a second back-end made inside a test sees what the first left in
 * them. Event mapping and classification are checked as plain functions, without a service.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "fake_dns_sd_plugin.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using Kind = DnsSdBrowseEvent::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The port and address match the defaults of resolved(), so an address taken from the TXT equals
// one taken from the resolver. One project is the default because a record without projects is
// resolved again whenever the service is found.
LocalDeviceInfo platformDeviceInfo(const QString& deviceId, const QStringList& projects = {u"p1"_s}) {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = u"user-"_s + deviceId;
    fields.deviceName = u"Desk "_s + deviceId;
    fields.localIpAddress = u"10.77.0.2"_s;
    fields.wsPort = 8766;
    fields.availableProjectIds = projects;
    return LocalDeviceInfo(std::move(fields));
}

QString instance(const QString& deviceId) {
    return u"velk-sync-"_s + deviceId;
}

// One advertiser call as the back-end made it.
struct AdvertiserCall {
    QString operation;
    QString name;
    // The port stays 0 and the name empty for stop and restartAfterTeardown, which take no
    // arguments. Only update passes a force flag on.
    int port = 0;
    bool force = false;
};

// The order of the members matters, as they are built from top to bottom: the service needs the
// clock, scheduler, plug-in and states above it, and the subscriptions need both the service and
// the lists they write to. Destruction runs the other way, so the subscriptions end before those
// lists go.
class PlatformMdnsServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall, LogLevel::verbose};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<test::FakeDnsSdPlugin> plugin = std::make_shared<test::FakeDnsSdPlugin>();
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(wall);
    std::shared_ptr<LocalNetworkPermissionState> permission = std::make_shared<LocalNetworkPermissionState>();
    QList<AdvertiserCall> advertiserCalls;
    bool advertiserAnnouncing = false;

    std::shared_ptr<PlatformMdnsServiceImpl> service =
        std::make_shared<PlatformMdnsServiceImpl>(nullptr, clock, MdnsPlatformConfig{}, permission, saturation, plugin,
                                                  scheduler, wall, AppLogger::discovery(), fakeAdvertiser());

    QList<DeviceAnnouncement> announced;
    // The time is cut to whole seconds.
    QList<std::pair<qint64, QString>> lost; // (virtual seconds, device id)
    QStringList seen;
    int fatalEvents = 0;
    Subscription lostSubscription = service->onPeerLost().listen([this](const DeviceId& id) {
        lost.append({scheduler->elapsed().count() / 1000, id.value()});
    });
    Subscription seenSubscription = service->peerSeenStream().listen([this](const QString& id) { seen.append(id); });
    Subscription fatalSubscription = service->fatalNetworkEventStream().listen([this](const Unit&) { ++fatalEvents; });
    Subscription announcedSubscription;

    // Another back-end over the same plug-in, clocks and advertiser fake.
    std::shared_ptr<PlatformMdnsServiceImpl> makeService() {
        return std::make_shared<PlatformMdnsServiceImpl>(nullptr, clock, MdnsPlatformConfig{}, permission, saturation,
                                                         plugin, scheduler, wall, AppLogger::discovery(),
                                                         fakeAdvertiser());
    }

    // The coroutines record the call and finish at once, so the back-end never waits for its
    // advertiser here. Their lambdas hold the fixture's this, so a back-end made with them must
    // not call them once the fixture is gone.
    PlatformMdnsServiceImpl::Advertiser fakeAdvertiser() {
        PlatformMdnsServiceImpl::Advertiser advertiser;
        advertiser.start = [this](MdnsTxtAttributes, QString name, int port) -> QCoro::Task<void> {
            advertiserCalls.append({u"start"_s, name, port, false});
            co_return;
        };
        advertiser.update = [this](MdnsTxtAttributes, QString name, int port, bool force) -> QCoro::Task<void> {
            advertiserCalls.append({u"update"_s, name, port, force});
            co_return;
        };
        advertiser.stop = [this]() -> QCoro::Task<void> {
            advertiserCalls.append({u"stop"_s, {}, 0, false});
            co_return;
        };
        advertiser.restartAfterTeardown = [this]() -> QCoro::Task<void> {
            advertiserCalls.append({u"restartAfterTeardown"_s, {}, 0, false});
            co_return;
        };
        // Read at the time of the call, so a test may change advertiserAnnouncing after the
        // service was built.
        advertiser.isAnnouncing = [this] { return advertiserAnnouncing; };
        return advertiser;
    }

    void TearDown() override {
        // Let every pending stop confirmation and detached start finish before the objects go.
        service.reset();
        // An unconfirmed stop is given up after 2 s, so 5 s is enough for one that began when the
        // service was released.
        scheduler->advance(seconds(5));
    }

    // The flush runs the start through to the browser being made, so browser() may be used right
    // after this returns.
    void startDiscovery() {
        announcedSubscription =
            service->startDiscovery().listen([this](const DeviceAnnouncement& a) { announced.append(a); });
        scheduler->flush();
    }
    // Goes to an absolute second by advancing the difference: at(12) with 10 s elapsed advances
    // 2000 ms. The second must not lie behind the present one.
    void at(qint64 second) { scheduler->advance(milliseconds(second * 1000) - scheduler->elapsed()); }
    qint64 nowSeconds() const { return scheduler->elapsed().count() / 1000; }
    // Completes just the work that is due now. A task that waits for a timer, such as an
    // unconfirmed stop, stays pending until a test moves the time on.
    void run(QCoro::Task<void> task) {
        detach(std::move(task));
        scheduler->flush();
    }

    // Needs a browser to have been made, since the pointer is dereferenced unchecked. After a
    // restart this is the new browser, whose resolved list starts empty, so a reference taken
    // earlier points at the old one.
    test::FakeDnsSdBrowser& browser() { return *plugin->browser(); }
    int browsersMade() const { return static_cast<int>(plugin->browsers.size()); }

    // The attributes carry values from the shared clock, so two calls for the same device at
    // different seconds give an older and a newer record.
    DnsSdAttributes txtOf(const QString& deviceId, const QStringList& projects = {u"p1"_s}) {
        DnsSdAttributes attributes;
        for (const auto& [key, value] :
             MdnsTxtProcessor::buildAttributes(platformDeviceInfo(deviceId, projects), *clock)) {
            attributes.append({key, value});
        }
        return attributes;
    }
    void found(const QString& name) {
        browser().send(Kind::serviceFound, name);
        scheduler->flush();
    }
    // Pass an empty address list to make the back-end fall back on the address in the TXT.
    void resolved(const QString& name, const DnsSdAttributes& attributes,
                  const QStringList& addresses = {u"10.77.0.2"_s}) {
        browser().send(Kind::serviceResolved, name, attributes, addresses, 8766);
        scheduler->flush();
    }
    void browseError(const QString& text) {
        browser().sendError(text);
        scheduler->flush();
    }

    // Finds a message by a part of it, for lines whose text has changing numbers, while
    // linesWith() needs the whole message. Callers read entries with value(i), which gives an
    // empty string past the end, so a missing line fails the comparison instead of stopping the
    // program.
    QStringList messagesWith(const QString& message) const {
        QStringList result;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.message.contains(message)) {
                result.append(entry.message);
            }
        }
        return result;
    }
    int linesWith(const QString& message) const { return static_cast<int>(logs.withMessage(message).size()); }
    QStringList advertiserOperations() const {
        QStringList operations;
        for (const AdvertiserCall& call : advertiserCalls) {
            operations.append(call.operation);
        }
        return operations;
    }
};

// --- Browse lifecycle and recovery ---

TEST_F(PlatformMdnsServiceTest, StartBrowsesOnceAndASecondStartOnlyWarns) {
    startDiscovery();
    ASSERT_EQ(browsersMade(), 1);
    EXPECT_EQ(browser().type, u"_velk-sync._tcp"_s);
    EXPECT_TRUE(browser().ready);
    EXPECT_TRUE(browser().started);
    EXPECT_TRUE(service->isDiscovering());
    EXPECT_FALSE(service->isLegacyStack());
    EXPECT_FALSE(service->reannouncesUnchangedAdvert());

    Subscription second = service->startDiscovery().listen([](const DeviceAnnouncement&) {});
    scheduler->flush();
    EXPECT_EQ(linesWith(u"Discovery already running"_s), 1);
    EXPECT_EQ(browsersMade(), 1);
}

TEST_F(PlatformMdnsServiceTest, TheFactoryBuildsAnIdleBackEndOverTheAdvertiser) {
    auto manager = std::make_shared<MdnsBroadcastManager>(MdnsPlatformConfig{}, plugin, saturation, permission,
                                                          scheduler, wall, AppLogger::mdnsService());
    const std::shared_ptr<PlatformMdnsServiceImpl> built = createPlatformMdnsService(
        manager, clock, MdnsPlatformConfig{}, permission, saturation, plugin, scheduler, wall);
    EXPECT_FALSE(built->isDiscovering());
    EXPECT_FALSE(built->isCircuitBroken());
    EXPECT_EQ(built->restartCount(), 0);
    EXPECT_EQ(built->ladderAttempt(), 0);
    EXPECT_EQ(built->topRungCycles(), 0);
    EXPECT_EQ(built->noAuthStreak(), 0);
    // -1 means that no refresh has been forced during a saturation yet. A forced one stores the
    // ladder attempt it was let through on, 1 for the first rung.
    EXPECT_EQ(built->forcedLadderAttempt(), -1);
    // This 75 s is the time between a loss that is taken up and its report, which the suppression
    // test adds to its own times.
    EXPECT_EQ(built->lostDebounce().delay(), std::chrono::milliseconds(75000));
    EXPECT_FALSE(built->isLegacyStack());
    EXPECT_FALSE(built->reannouncesUnchangedAdvert());
    // Building the back-end makes no browser; that waits for startDiscovery().
    EXPECT_TRUE(plugin->browsers.isEmpty());
}

TEST_F(PlatformMdnsServiceTest, RestartsBackOffTwoToThirtyTwoSecondsThenTheBreakerOpens) {
    startDiscovery();
    // The delay doubles with each restart in a row. No browse event comes between the errors, so
    // nothing sets the count back, and the five restarts are all used after 2 + 4 + 8 + 16 + 32 =
    // 62 s.
    const QList<int> delays{2, 4, 8, 16, 32};
    for (int i = 0; i < delays.size(); ++i) {
        const int before = browsersMade();
        browseError(u"socket went away"_s);
        const qint64 errorAt = nowSeconds();
        EXPECT_EQ(messagesWith(u"Scheduling discovery restart in"_s).value(i),
                  u"Scheduling discovery restart in %1s (attempt %2/5)"_s.arg(delays[i]).arg(i + 1));
        at(errorAt + delays[i] - 1);
        EXPECT_EQ(browsersMade(), before) << "restart " << i << " came early";
        at(errorAt + delays[i]);
        EXPECT_EQ(browsersMade(), before + 1) << "restart " << i << " missing";
    }
    // The sixth error finds the count at its limit of 5 and opens the breaker instead of
    // scheduling. The 120 s that follow are far longer than the longest delay of 32 s, so a
    // restart that was still pending would show.
    browseError(u"socket went away"_s);
    EXPECT_TRUE(service->isCircuitBroken());
    EXPECT_EQ(linesWith(u"Discovery stream restart limit reached (5) — circuit broken, will recover on next "
                        u"refreshDiscovery()"_s),
              1);
    const int broken = browsersMade();
    at(nowSeconds() + 120);
    EXPECT_EQ(browsersMade(), broken);

    // An unforced refresh is enough to close the breaker. It also sets the count to 0, so the next
    // error would start again at 2 s.
    run(service->refreshDiscovery(false));
    EXPECT_EQ(linesWith(u"refreshDiscovery: circuit broken — resetting and restarting"_s), 1);
    EXPECT_FALSE(service->isCircuitBroken());
    EXPECT_EQ(service->restartCount(), 0);
    EXPECT_EQ(browsersMade(), broken + 1);
}

TEST_F(PlatformMdnsServiceTest, NoAuthWaitsAtLeastTenSecondsAndNeverCountsTowardsTheBreaker) {
    startDiscovery();
    // Seven rounds, two more than the breaker's limit of five, so an error that was counted would
    // have opened it.
    for (int i = 0; i < 7; ++i) {
        const int before = browsersMade();
        browseError(u"NoAuth (-65555)"_s);
        const qint64 errorAt = nowSeconds();
        at(errorAt + 9);
        EXPECT_EQ(browsersMade(), before);
        at(errorAt + 10);
        EXPECT_EQ(browsersMade(), before + 1);
    }
    EXPECT_EQ(service->restartCount(), 0);
    EXPECT_FALSE(service->isCircuitBroken());
    // The attempt stays at 0 because this error is not counted, and 10 s takes the place of the
    // usual 2 s.
    EXPECT_EQ(messagesWith(u"Scheduling discovery restart in"_s).value(0),
              u"Scheduling discovery restart in 10s (attempt 0/5)"_s);
    // The first error of a streak logs the longer message and the six after it the shorter one.
    // linesWith() compares whole messages, so the two counts do not overlap and add up to the
    // seven rounds.
    EXPECT_EQ(linesWith(u"iOS local-network NoAuth during browse — backing off"_s), 1);
    EXPECT_EQ(linesWith(u"iOS local-network NoAuth during browse"_s), 6);
    EXPECT_EQ(service->noAuthStreak(), 7);

    found(instance(u"dev-b"_s));
    EXPECT_EQ(service->noAuthStreak(), 0) << "browse activity ends the streak";
}

TEST_F(PlatformMdnsServiceTest, ABrowseEventAQuietMinuteAfterTheLastRestartResetsTheCount) {
    startDiscovery();
    // The restarts are due 2, 4 and 8 s after their errors, so a step of 8 s lets each one run
    // before the next error.
    for (int i = 0; i < 3; ++i) {
        browseError(u"socket went away"_s);
        at(nowSeconds() + 8);
    }
    EXPECT_EQ(service->restartCount(), 3);
    // The errors came at 0, 8 and 16 s; 59 s after the last one the count stands.
    const qint64 last = 16;
    // The minute is measured from the error at 16 s and not from the restart it led to at 24 s, so
    // 75 s is too early and 76 s is enough. The event at 75 s does not put the reset off.
    at(last + 59);
    found(instance(u"dev-b"_s));
    EXPECT_EQ(service->restartCount(), 3);
    at(last + 60);
    found(instance(u"dev-c"_s));
    EXPECT_EQ(service->restartCount(), 0);
}

TEST_F(PlatformMdnsServiceTest, AStartFailingThreeTimesClearsTheDiscoveringFlagUntilARefresh) {
    // Each browser made from here on reports an error when it is initialised.
    plugin->configureBrowser = [](test::FakeDnsSdBrowser& b) {
        b.failInitialize = [] { return u"Avahi daemon not running"_s; };
    };
    // The attempts come at 0, 2 and 4 s and each makes its own browser, which gives the count of
    // 3.
    startDiscovery();
    at(2);
    at(4);
    EXPECT_EQ(browsersMade(), 3);
    EXPECT_FALSE(service->isDiscovering());
    EXPECT_EQ(linesWith(u"Failed to start discovery (attempt 1/3)"_s), 1);
    EXPECT_EQ(linesWith(u"Failed to start discovery (attempt 3/3)"_s), 1);
    EXPECT_EQ(linesWith(u"Discovery start failed after 3 attempts"_s), 1);
    // Nothing is scheduled after the last attempt, so the back-end stays idle until it is asked
    // again.
    at(60);
    EXPECT_EQ(browsersMade(), 3);

    // Without the hook the next browser initialises normally, and the refresh takes the path for a
    // discovery that is not running.
    plugin->configureBrowser = nullptr;
    run(service->refreshDiscovery(false));
    EXPECT_EQ(linesWith(u"refreshDiscovery: discovery not running — restarting"_s), 1);
    EXPECT_TRUE(service->isDiscovering());
    EXPECT_TRUE(browser().started);
}

TEST_F(PlatformMdnsServiceTest, BrowseErrorsAreClassifiedByTheirText) {
    struct Case {
        const char* text;
        const char* expectedLine;
        bool restarts;
        int fatal;
    };
    // The first four texts concern a single resolve and must leave the browse alone; the other
    // three schedule a restart. A null expectedLine leaves the log unchecked for that case.
    const Case cases[] = {
        {"discoveryUndiscoveredServiceResolveFailed", "Discovery stream events not acted on", false, 0},
        {"Trying to resolve an undiscovered service", nullptr, false, 0},
        {"discoveryServiceResolveFailed: x", nullptr, false, 0},
        {"avahi has failed to resolve a service", nullptr, false, 0},
        {"discoveryError: too many objects (error 4)",
         "Android NSD saturated (error 4) — backing off 30s before "
         "teardown+restart (attempt 1)",
         true, 0},
        {"DefunctConnection: avahi-daemon went away", "iOS DefunctConnection — forcing full discovery recreation", true,
         1},
        {"something else", "Discovery event stream error", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto fresh = makeService();
        // Counted on the stream of the new back-end, since the fixture's fatalEvents follows its
        // own service.
        int fatal = 0;
        Subscription fatalCount = fresh->fatalNetworkEventStream().listen([&](const Unit&) { ++fatal; });
        Subscription announcements = fresh->startDiscovery().listen([](const DeviceAnnouncement&) {});
        scheduler->flush();
        // Drops the lines logged by the start, so the count below covers the error alone.
        logs.clear();
        browser().sendError(QString::fromUtf8(c.text));
        scheduler->flush();
        if (c.expectedLine) {
            EXPECT_EQ(linesWith(QString::fromUtf8(c.expectedLine)), 1);
        }
        EXPECT_EQ(fresh->hasPendingRestart(), c.restarts);
        EXPECT_EQ(fatal, c.fatal);
        // The saturation state is shared by all back-ends here, so the "error 4" case would
        // otherwise still be saturated when the next case runs.
        saturation->clear();
        fresh.reset();
        // Longer than the 2 s limit for a stop, so the old browse is over before the next case
        // starts one.
        scheduler->advance(seconds(3));
    }
}

TEST_F(PlatformMdnsServiceTest, SaturationClimbsTheLadderWithFullTeardownsAndTheThirdTopRungCycleIsADeepReset) {
    startDiscovery();
    found(instance(u"dev-b"_s));
    resolved(instance(u"dev-b"_s), txtOf(u"dev-b"_s));
    ASSERT_EQ(announced.size(), 1);

    // Each error comes right after the previous recovery, before its saturation check could clear.
    const QList<int> ladder{30, 60, 120, 300};
    // The errors fall at 0, 30, 90 and 210 s and the recoveries at 30, 90, 210 and 510 s. Being
    // checked one second early and then on time, a rung that was skipped or repeated would fail.
    for (int i = 0; i < ladder.size(); ++i) {
        const int before = browsersMade();
        browseError(u"discoveryError: Failed to create browser (error 4)"_s);
        const qint64 errorAt = nowSeconds();
        EXPECT_EQ(
            messagesWith(u"Android NSD saturated"_s).value(i),
            u"Android NSD saturated (error 4) — backing off %1s before teardown+restart (attempt %2)"_s.arg(ladder[i])
                .arg(i + 1));
        EXPECT_TRUE(saturation->isSaturated());
        at(errorAt + ladder[i] - 1);
        EXPECT_EQ(browsersMade(), before);
        at(errorAt + ladder[i]);
        EXPECT_EQ(browsersMade(), before + 1) << "rung " << i;
    }
    // A recovery on the ladder takes down the announcement as well as the browse, so there is one
    // advertiser restart for each of the four.
    EXPECT_EQ(advertiserOperations(), QStringList(4, u"restartAfterTeardown"_s));
    EXPECT_EQ(linesWith(u"Saturation ladder — full teardown of browse and announcement"_s), 4);
    // Two cycles are counted after the fourth recovery, so the recovery from the next error is the
    // third and turns into the deep reset.
    EXPECT_EQ(service->topRungCycles(), 2);

    // The next top-rung recovery is the third: the deep reset.
    advertiserCalls.clear();
    const int before = browsersMade();
    browseError(u"discoveryError: Failed to create browser (error 4)"_s);
    // The ladder has no rung above 300 s, so the fifth error waits as long as the fourth: from 510
    // s to 810 s.
    const qint64 resetAt = nowSeconds() + 300;
    at(resetAt);
    EXPECT_EQ(linesWith(u"NSD deep reset — releasing every request and going quiet for 60s"_s), 1);
    // At this point the advertiser is stopped and not restarted. Its restart comes with the cold
    // start 60 s later, and no browser is made before then.
    EXPECT_EQ(advertiserOperations(), QStringList{u"stop"_s});
    EXPECT_TRUE(saturation->isFrozen());
    EXPECT_EQ(browsersMade(), before);

    // 60 s of quiet: no restart, refresh or resolve.
    run(service->refreshDiscovery(true));
    // A forced refresh is refused too, unlike during the ordinary rungs, where one may pass.
    EXPECT_EQ(linesWith(u"refreshDiscovery skipped — deep-reset quiet window"_s), 1);
    run(service->refreshResolves(u"periodic-refresh"_s));
    EXPECT_EQ(linesWith(u"refreshResolves skipped — deep-reset quiet window"_s), 1);
    at(resetAt + 59);
    EXPECT_EQ(browsersMade(), before);

    at(resetAt + 60);
    EXPECT_EQ(linesWith(u"NSD deep reset — quiet window elapsed, cold-starting the stack"_s), 1);
    EXPECT_EQ(browsersMade(), before + 1);
    EXPECT_EQ(advertiserOperations(), (QStringList{u"stop"_s, u"restartAfterTeardown"_s}));
    EXPECT_FALSE(saturation->isFrozen());
    EXPECT_EQ(service->ladderAttempt(), 0);
    at(resetAt + 62);
    // The burst follows the cold start by 2 s. The last entry is read because earlier starts may
    // have logged bursts of their own.
    const QList<LogEntry> bursts = logs.withMessage(u"Re-resolve burst (+2s)"_s);
    ASSERT_FALSE(bursts.isEmpty());
    EXPECT_EQ(bursts.last().data->value("reason", ""), "deep-reset-cold-start");
    // No service has been found on this new browser, so the name comes from what the back-end kept
    // across the reset.
    EXPECT_EQ(browser().resolved, QStringList{instance(u"dev-b"_s)});
}

TEST_F(PlatformMdnsServiceTest, ASaturationMoreThan600SecondsAfterTheLastStartsTheLadderAgain) {
    // The limit is exclusive: after exactly 600 s the ladder goes on to its second rung of 60 s,
    // and after 601 s it is back at the first of 30 s.
    for (const auto& [gap, expected] : {std::pair{600, 60}, std::pair{601, 30}}) {
        SCOPED_TRACE(gap);
        auto fresh = makeService();
        Subscription announcements = fresh->startDiscovery().listen([](const DeviceAnnouncement&) {});
        scheduler->flush();
        logs.clear();
        const qint64 start = nowSeconds();
        browseError(u"discoveryError (error 4)"_s);
        // Browsing stops before the ladder restart: no recovery, no check clears the ladder.
        detach(fresh->stopDiscovery());
        // Gives the stop time to finish before discovery starts again, since an unconfirmed one
        // may take 2 s.
        scheduler->advance(seconds(3));
        announcements = fresh->startDiscovery().listen([](const DeviceAnnouncement&) {});
        at(start + gap);
        // Removes the line of the first error, so value(0) below is the line of the second.
        logs.clear();
        browseError(u"discoveryError (error 4)"_s);
        EXPECT_EQ(
            messagesWith(u"Android NSD saturated"_s).value(0),
            u"Android NSD saturated (error 4) — backing off %1s before teardown+restart (attempt %2)"_s.arg(expected)
                .arg(expected == 30 ? 1 : 2));
        fresh.reset();
        saturation->clear();
        scheduler->advance(seconds(3));
    }
}

TEST_F(PlatformMdnsServiceTest, RefreshIsThrottledAtTheChokePointUnlessForced) {
    startDiscovery();
    struct Step {
        qint64 at;
        bool force;
        bool runs;
        const char* line;
    };
    // An unforced refresh needs 30 s since the last restart. The forced one at 12 s restarts that
    // wait, so 41 s is still 29 s after it and is refused, while 42 s makes the full 30. Without
    // that renewal the refresh at 41 s would have passed.
    const Step steps[] = {
        {10, false, false, "mDNS refresh throttled at choke-point (10s since last restart)"},
        {12, true, true, "mDNS refresh forced past choke-point — browse must leave the old interface"},
        {41, false, false, "mDNS refresh throttled at choke-point (29s since last restart)"},
        {42, false, true, "mDNS discovery refreshed successfully"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        at(step.at);
        const int before = browsersMade();
        logs.clear();
        run(service->refreshDiscovery(step.force));
        EXPECT_EQ(linesWith(QString::fromUtf8(step.line)), 1);
        EXPECT_EQ(browsersMade(), before + (step.runs ? 1 : 0));
    }
}

TEST_F(PlatformMdnsServiceTest, DuringSaturationOneForcedRefreshPassesPerRung) {
    startDiscovery();
    // By 40 s the 30 s throttle has run out, so the refusals below come from the saturation and
    // not from the choke-point.
    at(40);
    browseError(u"discoveryError (error 4)"_s);
    const int before = browsersMade();
    // The unforced call is refused, the first forced one passes, and the second forced one is
    // refused because this rung has used its pass. That makes two skip lines and one new browser.
    run(service->refreshDiscovery(false));
    run(service->refreshDiscovery(true));
    run(service->refreshDiscovery(true));
    EXPECT_EQ(linesWith(u"refreshDiscovery skipped — NSD saturated, restart owned by the saturation ladder"_s), 2);
    EXPECT_EQ(linesWith(u"refreshDiscovery forced past the saturation ladder — a network change has nothing else to "
                        u"repopulate the list"_s),
              1);
    EXPECT_EQ(browsersMade(), before + 1);
    EXPECT_EQ(service->forcedLadderAttempt(), 1);
}

TEST_F(PlatformMdnsServiceTest, LossesDuringARefreshAndThirtySecondsAfterItAreSuppressed) {
    startDiscovery();
    // The device id travels with the loss, so it can be reported although no record of dev-b was
    // ever parsed.
    DnsSdAttributes withId{{u"device_id"_s, u"dev-b"_s}};
    // Late enough to get past the 30 s throttle without force.
    at(40);
    browser().confirmStops = false; // the refresh waits 2 s for a stop confirmation
    detach(service->refreshDiscovery(false));
    scheduler->flush();
    // The refresh lasts from 40 to 42 s because of the missing confirmation, so this loss arrives
    // in the middle of it.
    browser().send(Kind::serviceLost, instance(u"dev-b"_s), withId);
    scheduler->flush();
    EXPECT_EQ(linesWith(u"Service lost suppressed during refresh: velk-sync-dev-b"_s), 1);
    at(42);
    EXPECT_EQ(linesWith(u"mDNS discovery refreshed successfully"_s), 1);

    // The refresh ended at 42 s, so a loss at 71 s is still suppressed and one at 72 s is taken
    // up. That one is reported 75 s later, at 147 s. The suppressed two leave nothing behind,
    // which is why exactly one device is lost.
    at(42 + 29);
    browser().send(Kind::serviceLost, instance(u"dev-b"_s), withId);
    scheduler->flush();
    EXPECT_EQ(linesWith(u"Service lost suppressed during refresh: velk-sync-dev-b"_s), 2);
    at(42 + 30);
    browser().send(Kind::serviceLost, instance(u"dev-b"_s), withId);
    scheduler->flush();
    EXPECT_EQ(linesWith(u"Service lost suppressed during refresh: velk-sync-dev-b"_s), 2);
    at(42 + 30 + 75);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].second, u"dev-b"_s);
}

TEST_F(PlatformMdnsServiceTest, AClosedEventStreamSchedulesARestart) {
    startDiscovery();
    browser().close();
    scheduler->flush();
    EXPECT_EQ(linesWith(u"Discovery stream closed unexpectedly — scheduling restart"_s), 1);
    // The restart is due at 2 s and begins with a stop, which then has to run out its own 2 s. The
    // new browser therefore appears at 4 s.
    at(2);
    EXPECT_EQ(browsersMade(), 1) << "a closed stream cannot confirm the stop: the recovery waits 2 s for it";
    at(4);
    EXPECT_EQ(browsersMade(), 2);
    EXPECT_EQ(linesWith(u"Discovery stop not confirmed — starting anyway"_s), 1);
}

TEST_F(PlatformMdnsServiceTest, StopDiscoveryEndsRestartsAndGivesUpOnAnUnconfirmedStopAfterTwoSeconds) {
    startDiscovery();
    found(instance(u"dev-b"_s));
    resolved(instance(u"dev-b"_s), txtOf(u"dev-b"_s));
    // Leaves a restart pending, due in 2 s, so that the stop has something to cancel.
    browseError(u"socket went away"_s);
    browser().confirmStops = false;
    detach(service->stopDiscovery());
    scheduler->flush();
    EXPECT_FALSE(service->isDiscovering());
    EXPECT_FALSE(service->hasPendingRestart());
    // A stop empties the cache and the browsed names, so dev-b is unknown again although it was
    // resolved before.
    EXPECT_TRUE(service->lostDebounce().attributeCache().isEmpty());
    EXPECT_TRUE(service->browsedNames().isEmpty());
    EXPECT_EQ(browser().stopCalls, 1);
    at(1);
    EXPECT_EQ(linesWith(u"Discovery stop not confirmed — starting anyway"_s), 0);
    at(2);
    const QList<LogEntry> warning = logs.withMessage(u"Discovery stop not confirmed — starting anyway"_s);
    ASSERT_EQ(warning.size(), 1);
    EXPECT_EQ(warning[0].data->value("timeoutMs", 0), 2000);
    // The restart would have come at 2 s. The count still being 1 shows that the stop cancelled
    // it.
    at(120);
    EXPECT_EQ(browsersMade(), 1);
    // Without a running browse the request is dropped with a warning instead of being kept for the
    // next start.
    run(service->resolveService(instance(u"dev-b"_s)));
    EXPECT_EQ(linesWith(u"Cannot resolve service: discovery not active"_s), 1);
}

// --- Resolving ---

TEST_F(PlatformMdnsServiceTest, TwoResolvesAreInFlightAndTheThirdGoesOutAfterTheFirstAnswer) {
    startDiscovery();
    found(instance(u"dev-a"_s));
    found(instance(u"dev-b"_s));
    found(instance(u"dev-c"_s));
    EXPECT_EQ(browser().resolved, (QStringList{instance(u"dev-a"_s), instance(u"dev-b"_s)}));
    EXPECT_EQ(service->resolveQueue(), QStringList{instance(u"dev-c"_s)});

    // The answer does two things: it frees the slot of dev-a, which sends dev-c out, and it turns
    // the record into an announcement. The other two have not been answered, so there is just one.
    resolved(instance(u"dev-a"_s), txtOf(u"dev-a"_s));
    EXPECT_EQ(browser().resolved, (QStringList{instance(u"dev-a"_s), instance(u"dev-b"_s), instance(u"dev-c"_s)}));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].deviceId, u"dev-a"_s);
    EXPECT_EQ(announced[0].ipAddress, u"10.77.0.2"_s);
}

TEST_F(PlatformMdnsServiceTest, AServiceUnansweredTwiceIsNotResolvedAgainThisSession) {
    startDiscovery();
    found(instance(u"dev-a"_s)); // slot until 12 s; the bursts at 2, 5 and 10 s find it in flight
    at(12);
    const QList<LogEntry> first = logs.withMessage(u"Resolve timed out"_s);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].data->value("unansweredThisSession", 0), 1);
    EXPECT_EQ(first[0].data->value("timeoutSeconds", 0), 12);
    at(20); // the 20 s burst sends it again
    EXPECT_EQ(browser().resolved.size(), 2);
    // The second request went out at 20 s and its slot also runs out after 12 s. That is the
    // second miss, so finding the service again at 40 s sends nothing more.
    at(32);
    EXPECT_EQ(linesWith(u"Service unanswered 2 times — not resolved again this session"_s), 1);
    EXPECT_EQ(service->unansweredCount(instance(u"dev-a"_s)), 2);
    at(40);
    found(instance(u"dev-a"_s));
    EXPECT_EQ(browser().resolved.size(), 2);
}

TEST_F(PlatformMdnsServiceTest, AFoundServiceIsResolvedAgainOnlyWhenItsTxtIsStaleOrHasNoProjects) {
    struct Case {
        qint64 age;
        QStringList projects;
        bool resolvesAgain;
    };
    // A record is fresh for less than 45 s, so at 10 s it is used as it stands and at 50 s it is
    // fetched again. An empty project list leads to a new request even while the record is fresh.
    const Case cases[] = {{10, {u"p1"_s}, false}, {50, {u"p1"_s}, true}, {10, {}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        auto fresh = makeService();
        Subscription announcements = fresh->startDiscovery().listen([](const DeviceAnnouncement&) {});
        scheduler->flush();
        const qint64 start = nowSeconds();
        found(instance(u"dev-a"_s));
        resolved(instance(u"dev-a"_s), txtOf(u"dev-a"_s, c.projects));
        ASSERT_EQ(browser().resolved.size(), 1);
        at(start + c.age);
        // Taken after the wait, so requests sent by the bursts in the meantime are not put down to
        // the second find.
        const qsizetype before = browser().resolved.size();
        found(instance(u"dev-a"_s));
        EXPECT_EQ(browser().resolved.size() - before, c.resolvesAgain ? 1 : 0);
        fresh.reset();
        scheduler->advance(seconds(60));
    }
}

TEST_F(PlatformMdnsServiceTest, TheOwnServiceIsNeverBrowsedResolvedOrTakenAsEvidence) {
    // Comes before the browse, so the back-end knows its own device id when its service is found.
    run(service->announcePresence(platformDeviceInfo(u"dev-own"_s)));
    startDiscovery();
    found(instance(u"dev-own"_s));
    found(instance(u"dev-own"_s) + u" (2)"_s);
    // Long enough for the cold-start bursts to pass, which would ask for the own service if it had
    // been kept as browsed.
    at(60);
    EXPECT_TRUE(browser().resolved.isEmpty());
    EXPECT_TRUE(service->browsedNames().isEmpty());
    DnsSdBrowseEvent own{Kind::serviceFound, DnsSdService{instance(u"dev-own"_s), {}, 0, {}, {}}, {}};
    EXPECT_FALSE(PlatformMdnsServiceImpl::isLocalNetworkEvidence(own, u"dev-own"_s));
}

TEST_F(PlatformMdnsServiceTest, ABurstRequestedWhileOneIsArmedIsSwallowed) {
    startDiscovery(); // arms the cold-start burst
    // The cold-start burst has not run yet, so this request is merged into it. It shows up just as
    // a count in the summary of events not acted on.
    run(service->refreshResolves(u"periodic-refresh"_s));
    const QList<LogEntry> summary = logs.withMessage(u"Discovery stream events not acted on"_s);
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].data->value("burstAlreadyArmed", 0), 1);
    EXPECT_EQ(summary[0].data->value("windowSeconds", 0), 60);
}

TEST_F(PlatformMdnsServiceTest, ANamelessResolveFailureIsChargedToTheOldestSlot) {
    startDiscovery();
    found(instance(u"dev-a"_s));
    found(instance(u"dev-b"_s));
    // The event has no name, so the back-end has to pick a slot. dev-a was asked for first and is
    // taken to be the one that failed.
    browser().send(Kind::resolveFailed);
    scheduler->flush();
    const QList<LogEntry> line = logs.withMessage(u"Service resolve failed — retrying the oldest in-flight resolve"_s);
    ASSERT_EQ(line.size(), 1);
    EXPECT_EQ(line[0].data->value("serviceName", ""), "velk-sync-dev-a");
    // The number was taken before the slot was released, so it still includes dev-a.
    EXPECT_EQ(line[0].data->value("inFlight", 0), 2);
    EXPECT_EQ(service->resolvesInFlight(), QStringList{instance(u"dev-b"_s)});
    // As the name is a guess, the failure is not held against the service. A failure that carries
    // its name does count, as the next test shows.
    EXPECT_EQ(service->unansweredCount(instance(u"dev-a"_s)), 0);
    // The first burst falls on the same second, yet dev-a is asked for just once more, since a
    // name already in flight is not sent twice.
    at(2); // the retry after 2 s
    EXPECT_EQ(browser().resolved.count(instance(u"dev-a"_s)), 2);
    EXPECT_EQ(linesWith(u"Re-resolve retry"_s), 1);
}

TEST_F(PlatformMdnsServiceTest, ANamedResolveFailureCountsAsUnansweredAndRetries) {
    startDiscovery();
    found(instance(u"dev-a"_s));
    // This failure arrives as a generic event that carries the service, so the name is certain:
    // the slot is freed and the unanswered count goes up.
    browser().sendGeneric(u"discoveryServiceResolveFailedNamed"_s,
                          DnsSdService{instance(u"dev-a"_s), u"_velk-sync._tcp"_s, 0, {}, {}});
    scheduler->flush();
    EXPECT_EQ(linesWith(u"Service resolve failed — retrying by name"_s), 1);
    EXPECT_TRUE(service->resolvesInFlight().isEmpty());
    EXPECT_EQ(service->unansweredCount(instance(u"dev-a"_s)), 1);
    at(2);
    EXPECT_EQ(browser().resolved.count(instance(u"dev-a"_s)), 2);
}

// --- Events ---

TEST(PlatformMdnsEventMappingTest, EveryRawEventMapsToItsBrowseEvent) {
    // An awkward service on purpose: an IPv6 address comes first, and device_id appears twice. The
    // mapping takes the first IPv4 address as host, passes on just the IPv4 ones, and keeps the
    // first value of the repeated key.
    const DnsSdService service{u"velk-sync-b (2)"_s,
                               u"_velk-sync._tcp"_s,
                               8766,
                               {u"fe80::1"_s, u"10.77.0.2"_s, u"10.77.0.3"_s},
                               {{u"device_id"_s, u"b"_s}, {u"device_id"_s, u"x"_s}}};
    const MdnsAttributeMap attributes{{u"device_id"_s, u"b"_s}};
    const QStringList ipv4{u"10.77.0.2"_s, u"10.77.0.3"_s};
    struct Case {
        DnsSdBrowseEvent raw;
        std::optional<MdnsBrowseEvent> mapped;
    };
    // The name keeps its " (2)" suffix, as the mapping does not tidy names. A nameless resolve
    // failure is still an event, but a found event without a service has nothing to act on and
    // maps to none.
    const Case cases[] = {
        {{Kind::serviceFound, service, {}}, MdnsServiceFound{service.name}},
        {{Kind::serviceResolved, service, {}},
         MdnsServiceResolved{service.name, u"10.77.0.2"_s, ipv4, 8766, attributes}},
        {{Kind::serviceUpdated, service, {}}, MdnsServiceUpdated{service.name, u"10.77.0.2"_s, ipv4, 8766, attributes}},
        {{Kind::serviceLost, service, {}}, MdnsServiceLost{service.name, attributes}},
        {{Kind::resolveFailed, std::nullopt, {}}, MdnsResolveFailed{std::nullopt}},
        {{Kind::discoveryStarted, std::nullopt, {}}, MdnsBrowseStarted{}},
        {{Kind::discoveryStopped, std::nullopt, {}}, MdnsBrowseStopped{}},
        {{Kind::generic, service, u"discoveryServiceResolveFailedNamed"_s}, MdnsResolveFailed{service.name}},
        {{Kind::generic, DnsSdService{{}, {}, 0, {}, {{u"resolve"_s, u"3"_s}}}, u"nsdOutstanding"_s},
         MdnsNsdBudgetReport{{{u"resolve"_s, u"3"_s}}}},
        {{Kind::generic, std::nullopt, u"weird"_s}, MdnsUnknownEvent{u"unknown discovery event (weird)"_s}},
        {{Kind::serviceFound, std::nullopt, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.raw.kind));
        EXPECT_EQ(mapDnsSdBrowseEvent(c.raw), c.mapped);
    }
    // Only IPv6: the plug-in's host address stands in.
    const DnsSdService v6{u"n"_s, {}, 1, {u"fe80::1"_s}, {}};
    EXPECT_EQ(mdnsPreferredHostAddress(v6), u"fe80::1"_s);
    // With no address at all there is no host, and the result is empty rather than an empty
    // string.
    EXPECT_EQ(mdnsPreferredHostAddress(DnsSdService{}), std::nullopt);
}

TEST(PlatformMdnsEventMappingTest, OnlyFoundResolvedOrUpdatedServicesOfOthersAreEvidence) {
    const DnsSdService other{u"velk-sync-b"_s, {}, 0, {}, {}};
    const DnsSdService ownSuffixed{u"velk-sync-own (2)"_s, {}, 0, {}, {}};
    struct Case {
        DnsSdBrowseEvent event;
        std::optional<QString> own;
        bool evidence;
    };
    // With the own id unknown or empty, no service counts as our own. A loss proves nothing about
    // the network, nor does a generic event even if it carries a service. The last case shows that
    // the " (2)" suffix is ignored when the own service is recognised.
    const Case cases[] = {
        {{Kind::serviceFound, other, {}}, std::nullopt, true},
        {{Kind::serviceResolved, other, {}}, u"own"_s, true},
        {{Kind::serviceUpdated, other, {}}, u""_s, true},
        {{Kind::serviceLost, other, {}}, std::nullopt, false},
        {{Kind::serviceFound, std::nullopt, {}}, std::nullopt, false},
        {{Kind::generic, other, u"nsdOutstanding"_s}, std::nullopt, false},
        {{Kind::serviceFound, ownSuffixed, {}}, u"own"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event.kind));
        EXPECT_EQ(PlatformMdnsServiceImpl::isLocalNetworkEvidence(c.event, c.own), c.evidence);
    }
}

TEST(PlatformMdnsEventMappingTest, OnlyASuffixedNameWithAnOlderEpochIsAStaleGhost) {
    const MdnsAttributeMap cached{{u"ann_epoch"_s, u"200"_s}};
    struct Case {
        QString name;
        MdnsAttributeMap incoming;
        MdnsAttributeMap cachedAttributes;
        bool ghost;
    };
    // All conditions must hold: a suffixed name, a numeric epoch on both sides, and an incoming
    // one that is strictly smaller. 100 against 200 is a ghost, while 200 against 200 is not. A
    // missing or unreadable epoch keeps the record.
    const Case cases[] = {
        {u"velk-sync-b (2)"_s, {{u"ann_epoch"_s, u"100"_s}}, cached, true},
        {u"velk-sync-b (2)"_s, {{u"ann_epoch"_s, u"200"_s}}, cached, false},
        {u"velk-sync-b"_s, {{u"ann_epoch"_s, u"100"_s}}, cached, false},
        {u"velk-sync-b (2)"_s, {{u"ann_epoch"_s, u"x"_s}}, cached, false},
        {u"velk-sync-b (2)"_s, {}, cached, false},
        {u"velk-sync-b (2)"_s, {{u"ann_epoch"_s, u"100"_s}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PlatformMdnsServiceImpl::isStaleSuffixedGhost(c.name, c.incoming, c.cachedAttributes), c.ghost);
    }
}

TEST_F(PlatformMdnsServiceTest, AStaleSuffixedGhostKeepsTheCachedTsAndIsDropped) {
    startDiscovery();
    found(instance(u"dev-b"_s));
    // Built one second before the newer record from the same clock, so it is the outdated one even
    // though it is delivered later.
    const DnsSdAttributes older = txtOf(u"dev-b"_s);
    at(1);
    const DnsSdAttributes newer = txtOf(u"dev-b"_s);
    resolved(instance(u"dev-b"_s), newer);
    ASSERT_EQ(announced.size(), 1);
    at(60); // the cached TXT is stale: an unsuffixed record would lose the cached "ts"
    found(instance(u"dev-b"_s) + u" (2)"_s);
    resolved(instance(u"dev-b"_s) + u" (2)"_s, older);
    EXPECT_EQ(announced.size(), 1) << "the ghost's older record must not replace the newer one";
    at(105); // the ghost's attempt counts as a parse: 45 s later the cache is stale again
    resolved(instance(u"dev-b"_s), older);
    EXPECT_EQ(announced.size(), 2) << "the same old record under the plain name is parsed afresh";
}

TEST_F(PlatformMdnsServiceTest, ResolvedServicesBecomeAnnouncementsWithTheirHostSource) {
    startDiscovery();
    found(instance(u"dev-a"_s));
    resolved(instance(u"dev-a"_s), txtOf(u"dev-a"_s));
    found(instance(u"dev-b"_s));
    // No addresses come with this one, so the host is read from the TXT. Both devices end up with
    // the same address, and hostSource is what tells the two ways apart.
    resolved(instance(u"dev-b"_s), txtOf(u"dev-b"_s), {});
    const QList<LogEntry> lines = logs.withMessage(u"Peer discovered"_s);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].data->value("hostSource", ""), "platform_resolver");
    EXPECT_EQ(lines[1].data->value("hostSource", ""), "txt_fallback");
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced[1].ipAddress, u"10.77.0.2"_s) << "the TXT's ip_addr";
    EXPECT_TRUE(seen.contains(u"dev-a"_s));
}

TEST_F(PlatformMdnsServiceTest, AnUnusableTxtIsReportedOnceAMinutePerService) {
    startDiscovery();
    found(instance(u"dev-a"_s));
    // Lacks the device id, so no peer can be made from it.
    const DnsSdAttributes broken{{u"user_id"_s, u"u"_s}};
    for (qint64 second : {0, 10, 20, 61}) {
        at(second);
        resolved(instance(u"dev-a"_s), broken);
    }
    const QList<LogEntry> lines = logs.withMessage(u"Unusable mDNS TXT (missing required keys)"_s);
    ASSERT_EQ(lines.size(), 2);
    // The first is reported at once with a count of 1. Those at 10 and 20 s are only counted, and
    // the one at 61 s, past the 60 s window, reports itself and those two, which makes 3.
    EXPECT_EQ(lines[0].data->value("occurrences", 0), 1);
    EXPECT_EQ(lines[1].data->value("occurrences", 0), 3);
    EXPECT_EQ(lines[1].data->value("windowSeconds", 0), 60);
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(PlatformMdnsServiceTest, AFoundServiceWhoseLossIsPendingCancelsItAndIsSeenFromTheCache) {
    startDiscovery();
    found(instance(u"dev-b"_s));
    resolved(instance(u"dev-b"_s), txtOf(u"dev-b"_s));
    // Resolving dev-b has already marked it as seen, so the list is emptied to catch what the
    // later find adds.
    seen.clear();
    at(10);
    // Carries no attributes. The loss would be reported at 85 s, and the find at 30 s comes before
    // that.
    browser().send(Kind::serviceLost, instance(u"dev-b"_s));
    scheduler->flush();
    EXPECT_TRUE(service->lostDebounce().isPending(instance(u"dev-b"_s)));
    at(30);
    found(instance(u"dev-b"_s));
    EXPECT_FALSE(service->lostDebounce().isPending(instance(u"dev-b"_s)));
    // The record is 30 s old and still fresh, so its device id comes from the cache and no new
    // answer is needed for the peer to count as seen.
    EXPECT_EQ(seen, QStringList{u"dev-b"_s});
    at(200);
    EXPECT_TRUE(lost.isEmpty());
}

TEST_F(PlatformMdnsServiceTest, PlugInDiagnosticsAreLogged) {
    startDiscovery();
    browser().sendGeneric(u"nsdOutstanding"_s, DnsSdService{{}, {}, 0, {}, {{u"resolve"_s, u"5"_s}}});
    browser().sendGeneric(u"somethingNew"_s);
    scheduler->flush();
    const QList<LogEntry> budget = logs.withMessage(u"NSD request budget exhausted — outstanding requests by kind"_s);
    ASSERT_EQ(budget.size(), 1);
    EXPECT_EQ(budget[0].data->value("resolve", ""), "5");
    // The default of -1 differs from the expected 0, so a missing entry fails the check instead of
    // passing for it.
    EXPECT_EQ(budget[0].data->value("ladderAttempt", -1), 0);
    EXPECT_EQ(linesWith(u"Unknown discovery event: unknown discovery event (somethingNew)"_s), 1);
}

// --- Announcing ---

TEST_F(PlatformMdnsServiceTest, AnnouncingGoesThroughTheAdvertiserAndFollowsTheOwnDeviceId) {
    const LocalDeviceInfo info = platformDeviceInfo(u"dev-own"_s);
    run(service->announcePresence(info));
    EXPECT_EQ(service->ownDeviceId(), u"dev-own"_s);
    EXPECT_EQ(linesWith(u"Announcing presence via mDNS"_s), 1);
    run(service->updateAnnouncement(info));
    // The default is true, so the false must really come from the log entry, which takes it from
    // the advertiser.
    EXPECT_EQ(logs.withMessage(u"updateAnnouncement called"_s).value(0).data->value("isAnnouncing", true), false);
    startDiscovery();
    logs.clear();
    run(service->reannounceOnNetworkChange(info));
    const QList<LogEntry> rebound = logs.withMessage(u"Platform broadcast rebound for the network change"_s);
    ASSERT_EQ(rebound.size(), 1);
    EXPECT_EQ(rebound[0].tag, u"PlatformMdns"_s);
    run(service->stopAnnouncing());
    EXPECT_EQ(service->ownDeviceId(), std::nullopt);

    // The network change goes out as an update like the one before it, but with force set, because
    // the advert itself has not changed. Stopping also forgets the own device id.
    ASSERT_EQ(advertiserCalls.size(), 4);
    EXPECT_EQ(advertiserOperations(), (QStringList{u"start"_s, u"update"_s, u"update"_s, u"stop"_s}));
    EXPECT_EQ(advertiserCalls[0].name, u"velk-sync-dev-own"_s);
    EXPECT_EQ(advertiserCalls[0].port, 8766);
    EXPECT_FALSE(advertiserCalls[1].force);
    EXPECT_TRUE(advertiserCalls[2].force);
}

TEST_F(PlatformMdnsServiceTest, CallbacksAfterDestructionTouchNothing) {
    // When the service is released, a resolve request, a restart and a refresh waiting for its
    // stop are all still open. The 120 s outlast their timers. Nothing is asserted: a callback
    // that used the released service would show as a crash or in a memory checker.
    startDiscovery();
    found(instance(u"dev-a"_s));
    browseError(u"socket went away"_s);
    browser().confirmStops = false;
    detach(service->refreshDiscovery(true));
    scheduler->flush();
    service.reset();
    scheduler->advance(seconds(120));
    SUCCEED();
}

// Thousands of made-up instances found (never resolved): what the back-end holds per instance stays at
// the limit, a resolved device the peer list shows is kept, and so is a resolved one it does not show,
// since the unresolved go first.
TEST_F(PlatformMdnsServiceTest, AFloodOfFoundInstancesLeavesAtMostTheLimitHeldAndKeepsResolvedOnes) {
    // Only dev-b is on the peer list. dev-c is resolved but unlisted, so it shows that having a
    // record is enough to outlast the unresolved names.
    service->setListedDeviceIds([] { return QSet<QString>{u"dev-b"_s}; });
    startDiscovery();
    for (const QString& id : {u"dev-b"_s, u"dev-c"_s}) {
        found(instance(id));
        resolved(instance(id), txtOf(id));
    }
    ASSERT_EQ(announced.size(), 2);
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        browser().send(Kind::serviceFound, instance(u"flood-%1"_s.arg(i)));
        // Events are handled in batches of 100, so the limit is checked 30 times on the way to
        // 3000 and not just at the end.
        if (i % 100 == 99) {
            scheduler->flush();
            ASSERT_LE(service->instancesHeld(), MdnsInstanceRoster::kMaxInstances) << i;
            ASSERT_LE(service->largestInstanceMap(), MdnsInstanceRoster::kMaxInstances) << i;
        }
    }
    // Lets timeouts, retries and bursts run, so that their handling cannot push the number of
    // instances over the limit again unnoticed.
    scheduler->advance(seconds(120));
    EXPECT_LE(service->instancesHeld(), MdnsInstanceRoster::kMaxInstances);
    EXPECT_LE(service->largestInstanceMap(), MdnsInstanceRoster::kMaxInstances);
    for (const QString& id : {u"dev-b"_s, u"dev-c"_s}) {
        EXPECT_TRUE(service->lostDebounce().attributeCache().contains(instance(id))) << id.toStdString();
    }
    EXPECT_GE(linesWith(u"Too many mDNS service instances — forgetting those heard of longest ago"_s), 1);
}

} // namespace
} // namespace tovrin
