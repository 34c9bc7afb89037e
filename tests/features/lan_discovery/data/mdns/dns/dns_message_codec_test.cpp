/*
 * Checks that DNS messages for service discovery survive being written to bytes and read back, and
 * that the text attributes inside them are built and parsed by fixed rules. One sample service is
 * turned into records, encoded, decoded and finally read as a service entry, so a mistake in any
 * of these steps shows up. Other tests cover names, messages that must be refused, and the
 * key=value strings. The attribute reader is also held against a plain reference written here.
 */
#include "core/error/exceptions.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

// Has one address of each family, which gives two address records beside the pointer, service and
// text records: the five answers the round-trip test expects.
MdnsServiceRecord announcedService() {
    MdnsServiceRecord service;
    service.instanceLabel = "velk-sync-01hzzzzzzzzzzzzzzzzzzzz001";
    service.serviceType = velkSyncServiceType();
    service.host = DnsName::fromText(u"tovrin-4f2a.local"_s);
    service.port = 8765;
    service.txt = {"device_id=01hzzzzzzzzzzzzzzzzzzzz001", "user_id=u1", "device_name=Workshop PC", "schema_ver=2",
                   "ws_port=8765"};
    service.addresses = {QHostAddress(u"10.77.0.1"_s), QHostAddress(u"fd00::1"_s)};
    return service;
}

DnsMessage announcement() {
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
    message.answers = serviceRecords(announcedService());
    return message;
}

// The size the message would have with every name written out whole.
int uncompressedSize(const DnsMessage& message) {
    // Starts from the fixed 12-byte DNS header. Only answers are added, so the result holds just
    // for messages without questions or other sections.
    int size = 12;
    for (const DnsRecord& record : message.answers) {
        // The 10 bytes after the name are type (2), class (2), time to live (4) and data length
        // (2).
        size += record.name.wireLength() + 10;
        std::visit(
            [&size](const auto& data) {
                using T = std::decay_t<decltype(data)>;
                // The branches must be chosen at compile time, because the visitor is built once
                // for each data type and the others do not have the same members.
                if constexpr (std::is_same_v<T, DnsPtrData>) {
                    size += data.target.wireLength();
                } else if constexpr (std::is_same_v<T, DnsSrvData>) {
                    // Priority, weight and port take two bytes each before the target name.
                    size += 6 + data.target.wireLength();
                } else if constexpr (std::is_same_v<T, DnsTxtData>) {
                    for (const QByteArray& string : data.strings) {
                        // Each string is preceded by one length byte, so a string of 12 bytes
                        // takes 13.
                        size += 1 + static_cast<int>(string.size());
                    }
                } else if constexpr (std::is_same_v<T, DnsAddressData>) {
                    size += data.address.protocol() == QAbstractSocket::IPv4Protocol ? 4 : 16;
                } else {
                    size += static_cast<int>(data.bytes.size());
                }
            },
            record.data);
    }
    return size;
}

TEST(DnsMessageCodecTest, AFullAnnouncementRoundTripsAndCompressionShrinksIt) {
    const DnsMessage message = announcement();
    ASSERT_EQ(message.answers.size(), 5);
    const QByteArray packet = DnsMessageCodec::encode(message);
    // The host name tovrin-4f2a.local takes 12 + 6 + 1 = 19 bytes in full, and a two-byte pointer
    // to an earlier copy saves 17 of them each time. The service type, 23 bytes, repeats as well,
    // so the margin of 60 comes from several names.
    EXPECT_LT(packet.size(), uncompressedSize(message) - 60);

    const auto decoded = DnsMessageCodec::decode(packet);
    ASSERT_TRUE(decoded.isRight()) << toString(decoded.left().kind).toStdString();
    EXPECT_EQ(decoded.right(), message);
    EXPECT_TRUE(decoded.right().isResponse());
    // Encoding the decoded message again must give the same bytes, so the writer's choices depend
    // on nothing but the message.
    EXPECT_EQ(DnsMessageCodec::encode(decoded.right()), packet);

    const QList<MdnsServiceEntry> entries = serviceEntriesFrom(decoded.right(), velkSyncServiceType());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].fullName, u"velk-sync-01hzzzzzzzzzzzzzzzzzzzz001._velk-sync._tcp.local."_s);
    // Matches in spite of the capitals and the trailing dot, since names compare without regard to
    // ASCII case.
    EXPECT_EQ(entries[0].host, DnsName::fromText(u"TOVRIN-4F2A.local."_s));
    EXPECT_EQ(entries[0].port, 8765);
    EXPECT_EQ(entries[0].txt, announcedService().txt);
    EXPECT_EQ(entries[0].ipv4Addresses, QList<QHostAddress>{QHostAddress(u"10.77.0.1"_s)});
    EXPECT_EQ(entries[0].ipv6Addresses, QList<QHostAddress>{QHostAddress(u"fd00::1"_s)});
    EXPECT_FALSE(entries[0].goodbye);
}

