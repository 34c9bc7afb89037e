/*
 * Turns a DnsMessage into packet bytes and back. Encoding appends big-endian fields to one buffer
 * and remembers where names were written, so later names can point back to them; a message that
 * breaks a size or family limit throws FormatException. Decoding moves a single position through
 * the packet, and its checks throw a DecodeFault that decode catches and returns as a Left, so
 * malformed packets come back as values. Both directions take the sections in the same order:
 * questions, answers, authorities, additionals.
 */
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"

#include "core/error/exceptions.h"

#include <QHash>

#include <optional>

namespace tovrin {

namespace {

constexpr quint16 kTopBit = 0x8000;
// The id, the flags and four section counts, two bytes each.
constexpr int kDnsHeaderSize = 12;
// A compression pointer has 14 bits for its offset, so 16,383 is the furthest place it can name.
constexpr int kMaxPointerTarget = 0x3fff;
constexpr int kMaxTxtString = 255;

// ---- Writing -----------------------------------------------------------------------------------

class DnsWriter {
public:
    // The packet from its very first byte: the size doubles as the offset of the next byte, which
    // name() stores for pointers. One writer therefore serves one message, header included.
    QByteArray bytes;

    void u8(quint8 value) { bytes.append(static_cast<char>(value)); }
    void u16(quint16 value) {
        u8(static_cast<quint8>(value >> 8));
        u8(static_cast<quint8>(value & 0xff));
    }
    void u32(quint32 value) {
        u16(static_cast<quint16>(value >> 16));
        u16(static_cast<quint16>(value & 0xffff));
    }

    // Writes labels until the rest of the name is already in the packet, then ends with a pointer
    // to it. With _http._tcp.local at offset 12, a later printer._http._tcp.local takes 10 bytes:
    // the length 7, "printer", then 0xc00c.
    void name(const DnsName& value) {
        if (!value.isValid()) {
            throw FormatException(QStringLiteral("DNS name past the limits: ") + value.toText());
        }
        const auto& labels = value.labels();
        for (qsizetype i = 0; i < labels.size(); ++i) {
            const QByteArray key = value.foldedSuffixKey(i);
            if (const auto known = m_suffixes.constFind(key); known != m_suffixes.cend()) {
                u16(static_cast<quint16>(0xc000 | *known));
                // A pointer ends the name, so no closing zero byte may follow it.
                return;
            }
            // The offset must be that of the length byte, so it is taken before the label is
            // appended. A suffix starting too far in isn't remembered and is written out again
            // next time.
            if (bytes.size() <= kMaxPointerTarget) {
                m_suffixes.insert(key, static_cast<int>(bytes.size()));
            }
            u8(static_cast<quint8>(labels[i].size()));
            bytes.append(labels[i]);
        }
        // The empty root label closes a name written in full; a name without labels is this byte
        // alone.
        u8(0);
    }

    // Name, type and class; `topBit` is the class's mDNS flag (QU or cache-flush).
    void entryHead(const DnsName& entryName, quint16 type, quint16 dnsClass, bool topBit) {
        name(entryName);
        u16(type);
        u16(static_cast<quint16>((dnsClass & 0x7fff) | (topBit ? kTopBit : 0)));
    }

