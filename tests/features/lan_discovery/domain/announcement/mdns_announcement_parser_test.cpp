/*
 * Checks how a resolved mDNS record, a map of TXT attributes plus service name, host and port,
 * becomes a DeviceAnnouncement or is refused. The fixture keeps one attribute cache, one hybrid
 * clock and one list of seen ids for a whole test, so successive parses affect one another: an
 * accepted record is cached under its service name and later ones are compared with it. Wall time
 * is faked, which makes the timestamps exact. Refusals are told apart by their log lines, since
 * the parser returns an empty optional for all of them.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

// Members are built in the order they are declared. `wall` must come first because `logs` and
// `clock` are constructed from it.
class MdnsAnnouncementParserTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall, LogLevel::verbose};
    HlcClock clock{wall};
    // Lives through the whole test. A test that parses several unrelated records under one service
    // name has to clear it in between, or the timestamp check may drop them as duplicates.
    MdnsAttributeCache cache;
    // Ids the parser reported through its callback: peers that are evidently alive although their
    // record gave no announcement.
    QStringList seen;
    QString ownId = u"dev-own"_s;

    qint64 nowMs() const { return wall->nowMilliseconds(); }

    // A complete record that the parser accepts under the name velk-sync-dev-b. "ts" lies one
    // second behind the fake clock at the time of the call, so two calls without advancing the
    // clock give equal records, while a call after an advance gives a newer one.
    MdnsAttributeMap record(const QString& deviceId = u"dev-b"_s) const {
        return {{u"device_id"_s, deviceId},
                {u"user_id"_s, u"user-b"_s},
                {u"device_name"_s, u"Bench Laptop"_s},
                {u"schema_ver"_s, u"2"_s},
                {u"project_ids"_s, u"p1,p2"_s},
                {u"ts"_s, QString::number(nowMs() - 1000)},
                {u"ann_epoch"_s, QString::number(nowMs() - 1000)},
                {u"proj_hash"_s, u"811C9DC5"_s},
                {u"ip_addr"_s, u"10.77.0.2"_s},
                {u"ws_port"_s, u"8767"_s},
                {u"ip_addr2"_s, u"10.77.1.2, 169.254.3.3"_s},
                {u"cl_counts"_s, u"p1:4,p2:7"_s},
                {u"last_change_at"_s, u"1700000000000"_s},
                {u"pinned_device_id"_s, u"dev-own"_s},
                {u"pinned_devs"_s, u"p2:dev-c"_s},
                {u"cl_lmax"_s, u"p1:3"_s},
                {u"cl_dev_id"_s, u"cl-b"_s},
                {u"invite_code"_s, u"abc234"_s}};
    }

    std::optional<DeviceAnnouncement> parse(const MdnsAttributeMap& attributes, const QString& serviceName,
                                            std::optional<QString> host = u"10.77.0.2"_s, int port = 0,
                                            const MdnsAnnouncementParser::MalformedTxtCallback& onMalformed = {}) {
        // With port 0 the announcement takes "ws_port" from the record; a non-zero port goes
        // before it, as the 9000 in the mismatch test shows.
        return MdnsAnnouncementParser::parse(
            attributes, clock, host, cache, ownId, *AppLogger::discovery(),
            [this](const QString& id) { seen.append(id); }, port, serviceName, {u"10.77.2.2"_s}, onMalformed);
    }

    int linesWith(const QString& message) const { return static_cast<int>(logs.withMessage(message).size()); }
};

TEST_F(MdnsAnnouncementParserTest, AFullRecordBecomesAnAnnouncementAndIsCached) {
    const auto announcement = parse(record(), u"velk-sync-dev-b"_s);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->deviceId, u"dev-b"_s);
    EXPECT_EQ(announcement->userId, u"user-b"_s);
    EXPECT_EQ(announcement->deviceName, u"Bench Laptop"_s);
    EXPECT_EQ(announcement->ipAddress, u"10.77.0.2"_s);
    EXPECT_EQ(announcement->candidateIps, (QStringList{u"10.77.0.2"_s, u"10.77.1.2"_s, u"10.77.2.2"_s}));
    EXPECT_EQ(announcement->txtCandidateIps, (QStringList{u"10.77.0.2"_s, u"10.77.1.2"_s}));
    EXPECT_EQ(announcement->port, 8767);
    EXPECT_EQ(announcement->projectIds, (QStringList{u"p1"_s, u"p2"_s}));
    EXPECT_EQ(announcement->schemaVer, 2);
    // The record has no key for this; 120 comes from the parser.
    EXPECT_EQ(announcement->ttl, 120);
    EXPECT_EQ(announcement->inviteCode, u"abc234"_s);
    EXPECT_EQ(announcement->changelogCounts, (ProjectCounts{{u"p1"_s, 4}, {u"p2"_s, 7}}));
    EXPECT_EQ(announcement->lastChangeAt, 1'700'000'000'000);
    EXPECT_EQ(announcement->pinnedDeviceId, u"dev-own"_s);
    EXPECT_EQ(announcement->pinnedDevicesByProject, (ProjectPins{{u"p2"_s, u"dev-c"_s}}));
    EXPECT_EQ(announcement->announcedAt, DateTime::fromMillisecondsSinceEpoch(nowMs() - 1000, true));
    EXPECT_EQ(announcement->annEpoch, nowMs() - 1000);
    // The record carries the hash in upper case and the announcement has it in lower case.
    EXPECT_EQ(announcement->projHash, u"811c9dc5"_s);
    // A definite false and not an empty value: the record has both a hash and a project list, and
    // the two disagree.
    EXPECT_EQ(announcement->projHashMatches, false);
    EXPECT_EQ(announcement->clLmax, (ProjectCounts{{u"p1"_s, 3}}));
    EXPECT_EQ(announcement->clDevId, u"cl-b"_s);
    EXPECT_EQ(announcement->clDevIdLeg, std::nullopt);
    EXPECT_EQ(announcement->source, AnnouncementSource::mdns);
    EXPECT_TRUE(announcement->receivedAt.isUtc());
    // The cache keeps the attributes as they arrived, with the hash still in upper case. Calling
    // record() again gives an equal map because the fake clock has not moved.
    EXPECT_EQ(cache.value(u"velk-sync-dev-b"_s), record());
    EXPECT_EQ(linesWith(u"[mDNS-TXT] parsed attributes"_s), 1);
}

TEST_F(MdnsAnnouncementParserTest, ACollisionSuffixIsAccepted) {
    const auto announcement = parse(record(), u"velk-sync-dev-b (2)"_s);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->deviceId, u"dev-b"_s);
    // Stored under the name without " (2)", so the plain and the suffixed instance share one entry
    // and one timestamp check.
    EXPECT_TRUE(cache.contains(u"velk-sync-dev-b"_s));
    EXPECT_EQ(MdnsAnnouncementParser::deviceIdFromServiceName(u"velk-sync-dev-b (2)"_s), u"dev-b"_s);
    // The prefix with nothing after it names no device.
    EXPECT_EQ(MdnsAnnouncementParser::deviceIdFromServiceName(u"velk-sync-"_s), std::nullopt);
    EXPECT_EQ(MdnsAnnouncementParser::deviceIdFromServiceName(u"other-dev-b"_s), std::nullopt);
}

TEST_F(MdnsAnnouncementParserTest, TheSameTsTwiceIsDroppedButSeen) {
    ASSERT_TRUE(parse(record(), u"velk-sync-dev-b"_s));
    // An accepted record does not go through the callback; the announcement itself is the news.
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_FALSE(parse(record(), u"velk-sync-dev-b"_s));
    // The duplicate brings no new data but proves the peer is up, so its id is still reported.
    EXPECT_EQ(seen, QStringList{u"dev-b"_s});
    EXPECT_EQ(linesWith(u"Skipping duplicate/stale announcement (cached ts >= incoming)"_s), 1);

    auto newer = record();
    // One second newer than the cached record, which is enough to pass: the bar is an equal or
    // older timestamp.
    newer[u"ts"_s] = QString::number(nowMs());
    EXPECT_TRUE(parse(newer, u"velk-sync-dev-b"_s));
}

// Anyone can answer for an instance with a record dated in the future. Such a record, once cached, holds
// back no later record of the instance: a cached "ts" more than ten minutes ahead of the clock is no bar.
TEST_F(MdnsAnnouncementParserTest, ACachedRecordDatedAheadOfTheClockHoldsNoLaterOneBack) {
    struct Case {
        const char* name;
        qint64 cachedAheadMs;
        bool laterPasses;
    };
    // Leads on both sides of the ten-minute limit, 600,000 ms: 660,000 is past it and 540,000
    // within it. In the last case the cached time is a real bar, and the later record, dated one
    // second ago, is dropped as stale.
    const Case cases[] = {
        {"a day ahead", 86'400'000, true},
        {"eleven minutes ahead", 660'000, true},
        {"nine minutes ahead", 540'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache.clear();
        auto future = record();
        future[u"ts"_s] = QString::number(nowMs() + c.cachedAheadMs);
        // Differs from the later record's address, so the check below can tell which of the two
        // records the announcement was made from.
        future[u"ip_addr"_s] = u"10.77.0.3"_s;
        ASSERT_TRUE(parse(future, u"velk-sync-dev-b"_s, u"10.77.0.3"_s));
        const auto later = parse(record(), u"velk-sync-dev-b"_s);
        EXPECT_EQ(later.has_value(), c.laterPasses);
        if (later) {
            EXPECT_EQ(later->ipAddress, u"10.77.0.2"_s);
        }
    }
}

TEST_F(MdnsAnnouncementParserTest, TheTsIsMergedIntoTheClockWhateverHappensNext) {
    auto unreachable = record();
    unreachable.remove(u"ip_addr"_s);
    unreachable[u"ts"_s] = QString::number(nowMs() + 3000);
    EXPECT_FALSE(parse(unreachable, u"velk-sync-dev-b"_s, std::nullopt)) << "no address to reach it at";
    // Three seconds is under the limit on a peer's lead, so the clock takes the time in full even
    // though the record was refused.
    EXPECT_EQ(clock.last(), nowMs() + 3000);

    auto farFuture = record();
    // An hour ahead. The record still gives an announcement, but the clock moves just from +3000
    // to +5000 ms.
    farFuture[u"ts"_s] = QString::number(nowMs() + 3'600'000);
    ASSERT_TRUE(parse(farFuture, u"velk-sync-dev-b"_s));
    EXPECT_EQ(clock.last(), nowMs() + HlcClock::kMaxRemoteLeadMs) << "a peer's time is believed 5 s ahead at most";
}

TEST_F(MdnsAnnouncementParserTest, AMismatchedIdIsDroppedUnlessTheCacheHoldsTheInstance) {
    // With nothing cached for the instance there is no good record to fall back on, so the
    // mismatch is final.
    EXPECT_FALSE(parse(record(u"dev-x"_s), u"velk-sync-dev-b"_s));
    EXPECT_EQ(linesWith(u"Skipping announcement: device_id in attributes does not match service name"_s), 1);

    ASSERT_TRUE(parse(record(), u"velk-sync-dev-b"_s));
    // Taken before the clock moves, since the cached record's "ts" was computed from the earlier
    // time.
    const qint64 cachedTs = nowMs() - 1000;
    wall->advance(std::chrono::seconds(5));
    auto mixed = record(u"dev-x"_s);
    // Newer than the cached record, so the announcedAt check below can tell whose timestamp was
    // used.
    mixed[u"ts"_s] = QString::number(nowMs());
    const auto announcement = parse(mixed, u"velk-sync-dev-b"_s, u"10.77.0.9"_s, 9000);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(linesWith(u"TXT cross-contamination detected — using cached attributes"_s), 1);
    EXPECT_EQ(announcement->deviceId, u"dev-b"_s);
    EXPECT_EQ(announcement->port, 9000);
    EXPECT_EQ(announcement->announcedAt, DateTime::fromMillisecondsSinceEpoch(cachedTs, true));
    EXPECT_TRUE(announcement->candidateIps.contains(u"10.77.0.9"_s));
    // The single line dates from the first, clean parse.
    EXPECT_EQ(linesWith(u"[mDNS-TXT] parsed attributes"_s), 1) << "no parsed-attributes line for the cached record";
}

TEST_F(MdnsAnnouncementParserTest, OwnRecordsAreSkipped) {
    // Three ways to be recognised as our own: id and name, name alone, id alone. Either one is
    // enough, and none of these records reaches the cache.
    EXPECT_FALSE(parse(record(ownId), u"velk-sync-dev-own"_s));
    EXPECT_FALSE(parse(record(), u"velk-sync-dev-own"_s)) << "named after us, carrying another id";
    EXPECT_FALSE(parse(record(ownId), u"some-other-service"_s));
    EXPECT_EQ(linesWith(u"Skipping own announcement"_s), 3);
    EXPECT_TRUE(cache.isEmpty());
}

TEST_F(MdnsAnnouncementParserTest, ARecordWithoutADeviceIdStillTellsWhoIsAlive) {
    // No attributes at all: the id is taken from the service name, with the " (3)" stripped.
    EXPECT_FALSE(parse({}, u"velk-sync-dev-b (3)"_s));
    EXPECT_EQ(seen, QStringList{u"dev-b"_s});
    const auto lines = logs.withMessage(u"Unusable mDNS TXT (missing required keys)"_s);
    ASSERT_EQ(lines.size(), 1);

    QStringList reportedKeys;
    // The callback receives the keys that were present, which shows what a broken record did
    // contain. It runs for our own service name too.
    EXPECT_FALSE(parse({{u"user_id"_s, u"u"_s}}, u"velk-sync-dev-own"_s, std::nullopt, 0,
                       [&reportedKeys](const QString&, const QStringList& keys) { reportedKeys = keys; }));
    EXPECT_EQ(reportedKeys, QStringList{u"user_id"_s});
    EXPECT_EQ(seen, QStringList{u"dev-b"_s}) << "our own name is never reported as seen";
    // Still one line: the call that was given a callback reported there and logged nothing more
    // under this message.
    EXPECT_EQ(logs.withMessage(u"Unusable mDNS TXT (missing required keys)"_s).size(), 1);
}

TEST_F(MdnsAnnouncementParserTest, ARecordMissingARequiredKeyIsIncomplete) {
    // "device_id" is not in this list because its absence has its own message, tested above.
    for (const QString& key : {u"user_id"_s, u"device_name"_s, u"schema_ver"_s}) {
        auto incomplete = record();
        incomplete.remove(key);
        EXPECT_FALSE(parse(incomplete, u"velk-sync-dev-b"_s)) << key.toStdString();
    }
    EXPECT_EQ(linesWith(u"Incomplete mDNS TXT record: velk-sync-dev-b"_s), 3);
    // Incomplete records are not cached, so they cannot hold back a full one that follows with the
    // same timestamp.
    EXPECT_TRUE(cache.isEmpty());
}

TEST_F(MdnsAnnouncementParserTest, Addresses) {
    struct Case {
        const char* label;
        std::optional<QString> ipAddr;
        std::optional<QString> host;
        std::optional<QString> primary; // none: no announcement
    };
    // The TXT address goes before the resolved host, and the host steps in when the TXT text is
    // absent or unusable. The padded host comes out trimmed. A loopback host is refused even when
    // there is nothing else.
    const std::vector<Case> cases = {
        {"link-local TXT address stays primary", u"169.254.1.2"_s, std::nullopt, u"169.254.1.2"_s},
        {"no TXT address: the resolved host", std::nullopt, u" 10.77.0.5 "_s, u"10.77.0.5"_s},
        {"text that is no address counts as absent", u"evil.example"_s, u"10.77.0.5"_s, u"10.77.0.5"_s},
        {"an over-long address counts as absent", QString(46, QLatin1Char('1')), u"10.77.0.5"_s, u"10.77.0.5"_s},
        {"a loopback host is not dialable", std::nullopt, u"127.0.0.1"_s, std::nullopt},
        {"nothing at all", u"junk"_s, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case has the same "ts", so without this the record after an accepted one would be
        // dropped as a duplicate.
        cache.clear();
        auto attributes = record();
        // Removed so that the main address can come from "ip_addr" or the host alone.
        attributes.remove(u"ip_addr2"_s);
        if (c.ipAddr) {
            attributes[u"ip_addr"_s] = *c.ipAddr;
        } else {
            attributes.remove(u"ip_addr"_s);
        }
        const auto announcement = MdnsAnnouncementParser::parse(attributes, clock, c.host, cache, ownId,
                                                                *AppLogger::discovery(), {}, 0, u"velk-sync-dev-b"_s);
        ASSERT_EQ(announcement.has_value(), c.primary.has_value()) << c.label;
        if (announcement) {
            EXPECT_EQ(announcement->ipAddress, *c.primary) << c.label;
            // A link-local address may serve as the main one, yet it is not listed as a candidate.
            EXPECT_FALSE(announcement->candidateIps.contains(u"169.254.1.2"_s)) << c.label;
            EXPECT_TRUE(announcement->txtCandidateIps.isEmpty()) << c.label;
        } else {
            EXPECT_TRUE(cache.isEmpty()) << c.label;
        }
    }
    // The loopback case and the case with nothing at all.
    EXPECT_EQ(linesWith(u"Peer discovered with unresolved address — skipping"_s), 2);
    // The loopback case alone; a missing host is not logged as undialable.
    EXPECT_EQ(linesWith(u"Resolved host is not a dialable IPv4 address — dropped from candidates"_s), 1);
}

TEST_F(MdnsAnnouncementParserTest, CandidateListsFollowTheGeneralRuleWithOrWithoutATxtAddress) {
    struct Case {
        std::optional<QString> ipAddr;
        std::optional<QString> ipAddr2;
        std::optional<QString> host;
        QStringList resolverAddresses;
    };
    const std::vector<Case> cases = {
        {u"10.77.0.2"_s, u"10.77.1.2"_s, u"10.77.0.2"_s, {u"10.77.2.2"_s}},
        {u"10.77.0.2"_s, u"10.77.1.2,10.77.0.9"_s, u" 10.77.0.9 "_s, {u"10.77.1.2"_s, u" 10.77.3.3"_s}},
        {u" 10.77.0.2 "_s, std::nullopt, u"10.77.0.5"_s, {u"127.0.0.1"_s, u"10.77.0.2"_s}},
        {u"169.254.1.2"_s, u"169.254.1.3,10.77.1.2"_s, std::nullopt, {u"10.77.1.2"_s, u"10.77.2.2"_s}},
        {u"fd00::2"_s, u"10.77.1.2"_s, u"10.77.0.5"_s, {}},
        {std::nullopt, u"10.77.1.2,10.77.0.5"_s, u"10.77.0.5"_s, {u"10.77.2.2"_s, u"10.77.0.5"_s}},
    };
    for (const Case& c : cases) {
        cache.clear();
        auto attributes = record();
        // A missing value has to be removed and not just skipped, because record() fills in both
        // keys.
        for (const auto& [key, value] : {std::pair{u"ip_addr"_s, c.ipAddr}, std::pair{u"ip_addr2"_s, c.ipAddr2}}) {
            if (value) {
                attributes[key] = *value;
            } else {
                attributes.remove(key);
            }
        }
        const auto announcement =
            MdnsAnnouncementParser::parse(attributes, clock, c.host, cache, ownId, *AppLogger::discovery(), {}, 0,
                                          u"velk-sync-dev-b"_s, c.resolverAddresses);
        ASSERT_TRUE(announcement) << c.ipAddr.value_or(u"-"_s).toStdString();
        // Text that is no plausible address counts as no TXT address, so it must not lead the
        // expected list.
        const QString txtIp = c.ipAddr && MdnsTxtProcessor::isPlausibleAddress(*c.ipAddr) ? *c.ipAddr : QString();
        QStringList resolverList = c.resolverAddresses;
        if (c.host && isDialableIpv4(*c.host)) {
            // The trimmed host goes after the resolver's own addresses. Order matters, as the
            // lists are compared element by element.
            resolverList.append(c.host->trimmed());
        }
        // Expected values come from parseCandidateIps() itself, so this pins that the parser
        // follows that rule for each mix of sources; the literal addresses are checked in the
        // full-record test.
        EXPECT_EQ(announcement->txtCandidateIps, MdnsTxtProcessor::parseCandidateIps(txtIp, c.ipAddr2));
        EXPECT_EQ(announcement->candidateIps,
                  MdnsTxtProcessor::parseCandidateIps(announcement->ipAddress, c.ipAddr2, resolverList));
    }
}

TEST_F(MdnsAnnouncementParserTest, UnreadableNumbersFallBackToTheirDefaults) {
    auto attributes = record();
    attributes[u"schema_ver"_s] = u"two"_s;
    attributes[u"ts"_s] = u"99999999999999999"_s; // past any date
    attributes[u"ann_epoch"_s] = u"x"_s;
    attributes[u"ws_port"_s] = u"port"_s;
    // The per-project counts have to be absent for the single "changelog_count" to be used. Its 12
    // is credited to p1, the first of the two projects.
    attributes.remove(u"cl_counts"_s);
    attributes[u"changelog_count"_s] = u"12"_s;
    attributes[u"last_change_at"_s] = u"soon"_s;
    const qint64 before = clock.last();
    const auto announcement = parse(attributes, u"velk-sync-dev-b"_s);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->schemaVer, 1);
    EXPECT_EQ(announcement->announcedAt, std::nullopt);
    EXPECT_EQ(announcement->annEpoch, std::nullopt);
    // The unreadable "ws_port" leaves 0, because the helper's own port is 0 as well.
    EXPECT_EQ(announcement->port, 0);
    EXPECT_EQ(announcement->changelogCounts, (ProjectCounts{{u"p1"_s, 12}}));
    EXPECT_EQ(announcement->lastChangeAt, std::nullopt);
    // The unusable "ts" leaves the clock where it was, and the record is still accepted without an
    // announcement time.
    EXPECT_EQ(clock.last(), before) << "no time merged";
}

} // namespace
} // namespace tovrin
