#include "core/shared/logger/app_logger.h"
#include "fake_mdns_transport.h"
#include "features/lan_discovery/data/mdns/mdns_responder.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Sent = test::FakeMdnsTransport::Sent;

MdnsServiceRecord ownRecord(const QByteArray& txt = "device_id=dev-a") {
    return *buildMdnsServiceRecord(u"velk-sync-dev-a"_s, 8765, {txt}, {QHostAddress(u"10.77.0.1"_s)});
}

DnsName instanceName() {
    return velkSyncServiceType().prepended("velk-sync-dev-a");
}

DnsMessage mdnsQuery(const DnsName& name, quint16 type, bool unicastResponse = false, quint16 id = 0) {
    DnsMessage message;
    message.id = id;
    message.questions.append({name, type, kDnsClassIn, unicastResponse});
    return message;
}

QList<quint16> typesOf(const QList<DnsRecord>& records) {
    QList<quint16> types;
    for (const DnsRecord& record : records) {
        types.append(record.type);
    }
    return types;
}

QList<QByteArray> txtOf(const DnsMessage& message) {
    for (const DnsRecord& record : message.answers + message.additionals) {
        if (const auto* txt = std::get_if<DnsTxtData>(&record.data)) {
            return txt->strings;
        }
    }
    return {};
}

class MdnsResponderTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<MdnsServiceZone> zone = std::make_shared<MdnsServiceZone>();
    std::shared_ptr<test::FakeMdnsTransport> transport = std::make_shared<test::FakeMdnsTransport>();
    MdnsResponder responder{zone, transport, scheduler, AppLogger::discovery()};
    const QHostAddress peer{u"10.77.0.2"_s};

    void startWithOwnRecord() {
        zone->add(ownRecord());
        responder.start();
        scheduler->advance(seconds(5));
        transport->takeSent();
    }
};

TEST_F(MdnsResponderTest, AnnouncesTwiceASecondApartOnStart) {
    zone->add(ownRecord());
    responder.start();
    ASSERT_EQ(transport->sent.size(), 1);
    scheduler->advance(milliseconds(999));
    EXPECT_EQ(transport->sent.size(), 1);
    scheduler->advance(milliseconds(1));
    scheduler->advance(seconds(10));
    const QList<Sent> sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 2);
    for (const Sent& announcement : sent) {
        EXPECT_TRUE(announcement.multicast);
        EXPECT_TRUE(announcement.message.isResponse());
        EXPECT_EQ(announcement.message.answers, serviceRecords(ownRecord()));
    }
}

// What kind of query gets which kind of answer.
TEST_F(MdnsResponderTest, AnswersEachKindOfQueryTheWayItAsks) {
    startWithOwnRecord();
    const DnsName host = ownRecord().host;
    struct Case {
        const char* label;
        DnsMessage query;
        quint16 port;
        bool unicast;
        QList<quint16> answerTypes;
        QList<quint16> additionalTypes;
    };
    const QList<Case> cases{
        {"QM for the service type",
         mdnsQuery(velkSyncServiceType(), DnsType::ptr),
         5353,
         false,
         {DnsType::ptr},
         {DnsType::srv, DnsType::txt, DnsType::a}},
        {"QU for the service type",
         mdnsQuery(velkSyncServiceType(), DnsType::ptr, true),
         5353,
         true,
         {DnsType::ptr},
         {DnsType::srv, DnsType::txt, DnsType::a}},
        {"QM for the instance's SRV",
         mdnsQuery(instanceName(), DnsType::srv),
         5353,
         false,
         {DnsType::srv},
         {DnsType::a}},
        {"QM for the instance's TXT", mdnsQuery(instanceName(), DnsType::txt), 5353, false, {DnsType::txt}, {}},
        {"QU for any record of the instance",
         mdnsQuery(instanceName(), DnsType::any, true),
         5353,
         true,
         {DnsType::srv, DnsType::txt},
         {DnsType::a}},
        {"QM for the host's address", mdnsQuery(host, DnsType::a), 5353, false, {DnsType::a}, {}},
        {"legacy query for the service type",
         mdnsQuery(velkSyncServiceType(), DnsType::ptr, false, 0x1234),
         40000,
         true,
         {DnsType::ptr},
         {DnsType::srv, DnsType::txt, DnsType::a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        transport->deliver(c.query, peer, c.port, 7);
        const QList<Sent> sent = transport->takeSent();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].multicast, !c.unicast);
        if (c.unicast) {
            EXPECT_EQ(sent[0].to, peer);
            EXPECT_EQ(sent[0].port, c.port);
        }
        EXPECT_TRUE(sent[0].message.isResponse());
        EXPECT_EQ(typesOf(sent[0].message.answers), c.answerTypes);
        EXPECT_EQ(typesOf(sent[0].message.additionals), c.additionalTypes);
    }
}

