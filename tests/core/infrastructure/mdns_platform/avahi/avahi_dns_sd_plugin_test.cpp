/*
 * Exercises the Avahi-backed DNS-SD plugin against a running avahi-daemon inside network
 * namespaces, with one last test that has no daemon to talk to. Browsers and broadcasts go through
 * initialize, then get a log that subscribes to their events, then start, so that the logs miss
 * nothing from the start on. Answers arrive through the Qt event loop, so tests spin it until a
 * condition on a log holds. Services published by the avahi-publish tool stand for other programs,
 * and serve to provoke name conflicts and withdrawals.
 */
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_plugin.h"
#include "core/util/uncaught_error.h"
#include "support/event_loop_helpers.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using Kind = DnsSdBrowseEvent::Kind;

// Shared by the browsers, the broadcasts and avahi-publish; they find each other only because the
// type is the same.
const QString kType = u"_velk-sync._tcp"_s;

// Keeps the loop running, so avahi's answers are read, until `done` holds or `limit` of real time
// passed; whether it holds.
bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The condition is tested before any event is processed, so one that already holds returns at
    // once. It is tested again at the end, so an answer read in the last pass still counts after
    // the deadline.
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// What a browser reported, in order.
struct BrowseLog {
    // Both callbacks capture this, so a log must stay at one address for as long as it is
    // subscribed.
    explicit BrowseLog(const std::shared_ptr<DnsSdBrowser>& browser)
        : subscription(
              browser->events().listen([this](const DnsSdBrowseEvent& event) { events.append(event); },
                                       [this](std::exception_ptr error) { errors.append(describeException(error)); })) {
    }

    // Events that carry no service are skipped, so reports about the browse itself do not match
    // whatever name is asked for.
    QList<DnsSdBrowseEvent> of(Kind kind, const QString& name) const {
        QList<DnsSdBrowseEvent> found;
        for (const DnsSdBrowseEvent& event : events) {
            if (event.kind == kind && event.service && event.service->name == name) {
                found.append(event);
            }
        }
        return found;
    }
    int count(Kind kind) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [kind](const DnsSdBrowseEvent& event) { return event.kind == kind; }));
    }

    QList<DnsSdBrowseEvent> events;
    QStringList errors;
    // Declared after the lists on purpose: it is created when they exist and destroyed before
    // them, so a late event cannot be appended to a list that is gone.
    Subscription subscription;
};

// The broadcast's counterpart to the browse log, with the same rules: it must not move, and the
// subscription is the last member.
struct BroadcastLog {
    explicit BroadcastLog(const std::shared_ptr<DnsSdBroadcast>& broadcast)
        : subscription(broadcast->events()->listen(
              [this](const DnsSdBroadcastEvent& event) { events.append(event); },
              [this](std::exception_ptr error) { errors.append(describeException(error)); })) {}

    bool has(DnsSdBroadcastEvent::Kind kind) const {
        return std::any_of(events.begin(), events.end(),
                           [kind](const DnsSdBroadcastEvent& event) { return event.kind == kind; });
    }

    QList<DnsSdBroadcastEvent> events;
    QStringList errors;
    Subscription subscription;
};

// Publishes through avahi-publish for as long as it lives.
class ForeignService {
public:
    // Builds the tool's command line, for example: avahi-publish -s velk-sync-x _velk-sync._tcp
    // 9001 device_id=foreign. Each TXT string is an argument of its own, so no shell quoting is
    // needed.
    ForeignService(const QString& name, int port, const QStringList& txt) {
        m_process.start(u"avahi-publish"_s, QStringList{u"-s"_s, name, kType, QString::number(port)} + txt);
    }
    // Once the tool is dead, its connection to the daemon closes and the daemon withdraws the
    // service. Waiting for the exit keeps the process from outliving the test.
    ~ForeignService() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Says only that the process runs, not that its service is published. Tests that need the name
    // to be taken wait for a browser to find it.
    bool started() { return m_process.waitForStarted(5000); }

private:
    QProcess m_process;
};

