/*
 * Runs the socket mDNS service against virtual time and a fake transport. The fixture injects
 * three parts: a factory that starts real responders on that transport, a runner that returns
 * prepared answers as one query cycle, and a record builder with a fixed address. Tests set the
 * answers or a failure switch, move the clock to the second when a cycle or a loss is due, then
 * compare the announced, seen and lost lists, the log lines and the zone. Cycles fall at 0, 15, 30
 * seconds and so on, so answers must be changed before the clock reaches the cycle meant to use
 * them.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "fake_mdns_transport.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Derives the user id and device name from the device id, so two devices built here differ in all
// three. The address is the same for each of them.
LocalDeviceInfo deviceInfo(const QString& deviceId, int port = 8765, const QStringList& projects = {u"p1"_s}) {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = u"user-"_s + deviceId;
    fields.deviceName = u"Bench "_s + deviceId;
    fields.localIpAddress = u"10.77.0.2"_s;
    fields.wsPort = port;
    fields.availableProjectIds = projects;
    return LocalDeviceInfo(std::move(fields));
}

class SocketMdnsServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    // Captures from the verbose level up, because many tests count log lines to prove which path
    // was taken.
    test::LogCapture logs{wall, LogLevel::verbose};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<test::FakeMdnsTransport> transport = std::make_shared<test::FakeMdnsTransport>();

    // What the fake query cycle answers; `failWith` makes the next cycles throw instead.
    QList<MdnsServiceEntry> answers;
    std::function<void()> failWith;
    int cycles = 0;
    int respondersStarted = 0;
    bool noAddress = false;
    bool responderFails = false;
    // Makes each cycle listen this long before it answers, as a real one does.
    std::chrono::milliseconds cycleListens{0};

    // The three parts capture the fixture and read its switches when they are called, not here. A
    // test can therefore change answers, noAddress or responderFails after the service exists. The
    // fields above must stay declared before the service so that they outlive it.
    std::shared_ptr<SocketMdnsServiceImpl> service = std::make_shared<SocketMdnsServiceImpl>(
        clock, scheduler, SocketMdnsParts{responderFactory(), runner(), recordBuilder()}, AppLogger::discovery());

    QList<DeviceAnnouncement> announced;
    QList<std::pair<qint64, QString>> lost; // (virtual seconds, device id)
    QStringList seen;
    Subscription lostSubscription = service->onPeerLost().listen([this](const DeviceId& id) {
        lost.append({scheduler->elapsed().count() / 1000, id.value()});
    });
    Subscription seenSubscription = service->peerSeenStream().listen([this](const QString& id) { seen.append(id); });
    Subscription announcedSubscription;

    // Only successful starts are counted, so respondersStarted tells a restart from a record swap.
    // A failure is returned as a left value, and the service turns it into an exception for its
    // caller.
    SocketMdnsParts::ResponderFactory responderFactory() {
        return [this](std::shared_ptr<MdnsServiceZone> zone) -> FailureOr<std::shared_ptr<MdnsResponder>> {
            if (responderFails) {
                return FailureOr<std::shared_ptr<MdnsResponder>>::left(Failure(u"mDNS socket could not be opened"_s));
            }
            ++respondersStarted;
            auto responder = std::make_shared<MdnsResponder>(zone, transport, scheduler, AppLogger::discovery());
            responder->start();
            return FailureOr<std::shared_ptr<MdnsResponder>>::right(responder);
        };
    }
    SocketMdnsParts::DiscoveryRunner runner() {
        // This lambda is a coroutine, and its captured pointer lives in the lambda object rather
        // than in the coroutine frame. The stored runner must therefore stay alive while a cycle
        // is suspended in the delay below.
        return [this]() -> QCoro::Task<QList<MdnsServiceEntry>> {
            ++cycles;
            // The cycle is already counted at this point, so failed cycles show up in the count
            // too. The exception travels through the task to whoever awaits it.
            if (failWith) {
                failWith();
            }
            // With the default of zero the cycle never suspends here and answers within the same
            // flush.
            if (cycleListens.count() > 0) {
                auto listening = scheduler->delay(cycleListens);
                co_await std::move(listening);
            }
            QList<MdnsServiceEntry> copy = answers; // the task's promise moves what it returns
            co_return copy;
        };
    }
    SocketMdnsParts::RecordBuilder recordBuilder() {
        return [this](const QString& instanceName, quint16 port, QList<QByteArray> txt) {
            return buildMdnsServiceRecord(instanceName, port, std::move(txt),
                                          noAddress ? QList<QHostAddress>{}
                                                    : QList<QHostAddress>{QHostAddress(u"10.77.0.1"_s)});
        };
    }

    // Another device's answer, its TXT built the way that device builds it.
    MdnsServiceEntry answerOf(const QString& deviceId, const QString& address = u"10.77.0.2"_s) {
        MdnsServiceEntry entry;
        entry.fullName = u"velk-sync-"_s + deviceId + u"._velk-sync._tcp.local."_s;
        entry.port = 8766;
        entry.ipv4Addresses = {QHostAddress(address)};
        // The TXT is built once per entry, so an entry left in answers repeats the same ts in each
        // cycle. A test that wants a newly built record has to call this helper again.
        entry.txt = txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(deviceInfo(deviceId, 8766), *clock));
        return entry;
    }

    // Subscribes before flushing, so the announcements of the first cycle, which runs at second 0,
    // are not missed.
    void startDiscovery() {
        announcedSubscription =
            service->startDiscovery().listen([this](const DeviceAnnouncement& a) { announced.append(a); });
        scheduler->flush();
    }
    // Moves to an absolute second; at(45) after at(30) advances by 15 and runs the cycle due at
    // 45.
    void at(int second) { scheduler->advance(seconds(second) - scheduler->elapsed()); }

    // Blocks until the task ends and lets its exception through, which the EXPECT_THROW checks
    // depend on.
    void run(QCoro::Task<void> task) { test::await(std::move(task)); }
    int linesWith(const QString& message) const { return static_cast<int>(logs.withMessage(message).size()); }
};

TEST_F(SocketMdnsServiceTest, CyclesRunAtOnceAndEvery15SecondsAndASecondStartOnlyWarns) {
    answers = {answerOf(u"dev-b"_s)};
    startDiscovery();
    EXPECT_EQ(cycles, 1);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].deviceId, u"dev-b"_s);
    EXPECT_EQ(announced[0].ipAddress, u"10.77.0.2"_s);
    EXPECT_EQ(announced[0].port, 8766);
    EXPECT_EQ(seen, QStringList{u"dev-b"_s});
    EXPECT_EQ(logs.withMessage(u"Peer discovered"_s).value(0).data->value("hostSource", ""), "socket_resolver");

    // The second caller gets a stream as well, but no second timer: the counts below stay at one
    // cycle for each 15 seconds.
    Subscription second = service->startDiscovery().listen([](const DeviceAnnouncement&) {});
    EXPECT_EQ(linesWith(u"Discovery already running"_s), 1);
    at(14);
    EXPECT_EQ(cycles, 1);
    at(15);
    EXPECT_EQ(cycles, 2);
    // The same record again: its "ts" was seen, so it is a sighting and no new announcement.
    EXPECT_EQ(announced.size(), 1);
    EXPECT_EQ(seen, (QStringList{u"dev-b"_s, u"dev-b"_s}));
    // Cycles ran at 0, 15, 30 and 45, which makes four. The unchanged record is announced again
    // only at 45, when its cached TXT has become too old.
    at(45);
    EXPECT_EQ(cycles, 4);
    EXPECT_EQ(announced.size(), 2) << "a cached TXT 45 s old loses its ts and is parsed afresh";
    EXPECT_EQ(linesWith(u"Invalidating stale cached TXT to force fresh parse"_s), 1);

    run(service->stopDiscovery());
    at(120);
    EXPECT_EQ(cycles, 4);
    EXPECT_EQ(linesWith(u"Discovery stopped"_s), 1);
}

TEST_F(SocketMdnsServiceTest, APeerThatStopsAnsweringIsLostAfterTheThirdEmptyCycleAndTwentySeconds) {
    answers = {answerOf(u"dev-b"_s)};
    startDiscovery();
    answers.clear();
    // Second 0 was answered; 15 and 30 were empty, which gives two misses.
    at(30);
    EXPECT_EQ(service->missedCycles(u"velk-sync-dev-b"_s), 2);
    at(45); // the third empty cycle
    EXPECT_TRUE(lost.isEmpty());
    // The third miss at 45 starts a 20 second debounce, so 64 is the last silent second and 65 the
    // first with a loss.
    at(64);
    EXPECT_TRUE(lost.isEmpty());
    at(65);
    EXPECT_EQ(lost, (QList<std::pair<qint64, QString>>{{65, u"dev-b"_s}}));
    at(200);
    EXPECT_EQ(lost.size(), 1) << "the lost service's cache went with it, so it is not reported again";
}

// A cycle still listening when discovery stops ends without taking what it heard.
TEST_F(SocketMdnsServiceTest, ACycleUnderWayWhenDiscoveryStopsReportsNothing) {
    answers = {answerOf(u"dev-b"_s)};
    // The cycle starts at 0 and would answer at 4.4 seconds. Discovery stops before that, and
    // moving to second 5 lets the suspended cycle run to its end.
    cycleListens = std::chrono::milliseconds(4400);
    startDiscovery();
    EXPECT_EQ(cycles, 1);
    run(service->stopDiscovery());
    at(5);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(linesWith(u"mDNS discovery cycle finished"_s), 0);
    EXPECT_EQ(linesWith(u"Peer discovered"_s), 0);
}

TEST_F(SocketMdnsServiceTest, AnAnswerWithinTheDebounceCancelsTheLoss) {
    answers = {answerOf(u"dev-b"_s)};
    startDiscovery();
    answers.clear();
    // The third miss leaves a loss pending until 65. The answer heard at 60 has to cancel it, and
    // since answers stay filled afterwards no new misses build up.
    at(45);
    answers = {answerOf(u"dev-b"_s)};
    at(60);
    at(200);
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_EQ(linesWith(u"Cancelled pending service lost event after rediscovery"_s), 1);
}

TEST_F(SocketMdnsServiceTest, AFailedCycleResetsTheMissedCountsAndNeverLosesPeers) {
    answers = {answerOf(u"dev-b"_s)};
    startDiscovery();
    answers.clear();
    at(30);
    EXPECT_EQ(service->missedCycles(u"velk-sync-dev-b"_s), 2);
    // The cycle at 45 would have been the third miss. A failed cycle says nothing about which
    // peers are present, so it clears the two misses instead of completing the count.
    failWith = [] { throw std::runtime_error("network is unreachable"); };
    at(45);
    EXPECT_EQ(service->missedCycles(u"velk-sync-dev-b"_s), 0);
    EXPECT_EQ(linesWith(u"Discovery cycle failed"_s), 1);
    EXPECT_EQ(linesWith(u"Resetting missed-cycle counters after failed discovery cycle"_s), 1);
    // The harmless close-after-close error of the socket layer is counted, not logged as an error.
    failWith = [] { throw StateError(u"Bad state: Cannot add event after closing"_s); };
    // The cycles at 60, 75 and 90 all throw this error, yet the failure line is still logged just
    // once, from second 45.
    at(90);
    EXPECT_EQ(linesWith(u"Discovery cycle failed"_s), 1);
    failWith = nullptr;
    // Empty cycles at 105, 120 and 135 make three new misses, and 135 + 20 = 155. At 154 the loss
    // must still be pending.
    at(154);
    EXPECT_TRUE(lost.isEmpty()) << "the count starts again after the failures: 105, 120, 135, then 20 s";
    at(155);
    EXPECT_EQ(lost, (QList<std::pair<qint64, QString>>{{155, u"dev-b"_s}}));
}

TEST_F(SocketMdnsServiceTest, RefreshesRunACycleOnlyWhileDiscovering) {
    // Before discovery starts both refreshes finish without a query. Afterwards each runs one at
    // once: the first cycle plus two refreshes gives three, with no time passing.
    run(service->refreshResolves(u"periodic-refresh"_s));
    run(service->refreshDiscovery(true));
    EXPECT_EQ(cycles, 0);
    startDiscovery();
    run(service->refreshResolves(u"peer-list-refresh"_s));
    run(service->refreshDiscovery(false));
    EXPECT_EQ(cycles, 3);
    EXPECT_TRUE(service->isLegacyStack());
    EXPECT_TRUE(service->reannouncesUnchangedAdvert());
}

TEST_F(SocketMdnsServiceTest, InstanceNamesComeFromFullNamesWithOrWithoutTheFinalDot) {
    // Only our own service type is cut off. A name of another type, or one without a type, comes
    // back unchanged, and a conflict suffix such as " (2)" stays part of the instance name.
    const QList<std::pair<QString, QString>> cases{
        {u"velk-sync-dev-b._velk-sync._tcp.local."_s, u"velk-sync-dev-b"_s},
        {u"velk-sync-dev-b._velk-sync._tcp.local"_s, u"velk-sync-dev-b"_s},
        {u"velk-sync-dev-b (2)._velk-sync._tcp.local."_s, u"velk-sync-dev-b (2)"_s},
        {u"printer._ipp._tcp.local."_s, u"printer._ipp._tcp.local."_s},
        {u"velk-sync-dev-b"_s, u"velk-sync-dev-b"_s},
    };
    for (const auto& [fullName, instance] : cases) {
        EXPECT_EQ(SocketMdnsServiceImpl::instanceNameFrom(fullName), instance) << fullName.toStdString();
    }
}

TEST_F(SocketMdnsServiceTest, AnUpdateSwapsTheRecordWithoutRestartingTheResponder) {
    run(service->updateAnnouncement(deviceInfo(u"dev-own"_s, 8765, {u"p1"_s})));
    ASSERT_TRUE(service->isAnnouncing()) << "an update while not announcing registers the service";
    EXPECT_EQ(respondersStarted, 1);
    // Kept to compare identity after the update, and to look at the responder's state once the
    // service has let go of it.
    const std::shared_ptr<MdnsResponder> responder = service->responder();
    ASSERT_TRUE(responder && responder->isRunning());
    ASSERT_EQ(service->zone()->records().size(), 1);
    EXPECT_EQ(service->zone()->records()[0].instanceLabel, "velk-sync-dev-own");
    EXPECT_EQ(linesWith(u"mDNS service registered"_s), 1);

    // Changes both the port and the project list, so the checks below cover the record's own
    // fields as well as its TXT.
    run(service->updateAnnouncement(deviceInfo(u"dev-own"_s, 8767, {u"p1"_s, u"p2"_s})));
    EXPECT_EQ(respondersStarted, 1);
    EXPECT_EQ(service->responder(), responder);
    EXPECT_TRUE(responder->isRunning());
    ASSERT_EQ(service->zone()->records().size(), 1);
    const MdnsServiceRecord record = service->zone()->records()[0];
    EXPECT_EQ(record.port, 8767);
    EXPECT_EQ(record.addresses, QList<QHostAddress>{QHostAddress(u"10.77.0.1"_s)});
    EXPECT_EQ(attributesFromTxtStrings(record.txt).attributes.value(u"project_ids"_s), u"p1,p2"_s);
    const auto swapped = logs.withMessage(u"Zone updated with new TXT — server continues running (F7 fix)"_s);
    ASSERT_EQ(swapped.size(), 1);
    EXPECT_EQ(swapped[0].data->value("serverWasRunning", false), true);
    EXPECT_EQ(swapped[0].data->value("serverStillRunning", false), true);
    // No goodbye went out for the swapped record: peers keep it and take the new TXT.
    for (const auto& sent : transport->sent) {
        for (const DnsRecord& answer : sent.message.answers) {
            EXPECT_NE(answer.ttl, 0u);
        }
    }

    // Drops the earlier announcements so that the first message left is the one sent by stopping.
    // A TTL of 0 tells listeners to discard the record.
    transport->sent.clear();
    run(service->stopAnnouncing());
    EXPECT_FALSE(service->isAnnouncing());
    EXPECT_FALSE(service->responder());
    EXPECT_TRUE(service->zone()->isEmpty());
    ASSERT_FALSE(transport->sent.isEmpty());
    EXPECT_EQ(transport->sent[0].message.answers.value(0).ttl, 0u) << "stopping says goodbye";
    EXPECT_FALSE(responder->isRunning());
}

TEST_F(SocketMdnsServiceTest, ANetworkChangeRestartsTheResponderAndFailuresReachTheCallerWithoutStoppingTheQueue) {
    run(service->announcePresence(deviceInfo(u"dev-own"_s)));
    const std::shared_ptr<MdnsResponder> first = service->responder();
    // Unlike an update, a network change replaces the responder even though the device info is the
    // same.
    run(service->reannounceOnNetworkChange(deviceInfo(u"dev-own"_s)));
    EXPECT_EQ(respondersStarted, 2);
    EXPECT_NE(service->responder(), first);
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(service->responder()->isRunning());

    // Stops first, so that isAnnouncing being false below shows the result of the failed attempt
    // and not a leftover state.
    run(service->stopAnnouncing());
    noAddress = true;
    EXPECT_THROW(run(service->announcePresence(deviceInfo(u"dev-own"_s))), std::exception);
    EXPECT_FALSE(service->isAnnouncing());
    noAddress = false;
    responderFails = true;
    EXPECT_THROW(run(service->announcePresence(deviceInfo(u"dev-own"_s))), std::exception);
    EXPECT_FALSE(service->isAnnouncing());
    EXPECT_TRUE(service->zone()->isEmpty()) << "a responder that could not start answers for nothing";
    responderFails = false;
    // Two operations have failed by now. This one succeeding shows that an exception does not
    // block the announcements queued after it.
    run(service->announcePresence(deviceInfo(u"dev-own"_s)));
    EXPECT_TRUE(service->isAnnouncing());
}

TEST_F(SocketMdnsServiceTest, OurOwnRecordIsNotAnnouncedAsAPeer) {
    run(service->announcePresence(deviceInfo(u"dev-own"_s)));
    // Both records arrive in the same cycle, so the single announcement shows that our own was
    // filtered out and not that the cycle was ignored.
    answers = {answerOf(u"dev-own"_s), answerOf(u"dev-b"_s)};
    startDiscovery();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].deviceId, u"dev-b"_s);
}

// Made-up instances by the thousand, new ones every cycle: what the back-end holds stays at the limit,
// and the instance of a device the peer list shows is kept throughout (heard first, so oldest).
TEST_F(SocketMdnsServiceTest, AFloodOfInstancesLeavesAtMostTheLimitHeldAndKeepsListedDevices) {
    // The service asks this callback which devices are listed; their instances are spared when old
    // ones are forgotten.
    service->setListedDeviceIds([] { return QSet<QString>{u"dev-b"_s}; });
    constexpr int kPerCycle = 1500;
    const auto floodOfCycle = [this](int cycle) {
        QList<MdnsServiceEntry> entries{answerOf(u"dev-b"_s)};
        for (int i = 0; i < kPerCycle; ++i) {
            // The cycle number is part of the id, so no made-up instance repeats: seven cycles
            // bring 7 × 1500 = 10500 different ones.
            entries.append(answerOf(u"flood-%1-%2"_s.arg(cycle).arg(i), u"10.77.0.9"_s));
        }
        return entries;
    };
    answers = floodOfCycle(0);
    startDiscovery();
    for (int cycle = 1; cycle <= 6; ++cycle) {
        // Set before the clock moves, because the cycle due at 15 × cycle reads the answers as
        // soon as it runs.
        answers = floodOfCycle(cycle);
        at(15 * cycle);
        ASSERT_EQ(cycles, cycle + 1);
        // The limit is checked after each cycle and for each of the four stores, since one that is
        // not trimmed with the others would keep growing unnoticed.
        EXPECT_LE(service->instancesHeld(), MdnsInstanceRoster::kMaxInstances) << cycle;
        EXPECT_LE(service->lostDebounce().attributeCache().size(), MdnsInstanceRoster::kMaxInstances) << cycle;
        EXPECT_LE(service->parsedAtEntries(), MdnsInstanceRoster::kMaxInstances) << cycle;
        EXPECT_LE(service->missedCycleEntries(), MdnsInstanceRoster::kMaxInstances) << cycle;
        EXPECT_TRUE(service->lostDebounce().attributeCache().contains(u"velk-sync-dev-b"_s)) << cycle;
    }
    // Forgetting works in batches, so the count may drop below the limit by up to one batch. This
    // lower bound catches a trim that throws away far more than needed.
    EXPECT_GE(service->instancesHeld(), MdnsInstanceRoster::kMaxInstances - MdnsInstanceRoster::kForgetBatch);
    // Made-up instances may be reported lost once they stop answering; the listed device answers
    // in each cycle and must not be.
    for (const auto& [second, deviceId] : lost) {
        EXPECT_NE(deviceId, u"dev-b"_s) << second;
    }
    EXPECT_GE(linesWith(u"Too many mDNS service instances — forgetting those heard of longest ago"_s), 1);
}

} // namespace
} // namespace tovrin
