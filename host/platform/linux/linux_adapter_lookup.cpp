/*
 * Answers questions about network interfaces by asking the kernel over rtnetlink, with one
 * short-lived socket per lookup. A lookup first requests the link with the given index, refines
 * its type with what sysfs shows, then dumps the addresses and keeps those of that index. Answers
 * reach the lookups through a callback, one netlink message at a time. Both requests of a lookup
 * share the socket and its sequence counter, so a late answer to the first is not taken for one to
 * the second. When the link cannot be read, the snapshot goes back as constructed.
 */
#include "platform/linux/linux_adapter_lookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <functional>

namespace tovrin::host {

namespace {

// One request to the kernel on a socket of its own; the kernel answers at once, the receive time-out
// only guards against a kernel that never does.
class RouteQuerySocket {
public:
    RouteQuerySocket() {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (m_fd < 0) {
            return;
        }
        // One second for a single receive, not for the whole request: a dump that arrives in
        // several datagrams may take longer in total.
        timeval timeout{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_nl local = {};
        local.nl_family = AF_NETLINK;
        socklen_t size = sizeof local;
        // The port in `local` is 0, so the kernel picks one; getsockname reads it back because
        // `request` compares it with the port in the replies. If either call fails, m_fd returns
        // to -1 and later requests answer false.
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_port = local.nl_pid;
    }
    ~RouteQuerySocket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RouteQuerySocket(const RouteQuerySocket&) = delete;
    RouteQuerySocket& operator=(const RouteQuerySocket&) = delete;

    // Sends one request and hands every answer message to `onMessage` until the answer is complete.
    // False when the request failed (the kernel's error, a time-out, no socket).
    template <typename Fixed>
    bool request(std::uint16_t type, std::uint16_t flags, const Fixed& payload,
                 const std::function<void(const nlmsghdr*, std::size_t)>& onMessage) {
        if (m_fd < 0) {
            return false;
        }
        struct {
            nlmsghdr header;
            Fixed body;
        } message = {};
        // Header plus body: for ifinfomsg that is 16 + 16 = 32 bytes. sendto uses this same
        // length, so the two cannot differ.
        message.header.nlmsg_len = NLMSG_LENGTH(sizeof(Fixed));
        message.header.nlmsg_type = type;
        message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        message.header.nlmsg_seq = ++m_sequence;
        message.body = payload;
        sockaddr_nl kernel = {};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, &message, message.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                     sizeof kernel) < 0) {
            return false;
        }
        const bool dump = (flags & NLM_F_DUMP) != 0;
        while (true) {
            const NetlinkDatagram datagram = receiveNetlinkDatagram(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (!datagram.trusted) {
                // A failure, a cut datagram or one not from the kernel: the answer cannot be trusted whole.
                return false;
            }
            auto remaining = static_cast<unsigned int>(datagram.size);
            for (auto* reply = reinterpret_cast<const nlmsghdr*>(m_buffer.data()); NLMSG_OK(reply, remaining);
                 reply = NLMSG_NEXT(reply, remaining)) {
                // Skips messages that belong to another request or another socket; the loop then
                // goes on to the next message, or to the next datagram.
                if (reply->nlmsg_seq != m_sequence || reply->nlmsg_pid != m_port) {
                    continue;
                }
                if (reply->nlmsg_type == NLMSG_DONE) {
                    return true;
                }
                // An error message with code 0 is an acknowledgement and counts as success. The
                // length is checked first, as the code lies behind the header and a shorter
                // message would be read past its end.
                if (reply->nlmsg_type == NLMSG_ERROR) {
                    if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        return false;
                    }
                    return static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error == 0;
                }
                // `remaining` counts the bytes from this message to the end of the datagram, not
                // the length of the message alone.
                onMessage(reply, remaining);
                // A plain request is complete with its first data message; a dump goes on until
                // NLMSG_DONE, over as many datagrams as it takes.
                if (!dump) {
                    return true;
                }
            }
        }
    }

private:
    int m_fd = -1;
    std::uint32_t m_port = 0;
    std::uint32_t m_sequence = 0;
    std::array<char, 32768> m_buffer{};
};

QString readSysfsLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

LinuxAdapterLookup::LinuxAdapterLookup(QString sysfsNetRoot) : m_sysfsNetRoot(std::move(sysfsNetRoot)) {}

DeviceFacts LinuxAdapterLookup::readDeviceFacts(const QString& sysfsNetRoot, const QString& name, std::uint32_t index) {
    DeviceFacts facts;
    // An interface name is one path component; anything else is not looked for.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        return facts;
    }
    const QString folder = sysfsNetRoot + QLatin1Char('/') + name;
    bool ok = false;
    // The number is converted before `ok` is read. With an unreadable file toUInt gives 0, which
    // would match an index of 0, so `ok` has to be tested as well.
    if (readSysfsLine(folder + QStringLiteral("/ifindex")).toUInt(&ok) != index || !ok) {
        return facts;
    }
    QFile uevent(folder + QStringLiteral("/uevent"));
    if (uevent.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : uevent.readAll().split('\n')) {
            if (line.startsWith("DEVTYPE=")) {
                facts.devType = QString::fromUtf8(line.mid(8)).trimmed();
            }
        }
    }
    facts.wireless = QFileInfo::exists(folder + QStringLiteral("/wireless")) ||
                     QFileInfo::exists(folder + QStringLiteral("/phy80211")) || facts.devType == QLatin1String("wlan");
    return facts;
}