// Resolves `name` until an answer satisfies `accept` (the daemon may still hold an older record);
// the last answer, or none.
std::optional<DnsSdService> resolveUntil(DnsSdBrowser& browser, BrowseLog& log, const QString& name,
                                         const std::function<bool(const DnsSdService&)>& accept) {
    // At most five attempts are made, each waiting up to the 10 seconds of serveUntil. The answer
    // returned may still fail accept when the attempts run out, so callers check the values they
    // need.
    std::optional<DnsSdService> answer;
    for (int attempt = 0; attempt < 5 && !(answer && accept(*answer)); ++attempt) {
        // Marks where this attempt's events begin, so that an answer to an earlier resolve is not
        // taken for this one.
        const qsizetype before = log.events.size();
        // A resolve is addressed by name and type; port, addresses and attributes are left empty
        // because they are what the answer supplies.
        browser.resolve(DnsSdService{name, kType, 0, {}, {}});
        const auto answered = [&] {
            for (qsizetype i = before; i < log.events.size(); ++i) {
                const DnsSdBrowseEvent& event = log.events[i];
                // Success and failure both end the wait. Found and lost reports for the same name
                // do not, since they are not answers to the resolve.
                if (event.service && event.service->name == name &&
                    (event.kind == Kind::serviceResolved || event.kind == Kind::generic)) {
                    return true;
                }
            }
            return false;
        };
        if (!serveUntil(answered)) {
            continue;
        }
        const DnsSdBrowseEvent& last = log.events.last();
        if (last.kind == Kind::serviceResolved) {
            answer = last.service;
        }
    }
    return answer;
}

// A browser of ours, started, with the log of everything it reports from its start on.
struct OurBrowser {
    std::shared_ptr<DnsSdBrowser> browser;
    // Held by pointer so that moving this struct leaves the log where its callbacks expect it.
    std::unique_ptr<BrowseLog> log;
};

OurBrowser startBrowsing(AvahiDnsSdPlugin& plugin) {
    OurBrowser ours{plugin.createBrowser(kType), nullptr};
    test::await(ours.browser->initialize());
    // The log is attached between initialize and start; attached later, it could miss the report
    // that discovery has started.
    ours.log = std::make_unique<BrowseLog>(ours.browser);
    test::await(ours.browser->start());
    return ours;
}

// A broadcast of ours, started, with what it reported by its first event or error.
struct OurBroadcast {
    std::shared_ptr<DnsSdBroadcast> broadcast;
    std::unique_ptr<BroadcastLog> log;
};

// Takes the name and TXT from the caller, with the port fixed at 8765. It returns after the first
// event or error, or after the wait runs out with neither, so callers have to look in the log to
// learn how it went.
OurBroadcast startBroadcast(AvahiDnsSdPlugin& plugin, const QString& name, const DnsSdAttributes& attributes) {
    OurBroadcast ours{plugin.createBroadcast(DnsSdService{name, kType, 8765, {}, attributes}), nullptr};
    test::await(ours.broadcast->initialize());
    ours.log = std::make_unique<BroadcastLog>(ours.broadcast);
    test::await(ours.broadcast->start());
    serveUntil([&] { return !ours.log->events.isEmpty() || !ours.log->errors.isEmpty(); });
    return ours;
}

// The broadcast's only report is that it went on the air under `newName`.
void expectRenamed(const BroadcastLog& log, const QString& newName) {
    // Compares the whole list, so an additional started event, or one under the old name, fails as
    // well.
    EXPECT_EQ(log.events, (QList<DnsSdBroadcastEvent>{{DnsSdBroadcastEvent::Kind::nameTaken, newName}}));
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(u'\n').toStdString();
}

