/*
 * Feeds malformed mDNS packets and hand-made TXT maps to the packet reader and the announcement
 * parser, and checks that nothing is emitted, cached or merged into the clock. Small builders
 * assemble raw DNS bytes, so counts, lengths and pointers can be made to disagree with the data. A
 * packet goes through decoding, entry extraction and attribute reading before it is parsed, while
 * a TXT map goes straight to the parser. The first test runs the table with fresh objects per
 * case; the second repeats drops on one reader to show how it limits its logging.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/dns/mdns_packet_reader.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <variant>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (const int value : values) {
        result.append(static_cast<char>(value));
    }
    return result;
}

// Counts are written as given, high byte first, and not compared with what follows, so a case can
// promise 65535 answers (0xff, 0xff) and supply one. The last four bytes leave the authority and
// additional counts at zero.
QByteArray header(int questions, int answers, int flags = 0) {
    return bytes(
        {0, 0, flags >> 8, flags & 0xff, questions >> 8, questions & 0xff, answers >> 8, answers & 0xff, 0, 0, 0, 0});
}

// Each label gets a one-byte size and a zero byte ends the name, so kService takes 11 + 5 + 6 + 1
// = 23 bytes.
QByteArray wireName(const QList<QByteArray>& labels) {
    QByteArray result;
    for (const QByteArray& label : labels) {
        result.append(static_cast<char>(label.size()));
        result.append(label);
    }
    result.append('\0');
    return result;
}

const QByteArray kService = wireName({"_velk-sync", "_tcp", "local"});
const QByteArray kQuestionTail = bytes({0, 12, 0, 1});

// A negative declaredLength means the real data size. Another value goes into the length field as
// it is while the data is still appended whole, so the two can disagree. The type must fit in one
// byte, because its high byte is fixed at zero.
QByteArray record(const QByteArray& name, int type, const QByteArray& data, int declaredLength = -1) {
    const int length = declaredLength < 0 ? static_cast<int>(data.size()) : declaredLength;
    return name + bytes({0, type, 0, 1, 0, 0, 0, 120, length >> 8, length & 0xff}) + data;
}

// A well-formed response naming one instance with the given TXT strings and no address.
QByteArray responseWithTxt(const QList<QByteArray>& txt) {
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag;
    MdnsServiceRecord service;
    service.instanceLabel = "hostile";
    service.serviceType = velkSyncServiceType();
    service.host = DnsName::fromText(u"hostile.local"_s);
    service.port = 1;
    service.txt = txt;
    message.answers = serviceRecords(service);
    return DnsMessageCodec::encode(message);
}

struct TxtInput {
    MdnsAttributeMap attributes;
    QString serviceName;
    std::optional<QString> host;
};

struct HostileCase {
    const char* label;
    // The alternative held here chooses the route: bytes pass through the reader first, a TxtInput
    // skips it.
    std::variant<QByteArray, TxtInput> input;
    QStringList expectedLines;
};

const QString kDroppedPacket = u"Dropped malformed mDNS packet"_s;
const QString kUnusable = u"Unusable mDNS TXT (missing required keys)"_s;

MdnsAttributeMap fullTxt(const QString& deviceId) {
    return {{u"device_id"_s, deviceId},
            {u"user_id"_s, u"u"_s},
            {u"device_name"_s, u"n"_s},
            {u"schema_ver"_s, u"2"_s},
            {u"ip_addr"_s, u"10.77.0.5"_s}};
}

// The SRV case has 11 data bytes but declares 8, so its target name crosses the end of the record
// while still inside the packet.
std::vector<HostileCase> hostileCases() {
    // The first question name starts at offset 12, right after the header, so {0xc0, 12} there
    // points at itself. With two questions of 6 bytes each, the names at 12 and 18 point at each
    // other. Offset 30 falls among the zero bytes at 18 to 37, so that pointer stays within the
    // packet and its fault is the direction. Five labels of 60 bytes make 5 * 61 + 1 = 306 bytes,
    // and 12 + 8989 makes 9001.
    std::vector<HostileCase> cases = {
        {"empty packet", QByteArray(), {kDroppedPacket}},
        {"header cut short", header(0, 0).left(11), {kDroppedPacket}},
        {"question count past the end", header(1, 0), {kDroppedPacket}},
        {"answer count of 65535 with one answer",
         header(0, 65535) + record(kService, 1, bytes({10, 0, 0, 1})),
         {kDroppedPacket}},
        {"label of 64 bytes",
         header(1, 0) + bytes({64}) + QByteArray(64, 'a') + bytes({0}) + kQuestionTail,
         {kDroppedPacket}},
        {"reserved label type", header(1, 0) + bytes({0x80, 0}) + kQuestionTail, {kDroppedPacket}},
        {"name over 255 bytes",
         header(1, 0) + wireName(QList<QByteArray>(5, QByteArray(60, 'b'))) + kQuestionTail,
         {kDroppedPacket}},
        {"pointer to itself", header(1, 0) + bytes({0xc0, 12}) + kQuestionTail, {kDroppedPacket}},
        {"forward pointer", header(1, 0) + bytes({0xc0, 30}) + kQuestionTail + QByteArray(20, '\0'), {kDroppedPacket}},
        {"pointers chasing each other",
         header(2, 0) + bytes({0xc0, 18}) + kQuestionTail + bytes({0xc0, 12}) + kQuestionTail,
         {kDroppedPacket}},
        {"pointer cut in half", header(1, 0) + bytes({0xc0}), {kDroppedPacket}},
        {"packet over 9000 bytes", header(0, 0) + QByteArray(8989, '\0'), {kDroppedPacket}},
        {"A record of three bytes", header(0, 1) + record(kService, 1, bytes({10, 0, 0})), {kDroppedPacket}},
        {"AAAA record of four bytes", header(0, 1) + record(kService, 28, bytes({10, 0, 0, 1})), {kDroppedPacket}},
        {"TXT string past its record",
         header(0, 1) + record(kService, 16, bytes({9, 'a', 'b', 'c'})),
         {kDroppedPacket}},
        {"SRV target past its record",
         header(0, 1) + record(kService, 33, bytes({0, 0, 0, 0, 0, 1, 3, 'a', 'b', 'c', 0}), 8) + QByteArray(3, '\0'),
         {kDroppedPacket}},
        {"record length past the end", header(0, 1) + record(kService, 16, bytes({1, 'a'}), 500), {kDroppedPacket}},
        {"TXT without the required keys", responseWithTxt({"user_id=u", "device_name=n"}), {kUnusable}},
        {"TXT of strings without a key",
         responseWithTxt({"junk", "=x"}),
         {u"Dropped malformed mDNS TXT entries"_s, kUnusable}},
        {"TXT map with an id other than the name's",
         TxtInput{fullTxt(u"dev-x"_s), u"velk-sync-dev-b"_s, {}},
         {u"Skipping announcement: device_id in attributes does not match service name"_s}},
        {"TXT map without a schema",
         TxtInput{{{u"device_id"_s, u"d"_s}, {u"user_id"_s, u"u"_s}, {u"device_name"_s, u"n"_s}}, u"velk-sync-d"_s, {}},
         {u"Incomplete mDNS TXT record: velk-sync-d"_s}},
        {"TXT map planting text as the address",
         [] {
             // The id agrees with the service name, so parsing gets past that check and the
             // address is the one thing wrong.
             TxtInput input{fullTxt(u"dev-b"_s), u"velk-sync-dev-b"_s, {}};
             input.attributes[u"ip_addr"_s] = u"javascript:alert(1)"_s;
             return input;
         }(),
         {u"Peer discovered with unresolved address — skipping"_s}},
        {"TXT map with a time past any date and no address",
         [] {
             // With ip_addr removed below, the host is the sole address candidate, and it is IPv6.
             // The ts is the largest signed 64-bit value; the clock check in the test shows that
             // it is not merged.
             TxtInput input{fullTxt(u"dev-b"_s), u"velk-sync-dev-b"_s, u"fe80::1"_s};
             input.attributes.remove(u"ip_addr"_s);
             input.attributes[u"ts"_s] = u"9223372036854775807"_s;
             return input;
         }(),
         {u"Resolved host is not a dialable IPv4 address — dropped from candidates"_s,
          u"Peer discovered with unresolved address — skipping"_s}},
    };
    return cases;
}

TEST(MdnsHostileCorpusTest, NothingIsEmittedAndEachCaseLogsWhatDroppedIt) {
    for (const HostileCase& hostile : hostileCases()) {
        SCOPED_TRACE(hostile.label);
        auto wall = std::make_shared<test::FakeWallClock>();
        test::LogCapture logs(wall);
        HlcClock clock(wall);
        const qint64 clockBefore = clock.last();
        MdnsAttributeCache cache;
        // A new reader per case is needed because a reader logs a kind of drop once; with a shared
        // one, the later truncated packets would leave no line to compare.
        MdnsPacketReader reader(AppLogger::discovery());
        QStringList seen;
        QList<DeviceAnnouncement> emitted;
        const auto parse = [&](const MdnsAttributeMap& attributes, const QString& serviceName,
                               const std::optional<QString>& host) {
            const auto announcement = MdnsAnnouncementParser::parse(
                attributes, clock, host, cache, u"dev-own"_s, *AppLogger::discovery(),
                [&seen](const QString& id) { seen.append(id); }, 0, serviceName);
            if (announcement) {
                emitted.append(*announcement);
            }
        };
        if (const auto* packet = std::get_if<QByteArray>(&hostile.input)) {
            if (const auto message = reader.decode(*packet, u"10.77.0.9"_s)) {
                for (const MdnsServiceEntry& entry : serviceEntriesFrom(*message, velkSyncServiceType())) {
                    parse(reader.attributes(entry), QString::fromUtf8(entry.instance.labels().value(0)), std::nullopt);
                }
            }
        } else {
            const auto& txt = std::get<TxtInput>(hostile.input);
            parse(txt.attributes, txt.serviceName, txt.host);
        }
        EXPECT_TRUE(emitted.isEmpty());
        EXPECT_TRUE(seen.isEmpty());
        EXPECT_TRUE(cache.isEmpty());
        EXPECT_EQ(clock.last(), clockBefore) << "no time merged";
        // Compares the whole list, so an extra line, a missing one or a different order fails the
        // case too.
        EXPECT_EQ(logs.messages(), hostile.expectedLines);
    }
}

TEST(MdnsHostileCorpusTest, EachKindOfDropIsLoggedOnceAndCountedAfter) {
    test::LogCapture logs;
    MdnsPacketReader reader(AppLogger::discovery());
    // Two kinds of drop alternate for three rounds: six drops in all, counted as 3 and 3, but just
    // two log lines, in the order in which the kinds first appeared.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(reader.decode(header(1, 0), u"10.77.0.9"_s));
        EXPECT_FALSE(reader.decode(header(1, 0) + bytes({0xc0, 12}) + kQuestionTail, u"10.77.0.9"_s));
    }
    EXPECT_EQ(reader.droppedPackets(DnsDecodeError::Kind::truncated), 3);
    EXPECT_EQ(reader.droppedPackets(DnsDecodeError::Kind::badPointer), 3);
    const auto lines = logs.withMessage(kDroppedPacket);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].data->value("reason", ""), "truncated");
    EXPECT_EQ(lines[1].data->value("reason", ""), "bad-pointer");
    EXPECT_EQ(lines[1].data->value("sender", ""), "10.77.0.9");
}

} // namespace
} // namespace tovrin