TEST(DnsMessageCodecTest, QuestionBitsTtlsAndUnknownTypesSurvive) {
    DnsMessage message;
    message.id = 0x1234;
    // The last field, the wish for a unicast answer, travels in the top bit of the class on the
    // wire. One question sets it and one does not, so the reader must split it off and leave the
    // class itself unchanged.
    message.questions = {{velkSyncServiceType(), DnsType::ptr, kDnsClassIn, true},
                         {DnsName::fromText(u"host.local"_s), DnsType::any, kDnsClassIn, false}};
    // Records of types without a parser must keep their raw data. The length 3 is given because
    // the data starts with a zero byte, where a plain C string would end. The second record tries
    // the other extremes: a name without labels, another class and no data.
    message.additionals = {
        {DnsName::fromText(u"host.local"_s), 47, kDnsClassIn, true, 4500, DnsOpaqueData{QByteArray("\x00\x01\x02", 3)}},
        {DnsName(), 41, 1440, false, 0, DnsOpaqueData{}}};
    const auto decoded = DnsMessageCodec::decode(DnsMessageCodec::encode(message));
    ASSERT_TRUE(decoded.isRight());
    EXPECT_EQ(decoded.right(), message);
    EXPECT_TRUE(decoded.right().questions[0].unicastResponse);
    EXPECT_FALSE(decoded.right().isResponse());
}

TEST(DnsMessageCodecTest, AGoodbyeCarriesTtlZero) {
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag;
    // The second argument asks for the goodbye form, which withdraws the service by giving every
    // record a time to live of zero.
    message.answers = serviceRecords(announcedService(), true);
    const auto decoded = DnsMessageCodec::decode(DnsMessageCodec::encode(message));
    ASSERT_TRUE(decoded.isRight());
    for (const DnsRecord& record : decoded.right().answers) {
        EXPECT_EQ(record.ttl, 0u);
    }
    // With value(0) an empty list yields a default entry instead of an access out of range.
    EXPECT_TRUE(serviceEntriesFrom(decoded.right(), velkSyncServiceType()).value(0).goodbye);
}

TEST(DnsMessageCodecTest, NamesCompareIgnoringAsciiCaseOnly) {
    EXPECT_EQ(DnsName::fromText(u"Velk-Sync.LOCAL."_s), DnsName::fromText(u"velk-sync.local"_s));
    // Letters outside ASCII are compared as they are, so Ä and ä make different names.
    EXPECT_FALSE(DnsName::fromText(u"Ä.local"_s) == DnsName::fromText(u"ä.local"_s));
    EXPECT_FALSE(DnsName::fromText(u"a.local"_s) == DnsName::fromText(u"local"_s));
    // The text holds one backslash before the dot, which makes the dot part of the label. That
    // gives two labels, not three, and toText must put the backslash back or the name would split
    // on the next read.
    const DnsName dotted = DnsName::fromText(u"My\\.Device.local"_s);
    EXPECT_EQ(dotted.labels().size(), 2);
    EXPECT_EQ(dotted.toText(), u"My\\.Device.local"_s);
}

TEST(DnsMessageCodecTest, MessagesThatCannotBeWrittenAreRefused) {
    const auto refuses = [](DnsRecord record) {
        DnsMessage message;
        message.answers = {std::move(record)};
        EXPECT_THROW(DnsMessageCodec::encode(message), FormatException);
    };
    // A label may hold 63 bytes at most, so 64 is the first length that must fail.
    refuses({DnsName({QByteArray(64, 'a')}), DnsType::ptr, kDnsClassIn, false, 1, DnsPtrData{}});
    // Each label of 60 bytes is allowed, but the whole name is not: 5 × 61 + 1 = 306 bytes, over
    // the limit of 255.
    QList<QByteArray> labels(5, QByteArray(60, 'b'));
    refuses({DnsName(labels), DnsType::ptr, kDnsClassIn, false, 1, DnsPtrData{}});
    // The single length byte reaches 255, so a string of 256 cannot be written.
    refuses({velkSyncServiceType(), DnsType::txt, kDnsClassIn, false, 1, DnsTxtData{{QByteArray(256, 'c')}}});
    // An IPv6 address needs 16 bytes, while this record type holds the 4 of an IPv4 one.
    refuses({velkSyncServiceType(), DnsType::a, kDnsClassIn, false, 1, DnsAddressData{QHostAddress(u"::1"_s)}});
}

