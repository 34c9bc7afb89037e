/*
 * Checks that what the network announces cannot grow the program's state without limit, first by
 * number of service names and then by addresses per record. The roster tests stand in for the
 * back-end that owns the instances: names are heard, the roster asks through callbacks which are
 * resolved or listed, and it calls back to drop the ones it forgets. A fake scheduler and clock
 * decide when the summary log line may be repeated. The address test feeds one long list through
 * three readers and expects the same short prefix from each.
 */
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/data/mdns/mdns_browse_event.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

const QString kForgettingLine = u"Too many mDNS service instances — forgetting those heard of longest ago"_s;

class MdnsInstanceRosterTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    // What the owning back-end holds, as the roster sees it.
    QSet<QString> held;
    // The roster reads this and listed through callbacks, so a test may change them after a name
    // was heard and the next forgetting sees the change.
    QSet<QString> resolved;
    QSet<QString> listed;
    QStringList forgotten;

    // The callbacks capture the fixture, so a roster must not outlive it. They give, in order, the
    // device ids of a name, whether it is resolved, and the removal itself, which returns whether
    // the name was still held. The listed ids carry the same "id-" prefix as the first callback,
    // since a listed device is matched by id and not by name.
    std::unique_ptr<MdnsInstanceRoster> makeRoster(int limit) {
        auto roster =
            std::make_unique<MdnsInstanceRoster>([](const QString& name) { return QStringList{u"id-"_s + name}; },
                                                 [this](const QString& name) { return resolved.contains(name); },
                                                 [this](const QString& name) {
                                                     forgotten.append(name);
                                                     return held.remove(name);
                                                 },
                                                 scheduler, AppLogger::discovery(), limit);
        roster->setListedDeviceIds([this] {
            QSet<QString> ids;
            for (const QString& name : listed) {
                ids.insert(u"id-"_s + name);
            }
            return ids;
        });
        return roster;
    }
    void hear(MdnsInstanceRoster& roster, const QString& name) {
        // The back-end holds the name before the roster hears of it, so whatever touch forgets is
        // taken from a set that is already up to date.
        held.insert(name);
        roster.touch(name);
    }
};

// With a limit of 4, the fifth name brings the roster down to 3 (a batch of one below the limit): two go.
TEST_F(MdnsInstanceRosterTest, PastTheLimitTheOldestUnresolvedGoFirstAndListedDevicesStay) {
    // The forgotten lists are compared in order. With a, b and c resolved, d is the one unresolved
    // name besides the newcomer e, so d goes first and then a, the oldest resolved one.
    const struct {
        const char* name;
        QStringList heard; // in order; the last one is over the limit
        QStringList resolved;
        QStringList listed;
        QStringList forgotten;
    } cases[] = {
        {"the oldest go", {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}, {}, {}, {u"a"_s, u"b"_s}},
        {"unresolved before resolved",
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s},
         {u"a"_s, u"c"_s},
         {},
         {u"b"_s, u"d"_s}},
        {"resolved once no unresolved remain",
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s},
         {u"a"_s, u"b"_s, u"c"_s},
         {},
         {u"d"_s, u"a"_s}},
        {"listed devices stay", {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}, {}, {u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}},
        {"heard again is newest", {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"a"_s, u"e"_s}, {}, {}, {u"b"_s, u"c"_s}},
        {"the newest stays though all others are listed",
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s},
         {},
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s},
         {}},
    };
    for (const auto& c : cases) {
        // One fixture serves all the cases, so the sets are emptied or replaced and a new roster
        // is built; otherwise names from the case before would count.
        held.clear();
        forgotten.clear();
        resolved = QSet<QString>(c.resolved.begin(), c.resolved.end());
        listed = QSet<QString>(c.listed.begin(), c.listed.end());
        const std::unique_ptr<MdnsInstanceRoster> roster = makeRoster(4);
        for (const QString& name : c.heard) {
            hear(*roster, name);
        }
        EXPECT_EQ(forgotten, c.forgotten) << c.name;
        // Both sides must agree on what is left. When all but the newest are listed nothing can
        // go, and both hold five names in spite of the limit of 4.
        EXPECT_EQ(held.size(), roster->size()) << c.name;
        for (const QString& name : c.forgotten) {
            EXPECT_FALSE(roster->contains(name)) << c.name << " " << name.toStdString();
        }
        EXPECT_TRUE(roster->contains(c.heard.last())) << c.name;
    }
}

