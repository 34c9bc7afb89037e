/*
 * Checks the conversions between Avahi's raw TXT entries, service names and error codes and the Qt
 * strings used on this side. TXT entries are run through both directions, collision names through
 * a table of expected successors. Error texts are classified by the helper predicates, which look
 * for fixed fragments in the wording, so a change of wording can break a classification without
 * breaking the build. The expected class of each code comes from a separate switch in the test,
 * not from the code under test.
 */
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_texts.h"
#include "support/qstring_printers.h"

#include <QRegularExpression>

#include <avahi-common/error.h>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

TEST(AvahiDnsSdTextsTest, TxtEntriesBecomeOrderedAttributes) {
    struct Case {
        const char* label;
        QList<QByteArray> entries;
        DnsSdAttributes expected;
    };
    // Expected values are ordered lists, so a row also fails if entries are reordered or if two
    // values of one key are merged, as in "k=1", "x=0", "k=2".
    const QList<Case> cases = {
        {"plain pairs keep record order", {"b=2", "a=1"}, {{u"b"_s, u"2"_s}, {u"a"_s, u"1"_s}}},
        {"no equals sign is dropped", {"flag", "a=1"}, {{u"a"_s, u"1"_s}}},
        {"empty key is dropped", {"=x", "a=1"}, {{u"a"_s, u"1"_s}}},
        {"empty value is kept", {"a="}, {{u"a"_s, QString()}}},
        {"only the first equals sign splits", {"a=b=c"}, {{u"a"_s, u"b=c"_s}}},
        {"a repeated key stays in order",
         {"k=1", "x=0", "k=2"},
         {{u"k"_s, u"1"_s}, {u"x"_s, u"0"_s}, {u"k"_s, u"2"_s}}},
        {"UTF-8 is decoded byte for byte", {"name=Pump\xc3\xa9 \xe2\x9c\x93"}, {{u"name"_s, u"Pumpé ✓"_s}}},
        {"empty record", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(avahi::attributesFromTxtEntries(c.entries), c.expected) << c.label;
    }
}

TEST(AvahiDnsSdTextsTest, AttributesBecomeTxtEntriesAndBack) {
    // The last value is a null QString. It is written as "empty=" and still compares equal after
    // the way back, because QString treats null and empty as equal.
    const DnsSdAttributes attributes = {{u"device_id"_s, u"abc"_s}, {u"name"_s, u"Kessel ✓"_s}, {u"empty"_s, {}}};
    const QList<QByteArray> entries = avahi::txtEntriesFromAttributes(attributes);
    EXPECT_EQ(entries, (QList<QByteArray>{"device_id=abc", "name=Kessel \xe2\x9c\x93", "empty="}));
    EXPECT_EQ(avahi::attributesFromTxtEntries(entries), attributes);
}

TEST(AvahiDnsSdTextsTest, CollisionNamesCountUpOnTheUnsuffixedName) {
    // 60 letters plus the 4 bytes of " (2)" would make 64, one over the limit, so the expected
    // name keeps 59 letters: 59 + 4 = 63.
    const QString longBase = QString(60, u'n');
    struct Case {
        QString name;
        QString expected;
    };
    const QList<Case> cases = {
        {u"velk-sync-x"_s, u"velk-sync-x (2)"_s},
        {u"velk-sync-x (2)"_s, u"velk-sync-x (3)"_s},
        {u"velk-sync-x (9)"_s, u"velk-sync-x (10)"_s},
        // Not our suffix: Avahi's "#2" and a bracket that is part of the name.
        {u"velk-sync-x #2"_s, u"velk-sync-x #2 (2)"_s},
        {u"velk-sync-x (1)"_s, u"velk-sync-x (1) (2)"_s},
        {u"velk-sync-x (abc)"_s, u"velk-sync-x (abc) (2)"_s},
        // A DNS label holds 63 bytes: the name gives way, never the suffix.
        {longBase, QString(59, u'n') + u" (2)"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(avahi::nextCollisionName(c.name), c.expected) << c.name.toStdString();
    }
    // The limit counts UTF-8 bytes, not characters: 40 letters of two bytes each are 80 bytes,
    // although a count of characters would find room for the suffix.
    EXPECT_LE(avahi::nextCollisionName(QString(40, QChar(0x00e9))).toUtf8().size(), 63);
}

// The fragments the mDNS back-end and the advertiser classify browse and broadcast errors by.
bool isBrowseSaturation(const QString& text) {
    return text.contains(u"discoveryError"_s) && text.contains(u"error 4"_s);
}
bool isBrowseNoAuth(const QString& text) {
    return text.contains(u"NoAuth"_s) || text.contains(u"-65555"_s);
}
bool isBrowseDefunct(const QString& text) {
    return text.contains(u"DefunctConnection"_s) || text.contains(u"-65569"_s);
}
bool isBrowseSwallowed(const QString& text) {
    return text.contains(u"discoveryServiceResolveFailed"_s) || text.contains(u"has failed to resolve a service"_s) ||
           text.contains(u"discoveryUndiscoveredServiceResolveFailed"_s) ||
           text.contains(u"Trying to resolve an undiscovered service"_s);
}
bool isBudgetRefusal(const QString& text) {
    // The word boundary keeps "error 42" from counting as error 4, while "error 4", "error:4" and
    // "error : 4" all match.
    static const QRegularExpression pattern(uR"(error\s*:?\s*4\b)"_s);
    return text.contains(u"broadcastError"_s) && pattern.match(text).hasMatch();
}
bool isPolicyRefusal(const QString& text) {
    static const QRegularExpression pattern(u"-65570|PolicyDenied"_s, QRegularExpression::CaseInsensitiveOption);
    return text.contains(u"broadcastError"_s) && pattern.match(text).hasMatch();
}

enum class Meaning { lost, budget, access, other };

// Codes without a case fall to `other`, for which the test expects none of the class fragments to
// appear.
Meaning meaningOf(int code) {
    switch (code) {
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_NO_DAEMON:
        return Meaning::lost;
    case AVAHI_ERR_TOO_MANY_OBJECTS:
    case AVAHI_ERR_TOO_MANY_ENTRIES:
    case AVAHI_ERR_TOO_MANY_CLIENTS:
        return Meaning::budget;
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
        return Meaning::access;
    default:
        return Meaning::other;
    }
}

// Every avahi error code lands in exactly the class meant for it, on both sides, and names its cause.
TEST(AvahiDnsSdTextsTest, EveryAvahiErrorIsWordedForItsClass) {
    // Avahi's error codes are negative, with AVAHI_OK at zero and AVAHI_ERR_MAX as the lower
    // bound. Both ends are left out, so the loop runs over the real errors up to -1.
    for (int code = AVAHI_ERR_MAX + 1; code <= AVAHI_OK - 1; ++code) {
        const Meaning meaning = meaningOf(code);
        const QString browse = avahi::browseErrorText(code, u"browsing _velk-sync._tcp"_s);
        const QString broadcast = avahi::broadcastErrorText(code, u"publishing velk-sync-4"_s);
        SCOPED_TRACE(browse.toStdString() + " | " + broadcast.toStdString());
        EXPECT_TRUE(browse.contains(QString::fromUtf8(avahi_strerror(code))));
        EXPECT_TRUE(broadcast.contains(QString::fromUtf8(avahi_strerror(code))));
        EXPECT_FALSE(isBrowseSwallowed(browse));
        // Comparing two booleans checks both directions: the fragment must be there for its own
        // class and absent for the others, even though the text also carries Avahi's own message.
        EXPECT_EQ(isBrowseSaturation(browse), meaning == Meaning::budget);
        EXPECT_EQ(isBrowseNoAuth(browse), meaning == Meaning::access);
        EXPECT_EQ(isBrowseDefunct(browse), meaning == Meaning::lost);
        EXPECT_EQ(isBudgetRefusal(broadcast), meaning == Meaning::budget);
        EXPECT_EQ(isPolicyRefusal(broadcast), meaning == Meaning::access);
        EXPECT_TRUE(broadcast.startsWith(u"broadcastError"_s));
        EXPECT_EQ(avahi::isConnectionLoss(code), meaning == Meaning::lost);
    }
    EXPECT_TRUE(avahi::broadcastErrorText(AVAHI_ERR_DISCONNECTED, u"x"_s).contains(u"daemon connection lost"_s));
}

} // namespace
} // namespace tovrin
