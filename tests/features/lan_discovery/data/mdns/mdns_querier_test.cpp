/*
 * Checks one burst discovery run from its first query to the collected list, with a fake transport
 * in place of the network and a fake scheduler in place of real time. The fixture starts the run
 * as a coroutine; a test then delivers answers by hand and moves the clock past 2400 ms, when the
 * second round of queries goes out, and to 4400 ms, when the run ends. What the run returns or
 * throws lands in two optionals, so that a test can tell an empty result from a failure or from a
 * run still going on.
 */
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "fake_mdns_transport.h"
#include "features/lan_discovery/data/mdns/mdns_querier.h"
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using Sent = test::FakeMdnsTransport::Sent;

// The response a peer would send for one service on port 8765. The record builder yields nothing
// without an address, so one must be given for the dereference to hold. With goodbye set, the same
// records go out with TTL 0.
DnsMessage announcementOf(const QString& instance, const QString& address, const QByteArray& txt,
                          bool goodbye = false) {
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
    message.answers = serviceRecords(*buildMdnsServiceRecord(instance, 8765, {txt}, {QHostAddress(address)}), goodbye);
    return message;
}

class MdnsBurstDiscoveryTest : public ::testing::Test {
protected:
    // The log capture and the scheduler share this clock, so it has to be declared before both.
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<test::FakeMdnsTransport> transport;
    std::optional<QList<MdnsServiceEntry>> result;
    std::optional<QString> failure;
    // Keeps the coroutine for the length of the test; declared last, it is destroyed before the
    // transport and the scheduler.
    std::optional<QCoro::Task<void>> running;

    // The coroutine runs at once up to its first wait, so the first round of queries is already
    // sent when this returns. The transport is made here: a test can set flags on it only
    // afterwards, and they touch only what the run does later.
    void start(QList<QNetworkInterface> interfaces, bool failOpen = false) {
        transport = std::make_shared<test::FakeMdnsTransport>(std::move(interfaces));
        auto factory = [this, failOpen]() -> std::shared_ptr<MdnsTransport> { return failOpen ? nullptr : transport; };
        // The lambda captures nothing and takes both values as parameters: these live in the
        // coroutine frame, while captures would be gone with the temporary lambda after the first
        // suspension.
        running.emplace(
            [](MdnsBurstDiscoveryTest* self, MdnsQueryTransportFactory transportFactory) -> QCoro::Task<void> {
                try {
                    auto discovery = runMdnsInterfaceBurstDiscovery(self->scheduler, AppLogger::discovery(),
                                                                    std::move(transportFactory));
                    self->result = co_await std::move(discovery);
                } catch (const TovrinException& error) {
                    self->failure = error.message();
                }
            }(this, factory));
    }
};

TEST_F(MdnsBurstDiscoveryTest, TwoInterfacesGetFourQueriesAndAnAnswerOnBothIsReportedOnce) {
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    ASSERT_FALSE(all.isEmpty());
    // The same interface twice makes two sends a round even on a machine that has just one.
    const QList<QNetworkInterface> two{all.first(), all.first()};
    start(two);

    QList<Sent> sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 2);
    for (const Sent& query : sent) {
        EXPECT_TRUE(query.multicast);
        EXPECT_TRUE(query.fromQuerySocket);
        ASSERT_EQ(query.message.questions.size(), 1);
        EXPECT_EQ(query.message.questions[0].name, velkSyncServiceType());
        EXPECT_EQ(query.message.questions[0].type, DnsType::ptr);
        EXPECT_TRUE(query.message.questions[0].unicastResponse);
    }
    transport->deliver(announcementOf(u"velk-sync-dev-b"_s, u"10.77.0.2"_s, "device_id=dev-b"),
                       QHostAddress(u"10.77.0.2"_s));
    // One millisecond short of the second round, nothing more may have gone out.
    scheduler->advance(milliseconds(2399));
    EXPECT_TRUE(transport->sent.isEmpty());
    scheduler->advance(milliseconds(1));
    sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 2);
    for (const Sent& query : sent) {
        // The second round leaves from outside the query socket and no longer asks for unicast
        // answers.
        EXPECT_FALSE(query.fromQuerySocket);
        EXPECT_FALSE(query.message.questions.value(0).unicastResponse);
    }
    // The same service again on the other interface, and one more that leaves again.
    transport->deliver(announcementOf(u"velk-sync-dev-b"_s, u"10.77.0.2"_s, "device_id=dev-b2"),
                       QHostAddress(u"10.77.0.2"_s));
    // Of dev-c only the goodbye is heard, so it must not show up in the result.
    transport->deliver(announcementOf(u"velk-sync-dev-c"_s, u"10.77.0.3"_s, "device_id=dev-c", true),
                       QHostAddress(u"10.77.0.3"_s));
    scheduler->advance(milliseconds(1999));
    EXPECT_FALSE(result.has_value());
    scheduler->advance(milliseconds(1));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1);
    const MdnsServiceEntry& entry = result->first();
    EXPECT_EQ(entry.fullName, u"velk-sync-dev-b._velk-sync._tcp.local."_s);
    EXPECT_EQ(entry.port, 8765);
    EXPECT_EQ(entry.ipv4Addresses, QList<QHostAddress>{QHostAddress(u"10.77.0.2"_s)});
    EXPECT_EQ(entry.txt, QList<QByteArray>{"device_id=dev-b2"}); // the later answer stands
    EXPECT_FALSE(transport->hasReceiver());
}

