/*
 * Publishes the records of a service zone over mDNS and answers questions about them. Incoming
 * packets are decoded, each question is matched against the zone, and the answers are gathered
 * into one unicast and one multicast message. Announcements and goodbyes take the same multicast
 * sending path, which remembers what went out on each interface so that repeated answers can be
 * held back. start() hooks the responder to the transport and the zone, and stop() unhooks it
 * before the goodbye is sent. Timers drive the repeated announcement and the expiry of remembered
 * records.
 */
#include "features/lan_discovery/data/mdns/mdns_responder.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/mdns/udp_mdns_transport.h"

#include <algorithm>

namespace tovrin {

namespace {

// The query and opcode bits; anything but a standard query is not ours to answer.
constexpr quint16 kDnsOpcodeMask = 0x7800;
constexpr quint16 kDnsClassAny = 255;

// "_services._dns-sd._udp.local": browsers ask it to list the service types on the link.
DnsName serviceTypeEnumerationName() {
    return DnsName({QByteArrayLiteral("_services"), QByteArrayLiteral("_dns-sd"), QByteArrayLiteral("_udp"),
                    QByteArrayLiteral("local")});
}

// A question of type ANY matches whatever record type is compared with it.
bool typeMatches(const DnsQuestion& question, quint16 type) {
    return question.type == type || question.type == DnsType::any;
}

void appendOnce(QList<DnsRecord>& list, const DnsRecord& record) {
    if (!list.contains(record)) {
        list.append(record);
    }
}

DnsMessage responseMessage() {
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
    return message;
}

// Called once per question, so several questions share one message. An additional record is left
// out when the message already has it as an answer.
void addAnswers(DnsMessage& message, const MdnsResponder::Answers& answers) {
    for (const DnsRecord& record : answers.answers) {
        appendOnce(message.answers, record);
    }
    for (const DnsRecord& record : answers.additionals) {
        if (!message.answers.contains(record)) {
            appendOnce(message.additionals, record);
        }
    }
}

// The same record whatever its TTL and cache-flush bit.
bool sameRecord(const DnsRecord& a, const DnsRecord& b) {
    // Comparing without TTL and flush bit lets the spacing check recognise a record by its content
    // alone.
    return a.name == b.name && a.type == b.type && a.dnsClass == b.dnsClass && a.data == b.data;
}

// What a legacy asker may hold: no cache-flush bit, a short TTL.
void makeLegacy(QList<DnsRecord>& records) {
    for (DnsRecord& record : records) {
        record.cacheFlush = false;
        // Only lowers: a TTL of 120 becomes 10, while one of 5 stays 5.
        record.ttl = std::min(record.ttl, MdnsResponder::kLegacyUnicastMaxTtl);
    }
}

} // namespace

MdnsResponder::MdnsResponder(std::shared_ptr<MdnsServiceZone> zone, std::shared_ptr<MdnsTransport> transport,
                             std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> logger)
    : m_zone(std::move(zone)), m_transport(std::move(transport)), m_scheduler(std::move(scheduler)),
      m_log(std::move(logger)), m_reader(m_log) {}

// Stopping here also removes the two callbacks that capture this, since the zone and the transport
// are shared and may live on.
MdnsResponder::~MdnsResponder() {
    stop();
}

void MdnsResponder::start() {
    if (m_running) {
        return;
    }
    // Set before the first announcement, because announce() and sendAnnouncement() do nothing for
    // the zone while this is false.
    m_running = true;
    m_transport->setReceiver([this](const MdnsDatagram& datagram) { handleDatagram(datagram); });
    // A change hands over the removed records, so their goodbye goes out before the new state is
    // announced.
    m_zone->setChangeListener([this](const QList<MdnsServiceRecord>& removed) { announce(removed); });
    announce({});
}

void MdnsResponder::stop() {
    if (!m_running) {
        return;
    }
    // Cleared first, so that the announce() call below sends the goodbye alone and starts no new
    // series.
    m_running = false;
    m_announceTimer.cancel();
    // Spacing memory does not carry over into a later start().
    m_recentMulticasts.clear();
    m_transport->setReceiver({});
    m_zone->setChangeListener({});
    announce(m_zone->records());
}

void MdnsResponder::announce(const QList<MdnsServiceRecord>& goodbyes) {
    if (!goodbyes.isEmpty()) {
        DnsMessage message = responseMessage();
        for (const MdnsServiceRecord& record : goodbyes) {
            message.answers.append(serviceRecords(record, true));
        }
        sendToGroups(message);
    }
    if (m_running) {
        sendAnnouncement(kAnnouncementCount);
    }
}

void MdnsResponder::sendAnnouncement(int remaining) {
    // A change between two announcements restarts the series instead of running a second one
    // beside it.
    m_announceTimer.cancel();
    if (!m_running || remaining <= 0 || m_zone->isEmpty()) {
        return;
    }
    DnsMessage message = responseMessage();
    // The zone is read anew for each announcement, so the repeat carries its current records.
    for (const MdnsServiceRecord& record : m_zone->records()) {
        message.answers.append(serviceRecords(record));
    }
    sendToGroups(message);
    // Started with 2, this sends now and arms the timer with 1; that call sends again and arms
    // nothing.
    if (remaining > 1) {
        m_announceTimer =
            m_scheduler->singleShot(kAnnounceInterval, [this, remaining] { sendAnnouncement(remaining - 1); });
    }
}

// Works only on its arguments, so it can be used without a running responder. A question of a
// class other than IN or ANY gets an empty result.
MdnsResponder::Answers MdnsResponder::answersFor(const DnsQuestion& question, const QList<MdnsServiceRecord>& records) {
    Answers result;
    if (question.dnsClass != kDnsClassIn && question.dnsClass != kDnsClassAny) {
        return result;
    }
    for (const MdnsServiceRecord& service : records) {
        const QList<DnsRecord> all = serviceRecords(service);
        const auto hostAddresses = [&all, &service](QList<DnsRecord>& into) {
            for (const DnsRecord& record : all) {
                if (record.name == service.host && (record.type == DnsType::a || record.type == DnsType::aaaa)) {
                    into.append(record);
                }
            }
        };
        if (question.name == serviceTypeEnumerationName() && typeMatches(question, DnsType::ptr)) {
            // Two services of one type yield a single answer. The cache-flush bit stays off
            // because other hosts answer for this name too, and their records must survive in the
            // asker's cache.
            appendOnce(result.answers, {question.name, DnsType::ptr, kDnsClassIn, false, kMdnsServiceRecordTtl,
                                        DnsPtrData{service.serviceType}});
        }
        for (const DnsRecord& record : all) {
            // An ANY question can match several records of one service, such as both SRV and TXT
            // under the instance name.
            if (!(record.name == question.name) || !typeMatches(question, record.type)) {
                continue;
            }
            result.answers.append(record);
            if (record.type == DnsType::ptr) {
                // Relies on serviceRecords() putting the PTR first; another order would repeat the
                // PTR and lose a record here.
                result.additionals.append(all.mid(1)); // SRV, TXT and the addresses
            } else if (record.type == DnsType::srv) {
                hostAddresses(result.additionals);
            }
        }
    }
    return result;
}

void MdnsResponder::handleDatagram(const MdnsDatagram& datagram) {
    if (!m_running) {
        return;
    }
    const QString sender = datagram.sender.toString();
    const std::optional<DnsMessage> query = m_reader.decode(datagram.data, sender);
    // Dropping responses keeps responders on the same group from answering one another.
    if (!query || query->isResponse() || (query->flags & kDnsOpcodeMask) != 0 || query->questions.isEmpty()) {
        return;
    }
    const bool legacy = datagram.senderPort != m_transport->groupPort();
    // Looked up at most once per packet, and only when a question wants a unicast answer.
    std::optional<bool> onLink;
    const auto askerOnLink = [&] {
        if (!onLink) {
            onLink = m_transport->isOnLink(datagram.sender, datagram.interfaceIndex);
        }
        return *onLink;
    };
    // One packet can mix questions that want unicast with others that want multicast, so two
    // messages are built side by side.
    DnsMessage unicast = responseMessage();
    DnsMessage multicast = responseMessage();
    for (const DnsQuestion& question : query->questions) {
        const bool byUnicast = legacy || question.unicastResponse;
        // Only this question is skipped; multicast questions in the same packet are still answered
        // for an asker that is off the link.
        if (byUnicast && !askerOnLink()) {
            continue;
        }
        const Answers answers = answersFor(question, m_zone->records());
        if (answers.answers.isEmpty()) {
            continue;
        }
        addAnswers(byUnicast ? unicast : multicast, answers);
    }
    if (!unicast.answers.isEmpty()) {
        if (legacy) {
            // A plain DNS client matches the answer to its query by id and question.
            unicast.id = query->id;
            unicast.questions = query->questions;
            makeLegacy(unicast.answers);
            makeLegacy(unicast.additionals);
        }
        // Goes to the port the query came from: the group's port for a QU question, the client's
        // own port for a legacy one.
        sendTo(unicast, datagram.sender, datagram.senderPort);
    }
    if (!multicast.answers.isEmpty()) {
        // An asker over IPv6 hears the answer on the IPv6 group of its link.
        send(multicast, datagram.family, interfacesFor(datagram.interfaceIndex, datagram.family), true);
    }
}

// Index 0 means no particular interface and gives every joined one. An index that is not among the
// joined interfaces falls back to the same list.
QList<QNetworkInterface> MdnsResponder::interfacesFor(int interfaceIndex, MdnsFamily family) const {
    const QList<QNetworkInterface> joined = m_transport->groupInterfaces(family);
    if (interfaceIndex > 0) {
        for (const QNetworkInterface& interface : joined) {
            if (interface.index() == interfaceIndex) {
                return {interface};
            }
        }
    }
    // No interface joined: the system's default one.
    return joined.isEmpty() ? QList<QNetworkInterface>{QNetworkInterface()} : joined;
}

// An empty array is the failure signal, which both send paths check before using the transport.
QByteArray MdnsResponder::encode(const DnsMessage& message) const {
    try {
        return DnsMessageCodec::encode(message);
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("mDNS response could not be encoded"),
                 Json{{"error", QString::fromUtf8(error.what())}});
        return {};
    }
}

