/*
 * Checks how a device's details are turned into mDNS TXT attributes, how such attribute texts are
 * read back, and how a set of project ids is hashed. The writing tests start from one small set of
 * fields, change what they need, build the record with a counting clock, and then look at the keys
 * and values of the result. The reading tests pass literal texts straight to the static parsers,
 * where an absent result is distinct from an empty one. Two tests compare the processor with Qt's
 * own number and address parsers instead of with fixed answers. Each test makes its own data and
 * clock, so the tests can run in any order.
 */
#include "core/domain/entities/device_announcement.h"
#include "core/domain/services/runtime/clock.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"
#include "support/qstring_printers.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <limits>

namespace tovrin {

using namespace Qt::StringLiterals;
namespace {

// Hands out 1,700,000,000,000 ms plus the number of earlier readings, so a second reading would show.
class CountingClock final : public Clock {
public:
    // The post-increment makes the first reading exactly 1700000000000 and the next one
    // 1700000000001, so two fields filled from separate readings could not be equal.
    DateTime now() override { return DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000 + reads++, true); }
    int reads = 0;
};

// The number is padded to three digits, so 7 ends in "007"; the fixed length of 26 holds for 0 to
// 999, and the size sums in the budget test rest on it.
QString ulidLike(int n) {
    // 26 characters, distinct per n.
    return QStringLiteral("01hzzzzzzzzzzzzzzzzzzzz%1").arg(n, 3, 10, QLatin1Char('0'));
}

// Leaves the optional fields at their defaults, so a key beyond the fixed ones in a built record
// comes from what the test itself set.
LocalDeviceInfo::Fields baseFields() {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = QStringLiteral("dev-a");
    fields.userId = QStringLiteral("user-a");
    fields.deviceName = QStringLiteral("Workshop PC");
    fields.wsPort = 8766;
    return fields;
}

QStringList keysOf(const MdnsTxtAttributes& attributes) {
    QStringList keys;
    for (const auto& attribute : attributes) {
        keys.append(attribute.first);
    }
    return keys;
}

// Returns the first match. The marker for a missing key differs from an empty string, which lets a
// test tell "key not written" from "key written with an empty value".
QString valueOf(const MdnsTxtAttributes& attributes, const QString& key) {
    for (const auto& attribute : attributes) {
        if (attribute.first == key) {
            return attribute.second;
        }
    }
    return QStringLiteral("<absent>");
}

TEST(MdnsTxtProcessorTest, ADeviceWithoutProjectsWritesTheFixedKeysOnly) {
    CountingClock clock;
    const auto attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(baseFields()), clock);
    EXPECT_EQ(keysOf(attributes), (QStringList{u"device_id"_s, u"user_id"_s, u"device_name"_s, u"schema_ver"_s, u"ts"_s,
                                               u"ann_epoch"_s, u"proj_hash"_s, u"ws_port"_s}));
    // 811c9dc5 is the 32-bit FNV-1a starting value, which is what remains when there is no project
    // to hash.
    EXPECT_EQ(valueOf(attributes, u"proj_hash"_s), u"811c9dc5"_s);
    EXPECT_EQ(valueOf(attributes, u"schema_ver"_s), u"2"_s);
    EXPECT_EQ(valueOf(attributes, u"ws_port"_s), u"8766"_s);
    // One reading per build is the rule: ts and ann_epoch must carry the same instant, and a
    // second reading would set them one millisecond apart.
    EXPECT_EQ(clock.reads, 1);
    EXPECT_EQ(valueOf(attributes, u"ts"_s), u"1700000000000"_s);
    EXPECT_EQ(valueOf(attributes, u"ann_epoch"_s), valueOf(attributes, u"ts"_s));
}