TEST_F(MdnsResponderTest, ALegacyQueryGetsItsIdItsQuestionAndShortTtlsWithoutCacheFlush) {
    startWithOwnRecord();
    const DnsMessage legacy = mdnsQuery(velkSyncServiceType(), DnsType::ptr, false, 0xBEEF);
    transport->deliver(legacy, peer, 49152);
    const QList<Sent> sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.id, 0xBEEF);
    EXPECT_EQ(sent[0].message.questions, legacy.questions);
    for (const DnsRecord& record : sent[0].message.answers + sent[0].message.additionals) {
        EXPECT_FALSE(record.cacheFlush);
        EXPECT_LE(record.ttl, MdnsResponder::kLegacyUnicastMaxTtl);
        EXPECT_GT(record.ttl, 0u);
    }
    // An mDNS asker's unicast answer carries no question and id 0.
    transport->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr, true, 0x77), peer, 5353);
    const QList<Sent> qu = transport->takeSent();
    ASSERT_EQ(qu.size(), 1);
    EXPECT_EQ(qu[0].message.id, 0);
    EXPECT_TRUE(qu[0].message.questions.isEmpty());
}

TEST_F(MdnsResponderTest, StaysSilentForWhatIsNotOurs) {
    startWithOwnRecord();
    DnsMessage response = mdnsQuery(velkSyncServiceType(), DnsType::ptr);
    response.flags = DnsMessage::kResponseFlag;
    transport->deliver(mdnsQuery(DnsName::fromText(u"_other._tcp.local"_s), DnsType::ptr), peer);
    transport->deliver(mdnsQuery(instanceName(), DnsType::a), peer);
    transport->deliver(response, peer);
    transport->deliverBytes(QByteArray("\x00\x01\x00", 3), peer);
    transport->deliverBytes(QByteArray(12, '\xff'), peer);
    EXPECT_TRUE(transport->sent.isEmpty());
    EXPECT_EQ(logs.withMessage(u"Dropped malformed mDNS packet"_s).size(), 1);
}

TEST_F(MdnsResponderTest, AMulticastAnswerGoesOutOnTheInterfaceTheQuestionCameIn) {
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    ASSERT_FALSE(all.isEmpty());
    auto joined = std::make_shared<test::FakeMdnsTransport>(all);
    MdnsResponder onInterfaces{zone, joined, scheduler, AppLogger::discovery()};
    zone->add(ownRecord());
    onInterfaces.start();
    EXPECT_EQ(joined->takeSent().size(), all.size());
    joined->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr), peer, 5353, all.first().index());
    const QList<Sent> sent = joined->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].interface, all.first().name());
}

TEST_F(MdnsResponderTest, AnUpdateSwapsTheRecordAndAnnouncesItWithoutARestart) {
    startWithOwnRecord();
    zone->add(ownRecord("device_id=dev-a-renamed"));
    EXPECT_TRUE(responder.isRunning());
    scheduler->advance(seconds(5));
    const QList<Sent> announcements = transport->takeSent();
    ASSERT_EQ(announcements.size(), 2);
    EXPECT_EQ(txtOf(announcements[1].message), QList<QByteArray>{"device_id=dev-a-renamed"});
    EXPECT_EQ(zone->records().size(), 1);

    transport->deliver(mdnsQuery(instanceName(), DnsType::txt), peer);
    const QList<Sent> answer = transport->takeSent();
    ASSERT_EQ(answer.size(), 1);
    EXPECT_EQ(txtOf(answer[0].message), QList<QByteArray>{"device_id=dev-a-renamed"});
}

TEST_F(MdnsResponderTest, StopSaysGoodbyeWithTtlZeroAndAnswersNoMore) {
    startWithOwnRecord();
    responder.stop();
    const QList<Sent> sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.answers, serviceRecords(ownRecord(), true));
    for (const DnsRecord& record : sent[0].message.answers) {
        EXPECT_EQ(record.ttl, 0u);
    }
    EXPECT_FALSE(transport->hasReceiver());
    scheduler->advance(seconds(5));
    EXPECT_TRUE(transport->sent.isEmpty());
}

TEST_F(MdnsResponderTest, ARemovedRecordGetsItsGoodbyeWhileTheResponderRuns) {
    startWithOwnRecord();
    EXPECT_TRUE(zone->remove("velk-sync-dev-a", velkSyncServiceType()));
    const QList<Sent> sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.answers, serviceRecords(ownRecord(), true));
    transport->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr), peer);
    EXPECT_TRUE(transport->sent.isEmpty());
}