// The daemon reports a service once per interface and protocol; we report it found once, resolve it
// over every protocol with the IPv4 address first, and lose it with its last report.
TEST(AvahiDnsSdPluginTest, BrowseFindsAForeignServiceOnceAndResolvesIt) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s}, true);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    AvahiDnsSdPlugin plugin;
    OurBrowser browserStarted = startBrowsing(plugin);
    auto browser = browserStarted.browser;
    BrowseLog& log = *browserStarted.log;
    EXPECT_TRUE(browser->isReady());

    {
        // Lives only in this block: its destructor ends the publisher, and that is what produces
        // the lost report checked below.
        ForeignService foreign(u"velk-sync-pub"_s, 9001, {u"device_id=pub"_s, u"flag"_s, u"name=Pumpé"_s});
        ASSERT_TRUE(foreign.started());
        ASSERT_TRUE(serveUntil([&] { return !log.of(Kind::serviceFound, u"velk-sync-pub"_s).isEmpty(); }))
            << daemon.daemonLog().toStdString();
        const auto resolved = resolveUntil(*browser, log, u"velk-sync-pub"_s, [](const DnsSdService& service) {
            // An early answer may have the address of one protocol only, so resolving is repeated
            // until at least two are there.
            return service.hostAddresses.size() >= 2;
        });
        ASSERT_TRUE(resolved.has_value()) << log.errors.join(u'\n').toStdString();
        EXPECT_EQ(resolved->port, 9001);
        EXPECT_EQ(resolved->type, kType);
        // The TXT string "flag" has no equals sign and does not appear among the attributes. The
        // accented value shows that text outside ASCII comes through unchanged.
        EXPECT_EQ(resolved->attributes, (DnsSdAttributes{{u"device_id"_s, u"pub"_s}, {u"name"_s, u"Pumpé"_s}}));
        ASSERT_FALSE(resolved->hostAddresses.isEmpty());
        EXPECT_EQ(resolved->hostAddresses.first(), QString::fromLatin1(test::kNetnsLan1Address));
        // A colon tells an IPv6 address from an IPv4 one, so this confirms that the second
        // protocol follows the first.
        EXPECT_TRUE(resolved->hostAddresses.last().contains(u':')) << resolved->hostAddresses.join(u' ').toStdString();
        EXPECT_EQ(log.of(Kind::serviceFound, u"velk-sync-pub"_s).size(), 1);
    }
    // avahi-publish is gone: its records are withdrawn on both protocols.
    ASSERT_TRUE(serveUntil([&] { return !log.of(Kind::serviceLost, u"velk-sync-pub"_s).isEmpty(); }));
    const QList<DnsSdBrowseEvent> lost = log.of(Kind::serviceLost, u"velk-sync-pub"_s);
    EXPECT_EQ(lost.size(), 1);
    // The lost event still carries the attributes learned by resolving, so a listener can tell by
    // device_id which device has gone.
    EXPECT_EQ(lost.first().service->attributes.value(0).first, u"device_id"_s);
    EXPECT_EQ(log.of(Kind::serviceFound, u"velk-sync-pub"_s).size(), 1);

    test::await(browser->stop());
    ASSERT_TRUE(serveUntil([&] { return log.count(Kind::discoveryStopped) == 1; }));
    EXPECT_EQ(log.count(Kind::discoveryStarted), 1);
    EXPECT_FALSE(browser->isReady());
    // After the stop a resolve is refused at once by an exception; it does not come back as an
    // event.
    EXPECT_THROW(browser->resolve(DnsSdService{u"velk-sync-pub"_s, kType, 0, {}, {}}), DnsSdNotReadyError);
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(u'\n').toStdString();
}

