#pragma once

#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;

// Reads received mDNS packets for a responder or querier. A malformed packet is dropped whole and
// nothing of it is used; the first drop of each kind is logged, the rest only counted, so a flood of
// bad packets cannot flood the log. The same holds for TXT strings that are not "key=value".
class MdnsPacketReader {
public:
    explicit MdnsPacketReader(std::shared_ptr<CategorizedLogger> logger);

    // None when the packet was dropped.
    std::optional<DnsMessage> decode(QByteArrayView packet, const QString& sender);
    // The TXT attributes of an entry; malformed strings are dropped.
    MdnsAttributeMap attributes(const MdnsServiceEntry& entry);

    qint64 droppedPackets(DnsDecodeError::Kind kind) const {
        const auto it = m_droppedPackets.find(kind);
        return it == m_droppedPackets.end() ? 0 : it->second;
    }
    qint64 droppedTxtEntries() const { return m_droppedTxtEntries; }

private:
    std::shared_ptr<CategorizedLogger> m_log;
    std::map<DnsDecodeError::Kind, qint64> m_droppedPackets;
    qint64 m_droppedTxtEntries = 0;
};

} // namespace tovrin