QList<MdnsFamily> familiesOf(const QList<Sent>& sent) {
    QList<MdnsFamily> families;
    for (const Sent& one : sent) {
        EXPECT_TRUE(one.multicast);
        families.append(one.family);
    }
    return families;
}

TEST_F(MdnsResponderTest, AnnouncesAndSaysGoodbyeOnEveryOpenGroup) {
    const QList<MdnsFamily> both{MdnsFamily::ipv4, MdnsFamily::ipv6};
    transport->openIpv6();
    zone->add(ownRecord());
    responder.start();
    scheduler->advance(seconds(5));
    const QList<Sent> announcements = transport->takeSent();
    EXPECT_EQ(familiesOf(announcements), both + both);
    for (const Sent& announcement : announcements) {
        EXPECT_EQ(announcement.message.answers, serviceRecords(ownRecord()));
    }
    responder.stop();
    const QList<Sent> goodbyes = transport->takeSent();
    EXPECT_EQ(familiesOf(goodbyes), both);
    for (const Sent& goodbye : goodbyes) {
        EXPECT_EQ(goodbye.message.answers, serviceRecords(ownRecord(), true));
    }

    // A host without IPv4 multicast still announces over IPv6, and tries nothing on IPv4.
    auto ipv6Only = std::make_shared<test::FakeMdnsTransport>();
    ipv6Only->ipv4Open = false;
    ipv6Only->openIpv6();
    MdnsResponder overIpv6{zone, ipv6Only, scheduler, AppLogger::discovery()};
    overIpv6.start();
    scheduler->advance(seconds(5));
    EXPECT_EQ(familiesOf(ipv6Only->takeSent()), (QList<MdnsFamily>{MdnsFamily::ipv6, MdnsFamily::ipv6}));
}

// A question is answered on the family it came in on: by multicast on that family's group on its
// interface, or by unicast to the asker's own address (scope included).
TEST_F(MdnsResponderTest, AnswersAQuestionOnTheFamilyItCameIn) {
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    ASSERT_FALSE(all.isEmpty());
    const QNetworkInterface& link = all.last();
    auto dual = std::make_shared<test::FakeMdnsTransport>(all);
    dual->openIpv6(all);
    MdnsResponder onBoth{zone, dual, scheduler, AppLogger::discovery()};
    zone->add(ownRecord());
    onBoth.start();
    scheduler->advance(seconds(5));
    dual->takeSent();

    QHostAddress linkLocal(u"fe80::2"_s);
    linkLocal.setScopeId(link.name());
    struct Case {
        const char* label;
        QHostAddress sender;
        quint16 port;
        bool unicastResponse;
        bool unicast;
        MdnsFamily family;
    };
    const QList<Case> cases{
        {"QM over IPv6", linkLocal, 5353, false, false, MdnsFamily::ipv6},
        {"QU over IPv6", linkLocal, 5353, true, true, MdnsFamily::ipv6},
        {"legacy query over IPv6", linkLocal, 40000, false, true, MdnsFamily::ipv6},
        {"QM over IPv4", peer, 5353, false, false, MdnsFamily::ipv4},
        {"QU over IPv4", peer, 5353, true, true, MdnsFamily::ipv4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dual->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr, c.unicastResponse, 7), c.sender, c.port,
                      link.index());
        const QList<Sent> sent = dual->takeSent();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].multicast, !c.unicast);
        EXPECT_EQ(sent[0].family, c.family);
        if (c.unicast) {
            EXPECT_EQ(sent[0].to, c.sender);
            EXPECT_EQ(sent[0].to.scopeId(), c.sender.scopeId());
            EXPECT_EQ(sent[0].port, c.port);
        } else {
            EXPECT_EQ(sent[0].interface, link.name());
        }
        EXPECT_EQ(typesOf(sent[0].message.answers), QList<quint16>{DnsType::ptr});
    }
}

TEST(MdnsServiceRecordTest, ARecordNeedsAnAddressAndGetsAHostNameOfItsOwn) {
    EXPECT_FALSE(buildMdnsServiceRecord(u"velk-sync-dev-a"_s, 8765, {}, {}).has_value());
    EXPECT_EQ(mdnsHostNameFor(u"velk-sync-3F2A9C41-77D0-4E5B-9A1C-0D2E4F6A8B90"_s).toText(),
              u"tovrin-3f2a9c4177d0.local"_s);
    EXPECT_EQ(mdnsHostNameFor(u"velk-sync-ü"_s).toText(), u"tovrin.local"_s);
}

} // namespace
} // namespace tovrin