    // Writes the data with a 16-bit length in front.
    template <typename F>
    void withLength(F&& body) {
        const qsizetype at = bytes.size();
        // Holds the place of the length, which is unknown until the body has run because names may
        // shrink to pointers. If it sits at 40 and 16 bytes follow, the size is 58 and the length
        // 58 - 40 - 2 = 16.
        u16(0);
        body();
        const qsizetype length = bytes.size() - at - 2;
        if (length > 0xffff) {
            throw FormatException(QStringLiteral("DNS record data over 65,535 bytes"));
        }
        // An index and not a pointer marks the place, since the buffer may have moved while it
        // grew.
        bytes[at] = static_cast<char>(length >> 8);
        bytes[at + 1] = static_cast<char>(length & 0xff);
    }

private:
    QHash<QByteArray, int> m_suffixes;
};

quint16 sectionCount(qsizetype size) {
    // Without this check 65,536 entries would wrap to a count of 0 while the entries were still
    // written.
    if (size > 0xffff) {
        throw FormatException(QStringLiteral("DNS section over 65,535 entries"));
    }
    return static_cast<quint16>(size);
}

// The family must match the record type: an IPv4 address in an AAAA record is refused, not mapped.
// An address under any other type is refused too.
void writeAddress(DnsWriter& out, quint16 type, const QHostAddress& address) {
    if (type == DnsType::a && address.protocol() == QAbstractSocket::IPv4Protocol) {
        out.u32(address.toIPv4Address());
        return;
    }
    if (type == DnsType::aaaa && address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        out.bytes.append(reinterpret_cast<const char*>(ipv6.c), 16);
        return;
    }
    throw FormatException(QStringLiteral("Address of the wrong family for its DNS record: ") + address.toString());
}

// The layout follows the alternative held in the data, not the type field, so whoever fills the
// record must keep the two in step. Only addresses are checked against the type.
void writeRecord(DnsWriter& out, const DnsRecord& record) {
    out.entryHead(record.name, record.type, record.dnsClass, record.cacheFlush);
    out.u32(record.ttl);
    out.withLength([&] {
        std::visit(
            [&](const auto& data) {
                using T = std::decay_t<decltype(data)>;
                if constexpr (std::is_same_v<T, DnsPtrData>) {
                    out.name(data.target);
                } else if constexpr (std::is_same_v<T, DnsSrvData>) {
                    out.u16(data.priority);
                    out.u16(data.weight);
                    out.u16(data.port);
                    out.name(data.target);
                } else if constexpr (std::is_same_v<T, DnsTxtData>) {
                    // A TXT record holds at least one string, empty when there is nothing to say.
                    if (data.strings.isEmpty()) {
                        // This doesn't round-trip exactly: an empty list is read back as a list
                        // with one empty string.
                        out.u8(0);
                    }
                    for (const QByteArray& string : data.strings) {
                        if (string.size() > kMaxTxtString) {
                            throw FormatException(QStringLiteral("TXT string over 255 bytes"));
                        }
                        out.u8(static_cast<quint8>(string.size()));
                        out.bytes.append(string);
                    }
                } else if constexpr (std::is_same_v<T, DnsAddressData>) {
                    writeAddress(out, record.type, data.address);
                } else {
                    out.bytes.append(data.bytes);
                }
            },
            record.data);
    });
}

// ---- Reading -----------------------------------------------------------------------------------

// A decode fault, thrown inside the reader only and turned into the result at its edge.
struct DecodeFault {
    DnsDecodeError error;
};

// Reads a packet it doesn't own, so the bytes must outlive the reader. Labels and byte strings are
// copied out, which lets the decoded message outlive the packet.
class DnsReader {
public:
    explicit DnsReader(QByteArrayView packet) : m_packet(packet) {}

    int position() const { return m_position; }

    [[noreturn]] void fail(DnsDecodeError::Kind kind, int offset) const { throw DecodeFault{{kind, offset}}; }

    // The fixed-size and byte-string reads call this before touching the packet. name() does its
    // own checks, because its cursor leaves m_position when it follows pointers.
    void need(int count) const {
        if (count < 0 || m_position + count > m_packet.size()) {
            fail(DnsDecodeError::Kind::truncated, m_position);
        }
    }
    quint8 u8() {
        need(1);
        return static_cast<quint8>(m_packet[m_position++]);
    }
    quint16 u16() {
        need(2);
        const quint16 value = static_cast<quint16>((static_cast<quint8>(m_packet[m_position]) << 8) |
                                                   static_cast<quint8>(m_packet[m_position + 1]));
        m_position += 2;
        return value;
    }
    quint32 u32() {
        // Read in a statement of its own: the operands of | have no fixed order, so two reads in
        // one expression could swap the halves.
        const quint32 high = u16();
        return (high << 16) | u16();
    }
    QByteArray bytes(int count) {
        need(count);
        QByteArray value(m_packet.data() + m_position, count);
        m_position += count;
        return value;
    }

