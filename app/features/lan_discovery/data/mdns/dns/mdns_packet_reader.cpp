/*
 * Turns received bytes into DNS messages and service entries into attributes, counting what is
 * thrown away on either path. The counters also steer the logging: a warning goes out only when a
 * counter leaves zero.
 */
#include "features/lan_discovery/data/mdns/dns/mdns_packet_reader.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

namespace tovrin {

MdnsPacketReader::MdnsPacketReader(std::shared_ptr<CategorizedLogger> logger) : m_log(std::move(logger)) {}

std::optional<DnsMessage> MdnsPacketReader::decode(QByteArrayView packet, const QString& sender) {
    auto result = DnsMessageCodec::decode(packet);
    if (result.isRight()) {
        return result.right();
    }
    const DnsDecodeError& error = result.left();
    // A kind not seen before starts at 0 in the map, so its first drop makes the count 1 and is
    // the one logged.
    const qint64 count = ++m_droppedPackets[error.kind];
    if (count == 1) {
        m_log->w(QStringLiteral("Dropped malformed mDNS packet"), Json{{"reason", toString(error.kind)},
                                                                       {"offset", error.offset},
                                                                       {"bytes", packet.size()},
                                                                       {"sender", sender}});
    }
    return std::nullopt;
}

MdnsAttributeMap MdnsPacketReader::attributes(const MdnsServiceEntry& entry) {
    DnsTxtAttributes read = attributesFromTxtStrings(entry.txt);
    if (read.droppedEntries > 0) {
        // Taken before the sum is updated: if the first bad entry loses 3 strings, the total goes
        // from 0 to 3 and the warning still comes exactly once.
        const bool first = m_droppedTxtEntries == 0;
        m_droppedTxtEntries += read.droppedEntries;
        if (first) {
            m_log->w(QStringLiteral("Dropped malformed mDNS TXT entries"),
                     Json{{"serviceName", entry.fullName}, {"dropped", read.droppedEntries}});
        }
    }
    return read.attributes;
}

} // namespace tovrin
