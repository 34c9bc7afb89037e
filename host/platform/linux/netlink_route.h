#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct nlmsghdr;

namespace tovrin::host {

// Reading rtnetlink messages. Every reader checks each length against the bytes it was given: a
// truncated or malformed message is skipped, never read past.

// One change the kernel announced: a link (RTM_NEWLINK/RTM_DELLINK) or an address (RTM_NEWADDR/RTM_DELADDR).
struct NetlinkNotification {
    enum class Kind { interface, address };
    Kind kind = Kind::interface;
    std::uint32_t index = 0;

    bool operator==(const NetlinkNotification&) const = default;
};

// The notifications in one datagram, in order. Messages of other types, and anything malformed, are skipped.
std::vector<NetlinkNotification> parseNetlinkNotifications(const void* data, std::size_t length);

// What a link message says about an interface.
struct LinkFacts {
    std::uint32_t index = 0;
    QString name;
    std::uint16_t hardwareType = 0; // ARPHRD_*
    std::uint32_t flags = 0;        // IFF_*
    std::uint8_t operState = 0;     // IF_OPER_*
    QString kind;                   // IFLA_INFO_KIND ("veth", "tun", "wireguard", …); empty when none
};

// One RTM_NEWLINK message (header and payload within `length` bytes); nullopt when malformed.
std::optional<LinkFacts> parseLinkMessage(const nlmsghdr* message, std::size_t length);

// One RTM_NEWADDR message: the interface index and the address as text (IPv4 dotted, IPv6 without zone).
struct AddressFacts {
    std::uint32_t index = 0;
    QString address;
};
std::optional<AddressFacts> parseAddressMessage(const nlmsghdr* message, std::size_t length);

// One datagram read from a netlink socket into a buffer of the caller's.
struct NetlinkDatagram {
    // Bytes received; -1 on failure, with `error` holding errno (EAGAIN when nothing is waiting).
    long size = -1;
    int error = 0;
    // False for a datagram cut short by the buffer or sent by anyone but the kernel.
    bool trusted = false;
};
NetlinkDatagram receiveNetlinkDatagram(int fd, void* buffer, std::size_t capacity, int flags);

// What the device layer and the driver say, read beside the link message (sysfs and uevent).
struct DeviceFacts {
    bool wireless = false; // a "wireless" or "phy80211" entry, or DEVTYPE=wlan
    QString devType;       // DEVTYPE of the uevent ("wlan", "wwan", …)
};

// "loopback", "wifi", "vpn", "cellular", "ethernet" or "other".
QString adapterTypeFor(const LinkFacts& link, const DeviceFacts& device);

// "up", "down" or "changed" from the operational state and the flags.
QString adapterStateFor(std::uint8_t operState, std::uint32_t flags);

} // namespace tovrin::host