// Our broadcast is what avahi-browse sees, TXT in record order; a changed TXT published anew is what
// our browser resolves next; an unknown instance fails by name.
TEST(AvahiDnsSdPluginTest, OurBroadcastIsSeenAndItsTxtChangeResolves) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    AvahiDnsSdPlugin plugin;
    OurBrowser browserStarted = startBrowsing(plugin);
    auto browser = browserStarted.browser;
    BrowseLog& browseLog = *browserStarted.log;

    // Publishes the same name each time and changes only ann_epoch, so a later difference in the
    // resolved TXT can come only from the new publication.
    const auto publish = [&](const QString& epoch) {
        return startBroadcast(plugin, u"velk-sync-ours"_s,
                              {{u"device_id"_s, u"ours"_s}, {u"ann_epoch"_s, epoch}, {u"z"_s, u"last"_s}});
    };
    OurBroadcast first = publish(u"1"_s);
    ASSERT_TRUE(first.log->has(DnsSdBroadcastEvent::Kind::started))
        << first.log->errors.join(u'\n').toStdString() << daemon.daemonLog().toStdString();

    // avahi-browse prints a record's TXT strings last to first.
    const QString listing = test::NamespaceAvahiDaemon::runTool(u"avahi-browse"_s, {u"-rpt"_s, kType});
    // The line gives interface, protocol, name, type, domain, host, address, port and TXT,
    // separated by semicolons. It shows the service as another program sees it, without using our
    // own browser.
    EXPECT_TRUE(listing.contains(u"=;lan1;IPv4;velk-sync-ours;_velk-sync._tcp;local;tovrin-avahi.local;10.77.0.2;8765;"
                                 u"\"z=last\" \"ann_epoch=1\" \"device_id=ours\""_s))
        << listing.toStdString();

    ASSERT_TRUE(serveUntil([&] { return !browseLog.of(Kind::serviceFound, u"velk-sync-ours"_s).isEmpty(); }));
    const auto before =
        resolveUntil(*browser, browseLog, u"velk-sync-ours"_s, [](const DnsSdService&) { return true; });
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->attributes,
              (DnsSdAttributes{{u"device_id"_s, u"ours"_s}, {u"ann_epoch"_s, u"1"_s}, {u"z"_s, u"last"_s}}));
    EXPECT_EQ(before->hostAddresses, QStringList{QString::fromLatin1(test::kNetnsLan1Address)});

    test::await(first.broadcast->stop());
    // The stop has to be confirmed before publishing again, because the old registration would
    // still hold the name and the new one could be renamed.
    ASSERT_TRUE(serveUntil([&] { return first.log->has(DnsSdBroadcastEvent::Kind::stopped); }));
    OurBroadcast second = publish(u"2"_s);
    ASSERT_TRUE(second.log->has(DnsSdBroadcastEvent::Kind::started));
    const auto after = resolveUntil(*browser, browseLog, u"velk-sync-ours"_s, [](const DnsSdService& service) {
        // Index 1 is ann_epoch, the second attribute published. An answer that still has epoch 1
        // is rejected and the service is resolved again.
        return service.attributes.value(1).second == u"2"_s;
    });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->attributes.value(1), (std::pair{u"ann_epoch"_s, u"2"_s}));

    browser->resolve(DnsSdService{u"velk-sync-nobody"_s, kType, 0, {}, {}});
    // Waits longer than the usual 10 seconds, since a resolve nobody answers ends only when it
    // times out.
    ASSERT_TRUE(serveUntil([&] { return !browseLog.of(Kind::generic, u"velk-sync-nobody"_s).isEmpty(); },
                           std::chrono::seconds(15)));
    EXPECT_EQ(browseLog.of(Kind::generic, u"velk-sync-nobody"_s).first().id, u"discoveryServiceResolveFailedNamed"_s);
    EXPECT_TRUE(first.log->errors.isEmpty() && second.log->errors.isEmpty() && browseLog.errors.isEmpty());

    // Owners may drop a browser with a resolve under way and a broadcast on the air: the answers that
    // still come find nobody.
    browser->resolve(DnsSdService{u"velk-sync-ours"_s, kType, 0, {}, {}});
    browser.reset();
    // The browser is held by two pointers, the local copy and the struct's own; it is destroyed
    // only when both let go.
    browserStarted.browser.reset();
    second.broadcast.reset();
    const qsizetype seen = browseLog.events.size();
    // Here false is the good result: the whole 300 milliseconds pass without a new event. The log
    // is still subscribed, so a late answer would be counted.
    EXPECT_FALSE(serveUntil([&] { return browseLog.events.size() > seen; }, std::chrono::milliseconds(300)));
}

// A name already held moves ours to "<name> (2)", reported as nameTaken once it is established.
TEST(AvahiDnsSdPluginTest, ATakenNameMovesOurServiceToTheNextSuffix) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    AvahiDnsSdPlugin plugin;
    OurBrowser browserStarted = startBrowsing(plugin);
    auto browser = browserStarted.browser;
    BrowseLog& browseLog = *browserStarted.log;
    ForeignService foreign(u"velk-sync-x"_s, 9001, {u"device_id=foreign"_s});
    ASSERT_TRUE(foreign.started());
    // The foreign service must be seen before ours is published; otherwise it would not be certain
    // which of the two gets the plain name.
    ASSERT_TRUE(serveUntil([&] { return !browseLog.of(Kind::serviceFound, u"velk-sync-x"_s).isEmpty(); }));

    const OurBroadcast ours = startBroadcast(plugin, u"velk-sync-x"_s, {{u"device_id"_s, u"x"_s}});
    expectRenamed(*ours.log, u"velk-sync-x (2)"_s);
    ASSERT_TRUE(serveUntil([&] { return !browseLog.of(Kind::serviceFound, u"velk-sync-x (2)"_s).isEmpty(); }));
    const auto resolved =
        resolveUntil(*browser, browseLog, u"velk-sync-x (2)"_s, [](const DnsSdService&) { return true; });
    ASSERT_TRUE(resolved.has_value());
    // The attribute is ours and not "foreign", so the suffixed name leads to our service and not
    // to the one that took the name first.
    EXPECT_EQ(resolved->attributes, (DnsSdAttributes{{u"device_id"_s, u"x"_s}}));
}