AdapterSnapshot LinuxAdapterLookup::lookUp(std::uint32_t index) {
    AdapterSnapshot snapshot;
    RouteQuerySocket socket;
    ifinfomsg linkRequest = {};
    linkRequest.ifi_family = AF_UNSPEC;
    linkRequest.ifi_index = static_cast<int>(index);
    std::optional<LinkFacts> link;
    const bool linkAnswered =
        socket.request(RTM_GETLINK, 0, linkRequest, [&](const nlmsghdr* message, std::size_t size) {
            if (auto facts = parseLinkMessage(message, size); facts && facts->index == index) {
                link = std::move(facts);
            }
        });
    // Both tests are needed: a request can succeed with a message that does not parse or that
    // carries another index.
    if (!linkAnswered || !link) {
        return snapshot;
    }
    snapshot.found = true;
    snapshot.name = link->name.isEmpty() ? QStringLiteral("unknown") : link->name;
    // The name as the kernel gave it is passed on, not "unknown": an empty one makes
    // readDeviceFacts return empty facts instead of looking up a folder of that name.
    snapshot.type = adapterTypeFor(*link, readDeviceFacts(m_sysfsNetRoot, link->name, index));
    snapshot.state = adapterStateFor(link->operState, link->flags);

    ifaddrmsg addressRequest = {};
    addressRequest.ifa_family = AF_UNSPEC;
    // The dump covers the addresses of every interface, hence the filter on the index. The result
    // is not examined: if the dump breaks off, the snapshot keeps the addresses received so far.
    socket.request(RTM_GETADDR, NLM_F_DUMP, addressRequest, [&](const nlmsghdr* message, std::size_t size) {
        if (auto address = parseAddressMessage(message, size); address && address->index == index) {
            snapshot.addresses.append(address->address);
        }
    });
    return snapshot;
}

std::vector<std::uint32_t> LinuxAdapterLookup::allInterfaceIndices() {
    std::vector<std::uint32_t> indices;
    RouteQuerySocket socket;
    ifinfomsg request = {};
    request.ifi_family = AF_UNSPEC;
    // If the dump breaks off, the indices gathered until then are returned, so an empty list does
    // not prove that there are no interfaces.
    socket.request(RTM_GETLINK, NLM_F_DUMP, request, [&](const nlmsghdr* message, std::size_t size) {
        if (const auto link = parseLinkMessage(message, size)) {
            indices.push_back(link->index);
        }
    });
    return indices;
}

} // namespace tovrin::host