TEST(DnsTxtStringsTest, AttributesToAndFromStrings) {
    // One value contains an equals sign and one is empty. Both are written as they are, the empty
    // one as "empty=" with the sign kept.
    const MdnsTxtAttributes attributes{{u"device_id"_s, u"d1"_s}, {u"device_name"_s, u"Büro=1"_s}, {u"empty"_s, {}}};
    const QList<QByteArray> strings = txtStringsFromAttributes(attributes);
    EXPECT_EQ(strings, (QList<QByteArray>{"device_id=d1", QStringLiteral("device_name=Büro=1").toUtf8(), "empty="}));

    // Only the first equals sign splits, so c=d=e gives c the value d=e. The first a wins over the
    // second, and A is a key of its own.
    const DnsTxtAttributes read = attributesFromTxtStrings({"a=1", "flag", "=x", "a=2", "b=", "c=d=e", "", "A=3"});
    EXPECT_EQ(read.attributes,
              (MdnsAttributeMap{{u"a"_s, u"1"_s}, {u"b"_s, {}}, {u"c"_s, u"d=e"_s}, {u"A"_s, u"3"_s}}));
    // Four of the eight strings add no attribute, but only two count as dropped, so the number is
    // not simply the strings minus the attributes.
    EXPECT_EQ(read.droppedEntries, 2);
}

TEST(DnsTxtStringsTest, StringsAreTheUtf8OfKeyEqualsValue) {
    const QString rocket = QStringLiteral("🚀");
    // The values cover characters of one to four UTF-8 bytes, the edge at 0x7f, and half a
    // surrogate pair, which has no valid encoding. The expected bytes come from Qt's own toUtf8,
    // so the strings must treat that broken half just as Qt does.
    const MdnsTxtAttributes attributes{{u"device_id"_s, u"d1"_s},        {u"empty"_s, {}},
                                       {u"name"_s, u"Büro"_s},           {u"Schlüssel"_s, u"x"_s},
                                       {u"wide"_s, u"中"_s + rocket},    {u"half"_s, rocket.left(1) + u"a"_s},
                                       {u"del"_s, QString(QChar(0x7f))}, {u"nbsp"_s, QString(QChar(0xa0))}};
    const QList<QByteArray> strings = txtStringsFromAttributes(attributes);
    // Stops here on a mismatch, as the loop indexes both lists with one counter.
    ASSERT_EQ(strings.size(), attributes.size());
    for (qsizetype i = 0; i < attributes.size(); ++i) {
        const auto& [key, value] = attributes[i];
        EXPECT_EQ(strings[i], key.toUtf8() + '=' + value.toUtf8()) << key.toStdString();
    }
}

TEST(DnsTxtStringsTest, AttributesAreReadAsOneLookUpPerStringWouldReadThem) {
    // Known keys are ordered through a table; the map must come out as plain insertion makes it.
    const auto reference = [](const QList<QByteArray>& strings) {
        MdnsAttributeMap map;
        for (const QByteArray& string : strings) {
            const qsizetype equals = string.indexOf('=');
            // Position 0 means an empty key and -1 means no equals sign, so both are skipped. The
            // contains check keeps the first value, because insert would otherwise overwrite it.
            if (equals > 0 && !map.contains(QString::fromUtf8(string.left(equals)))) {
                map.insert(QString::fromUtf8(string.left(equals)), QString::fromUtf8(string.mid(equals + 1)));
            }
        }
        return map;
    };
    // Mixes repeated keys, keys that are prefixes or near misses of one another, such as device_i
    // and device_idx beside device_id, differences in case only, and a key outside ASCII, each out
    // of sorted order. The last record is empty and must give an empty map.
    const std::vector<QList<QByteArray>> records = {
        {"ts=2", "device_id=a", "zz=1", "cl_lmax=p:1", "ann_epoch=2", "user_id=u", "ts=3", "Device_id=b"},
        {"device_id=a", "device_id=b", "device_idx=c", "device_i=d", "device_id=e"},
        {"changelog_count=1", "cl_counts=2", "cl_dev_id=3", "cl_dev_id_leg=4", "cl_lmax=5", "cl=6", "cl_=7"},
        {"ip_addr2=1", "ip_addr=2", "ip=3", "invite_code=4", "ip_addr=5", "_=6", "~=7", "\xc3\xa9=8", "A=9"},
        {"x=1"},
        {},
    };
    for (const QList<QByteArray>& strings : records) {
        const DnsTxtAttributes read = attributesFromTxtStrings(strings);
        EXPECT_EQ(read.attributes, reference(strings)) << strings.join(' ').toStdString();
        // The keys are compared as a sequence too, so a wrong order is caught even where the
        // contents agree.
        EXPECT_EQ(read.attributes.keys(), reference(strings).keys()) << strings.join(' ').toStdString();
    }
}

} // namespace
} // namespace tovrin