TEST(MdnsTxtProcessorTest, AFullRecordKeepsTheFixedOrderAndRendering) {
    auto fields = baseFields();
    fields.localIpAddress = QStringLiteral("10.77.0.1");
    // The list repeats the local address and holds an empty entry; neither may reach ip_addr2,
    // which leaves only 192.168.1.4.
    fields.candidateIpAddresses = {QStringLiteral("10.77.0.1"), QString(), QStringLiteral("192.168.1.4")};
    fields.availableProjectIds = {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")};
    // p2 leads with 9, while p1 and p3 tie at 2, so both the sorting by count and the handling of
    // ties show in project_ids and cl_counts.
    fields.changelogCounts = ProjectCounts{{u"p1"_s, 2}, {u"p2"_s, 9}, {u"p3"_s, 2}};
    fields.lastChangeAt = 1'699'999'999'000;
    fields.pinnedDeviceId = QStringLiteral("dev-b");
    // The entries are given as p3, p1, p2, so the expected "p2:dev-d,p3:dev-c" cannot come from
    // simply copying them in this order. The p1 entry equals the global pin dev-b and would only
    // repeat it.
    fields.pinnedDevicesByProject = ProjectPins{{u"p3"_s, u"dev-c"_s}, {u"p1"_s, u"dev-b"_s}, {u"p2"_s, u"dev-d"_s}};
    // p3 has no index here, and cl_lmax must then leave it out instead of writing a zero for it.
    fields.localMaxIndex = ProjectCounts{{u"p1"_s, 4}, {u"p2"_s, 40}};
    fields.changelogDeviceId = QStringLiteral("cl-a");
    fields.changelogDeviceIdLegacy = QStringLiteral("cl-legacy");
    // Set on purpose, so that the missing invite_code key below proves the code is held back and
    // not merely unset.
    fields.activeInviteCode = QStringLiteral("ABC234");
    CountingClock clock;
    const auto attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock);

    EXPECT_EQ(keysOf(attributes),
              (QStringList{u"device_id"_s, u"user_id"_s, u"device_name"_s, u"project_ids"_s, u"schema_ver"_s, u"ts"_s,
                           u"ann_epoch"_s, u"proj_hash"_s, u"ip_addr"_s, u"ws_port"_s, u"pinned_device_id"_s,
                           u"pinned_devs"_s, u"ip_addr2"_s, u"cl_counts"_s, u"last_change_at"_s, u"cl_lmax"_s,
                           u"cl_dev_id"_s, u"cl_dev_id_leg"_s}));
    EXPECT_EQ(valueOf(attributes, u"project_ids"_s), u"p2,p1,p3"_s) << "busiest first, ties in the given order";
    EXPECT_EQ(valueOf(attributes, u"pinned_devs"_s), u"p2:dev-d,p3:dev-c"_s) << "the global pin's entry is left out";
    EXPECT_EQ(valueOf(attributes, u"ip_addr2"_s), u"192.168.1.4"_s);
    EXPECT_EQ(valueOf(attributes, u"cl_counts"_s), u"p2:9,p1:2,p3:2"_s);
    EXPECT_EQ(valueOf(attributes, u"cl_lmax"_s), u"p2:40,p1:4"_s);
    EXPECT_EQ(valueOf(attributes, u"last_change_at"_s), u"1699999999000"_s);
    // The ids are passed in another order than in the fields, so this also shows that the hash
    // does not depend on order.
    EXPECT_EQ(valueOf(attributes, u"proj_hash"_s),
              ProjectManifestHash::fromProjectIds({QStringLiteral("p3"), QStringLiteral("p1"), QStringLiteral("p2")}));
    EXPECT_FALSE(keysOf(attributes).contains(u"invite_code"_s)) << "the record carries no invite code";
}