TEST_F(MdnsBurstDiscoveryTest, WithoutInterfacesTheDefaultOneGetsBothQueries) {
    start({});
    EXPECT_EQ(transport->takeSent().size(), 1);
    scheduler->advance(milliseconds(2400));
    const QList<Sent> second = transport->takeSent();
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].interface, QString());
    scheduler->advance(milliseconds(2000));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->isEmpty());
}

TEST_F(MdnsBurstDiscoveryTest, FailedSendsEndInAnEmptyResult) {
    start({});
    // The first query has left by now, so the send that fails is the one at 2400 ms; the run still
    // goes on to its end and returns normally.
    transport->failSends = true;
    scheduler->advance(milliseconds(4400));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->isEmpty());
    EXPECT_FALSE(failure.has_value());
}

// A run that could not ask anybody (no socket: out of file handles) is no run that nobody answered.
TEST_F(MdnsBurstDiscoveryTest, ARunWithoutASocketFailsInsteadOfFindingNobody) {
    // The factory returns a null transport here, which has to surface as an exception and not as
    // an empty list.
    start({}, true);
    scheduler->advance(milliseconds(4400));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(failure, u"mDNS query socket could not be opened"_s);
}

TEST_F(MdnsBurstDiscoveryTest, AMalformedAnswerIsDroppedAndLoggedOnce) {
    start({});
    // Both packets are shorter than the 12 bytes of a DNS header. They differ in length, yet the
    // second adds no log line.
    transport->deliverBytes(QByteArray(5, '\x01'), QHostAddress(u"10.77.0.2"_s));
    transport->deliverBytes(QByteArray(7, '\x01'), QHostAddress(u"10.77.0.2"_s));
    scheduler->advance(milliseconds(4400));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->isEmpty());
    EXPECT_EQ(logs.withMessage(u"Dropped malformed mDNS packet"_s).size(), 1);
}

// A flood of made-up instances in one run is cut at the limit: the first answered stay, the others
// are dropped and said once, and a later answer about one collected still counts.
TEST_F(MdnsBurstDiscoveryTest, ARunCollectsAtMostTheLimitOfInstances) {
    start({});
    constexpr int kFlood = MdnsQuerier::kMaxEntries + 200;
    for (int i = 0; i < kFlood; ++i) {
        transport->deliver(announcementOf(u"velk-sync-flood-%1"_s.arg(i), u"10.77.0.9"_s, "device_id=x"),
                           QHostAddress(u"10.77.0.9"_s));
    }
    // The collection is full by now, but this instance is already in it: its entry is replaced in
    // place and stays first.
    transport->deliver(announcementOf(u"velk-sync-flood-0"_s, u"10.77.0.8"_s, "device_id=y"),
                       QHostAddress(u"10.77.0.8"_s));
    scheduler->advance(milliseconds(4400));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), MdnsQuerier::kMaxEntries);
    EXPECT_EQ(result->first().fullName, u"velk-sync-flood-0._velk-sync._tcp.local."_s);
    EXPECT_EQ(result->first().txt, QList<QByteArray>{"device_id=y"});
    // Numbering starts at 0, so the last one kept is kMaxEntries - 1 and the 200 after it are
    // dropped.
    EXPECT_EQ(result->last().fullName,
              u"velk-sync-flood-%1._velk-sync._tcp.local."_s.arg(MdnsQuerier::kMaxEntries - 1));
    const auto dropped = logs.withMessage(u"Too many mDNS service instances answered — dropping the others"_s);
    ASSERT_EQ(dropped.size(), 1);
    // The fallback of 0 makes a missing field fail the comparison.
    EXPECT_EQ(dropped.front().data->value("limit", 0), MdnsQuerier::kMaxEntries);
}

} // namespace
} // namespace tovrin