// A name held by another host on the link: the daemon's probe finds it, and ours moves on to "<name> (2)".
TEST(AvahiDnsSdPluginTest, ANameHeldAcrossTheLinkMovesOurServiceToTheNextSuffix) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    // The body runs once on each side of the link. The lan0 side holds the name, and the lan1 side
    // tries to publish under it.
    const bool holder = side == test::NetnsSide::lan0;
    test::NamespaceAvahiDaemon daemon(holder ? u"tovrin-lan0"_s : u"tovrin-lan1"_s, {holder ? u"lan0"_s : u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    if (holder) {
        ForeignService foreign(u"velk-sync-y"_s, 9001, {u"device_id=foreign"_s});
        ASSERT_TRUE(foreign.started());
        test::netnsMarkReady(u"published"_s);
        // Waiting here keeps the foreign service published while the other side meets the
        // conflict. Returning earlier would destroy it and free the name.
        EXPECT_TRUE(test::netnsAwaitReady(u"renamed"_s, std::chrono::seconds(30)));
        return;
    }
    ASSERT_TRUE(test::netnsAwaitReady(u"published"_s));
    // Runs on every way out, a failed assertion included, so the holder does not sit through its
    // 30 seconds when this side stops early.
    const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"renamed"_s); });
    AvahiDnsSdPlugin plugin;
    OurBrowser browserStarted = startBrowsing(plugin);
    auto browser = browserStarted.browser;
    BrowseLog& browseLog = *browserStarted.log;
    // Seeing the service first proves that the link carries the daemon's traffic, so a missing
    // rename below is not just a broken connection.
    ASSERT_TRUE(serveUntil([&] { return !browseLog.of(Kind::serviceFound, u"velk-sync-y"_s).isEmpty(); }))
        << daemon.daemonLog().toStdString();

    const OurBroadcast ours = startBroadcast(plugin, u"velk-sync-y"_s, {{u"device_id"_s, u"y"_s}});
    expectRenamed(*ours.log, u"velk-sync-y (2)"_s);
}

// A killed daemon: the browse reports DefunctConnection, the broadcast an error that is neither a
// budget nor a policy refusal; nothing can be made until the daemon is back; then new ones work in the
// same process.
TEST(AvahiDnsSdPluginTest, ADaemonRestartIsReportedAndNewObjectsWorkAfterIt) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    // An empty result means the daemon answered; text would be the reason why it cannot be used.
    EXPECT_EQ(AvahiDnsSdPlugin::probeDaemon(), std::nullopt);
    AvahiDnsSdPlugin plugin;
    OurBrowser browserStarted = startBrowsing(plugin);
    auto browser = browserStarted.browser;
    BrowseLog& browseLog = *browserStarted.log;
    const OurBroadcast ours = startBroadcast(plugin, u"velk-sync-r"_s, {{u"device_id"_s, u"r"_s}});
    ASSERT_TRUE(ours.log->has(DnsSdBroadcastEvent::Kind::started));
    const auto broadcast = ours.broadcast;
    BroadcastLog& broadcastLog = *ours.log;

    daemon.kill();
    // The browser and the broadcast notice the loss separately, so both logs must have an error
    // before either is examined. Each is then expected to hold exactly one.
    ASSERT_TRUE(serveUntil([&] { return !browseLog.errors.isEmpty() && !broadcastLog.errors.isEmpty(); }));
    EXPECT_EQ(browseLog.errors.size(), 1);
    EXPECT_TRUE(browseLog.errors.first().contains(u"DefunctConnection"_s)) << browseLog.errors.first().toStdString();
    EXPECT_EQ(broadcastLog.errors.size(), 1);
    const QString broadcastError = broadcastLog.errors.first();
    EXPECT_TRUE(broadcastError.startsWith(u"broadcastError"_s)) << broadcastError.toStdString();
    // Matches "error 4", "error: 4" and "error:4", but not "error: 42", because the word boundary
    // requires the number to end there.
    EXPECT_FALSE(broadcastError.contains(QRegularExpression(uR"(error\s*:?\s*4\b)"_s))) << broadcastError.toStdString();
    EXPECT_FALSE(broadcastError.contains(u"PolicyDenied"_s, Qt::CaseInsensitive));
    EXPECT_FALSE(browser->isReady());

    const std::optional<QString> probe = AvahiDnsSdPlugin::probeDaemon();
    ASSERT_TRUE(probe.has_value());
    EXPECT_TRUE(probe->contains(u"Avahi daemon"_s)) << probe->toStdString();
    // Creating a browser works without a daemon; it is initialize that needs one and fails.
    auto refused = plugin.createBrowser(kType);
    EXPECT_THROW(test::await(refused->initialize()), DnsSdError);
    EXPECT_FALSE(refused->isReady());
    // The dead ones stop and go quietly.
    test::await(browser->stop());
    test::await(broadcast->stop());

    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    // New objects are made only after the probe reports the daemon reachable, so they do not run
    // into one that is still starting.
    ASSERT_TRUE(serveUntil([] { return !AvahiDnsSdPlugin::probeDaemon().has_value(); }));
    // The plugin is the same object as before the restart, so it must not hold on to a connection
    // that died with the old daemon.
    OurBrowser againStarted = startBrowsing(plugin);
    auto again = againStarted.browser;
    BrowseLog& againLog = *againStarted.log;
    const OurBroadcast republished = startBroadcast(plugin, u"velk-sync-r"_s, {{u"device_id"_s, u"r"_s}});
    // Exactly one started event and no rename: nothing is left of the earlier registration to
    // compete for the name.
    EXPECT_EQ(republished.log->events, (QList<DnsSdBroadcastEvent>{{DnsSdBroadcastEvent::Kind::started, {}}}))
        << republished.log->errors.join(u'\n').toStdString();
    ASSERT_TRUE(serveUntil([&] { return !againLog.of(Kind::serviceFound, u"velk-sync-r"_s).isEmpty(); }));
    EXPECT_TRUE(againLog.errors.isEmpty());
}