// Key and value together may take 253 bytes. "project_ids" uses 11, which leaves 242, and nine ids
// of 26 with eight commas are 234 + 8 = 242. A tenth would need 27 more bytes.
TEST(MdnsTxtProcessorTest, NineProjectIdsFillTheBudgetExactlyAndTheLeastBusyTenthIsCut) {
    auto fields = baseFields();
    ProjectCounts counts;
    for (int i = 0; i < 10; ++i) {
        fields.availableProjectIds.append(ulidLike(i));
        // Counts run from 100 for id 0 down to 91 for id 9, which makes id 9 the one to be cut.
        counts.insert(ulidLike(i), 100 - i);
    }
    // The least busy project comes first in the given order: the cut must follow the counts.
    fields.availableProjectIds.move(9, 0);
    fields.changelogCounts = counts;
    CountingClock clock;
    const auto attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock);
    const QString projectIds = valueOf(attributes, u"project_ids"_s);
    EXPECT_EQ(projectIds.size(), 242);
    EXPECT_EQ(projectIds.split(QLatin1Char(',')).size(), 9);
    EXPECT_FALSE(projectIds.contains(ulidLike(9)));
    // The hash is taken over all ten ids although only nine are listed, so a hash of the listed
    // ids alone would not match it.
    EXPECT_EQ(valueOf(attributes, u"proj_hash"_s), ProjectManifestHash::fromProjectIds(fields.availableProjectIds))
        << "the hash covers every project";
}

TEST(MdnsTxtProcessorTest, PinsAllEqualToTheGlobalPinLeaveNoPinnedDevsKey) {
    auto fields = baseFields();
    // Sets the pin to an empty string, which is not the same as leaving it unset: here the key is
    // written with an empty value, while an unset pin leaves the key out, as in the first test.
    fields.pinnedDeviceId = QString();
    fields.pinnedDevicesByProject = ProjectPins{};
    CountingClock clock;
    auto attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock);
    EXPECT_EQ(valueOf(attributes, u"pinned_device_id"_s), u""_s) << "an empty pin is written unchanged";
    EXPECT_FALSE(keysOf(attributes).contains(u"pinned_devs"_s));

    fields.pinnedDeviceId = QStringLiteral("dev-b");
    // Both entries name the global pin dev-b, so both are dropped; the list that remains is empty,
    // and then the key itself must go instead of appearing with no value.
    fields.pinnedDevicesByProject = ProjectPins{{u"p1"_s, u"dev-b"_s}, {u"p2"_s, u"dev-b"_s}};
    attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock);
    EXPECT_FALSE(keysOf(attributes).contains(u"pinned_devs"_s));
}

TEST(MdnsTxtProcessorTest, CallerKeysComeLastAndAreFittedLikeTheListKeys) {
    auto fields = baseFields();
    // Gives the record its last fixed key, cl_dev_id_leg, so that the place where the caller's
    // keys begin can be checked.
    fields.changelogDeviceIdLegacy = QStringLiteral("cl-legacy");
    QStringList longItems;
    for (int i = 0; i < 20; ++i) {
        longItems.append(QString(20, QLatin1Char('a' + i)));
    }
    CountingClock clock;
    // Of the six caller keys only join_key and many may survive. device_id is already a fixed key,
    // "bad=key" holds the sign that parts key from value, one key is empty, and the single
    // 300-byte item of too_big cannot fit, which leaves that key without a value.
    const auto attributes =
        MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock,
                                          {{QStringLiteral("join_key"), {QStringLiteral("K1"), QStringLiteral("K2")}},
                                           {QStringLiteral("device_id"), {QStringLiteral("spoof")}},
                                           {QStringLiteral("bad=key"), {QStringLiteral("x")}},
                                           {QString(), {QStringLiteral("x")}},
                                           {QStringLiteral("many"), longItems},
                                           {QStringLiteral("too_big"), {QString(300, QLatin1Char('z'))}}});
    const QStringList keys = keysOf(attributes);
    ASSERT_EQ(keys.mid(keys.size() - 2), (QStringList{u"join_key"_s, u"many"_s}));
    // Third from the end means that nothing stands between the last fixed key and the two accepted
    // ones, so no rejected key slipped in there.
    EXPECT_EQ(keys.indexOf(u"cl_dev_id_leg"_s), keys.size() - 3);
    EXPECT_EQ(valueOf(attributes, u"join_key"_s), u"K1,K2"_s);
    EXPECT_EQ(valueOf(attributes, u"device_id"_s), u"dev-a"_s);
    const QString many = valueOf(attributes, u"many"_s);
    // The four bytes of "many" come off the 253 shared by key and value, which leaves 249 for the
    // list.
    EXPECT_LE(MdnsTxtProcessor::utf8Length(many), 253 - 4);
    EXPECT_EQ(many.split(QLatin1Char(',')).size(), 11)
        << "whole items only: 11 × 20 + 10 commas = 230, a 12th would pass 249";
}