    // A name at the current position; the position moves past its bytes in place (not past the
    // places its pointers lead to). Pointers must lead strictly backwards, each before the last, so no
    // name can loop.
    DnsName name() {
        QList<QByteArray> labels;
        // Starts at 1 for the closing zero byte.
        int wireLength = 1;
        int at = m_position;
        int limit = m_position;
        std::optional<int> resumeAt;
        while (true) {
            if (at >= m_packet.size()) {
                fail(DnsDecodeError::Kind::truncated, at);
            }
            const quint8 length = static_cast<quint8>(m_packet[at]);
            if ((length & 0xc0) == 0xc0) {
                if (at + 1 >= m_packet.size()) {
                    fail(DnsDecodeError::Kind::truncated, at);
                }
                // The low six bits of the first byte are the high part of the offset: 0xc0 0x0c
                // leads to 12.
                const int target = ((length & 0x3f) << 8) | static_cast<quint8>(m_packet[at + 1]);
                // A name starting at 40 may jump to 12, and from there only to 11 or lower. The
                // limit falls with each jump, so the jumps must run out.
                if (target >= limit) {
                    fail(DnsDecodeError::Kind::badPointer, at);
                }
                // Only the first pointer lies in the name's own bytes. If it is at 48, reading
                // resumes at 50 however many jumps follow.
                if (!resumeAt) {
                    resumeAt = at + 2;
                }
                limit = target;
                at = target;
                continue;
            }
            // The top bits 01 and 10 mark neither a plain length nor a pointer; both are reported
            // as a label that is too long.
            if ((length & 0xc0) != 0 || length > DnsName::kMaxLabelLength) {
                fail(DnsDecodeError::Kind::labelTooLong, at);
            }
            if (length == 0) {
                m_position = resumeAt.value_or(at + 1);
                return DnsName(labels);
            }
            // Labels reached through pointers count as well, so a short packet can't unfold into a
            // name over the limit. For "local" this adds 6.
            wireLength += 1 + length;
            if (wireLength > DnsName::kMaxWireLength) {
                fail(DnsDecodeError::Kind::nameTooLong, at);
            }
            // The check at the top of the loop covers the length byte only, not the label behind
            // it.
            if (at + 1 + length > m_packet.size()) {
                fail(DnsDecodeError::Kind::truncated, at);
            }
            labels.append(QByteArray(m_packet.data() + at + 1, length));
            at += 1 + length;
        }
    }

    // Name, type and class of a question or record; the class's top bit is the mDNS flag of either.
    template <typename T>
    bool entryHead(T& entry) {
        entry.name = name();
        entry.type = u16();
        const quint16 dnsClass = u16();
        entry.dnsClass = dnsClass & 0x7fff;
        // Returned and not stored, because questions and records keep the flag in fields of
        // different names.
        return (dnsClass & kTopBit) != 0;
    }

    DnsQuestion question() {
        DnsQuestion result;
        result.unicastResponse = entryHead(result);
        return result;
    }

