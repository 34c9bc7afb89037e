/*
 * Checks what the responder sends, when and where to, by feeding it packets through a fake
 * transport and moving a fake clock. The records come from a zone shared with the responder, so
 * adding or removing one while it runs leads to announcements or a goodbye without further calls.
 * Most tests first let the start announcements pass and empty the list of sent packets, so that
 * what they read next is the reaction to their own step. The last two tests need no responder:
 * they check the on-link rule for senders and the making of records and host names.
 */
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

// The instance name stays the same whatever TXT is passed, so adding a second one to the zone
// replaces the first. The address is what makes the dereference valid.
MdnsServiceRecord ownRecord(const QByteArray& txt = "device_id=dev-a") {
    return *buildMdnsServiceRecord(u"velk-sync-dev-a"_s, 8765, {txt}, {QHostAddress(u"10.77.0.1"_s)});
}

DnsName instanceName() {
    return velkSyncServiceType().prepended("velk-sync-dev-a");
}

// The flags are left alone, which makes this a query. unicastResponse turns a QM question (answer
// to the group) into a QU one (answer to the asker). The id matters for legacy askers, who expect
// it back.
DnsMessage mdnsQuery(const DnsName& name, quint16 type, bool unicastResponse = false, quint16 id = 0) {
    DnsMessage message;
    message.id = id;
    message.questions.append({name, type, kDnsClassIn, unicastResponse});
    return message;
}

// Keeps the order of the records, so comparisons with the result check the order as well as the
// types.
QList<quint16> typesOf(const QList<DnsRecord>& records) {
    QList<quint16> types;
    for (const DnsRecord& record : records) {
        types.append(record.type);
    }
    return types;
}

// The strings of the first TXT record, looking at the answers before the additionals, or an empty
// list when there is none.
QList<QByteArray> txtOf(const DnsMessage& message) {
    for (const DnsRecord& record : message.answers + message.additionals) {
        if (const auto* txt = std::get_if<DnsTxtData>(&record.data)) {
            return txt->strings;
        }
    }
    return {};
}

// The members build on one another in this order: the clock first, then the log capture and
// scheduler that use it, and the responder after the zone, transport and scheduler it is given. It
// is not started here, so a test can still change the zone or the transport first.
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
        // Five seconds cover both start announcements and also the pause after a multicast.
        // Without them the first question of a test could go unanswered because its records had
        // just been sent to the group.
        scheduler->advance(seconds(5));
        transport->takeSent();
    }
};

TEST_F(MdnsResponderTest, AnnouncesTwiceASecondApartOnStart) {
    zone->add(ownRecord());
    responder.start();
    ASSERT_EQ(transport->sent.size(), 1);
    // The second announcement is due at exactly 1000 ms: at 999 ms there is still one packet, a
    // millisecond later there are two, and ten more seconds add none.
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
    // Two things decide how an answer travels: the QU bit and the source port. A port other than
    // 5353 marks a legacy asker, who gets unicast even without the bit. The additionals save the
    // asker a further question: a PTR brings SRV, TXT and address, an SRV brings the address,
    // while a TXT or an address brings nothing.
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
        // Each case on its own: a record multicast within the last second is not multicast again.
        scheduler->advance(MdnsResponder::kMulticastSpacing);
        // The last argument is the index of the interface the question came in on.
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
        // A legacy asker does not know mDNS rules, so the TTL is capped; it must still stay above
        // 0, since 0 would say that the record is gone.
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

// Silence has several causes here: a foreign service type, a type the name has no record for, a
// packet that is itself a response, and bytes that cannot be parsed.
TEST_F(MdnsResponderTest, StaysSilentForWhatIsNotOurs) {
    startWithOwnRecord();
    DnsMessage response = mdnsQuery(velkSyncServiceType(), DnsType::ptr);
    response.flags = DnsMessage::kResponseFlag;
    transport->deliver(mdnsQuery(DnsName::fromText(u"_other._tcp.local"_s), DnsType::ptr), peer);
    // The name is ours, but the address record belongs to the host name and not to the instance.
    transport->deliver(mdnsQuery(instanceName(), DnsType::a), peer);
    transport->deliver(response, peer);
    // Three bytes are too few for a header. Twelve 0xff bytes fill one, but its counts promise
    // 65535 entries a section with nothing behind them. Together they leave a single log line.
    transport->deliverBytes(QByteArray("\x00\x01\x00", 3), peer);
    transport->deliverBytes(QByteArray(12, '\xff'), peer);
    EXPECT_TRUE(transport->sent.isEmpty());
    EXPECT_EQ(logs.withMessage(u"Dropped malformed mDNS packet"_s).size(), 1);
}

TEST_F(MdnsResponderTest, AMulticastAnswerGoesOutOnTheInterfaceTheQuestionCameIn) {
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    ASSERT_FALSE(all.isEmpty());
    auto joined = std::make_shared<test::FakeMdnsTransport>(all);
    // A second responder on the fixture's zone with its own transport; the fixture's own one is
    // never started in this test.
    MdnsResponder onInterfaces{zone, joined, scheduler, AppLogger::discovery()};
    zone->add(ownRecord());
    onInterfaces.start();
    // An announcement goes out once on each interface, whereas the answer below goes out on one
    // alone.
    EXPECT_EQ(joined->takeSent().size(), all.size());
    scheduler->advance(seconds(5)); // the announcements are over
    joined->takeSent();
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
    // A changed record is announced twice, like a new one, and by the second announcement the new
    // TXT is in place.
    ASSERT_EQ(announcements.size(), 2);
    EXPECT_EQ(txtOf(announcements[1].message), QList<QByteArray>{"device_id=dev-a-renamed"});
    // The new record took the place of the old one under the same name; two would have the
    // responder answer with both TXT versions.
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
    // The goodbye repeats the announced records with TTL 0, so that caches drop them at once. It
    // has to be sent before the transport is let go.
    EXPECT_EQ(sent[0].message.answers, serviceRecords(ownRecord(), true));
    for (const DnsRecord& record : sent[0].message.answers) {
        EXPECT_EQ(record.ttl, 0u);
    }
    EXPECT_FALSE(transport->hasReceiver());
    // No timer may be left over that sends something after the stop.
    scheduler->advance(seconds(5));
    EXPECT_TRUE(transport->sent.isEmpty());
}

TEST_F(MdnsResponderTest, ARemovedRecordGetsItsGoodbyeWhileTheResponderRuns) {
    startWithOwnRecord();
    // The zone is told to remove by instance label and service type, and the responder reacts
    // within the call: the goodbye is there without moving the clock.
    EXPECT_TRUE(zone->remove("velk-sync-dev-a", velkSyncServiceType()));
    const QList<Sent> sent = transport->takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.answers, serviceRecords(ownRecord(), true));
    transport->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr), peer);
    EXPECT_TRUE(transport->sent.isEmpty());
}