TEST(MdnsTxtProcessorTest, ALongNonAsciiNameGivesNoStringOverTwoHundredFiftyFiveBytes) {
    auto fields = baseFields();
    QString name;
    while (name.size() < 300) {
        // One round is 6 UTF-16 units but 11 UTF-8 bytes (2 + 4 + 3 + 2), so 300 units come to 550
        // bytes. It mixes a surrogate pair and a combining accent, the two places where a careless
        // cut would do damage.
        name += QStringLiteral("Ž🚀e\u0301ß");
    }
    name.truncate(300);
    fields.deviceName = name;
    // 120 characters of three bytes each make 360 bytes: a limit counted in characters would let
    // this through.
    fields.userId = QString(120, QChar(0x4e2d));
    fields.localIpAddress = QStringLiteral("10.77.0.1");
    for (int i = 0; i < 40; ++i) {
        fields.candidateIpAddresses.append(QStringLiteral("10.77.1.%1").arg(i));
        // Cyrillic letters take two bytes each, so these 40 ids with their commas need 629 bytes
        // and the list has to be cut by bytes, not by characters.
        fields.availableProjectIds.append(QStringLiteral("проект-%1").arg(i));
    }
    CountingClock clock;
    const auto attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock);
    for (const auto& [key, value] : attributes) {
        // A DNS TXT string has a one-byte length, so key, "=" and value together may not pass 255
        // bytes.
        EXPECT_LE((key + QLatin1Char('=') + value).toUtf8().size(), 255) << key.toStdString();
        // Half of a surrogate pair cannot be written as valid UTF-8 and would come back as a
        // different character, so an unchanged round trip shows that no pair was split.
        EXPECT_EQ(QString::fromUtf8(value.toUtf8()), value) << "no half character in " << key.toStdString();
    }
    const QString written = valueOf(attributes, u"device_name"_s);
    EXPECT_TRUE(name.startsWith(written));
    // The key takes 11 of the 253 bytes and leaves 242, so more than 236 must be used. Without the
    // lower bound, a name cut far too short would still pass the checks around it.
    EXPECT_GT(MdnsTxtProcessor::utf8Length(written), 253 - 11 - 6) << "cut at the last boundary that fits";
    EXPECT_FALSE(written.back().isHighSurrogate());
    EXPECT_NE(written.back(), QChar(u'e')) << "an e is never parted from its accent";
}

// Only a number in brackets at the very end counts as a suffix, with or without a space before it.
// A trailing space or a letter in the brackets leaves the name alone, and "(2) (3)" loses just its
// last part, so stripping is done once and not repeated.
TEST(MdnsTxtProcessorTest, CollisionSuffixes) {
    const std::vector<std::pair<QString, QString>> cases = {
        {u"velk-sync-abc (2)"_s, u"velk-sync-abc"_s},         {u"velk-sync-abc(12)"_s, u"velk-sync-abc"_s},
        {u"velk-sync-abc (x)"_s, u"velk-sync-abc (x)"_s},     {u"velk-sync-abc (2) "_s, u"velk-sync-abc (2) "_s},
        {u"velk-sync-abc (2) (3)"_s, u"velk-sync-abc (2)"_s}, {u"velk-sync-abc"_s, u"velk-sync-abc"_s},
    };
    for (const auto& [name, stripped] : cases) {
        EXPECT_EQ(MdnsTxtProcessor::stripCollisionSuffix(name), stripped) << name.toStdString();
    }
}