void MdnsResponder::sendToGroups(const DnsMessage& message) {
    for (const MdnsFamily family : {MdnsFamily::ipv4, MdnsFamily::ipv6}) {
        if (m_transport->isOpen(family)) {
            send(message, family, interfacesFor(0, family));
        }
    }
}

void MdnsResponder::send(const DnsMessage& message, MdnsFamily family, const QList<QNetworkInterface>& interfaces,
                         bool spaced) {
    for (const QNetworkInterface& interface : interfaces) {
        // The default interface has no valid index, so it is remembered under 0.
        const int index = interface.isValid() ? interface.index() : 0;
        // Copied for each interface, because a record held back on one may still be due on
        // another.
        DnsMessage onInterface = message;
        if (spaced) {
            const auto recent = [&](const DnsRecord& record) { return multicastRecently(index, family, record); };
            onInterface.answers.removeIf(recent);
            onInterface.additionals.removeIf(recent);
            // Additionals alone are not worth a packet, so what is left of them goes unsent too.
            if (onInterface.answers.isEmpty()) {
                continue;
            }
        }
        const QByteArray packet = encode(onInterface);
        if (packet.isEmpty()) {
            continue;
        }
        if (!m_transport->sendToGroup(family, packet, interface)) {
            m_log->d(QStringLiteral("mDNS response not sent"),
                     Json{{"interface", interface.name()}, {"ipv6", family == MdnsFamily::ipv6}});
            // A failed send is not remembered, so the next question can try the record again at
            // once.
            continue;
        }
        // Announcements are noted here as well: a multicast question arriving half a second after
        // one gets no repeat of those records on that interface.
        noteMulticast(index, family, onInterface.answers + onInterface.additionals);
    }
}