// Without a reachable daemon (here: no system bus at all) nothing starts, and the probe says why.
TEST(AvahiDnsSdPluginTest, NoReachableDaemonFailsInitialiseAndTheProbe) {
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An unset variable and an empty one both read as an empty byte array, so whether it was set
    // is remembered separately.
    const bool hadAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    // The environment belongs to the whole process, so it is put back on every way out, failed
    // assertions included, before other tests need the bus.
    const auto restore = qScopeGuard([&] {
        if (hadAddress) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
        } else {
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    });
    // Set before the first call to the plugin, so that the probe and both objects look for a bus
    // at a path that does not exist.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovrin-test-bus");

    const std::optional<QString> probe = AvahiDnsSdPlugin::probeDaemon();
    ASSERT_TRUE(probe.has_value());
    EXPECT_TRUE(probe->startsWith(u"The Avahi daemon cannot be reached"_s)) << probe->toStdString();

    AvahiDnsSdPlugin plugin;
    auto browser = plugin.createBrowser(kType);
    try {
        test::await(browser->initialize());
        // Reached only if initialize does not throw. The try block is used instead of EXPECT_THROW
        // because the text of the error is checked too.
        ADD_FAILURE() << "initialize succeeded without a daemon";
    } catch (const DnsSdError& error) {
        EXPECT_TRUE(error.message().contains(u"Avahi daemon"_s)) << error.message().toStdString();
    }
    EXPECT_FALSE(browser->isReady());
    // After a failed initialize, start is refused with the not-ready error and does not try to
    // connect again.
    EXPECT_THROW(test::await(browser->start()), DnsSdNotReadyError);
    // Thrown by the call itself, with no task to await, unlike the refusal from start above.
    EXPECT_THROW(browser->resolve(DnsSdService{u"velk-sync-a"_s, kType, 0, {}, {}}), DnsSdNotReadyError);

    auto broadcast = plugin.createBroadcast(DnsSdService{u"velk-sync-a"_s, kType, 8765, {}, {}});
    try {
        test::await(broadcast->initialize());
        ADD_FAILURE() << "initialize succeeded without a daemon";
    } catch (const DnsSdError& error) {
        // A broadcast's failure carries its own prefix, the same one seen when the daemon is
        // killed, so both cases can be recognised alike.
        EXPECT_TRUE(error.message().startsWith(u"broadcastError"_s)) << error.message().toStdString();
    }
}

} // namespace
} // namespace tovrin