TEST(MdnsTxtProcessorTest, CandidateAddressesAreDialableTrimmedAndUnique) {
    EXPECT_EQ(MdnsTxtProcessor::parseCandidateIps(
                  QStringLiteral(" 10.0.0.1 "), QStringLiteral("10.0.0.2, 169.254.1.1,10.0.0.1,bogus,,::1"),
                  {QStringLiteral("10.0.0.3"), QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.2")}),
              (QStringList{u"10.0.0.1"_s, u"10.0.0.2"_s, u"10.0.0.3"_s}));
    // With its one address refused, the result is an empty list, and the absent second text counts
    // as having no entries.
    EXPECT_EQ(MdnsTxtProcessor::parseCandidateIps(QStringLiteral("169.254.1.2"), std::nullopt), QStringList());
}

TEST(MdnsTxtProcessorTest, ListValuedKeys) {
    using P = MdnsTxtProcessor;
    const QStringList twoProjects{QStringLiteral("p1"), QStringLiteral("p2")};
    // Bad entries are dropped one by one without spoiling the good ones: "b:x" has no number and
    // "c" has no colon.
    EXPECT_EQ(P::parseChangelogCounts(QStringLiteral("a:5,b:x,c"), std::nullopt, twoProjects),
              (ProjectCounts{{u"a"_s, 5}}));
    // A single total names no project, so it is credited to the first project in the list. It is
    // used when the per-project list is absent or, as in the next check, yields nothing usable.
    EXPECT_EQ(P::parseChangelogCounts(std::nullopt, QStringLiteral("12"), twoProjects), (ProjectCounts{{u"p1"_s, 12}}));
    EXPECT_EQ(P::parseChangelogCounts(QStringLiteral("junk"), QStringLiteral("12"), twoProjects),
              (ProjectCounts{{u"p1"_s, 12}}));
    // Without a project there is nothing to credit the 12 to, so the result is absent and not an
    // empty map.
    EXPECT_EQ(P::parseChangelogCounts(std::nullopt, QStringLiteral("12"), {}), std::nullopt);
    EXPECT_EQ(P::parseChangelogCounts(std::nullopt, QStringLiteral("x"), twoProjects), std::nullopt);

    // A pin needs a project, a device and exactly one colon. That drops "p2:" and ":d3" for an
    // empty side and "p4:d4:x" for its second colon.
    EXPECT_EQ(P::parsePinnedDevicesByProject(QStringLiteral("p1:d1,p2:,:d3,p4:d4:x,p5:d5")),
              (ProjectPins{{u"p1"_s, u"d1"_s}, {u"p5"_s, u"d5"_s}}));
    // Empty text, bare commas and an absent value give the same answer: no map at all, so a caller
    // need not handle an empty one.
    EXPECT_EQ(P::parsePinnedDevicesByProject(QString()), std::nullopt);
    EXPECT_EQ(P::parsePinnedDevicesByProject(QStringLiteral(",,")), std::nullopt);
    EXPECT_EQ(P::parsePinnedDevicesByProject(std::nullopt), std::nullopt);

    EXPECT_EQ(P::parseLocalMaxIndex(QStringLiteral("p1:3,p2:x,p3,p4:1:2")), (ProjectCounts{{u"p1"_s, 3}}));
    EXPECT_EQ(P::parseLocalMaxIndex(QStringLiteral("a:b")), std::nullopt);
}

TEST(MdnsTxtProcessorTest, LengthsAreTheBytesOfTheUtf8Form) {
    const QString rocket = QStringLiteral("🚀");
    // The samples take 0, 1, 2, 3 and 4 bytes, which covers each length a UTF-8 character can
    // have.
    for (const QString& text : {QString(), QStringLiteral("a"), QStringLiteral("ß"), QStringLiteral("中"), rocket}) {
        EXPECT_EQ(MdnsTxtProcessor::utf8Length(text), text.toUtf8().size()) << text.size();
    }
    // A lone surrogate half is never counted as less than it is written as.
    for (const QString& text : {rocket.left(1), rocket.right(1), rocket.right(1) + rocket.left(1) + QLatin1Char('x')}) {
        // Counting too much only cuts a text a little early, but counting too little could push a
        // string over its limit, hence "at least" and not "equal". The third sample puts the
        // halves in the wrong order, so they must not be taken for a pair.
        EXPECT_GE(MdnsTxtProcessor::utf8Length(text), text.toUtf8().size()) << text.size();
    }
}

TEST(MdnsTxtProcessorTest, PlausibleAddresses) {
    EXPECT_TRUE(MdnsTxtProcessor::isPlausibleAddress(QStringLiteral("169.254.1.2")));
    EXPECT_TRUE(MdnsTxtProcessor::isPlausibleAddress(QStringLiteral("fe80::1")));
    EXPECT_FALSE(MdnsTxtProcessor::isPlausibleAddress(QStringLiteral("evil.example")));
    EXPECT_FALSE(MdnsTxtProcessor::isPlausibleAddress(QString()));
    EXPECT_FALSE(MdnsTxtProcessor::isPlausibleAddress(QStringLiteral("0000:0000:0000:0000:0000:ffff:10.77.0.1:1")));
    EXPECT_FALSE(MdnsTxtProcessor::isPlausibleAddress(QString(46, QLatin1Char('1'))));
}

TEST(MdnsTxtProcessorTest, IntegersReadAsQStringReadsThem) {
    // Plain digits take a short way; every text must read exactly as the general reader reads it.
    const QStringList texts = {u"0"_s,
                               u"7"_s,
                               u"-7"_s,
                               u"-0"_s,
                               u"007"_s,
                               u"1700000000000"_s,
                               u"999999999999999999"_s,
                               u"-999999999999999999"_s,
                               u"9223372036854775807"_s,
                               u"9223372036854775808"_s,
                               u"-9223372036854775808"_s,
                               u"-9223372036854775809"_s,
                               u"99999999999999999999"_s,
                               u""_s,
                               u"-"_s,
                               u"--1"_s,
                               u"+5"_s,
                               u" 5"_s,
                               u"5 "_s,
                               u"1e3"_s,
                               u"0x10"_s,
                               u"12a"_s,
                               u"1,000"_s,
                               QStringLiteral("\u0661\u0662")};
    for (const QString& text : texts) {
        bool ok = false;
        // The expected value comes from Qt at run time, so doubtful texts such as "+5", " 5" or
        // the Arabic digits are held to whatever Qt decides. The 19-digit samples sit on both
        // sides of the 64-bit limits: 9223372036854775807 fits and 9223372036854775808 does not.
        const qint64 expected = text.toLongLong(&ok);
        EXPECT_EQ(MdnsTxtProcessor::parseInteger(text), ok ? std::optional<qint64>(expected) : std::nullopt)
            << text.toStdString();
    }
}

TEST(MdnsTxtProcessorTest, PlausibleAddressesAgreeWithTheAddressParser) {
    // Plain dotted quads take a short way; every text must be judged as the address parser judges it.
    const QStringList texts = {u"10.77.0.1"_s,     u" 10.77.0.1 "_s, u"0.0.0.0"_s,    u"255.255.255.255"_s,
                               u"256.1.1.1"_s,     u"1.2.3"_s,       u"1.2.3.4.5"_s,  u"1..3.4"_s,
                               u"1.2.3.4."_s,      u".1.2.3"_s,      u"010.1.1.1"_s,  u"09.1.1.1"_s,
                               u"00.1.2.3"_s,      u"0x0a.0.0.1"_s,  u"1.2.3.1000"_s, u"1.2.3.-4"_s,
                               u"1.2.3.+4"_s,      u"127.1"_s,       u"::1"_s,        u"::ffff:10.0.0.1"_s,
                               u"10.0.0.1%eth0"_s, u"a.b.c.d"_s,     u"1. 2.3.4"_s,   QStringLiteral("\u0661.2.3.4")};
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        QHostAddress parsed;
        const bool expected =
            !trimmed.isEmpty() && trimmed.size() <= MdnsTxtProcessor::kMaxAddressLength && parsed.setAddress(trimmed);
        EXPECT_EQ(MdnsTxtProcessor::isPlausibleAddress(text), expected) << text.toStdString();
    }
}

TEST(MdnsTxtProcessorTest, NumbersInListsAreWrittenAsDecimals) {
    auto fields = baseFields();
    // The smallest 64-bit value has no positive counterpart, so writing it by negating first would
    // overflow. The keys rise with the values, so the expected d, c, b, a shows sorting by value,
    // largest first. No project ids are set, and the entries are written all the same.
    fields.localMaxIndex = ProjectCounts{{u"a"_s, std::numeric_limits<qint64>::min()},
                                         {u"b"_s, -5},
                                         {u"c"_s, 0},
                                         {u"d"_s, std::numeric_limits<qint64>::max()}};
    CountingClock clock;
    const auto attributes = MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock);
    EXPECT_EQ(valueOf(attributes, u"cl_lmax"_s), u"d:9223372036854775807,c:0,b:-5,a:-9223372036854775808"_s);
}