// Thousands of made-up names leave the back-end at the limit, and the forgetting is told once a minute.
TEST_F(MdnsInstanceRosterTest, AFloodOfNamesStaysAtTheLimitAndIsLoggedOnceAMinute) {
    const std::unique_ptr<MdnsInstanceRoster> roster = makeRoster(MdnsInstanceRoster::kMaxInstances);
    hear(*roster, u"in-use"_s);
    resolved.insert(u"in-use"_s);
    listed.insert(u"in-use"_s);
    hear(*roster, u"resolved"_s);
    resolved.insert(u"resolved"_s);
    constexpr int kFlood = 5000;
    // The clock stands still during the whole flood, which is why a single log line is expected
    // after it.
    for (int i = 0; i < kFlood; ++i) {
        hear(*roster, u"flood-%1"_s.arg(i));
        ASSERT_LE(roster->size(), MdnsInstanceRoster::kMaxInstances) << i;
    }
    EXPECT_EQ(held.size(), roster->size());
    // A forgetting goes a batch below the limit rather than just to it, so the size moves between
    // these two bounds.
    EXPECT_GE(roster->size(), MdnsInstanceRoster::kMaxInstances - MdnsInstanceRoster::kForgetBatch);
    EXPECT_TRUE(roster->contains(u"in-use"_s));
    EXPECT_TRUE(roster->contains(u"resolved"_s)) << "made-up names that never resolved go first";
    EXPECT_TRUE(roster->contains(u"flood-%1"_s.arg(kFlood - 1)));

    const auto lines = logs.withMessage(kForgettingLine);
    ASSERT_EQ(lines.size(), 1);
    // The first forgetting is logged at once with its own count; later ones add up until the
    // interval has passed.
    const int firstCount = lines.front().data->value("forgotten", 0);
    scheduler->advance(MdnsInstanceRoster::kLogInterval);
    const auto later = logs.withMessage(kForgettingLine);
    ASSERT_EQ(later.size(), 2);
    // The two counts together must equal the calls to the removal callback, so no forgotten name
    // is missed or told twice.
    EXPECT_EQ(firstCount + later.back().data->value("forgotten", 0), forgotten.size());
    EXPECT_EQ(later.back().data->value("limit", 0), MdnsInstanceRoster::kMaxInstances);
    scheduler->advance(MdnsInstanceRoster::kLogInterval * 3);
    EXPECT_EQ(logs.withMessage(kForgettingLine).size(), 2) << "nothing more forgotten, nothing more said";
}

// A record listing hundreds of addresses keeps the first few wherever it is read.
TEST(MdnsRecordAddressesTest, ARecordKeepsAtMostTheFirstFewAddresses) {
    QStringList many;
    for (int i = 0; i < 300; ++i) {
        many.append(u"10.77.%1.%2"_s.arg(i / 200 + 1).arg(i % 200 + 1));
    }
    const QStringList expected = many.mid(0, MdnsTxtProcessor::kMaxCandidateIps);
    const auto toText = [](const QList<QHostAddress>& addresses) {
        QStringList text;
        for (const QHostAddress& address : addresses) {
            text.append(address.toString());
        }
        return text;
    };
    const struct {
        const char* name;
        std::function<QStringList()> read;
    } cases[] = {
        {"candidate addresses of an announcement",
         [&] { return MdnsTxtProcessor::parseCandidateIps(many.first(), std::nullopt, many); }},
        {"host addresses from the system's resolver",
         [&] {
             return mdnsIpv4Addresses(DnsSdService{u"velk-sync-x"_s, u"_velk-sync._tcp"_s, 8765, many, {}});
         }},
        {"address records of a response",
         [&] {
             QList<QHostAddress> addresses;
             for (const QString& address : many) {
                 addresses.append(QHostAddress(address));
             }
             DnsMessage message;
             message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
             // The records are built from all 300 addresses and read back from the message, so
             // this case covers the way out and in together.
             message.answers = serviceRecords(*buildMdnsServiceRecord(u"velk-sync-x"_s, 8765, {}, addresses), false);
             const QList<MdnsServiceEntry> entries = serviceEntriesFrom(message, velkSyncServiceType());
             // Anything but one entry yields an empty list, which fails the comparison instead of
             // calling front() on an empty list.
             return entries.size() == 1 ? toText(entries.front().ipv4Addresses) : QStringList();
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(), expected) << c.name;
    }
}

} // namespace
} // namespace tovrin