// The families in the order of sending; on the way it checks that each packet went to a group.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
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
    // The order is IPv4, IPv6, then IPv4, IPv6 a second later: each round covers both groups
    // before the next one starts.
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
    // Stopping the first responder left the record in the shared zone, so this one has something
    // to announce.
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
    // The same fe80 address can exist on several links, so an answer to it needs the scope to
    // reach the right one.
    linkLocal.setScopeId(link.name());
    struct Case {
        const char* label;
        QHostAddress sender;
        quint16 port;
        bool unicastResponse;
        bool unicast;
        MdnsFamily family;
    };
    // The clock stands still through these cases. The IPv4 group still gets its answer right after
    // the IPv6 group got the same record, so the pause between multicasts is counted for each
    // family on its own.
    const QList<Case> cases{
        {"QM over IPv6", linkLocal, 5353, false, false, MdnsFamily::ipv6},
        {"QU over IPv6", linkLocal, 5353, true, true, MdnsFamily::ipv6},
        {"legacy query over IPv6", linkLocal, 40000, false, true, MdnsFamily::ipv6},
        {"QM over IPv4", peer, 5353, false, false, MdnsFamily::ipv4},
        {"QU over IPv4", peer, 5353, true, true, MdnsFamily::ipv4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No family is passed along: the sender's address is what tells IPv4 from IPv6 here.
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

// 200 questions in two seconds: each record goes to the group at most once a second, per interface.
TEST_F(MdnsResponderTest, AQueryFloodGetsOneMulticastAnswerASecondPerInterface) {
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    ASSERT_FALSE(all.isEmpty());
    auto joined = std::make_shared<test::FakeMdnsTransport>(all);
    MdnsResponder onInterfaces{zone, joined, scheduler, AppLogger::discovery()};
    zone->add(ownRecord());
    onInterfaces.start();
    scheduler->advance(seconds(5));
    joined->takeSent();

    const QNetworkInterface& first = all.first();
    QMap<QString, int> ptrAnswersPerInterface;
    // The questions span 0 to 1990 ms. The first interface is asked at 0, 20, 40 ms and so on and
    // answers at 0 and 1000; the last is asked from 10 ms on and answers at 10 and 1010. That
    // makes two answers each.
    for (int i = 0; i < 200; ++i) {
        // Alternating between the first and the last interface, 10 ms apart.
        const QNetworkInterface& on = i % 2 == 0 ? first : all.last();
        joined->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr), peer, 5353, on.index());
        for (const Sent& sent : joined->takeSent()) {
            EXPECT_TRUE(sent.multicast);
            EXPECT_EQ(sent.interface, on.name());
            if (typesOf(sent.message.answers).contains(DnsType::ptr)) {
                ++ptrAnswersPerInterface[sent.interface];
            }
        }
        scheduler->advance(milliseconds(10));
    }
    // With a single interface, first and last are the same one, and it still answers at 0 and 1000
    // ms only, so both checks hold there too.
    EXPECT_EQ(ptrAnswersPerInterface.value(first.name()), 2);
    EXPECT_EQ(ptrAnswersPerInterface.value(all.last().name()), 2);

    // A question for a record that went out as an additional within the second gets no second copy.
    joined->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr), peer, 5353, first.index());
    // The clock is at 2000 ms and the last answer on this interface went out at 1000, so this one
    // is due again. Its additionals carry the SRV record, which starts the pause for that record
    // as well.
    EXPECT_EQ(joined->takeSent().size(), 1u);
    joined->deliver(mdnsQuery(instanceName(), DnsType::srv), peer, 5353, first.index());
    EXPECT_TRUE(joined->takeSent().isEmpty());
    // Once the pause is over, the very same SRV question is answered.
    scheduler->advance(MdnsResponder::kMulticastSpacing);
    joined->deliver(mdnsQuery(instanceName(), DnsType::srv), peer, 5353, first.index());
    const QList<Sent> later = joined->takeSent();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(typesOf(later[0].message.answers), QList<quint16>{DnsType::srv});
    // Unicast answers are not what crowds the link: asked by an asker on the link, each is answered.
    for (int i = 0; i < 3; ++i) {
        joined->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr, true), peer, 5353, first.index());
    }
    EXPECT_EQ(joined->takeSent().size(), 3u);
}