TEST(MdnsTxtProcessorTest, ListsKeepEveryItemThatFitsInOrder) {
    // An empty fitted text stands both for "no items" and for "not even the first item fits".
    struct Case {
        QString key;
        QStringList items;
        QString fitted;
    };
    // With the one-byte key "k", 252 bytes are left. 252 x's fit and 253 do not; 250 x's plus ",y"
    // make 252, so ",z" is left out. The letter 0xe9 takes two bytes, so 126 of them fill the
    // space and 127 give nothing. A key of 253 bytes leaves no room at all. Empty items still
    // count and keep their commas.
    const std::vector<Case> cases = {
        {u"k"_s, {}, QString()},
        {u"k"_s, {u""_s, u"a"_s}, u",a"_s},
        {u"k"_s, {u"a"_s, u""_s, u"b"_s}, u"a,,b"_s},
        {u"k"_s, {QString(252, QLatin1Char('x'))}, QString(252, QLatin1Char('x'))},
        {u"k"_s, {QString(253, QLatin1Char('x'))}, QString()},
        {u"k"_s, {QString(250, QLatin1Char('x')), u"y"_s, u"z"_s}, QString(250, QLatin1Char('x')) + u",y"_s},
        {u"k"_s, {QString(126, QChar(0xe9)), u"y"_s}, QString(126, QChar(0xe9))},
        {u"k"_s, {QString(127, QChar(0xe9))}, QString()},
        {QString(253, QLatin1Char('k')), {u"a"_s}, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MdnsTxtProcessor::fitList(c.key, c.items), c.fitted) << c.items.join(u'|').left(20).toStdString();
    }
}