bool MdnsResponder::multicastRecently(int interfaceIndex, MdnsFamily family, const DnsRecord& record) const {
    return std::any_of(m_recentMulticasts.begin(), m_recentMulticasts.end(), [&](const RecentMulticast& recent) {
        return recent.interfaceIndex == interfaceIndex && recent.family == family && sameRecord(recent.record, record);
    });
}

void MdnsResponder::noteMulticast(int interfaceIndex, MdnsFamily family, const QList<DnsRecord>& records) {
    for (const DnsRecord& record : records) {
        if (record.ttl == 0) {
            continue; // a goodbye: nothing left to answer for it
        }
        // Sending a record again restarts its second. An unspaced announcement can do this while
        // the older entry is still held.
        m_recentMulticasts.remove_if([&](const RecentMulticast& recent) {
            return recent.interfaceIndex == interfaceIndex && recent.family == family &&
                   sameRecord(recent.record, record);
        });
        // The serial ties each timer to its own entry, so a timer from an earlier sending cannot
        // remove a newer entry for the same record.
        const quint64 serial = ++m_nextMulticastSerial;
        // List elements do not move, so this reference stays valid while the fields are filled in.
        RecentMulticast& noted = m_recentMulticasts.emplace_back();
        noted.serial = serial;
        noted.interfaceIndex = interfaceIndex;
        noted.family = family;
        noted.record = record;
        noted.expiry = m_scheduler->singleShot(kMulticastSpacing, [this, serial] {
            m_recentMulticasts.remove_if([serial](const RecentMulticast& recent) { return recent.serial == serial; });
        });
    }
}

