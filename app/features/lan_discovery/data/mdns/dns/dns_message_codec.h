#pragma once

#include "core/util/either.h"
#include "features/lan_discovery/data/mdns/dns/dns_message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tovrin {

// Why a packet was dropped. A malformed packet is never half read: the whole packet goes.
struct DnsDecodeError {
    enum class Kind {
        tooLarge,      // over 9,000 bytes
        truncated,     // a count or length runs past the end of the packet
        labelTooLong,  // a label over 63 bytes (or a reserved label type)
        nameTooLong,   // a name over 255 bytes
        badPointer,    // a compression pointer that points forward, or into a loop
        badRecordData, // record data that does not fit its type or its length
    };

    Kind kind = Kind::truncated;
    // Where in the packet the fault was found.
    int offset = 0;

    bool operator==(const DnsDecodeError&) const = default;
};

// "too-large", "truncated", … for log lines.
QString toString(DnsDecodeError::Kind kind);

// The DNS message format of mDNS (RFC 1035 with the mDNS bits of RFC 6762). Pure: no sockets.
class DnsMessageCodec {
public:
    // The largest packet read: a jumbo Ethernet frame, the most mDNS ever sends.
    static constexpr int kMaxPacketSize = 9000;

    // Names are compressed against every name already written. Throws FormatException for a message
    // that cannot be written: a label or name past the limits, a TXT string over 255 bytes, an address
    // of the wrong family for its type, or more than 65,535 entries in a section.
    static QByteArray encode(const DnsMessage& message);

    // Follows compression pointers backwards only. Never throws.
    static Either<DnsDecodeError, DnsMessage> decode(QByteArrayView packet);
};

} // namespace tovrin