    DnsRecord record() {
        DnsRecord result;
        result.cacheFlush = entryHead(result);
        result.ttl = u32();
        const int length = u16();
        // Once this passes, the record's whole data lies inside the packet, and the later checks
        // need only compare with its end.
        need(length);
        const int start = m_position;
        const int end = start + length;
        const auto expectEnd = [&] {
            if (m_position != end) {
                fail(DnsDecodeError::Kind::badRecordData, start);
            }
        };
        switch (result.type) {
        case DnsType::ptr:
            // Pointers need the whole packet, so name() isn't confined to this record's data; the
            // check after it rejects a name that stops short of the end or runs over it.
            result.data = DnsPtrData{name()};
            expectEnd();
            break;
        case DnsType::srv: {
            DnsSrvData srv;
            srv.priority = u16();
            srv.weight = u16();
            srv.port = u16();
            srv.target = name();
            result.data = srv;
            expectEnd();
            break;
        }
        case DnsType::txt: {
            DnsTxtData txt;
            // Eight bytes holding 3 "a=1" 3 "b=2" give two strings; a length of 0 gives none.
            while (m_position < end) {
                const int stringLength = u8();
                // bytes() would check only against the end of the packet and could take bytes of
                // the next record. The fault points at the string's length byte.
                if (m_position + stringLength > end) {
                    fail(DnsDecodeError::Kind::badRecordData, m_position - 1);
                }
                txt.strings.append(bytes(stringLength));
            }
            result.data = txt;
            break;
        }
        case DnsType::a:
            // Checked first, since u32() takes four bytes whatever length the record states.
            if (length != 4) {
                fail(DnsDecodeError::Kind::badRecordData, start);
            }
            result.data = DnsAddressData{QHostAddress(u32())};
            break;
        case DnsType::aaaa: {
            if (length != 16) {
                fail(DnsDecodeError::Kind::badRecordData, start);
            }
            const QByteArray raw = bytes(16);
            result.data = DnsAddressData{QHostAddress(reinterpret_cast<const quint8*>(raw.constData()))};
            break;
        }
        default:
            // The bytes are kept as they came, and stepping over them lets the following records
            // still be read.
            result.data = DnsOpaqueData{bytes(length)};
            break;
        }
        // A name in the data may run past the record's length into the next one.
        if (m_position > end) {
            fail(DnsDecodeError::Kind::badRecordData, start);
        }
        return result;
    }

private:
    QByteArrayView m_packet;
    int m_position = 0;
};

} // namespace

QString toString(DnsDecodeError::Kind kind) {
    switch (kind) {
    case DnsDecodeError::Kind::tooLarge:
        return QStringLiteral("too-large");
    case DnsDecodeError::Kind::truncated:
        return QStringLiteral("truncated");
    case DnsDecodeError::Kind::labelTooLong:
        return QStringLiteral("label-too-long");
    case DnsDecodeError::Kind::nameTooLong:
        return QStringLiteral("name-too-long");
    case DnsDecodeError::Kind::badPointer:
        return QStringLiteral("bad-pointer");
    case DnsDecodeError::Kind::badRecordData:
        return QStringLiteral("bad-record-data");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks its text.
    return QStringLiteral("unknown");
}

QByteArray DnsMessageCodec::encode(const DnsMessage& message) {
    DnsWriter out;
    out.u16(message.id);
    out.u16(message.flags);
    out.u16(sectionCount(message.questions.size()));
    out.u16(sectionCount(message.answers.size()));
    out.u16(sectionCount(message.authorities.size()));
    out.u16(sectionCount(message.additionals.size()));
    for (const DnsQuestion& question : message.questions) {
        out.entryHead(question.name, question.type, question.dnsClass, question.unicastResponse);
    }
    // Pointers avoid copying the lists. The order must match the counts written above, as a reader
    // tells the sections apart by count alone.
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const DnsRecord& record : *section) {
            writeRecord(out, record);
        }
    }
    return out.bytes;
}

Either<DnsDecodeError, DnsMessage> DnsMessageCodec::decode(QByteArrayView packet) {
    if (packet.size() > kMaxPacketSize) {
        // The offset given is the limit itself, not the size of the packet.
        return Left(DnsDecodeError{DnsDecodeError::Kind::tooLarge, kMaxPacketSize});
    }
    try {
        DnsReader in(packet);
        // Tests the header as a whole, so a short one is reported as truncated at offset 0.
        in.need(kDnsHeaderSize);
        DnsMessage message;
        message.id = in.u16();
        message.flags = in.u16();
        const int questions = in.u16();
        const int answers = in.u16();
        const int authorities = in.u16();
        const int additionals = in.u16();
        // Lists grow as entries are read: a count alone never reserves memory.
        for (int i = 0; i < questions; ++i) {
            message.questions.append(in.question());
        }
        for (int i = 0; i < answers; ++i) {
            message.answers.append(in.record());
        }
        for (int i = 0; i < authorities; ++i) {
            message.authorities.append(in.record());
        }
        for (int i = 0; i < additionals; ++i) {
            message.additionals.append(in.record());
        }
        // Bytes after the last counted record are ignored.
        return Right(std::move(message));
    } catch (const DecodeFault& fault) {
        // The entries read before the fault are dropped: a caller gets a whole message or an
        // error, never a part.
        return Left(fault.error);
    }
}

} // namespace tovrin