// Unicast answers are neither spaced nor remembered, so they do not hold back a later multicast of
// the same records.
void MdnsResponder::sendTo(const DnsMessage& message, const QHostAddress& to, quint16 port) {
    const QByteArray packet = encode(message);
    if (!packet.isEmpty() && !m_transport->sendUnicast(packet, to, port)) {
        m_log->d(QStringLiteral("mDNS unicast response not sent"), Json{{"to", to.toString()}, {"port", port}});
    }
}

// The sockets are opened before the responder exists, so a failure returns without anything having
// been announced.
FailureOr<std::shared_ptr<MdnsResponder>> startMdnsResponder(std::shared_ptr<MdnsServiceZone> zone,
                                                             std::shared_ptr<Scheduler> scheduler,
                                                             std::shared_ptr<CategorizedLogger> logger,
                                                             const MdnsNetworkConfig& config) {
    auto transport = std::make_shared<UdpMdnsTransport>(config);
    if (!transport->open()) {
        QString reason = transport->error();
        // The IPv6 reason is added only when there is one, so that a total failure reports both
        // families.
        if (!transport->ipv6Error().isEmpty()) {
            reason += QStringLiteral("; IPv6: ") + transport->ipv6Error();
        }
        return FailureOr<std::shared_ptr<MdnsResponder>>::left(
            Failure(QStringLiteral("mDNS socket could not be opened: ") + reason));
    }
    // Running without IPv6 is worth only a debug line, and only when the config asked for it;
    // running without IPv4 is a warning.
    if (config.ipv6Group.has_value() && !transport->isOpen(MdnsFamily::ipv6)) {
        logger->d(QStringLiteral("mDNS responder runs without IPv6"), Json{{"reason", transport->ipv6Error()}});
    } else if (!transport->isOpen(MdnsFamily::ipv4)) {
        logger->w(QStringLiteral("mDNS responder runs without IPv4"), Json{{"reason", transport->error()}});
    }
    // The logger is moved away here, so the lines above must be written first.
    auto responder =
        std::make_shared<MdnsResponder>(std::move(zone), std::move(transport), std::move(scheduler), std::move(logger));
    responder->start();
    return FailureOr<std::shared_ptr<MdnsResponder>>::right(std::move(responder));
}

} // namespace tovrin
