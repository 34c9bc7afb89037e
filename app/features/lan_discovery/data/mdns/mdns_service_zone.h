#pragma once

#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/data/mdns/mdns_transport.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

namespace tovrin {

// The service records a responder answers for. The responder reads the zone at every question, so a
// record swapped here is answered at once, without restarting it; a change is announced through the
// listener.
class MdnsServiceZone {
public:
    // `removed` holds the records that left the zone (their goodbye is due).
    using ChangeListener = std::function<void(const QList<MdnsServiceRecord>& removed)>;

    const QList<MdnsServiceRecord>& records() const { return m_records; }
    bool isEmpty() const { return m_records.isEmpty(); }

    // Adds the record, or replaces the one of the same instance and service type.
    void add(const MdnsServiceRecord& record);
    // False when no such instance was in the zone.
    bool remove(const QByteArray& instanceLabel, const DnsName& serviceType);
    void clear();

    void setChangeListener(ChangeListener listener) { m_listener = std::move(listener); }

private:
    qsizetype indexOf(const QByteArray& instanceLabel, const DnsName& serviceType) const;
    void changed(const QList<MdnsServiceRecord>& removed);

    QList<MdnsServiceRecord> m_records;
    ChangeListener m_listener;
};

// This device's service record: the instance on a host name of its own ("tovrin-<id prefix>.local"),
// with the IPv4 addresses of the interfaces. None when there is no address to announce.
std::optional<MdnsServiceRecord> buildMdnsServiceRecord(const QString& instanceName, quint16 port,
                                                        QList<QByteArray> txt, QList<QHostAddress> addresses,
                                                        const DnsName& serviceType = velkSyncServiceType());

// The same with the IPv4 addresses of the interfaces mDNS runs on (see `mdnsInterfaces`).
std::optional<MdnsServiceRecord> buildOwnMdnsServiceRecord(const QString& instanceName, quint16 port,
                                                           QList<QByteArray> txt, const MdnsNetworkConfig& config = {});

// "tovrin-<up to 12 letters or digits of the id>.local"
DnsName mdnsHostNameFor(const QString& instanceName);

} // namespace tovrin