// Only an asker on the link of the interface its question came in on gets a unicast answer; from
// anywhere else it could have us send answers to an address of its choosing.
TEST_F(MdnsResponderTest, UnicastAnswersGoOnlyToAskersOnTheLink) {
    startWithOwnRecord();
    const QHostAddress farAway(u"10.99.0.3"_s);
    // The fake transport reports this address as off the link.
    transport->offLink = {farAway};
    struct Case {
        const char* label;
        QHostAddress sender;
        quint16 port;
        bool unicastResponse;
        bool answered;
    };
    const QList<Case> cases{
        {"QU on the link", peer, 5353, true, true},
        {"legacy query on the link", peer, 40000, false, true},
        {"QU from off the link", farAway, 5353, true, false},
        {"legacy query from off the link", farAway, 40000, false, false},
    };
    // Unicast answers are not spaced out, so the cases need no time between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        transport->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr, c.unicastResponse, 9), c.sender, c.port);
        const QList<Sent> sent = transport->takeSent();
        if (!c.answered) {
            EXPECT_TRUE(sent.isEmpty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(sent[0].multicast);
        EXPECT_EQ(sent[0].to, c.sender);
    }
    // A multicast question from off the link is still answered on the group, where it goes anyway.
    transport->deliver(mdnsQuery(velkSyncServiceType(), DnsType::ptr), farAway);
    // This goes out although the clock has not moved since the unicast answers: those do not count
    // towards the pause between multicasts.
    const QList<Sent> multicast = transport->takeSent();
    ASSERT_EQ(multicast.size(), 1u);
    EXPECT_TRUE(multicast[0].multicast);
}

TEST(MdnsOnLinkTest, ASourceIsOnTheLinkWithinTheInterfacesSubnetsOrByItsLinkLocalAddress) {
    const auto entry = [](const char* ip, int prefix) {
        QNetworkAddressEntry address;
        address.setIp(QHostAddress(QString::fromLatin1(ip)));
        address.setPrefixLength(prefix);
        return address;
    };
    const QList<QNetworkAddressEntry> lan{entry("10.77.0.1", 24), entry("2001:db8:1::5", 64)};
    const struct {
        const char* source;
        bool onLink;
    } cases[] = {
        {"10.77.0.3", true},      {"10.77.0.254", true},   {"::ffff:10.77.0.9", true}, {"2001:db8:1::77", true},
        {"fe80::1", true},        {"169.254.3.4", true},   {"10.99.0.3", false},       {"10.77.1.3", false},
        {"2001:db8:2::1", false}, {"192.168.1.10", false}, {"8.8.8.8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mdnsSourceIsOnLink(QHostAddress(QString::fromLatin1(c.source)), lan), c.onLink) << c.source;
    }
    // Without any subnet to compare with, an ordinary address counts as off the link.
    EXPECT_FALSE(mdnsSourceIsOnLink(QHostAddress(u"10.77.0.3"_s), {}));
}

TEST(MdnsServiceRecordTest, ARecordNeedsAnAddressAndGetsAHostNameOfItsOwn) {
    // No address means no record, which callers have to check before they dereference the result.
    EXPECT_FALSE(buildMdnsServiceRecord(u"velk-sync-dev-a"_s, 8765, {}, {}).has_value());
    // The host name is made from the part after velk-sync-: hyphens go, letters become lower case
    // and twelve characters are kept, so 3F2A9C41-77D0-4E5B-… ends up as 3f2a9c4177d0.
    EXPECT_EQ(mdnsHostNameFor(u"velk-sync-3F2A9C41-77D0-4E5B-9A1C-0D2E4F6A8B90"_s).toText(),
              u"tovrin-3f2a9c4177d0.local"_s);
    // A name with no usable character leaves nothing to append, so the bare host name stands
    // without a trailing hyphen.
    EXPECT_EQ(mdnsHostNameFor(u"velk-sync-ü"_s).toText(), u"tovrin.local"_s);
}

} // namespace
} // namespace tovrin
