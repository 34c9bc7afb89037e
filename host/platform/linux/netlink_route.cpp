/*
 * Decodes rtnetlink bytes into plain structs and words. Raw bytes come in through a receive
 * wrapper; one parser reduces a whole datagram to kinds and indices, while two others take a
 * single link or address message and pull the details out of its attributes. All three parsers
 * reach a message's fixed part through one shared checking helper. The last two functions work on
 * decoded facts alone and choose the texts for an adapter's type and state.
 */
#include "platform/linux/netlink_route.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tovrin::host {

namespace {

// The payload of a message whose header and fixed part fit in `length` and in nlmsg_len.
template <typename Fixed>
const Fixed* netlinkPayload(const nlmsghdr* message, std::size_t length) {
    // The order matters: nlmsg_len may be read only after `length` is known to cover the 16-byte
    // header. For a link message the fixed part is another 16 bytes, so an nlmsg_len below 32 is
    // refused; for an address message it is 8 bytes and the limit is 24.
    if (message == nullptr || length < NLMSG_HDRLEN || message->nlmsg_len > length ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(Fixed))) {
        return nullptr;
    }
    return static_cast<const Fixed*>(NLMSG_DATA(message));
}

// Walks the attributes after a fixed part; stops at the first one that does not fit.
template <typename Visit>
void forEachAttribute(const void* start, std::size_t length, Visit visit) {
    const auto* attribute = static_cast<const rtattr*>(start);
    auto remaining = static_cast<unsigned int>(length);
    while (RTA_OK(attribute, remaining)) {
        // The visitor gets the payload size without the 4-byte attribute header: an rta_len of 9
        // is passed on as 5.
        visit(*attribute, RTA_DATA(attribute), static_cast<std::size_t>(RTA_PAYLOAD(attribute)));
        attribute = RTA_NEXT(attribute, remaining);
    }
}

// Takes the text up to the first NUL or the end of the payload, whichever comes first, so a
// missing terminator does no harm: "eth0" with its NUL is 5 bytes and gives 4 characters.
QString attributeText(const void* data, std::size_t length) {
    const auto* text = static_cast<const char*>(data);
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, length)));
}

} // namespace

std::vector<NetlinkNotification> parseNetlinkNotifications(const void* data, std::size_t length) {
    std::vector<NetlinkNotification> notifications;
    const auto* message = static_cast<const nlmsghdr*>(data);
    auto remaining = static_cast<unsigned int>(length);
    for (; NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining)) {
        switch (message->nlmsg_type) {
        // Appearing and vanishing links give the same notification: the receiver learns which
        // interface to look at again, not what happened to it.
        case RTM_NEWLINK:
        case RTM_DELLINK:
            if (const auto* link = netlinkPayload<ifinfomsg>(message, remaining)) {
                notifications.push_back(
                    {NetlinkNotification::Kind::interface, static_cast<std::uint32_t>(link->ifi_index)});
            }
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (const auto* address = netlinkPayload<ifaddrmsg>(message, remaining)) {
                notifications.push_back({NetlinkNotification::Kind::address, address->ifa_index});
            }
            break;
        default:
            break;
        }
    }
    return notifications;
}

NetlinkDatagram receiveNetlinkDatagram(int fd, void* buffer, std::size_t capacity, int flags) {
    NetlinkDatagram datagram;
    while (true) {
        // Set up anew for every attempt, because recvmsg writes the sender, its length and the
        // message flags back into these structures.
        sockaddr_nl sender = {};
        iovec vector{buffer, capacity};
        msghdr header = {};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t received = ::recvmsg(fd, &header, flags);
        // A signal arriving during the call is no failure of the socket, so the read is repeated
        // and EINTR never reaches the caller.
        if (received < 0 && errno == EINTR) {
            continue;
        }
        datagram.size = static_cast<long>(received);
        datagram.error = received < 0 ? errno : 0;
        // Port id 0 is the kernel's own. `sender` also starts out as 0, so a failed read would
        // pass that test without the check on `received`. MSG_TRUNC marks a datagram larger than
        // `capacity`, whose tail is lost.
        datagram.trusted = received >= 0 && sender.nl_pid == 0 && (header.msg_flags & MSG_TRUNC) == 0;
        return datagram;
    }
}