TEST(MdnsTxtProcessorTest, ListValuedKeysSkipEmptyAndMalformedEntries) {
    using P = MdnsTxtProcessor;
    EXPECT_EQ(P::parseLocalMaxIndex(u",p1:1,,p2:2,"_s), (ProjectCounts{{u"p1"_s, 1}, {u"p2"_s, 2}}));
    // An empty project name is accepted here, unlike in the pin list, so ":5" is kept under the
    // empty name. "p1:" lacks a number, and "p2::3" and "p3:4:" have a colon too many.
    EXPECT_EQ(P::parseLocalMaxIndex(u":5,p1:,p2::3,p3:4:"_s), (ProjectCounts{{QString(), 5}}));
    EXPECT_EQ(P::parseLocalMaxIndex(u"p1:1,p1:2"_s), (ProjectCounts{{u"p1"_s, 2}})) << "the last entry stands";
    // A repeated project takes its last device, as with the indexes above, and the lone ":" is
    // dropped because both of its sides are empty.
    EXPECT_EQ(P::parsePinnedDevicesByProject(u"p1:d1,p1:d2,,:"_s), (ProjectPins{{u"p1"_s, u"d2"_s}}));
}

TEST(MdnsTxtProcessorTest, KeysAreFoundByTheirExactText) {
    // Walks the enum by number, so its values must run from 0 without gaps up to the count. Both
    // forms of keyOf, for QString and for raw bytes, have to lead back to the same key.
    for (int i = 0; i < kMdnsTxtKeyCount; ++i) {
        const auto key = static_cast<MdnsTxtKey>(i);
        const QString& text = MdnsTxtProcessor::keyText(key);
        EXPECT_EQ(MdnsTxtProcessor::keyOf(text), key) << text.toStdString();
        EXPECT_EQ(MdnsTxtProcessor::keyOf(QByteArrayView(text.toUtf8())), key) << text.toStdString();
    }
    // The round trip above would hold for any distinct spellings, so these two checks tie enum
    // names to the actual texts.
    EXPECT_EQ(MdnsTxtProcessor::keyText(MdnsTxtKey::clDevIdLeg), u"cl_dev_id_leg"_s);
    EXPECT_EQ(MdnsTxtProcessor::keyText(MdnsTxtKey::changelogCount), u"changelog_count"_s);
    // Near misses: a prefix of a key, a trailing space, a capital letter and an extra character at
    // the end. The match is exact, with no trimming or case folding.
    for (const char* other : {"", "device", "device_id ", "Device_id", "ts2", "invite_codes"}) {
        EXPECT_EQ(MdnsTxtProcessor::keyOf(QByteArrayView(other)), std::nullopt) << other;
        EXPECT_EQ(MdnsTxtProcessor::keyOf(QString::fromLatin1(other)), std::nullopt) << other;
    }
    EXPECT_EQ(MdnsTxtProcessor::keyOf(QByteArrayView("caf\xc3\xa9")), std::nullopt);
}

