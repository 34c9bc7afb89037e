/*
 * Keeps a list of service records that is unique by instance label and service type, and builds
 * records for it. Adding, removing and clearing first update the list and then call the one
 * listener directly, so a listener that reads the zone sees the new state. The build functions are
 * free functions that touch no zone; a record they return enters one only through `add`.
 */
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"

namespace tovrin {

namespace {

constexpr qsizetype kHostIdPrefixLength = 12;

// The key of the zone: the same instance label may stand in it twice under two service types.
bool sameInstance(const MdnsServiceRecord& record, const QByteArray& instanceLabel, const DnsName& serviceType) {
    return DnsName::labelsEqual(record.instanceLabel, instanceLabel) && record.serviceType == serviceType;
}

} // namespace

qsizetype MdnsServiceZone::indexOf(const QByteArray& instanceLabel, const DnsName& serviceType) const {
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (sameInstance(m_records[i], instanceLabel, serviceType)) {
            return i;
        }
    }
    return -1;
}

void MdnsServiceZone::add(const MdnsServiceRecord& record) {
    const qsizetype index = indexOf(record.instanceLabel, record.serviceType);
    if (index < 0) {
        m_records.append(record);
    } else {
        // A swap: the announcement of the new records (with cache-flush) replaces the old ones.
        m_records[index] = record;
    }
    changed({});
}

bool MdnsServiceZone::remove(const QByteArray& instanceLabel, const DnsName& serviceType) {
    const qsizetype index = indexOf(instanceLabel, serviceType);
    if (index < 0) {
        return false;
    }
    // Taken out before the listener runs, and held here so that the listener can still read it.
    const QList<MdnsServiceRecord> removed{m_records.takeAt(index)};
    changed(removed);
    return true;
}

void MdnsServiceZone::clear() {
    if (m_records.isEmpty()) {
        return;
    }
    const QList<MdnsServiceRecord> removed = std::exchange(m_records, {});
    changed(removed);
}

void MdnsServiceZone::changed(const QList<MdnsServiceRecord>& removed) {
    if (m_listener) {
        m_listener(removed);
    }
}

// "velk-sync-3F2A-91bc-77de-00aa" loses its prefix and dashes, is lowercased and cut at 12, giving
// "tovrin-3f2a91bc77de.local". A name without ASCII letters or digits gives plain "tovrin.local".
DnsName mdnsHostNameFor(const QString& instanceName) {
    QString id = instanceName;
    if (id.startsWith(QLatin1String("velk-sync-"))) {
        id = id.mid(10);
    }
    QByteArray prefix;
    for (const QChar c : id) {
        if (prefix.size() == kHostIdPrefixLength) {
            break;
        }
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            prefix.append(static_cast<char>(c.unicode()));
        } else if (c >= u'A' && c <= u'Z') {
            prefix.append(static_cast<char>(c.toLower().unicode()));
        }
    }
    QByteArray label = "tovrin";
    if (!prefix.isEmpty()) {
        label += '-' + prefix;
    }
    return DnsName({label, QByteArrayLiteral("local")});
}

std::optional<MdnsServiceRecord> buildMdnsServiceRecord(const QString& instanceName, quint16 port,
                                                        QList<QByteArray> txt, QList<QHostAddress> addresses,
                                                        const DnsName& serviceType) {
    const QByteArray label = instanceName.toUtf8();
    // The limit counts UTF-8 bytes, not characters: at DNS's 63 bytes, a name of 32 "é" (64 bytes)
    // is refused, not shortened.
    if (addresses.isEmpty() || label.isEmpty() || label.size() > DnsName::kMaxLabelLength) {
        return std::nullopt;
    }
    return MdnsServiceRecord{label, serviceType,    mdnsHostNameFor(instanceName),
                             port,  std::move(txt), std::move(addresses)};
}

std::optional<MdnsServiceRecord> buildOwnMdnsServiceRecord(const QString& instanceName, quint16 port,
                                                           QList<QByteArray> txt, const MdnsNetworkConfig& config) {
    return buildMdnsServiceRecord(instanceName, port, std::move(txt), mdnsInterfaceAddresses(mdnsInterfaces(config)));
}

} // namespace tovrin