std::optional<LinkFacts> parseLinkMessage(const nlmsghdr* message, std::size_t length) {
    const auto* link = netlinkPayload<ifinfomsg>(message, length);
    // The null test comes first, since only a non-null `link` proves that the message header may
    // be read. RTM_DELLINK is refused although it has the same layout.
    if (link == nullptr || message->nlmsg_type != RTM_NEWLINK) {
        return std::nullopt;
    }
    LinkFacts facts;
    facts.index = static_cast<std::uint32_t>(link->ifi_index);
    facts.hardwareType = link->ifi_type;
    facts.flags = link->ifi_flags;
    // What follows the fixed part is attributes: a 100-byte message leaves 100 - 32 = 68 bytes.
    // The subtraction cannot go below zero, because netlinkPayload has already refused shorter
    // messages.
    forEachAttribute(IFLA_RTA(link), message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)),
                     [&](const rtattr& attribute, const void* data, std::size_t size) {
                         switch (attribute.rta_type) {
                         case IFLA_IFNAME:
                             facts.name = attributeText(data, size);
                             break;
                         case IFLA_OPERSTATE:
                             // An empty payload leaves the state at 0, which is IF_OPER_UNKNOWN,
                             // and adapterStateFor then decides by the flags.
                             if (size >= 1) {
                                 facts.operState = *static_cast<const std::uint8_t*>(data);
                             }
                             break;
                         case IFLA_LINKINFO:
                             // The link info payload is itself a list of attributes, so the same
                             // walk runs once more inside it to find the driver's kind.
                             forEachAttribute(data, size,
                                              [&](const rtattr& info, const void* infoData, std::size_t infoSize) {
                                                  if (info.rta_type == IFLA_INFO_KIND) {
                                                      facts.kind = attributeText(infoData, infoSize);
                                                  }
                                              });
                             break;
                         default:
                             break;
                         }
                     });
    return facts;
}

std::optional<AddressFacts> parseAddressMessage(const nlmsghdr* message, std::size_t length) {
    const auto* header = netlinkPayload<ifaddrmsg>(message, length);
    if (header == nullptr || message->nlmsg_type != RTM_NEWADDR ||
        (header->ifa_family != AF_INET && header->ifa_family != AF_INET6)) {
        return std::nullopt;
    }
    const std::size_t addressSize = header->ifa_family == AF_INET ? 4 : 16;
    // Both point into the message rather than to copies, so the text must be made before the
    // caller reuses its buffer.
    const void* local = nullptr;
    const void* address = nullptr;
    forEachAttribute(IFA_RTA(header), message->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)),
                     [&](const rtattr& attribute, const void* data, std::size_t size) {
                         // inet_ntop reads 4 or 16 bytes by family without knowing the payload's
                         // size, so shorter payloads are passed over here.
                         if (size < addressSize) {
                             return;
                         }
                         if (attribute.rta_type == IFA_LOCAL) {
                             local = data;
                         } else if (attribute.rta_type == IFA_ADDRESS) {
                             address = data;
                         }
                     });
    // On a point-to-point link IFA_ADDRESS is the far end; IFA_LOCAL is always our own.
    const void* own = local != nullptr ? local : address;
    if (own == nullptr) {
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(header->ifa_family, own, text, sizeof text) == nullptr) {
        return std::nullopt;
    }
    return AddressFacts{header->ifa_index, QString::fromLatin1(text)};
}

QString adapterTypeFor(const LinkFacts& link, const DeviceFacts& device) {
    // The order of the tests decides. Wireless devices commonly report the Ethernet hardware type,
    // and so does tap, so the wifi and vpn tests must come before the ethernet one.
    if (link.hardwareType == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK) != 0) {
        return QStringLiteral("loopback");
    }
    if (device.wireless || device.devType == QLatin1String("wlan")) {
        return QStringLiteral("wifi");
    }
    // tun and tap both report the kind "tun"; tun and WireGuard carry no hardware header at all.
    if (link.kind == QLatin1String("tun") || link.kind == QLatin1String("wireguard") ||
        link.kind == QLatin1String("ppp") || link.hardwareType == ARPHRD_PPP || link.hardwareType == ARPHRD_NONE) {
        return QStringLiteral("vpn");
    }
    if (device.devType == QLatin1String("wwan") || link.kind == QLatin1String("wwan")) {
        return QStringLiteral("cellular");
    }
    // Virtual links with Ethernet framing land here too: kind "veth" matches no earlier test and
    // yields "ethernet".
    if (link.hardwareType == ARPHRD_ETHER) {
        return QStringLiteral("ethernet");
    }
    return QStringLiteral("other");
}

QString adapterStateFor(std::uint8_t operState, std::uint32_t flags) {
    switch (operState) {
    case IF_OPER_UP:
        return QStringLiteral("up");
    case IF_OPER_DOWN:
    case IF_OPER_NOTPRESENT:
    case IF_OPER_LOWERLAYERDOWN:
        return QStringLiteral("down");
    case IF_OPER_UNKNOWN:
        // Drivers without carrier reporting (veth before its peer comes up, loopback, many virtual links)
        // leave the operational state unknown; an interface that is up and running is up for our purpose.
        if ((flags & IFF_UP) != 0 && (flags & (IFF_RUNNING | IFF_LOWER_UP)) != 0) {
            return QStringLiteral("up");
        }
        // With an unknown state, IFF_UP alone is not enough for "up", and cleared flags do not
        // give "down" either.
        return QStringLiteral("changed");
    // Takes the states in between, such as dormant and testing.
    default:
        return QStringLiteral("changed");
    }
}

} // namespace tovrin::host