TEST(ProjectManifestHashTest, FnvOneAOverUtf16UnitsOfTheSortedSet) {
    EXPECT_EQ(ProjectManifestHash::fromProjectIds({}), u"811c9dc5"_s);
    // An empty id adds nothing to the hash, so the result equals that of an empty list.
    EXPECT_EQ(ProjectManifestHash::fromProjectIds({QString()}), u"811c9dc5"_s);
    // FNV-1a mixes in the unit first and multiplies after: 811c9dc5 xor 61 is 811c9da4, and times
    // 01000193, kept to 32 bits, that gives e40c292c.
    EXPECT_EQ(ProjectManifestHash::fromProjectIds({QStringLiteral("a")}), u"e40c292c"_s);
    // One code unit above 0xff, then "a": units, not bytes, are hashed.
    EXPECT_EQ(ProjectManifestHash::fromProjectIds({QString(QChar(0x100)) + QLatin1Char('a')}), u"6dfcc45a"_s);
    // Repeats, order and empty ids do not matter, so two devices with the same projects get the
    // same hash however their lists were built.
    EXPECT_EQ(ProjectManifestHash::fromProjectIds({u"b"_s, u"a"_s, u"b"_s, QString()}),
              ProjectManifestHash::fromProjectIds({u"a"_s, u"b"_s}));
    // The hex digits are compared without regard to case: the hash of "a" is made in lower case
    // but also matches in capitals.
    EXPECT_TRUE(ProjectManifestHash::matchesProjectIds(QStringLiteral("E40C292C"), {QStringLiteral("a")}));
    EXPECT_FALSE(ProjectManifestHash::matchesProjectIds(QStringLiteral("e40c292c"), {QStringLiteral("b")}));
}

TEST(DeviceAnnouncementTest, InviteCodesCompareUpperCased) {
    DeviceAnnouncement announcement;
    // Before a code is set, no code matches.
    EXPECT_FALSE(announcement.hasInviteCode(QStringLiteral("ABC234")));
    announcement.inviteCode = QStringLiteral("ABC234");
    // The text asked for is in lower case and still matches the stored capitals.
    EXPECT_TRUE(announcement.hasInviteCode(QStringLiteral("abc234")));
    EXPECT_FALSE(announcement.hasInviteCode(QStringLiteral("ABC235")));
}

} // namespace
} // namespace tovrin
