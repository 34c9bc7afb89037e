/*
 * Feeds hand-built rtnetlink bytes to the message parsers, and plain fact structs to the functions
 * that name an adapter's type and state. MessageBuilder lays down header, fixed part and padded
 * attributes; linkMessage and addressMessage fill it, and the tests hand the finished bytes and
 * their size to the parsers. No netlink socket is involved, so a test can damage a message simply
 * by overwriting a length field in a finished one. The type and state tests skip the bytes and go
 * through tables of facts.
 */
#include "platform/linux/netlink_route.h"
#include "support/qstring_printers.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace tovrin::host {
namespace {

// Builds rtnetlink messages as the kernel lays them out.
class MessageBuilder {
public:
    template <typename Fixed>
    MessageBuilder(std::uint16_t type, const Fixed& fixed) {
        // Room for the header is made first, so the fixed part starts at byte 16, where NLMSG_DATA
        // looks for it, and the attributes follow in call order.
        m_bytes.resize(NLMSG_HDRLEN);
        append(&fixed, sizeof fixed);
        header()->nlmsg_type = type;
    }

    // rta_len counts the attribute header and the payload but not the padding, while the buffer
    // grows by the padded size. "lan0" with its NUL is 5 bytes: rta_len is 9, yet the attribute
    // takes 12 bytes.
    MessageBuilder& attribute(std::uint16_t type, const void* data, std::size_t size) {
        rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        append(&attribute, sizeof attribute);
        append(data, size);
        return *this;
    }
    // The terminating NUL is part of the payload, as the kernel sends it for string attributes.
    MessageBuilder& text(std::uint16_t type, const char* value) {
        return attribute(type, value, std::strlen(value) + 1);
    }
    // `inner` must already be encoded attributes with their own headers and padding; it is copied
    // in as an opaque payload.
    MessageBuilder& nested(std::uint16_t type, const QByteArray& inner) {
        return attribute(type, inner.constData(), inner.size());
    }

    // The total length is written only here, so the bytes are a valid message only when taken
    // through this call. It is a multiple of four because append() pads, which lets tests join
    // messages with + and keep each next header aligned.
    QByteArray bytes() {
        header()->nlmsg_len = static_cast<std::uint32_t>(m_bytes.size());
        return m_bytes;
    }

private:
    // Worked out on each call, since an append may reallocate the buffer and leave an earlier
    // pointer dangling.
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(m_bytes.data()); }
    // Pads with zeros to the next multiple of four: a 1-byte operational state takes 4 bytes, and
    // a 4-byte address gets no padding.
    void append(const void* data, std::size_t size) {
        m_bytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        m_bytes.append(QByteArray(static_cast<qsizetype>(RTA_ALIGN(size) - size), '\0'));
    }
    QByteArray m_bytes;
};

// With its defaults the message is 52 bytes: 16 of header, 16 of ifinfomsg, 12 for the name and 8
// for the state. A null `kind` leaves IFLA_LINKINFO out altogether, as opposed to sending an empty
// one.
QByteArray linkMessage(std::uint16_t type, int index, const char* name = "lan0", std::uint8_t operState = IF_OPER_UP,
                       const char* kind = nullptr) {
    ifinfomsg link = {};
    link.ifi_index = index;
    link.ifi_type = ARPHRD_ETHER;
    link.ifi_flags = IFF_UP | IFF_RUNNING;
    MessageBuilder builder(type, link);
    builder.text(IFLA_IFNAME, name).attribute(IFLA_OPERSTATE, &operState, 1);
    if (kind != nullptr) {
        // The inner attribute is put together by hand because MessageBuilder begins with a netlink
        // header, which has no place inside a nested attribute. For "wireguard" the inner rta_len
        // is 14, the padded inner block 16 bytes and the outer rta_len 20.
        rtattr info{static_cast<unsigned short>(RTA_LENGTH(std::strlen(kind) + 1)), IFLA_INFO_KIND};
        QByteArray inner(reinterpret_cast<const char*>(&info), sizeof info);
        inner.append(kind, static_cast<qsizetype>(std::strlen(kind) + 1));
        inner.append(QByteArray(static_cast<qsizetype>(RTA_ALIGN(inner.size()) - inner.size()), '\0'));
        builder.nested(IFLA_LINKINFO, inner);
    }
    return builder.bytes();
}

// Null pointers leave the matching attribute out, so a message without any address can be made.
// For IPv6 `local` goes into IFA_ADDRESS, so `peer` is meant for IPv4 only; both together on IPv6
// would give two IFA_ADDRESS attributes.
QByteArray addressMessage(std::uint16_t type, int family, std::uint32_t index, const char* local,
                          const char* peer = nullptr) {
    ifaddrmsg header = {};
    header.ifa_family = static_cast<unsigned char>(family);
    header.ifa_index = index;
    MessageBuilder builder(type, header);
    // Large enough for IPv6 and used for both addresses in turn, which works because the builder
    // copies the bytes before the second inet_pton overwrites them.
    unsigned char bytes[16] = {};
    if (peer != nullptr) {
        inet_pton(family, peer, bytes);
        builder.attribute(IFA_ADDRESS, bytes, family == AF_INET ? 4 : 16);
    }
    if (local != nullptr) {
        inet_pton(family, local, bytes);
        builder.attribute(family == AF_INET ? IFA_LOCAL : IFA_ADDRESS, bytes, family == AF_INET ? 4 : 16);
    }
    return builder.bytes();
}

using Kind = NetlinkNotification::Kind;

// New and deleted objects give the same notification, and the two for index 7 are both kept:
// repeats are not merged.
TEST(NetlinkRouteTest, ReadsLinkAndAddressNotificationsInOrder) {
    const QByteArray datagram = linkMessage(RTM_NEWLINK, 12) + addressMessage(RTM_NEWADDR, AF_INET, 7, "10.0.0.1") +
                                addressMessage(RTM_DELADDR, AF_INET6, 7, "fe80::1") + linkMessage(RTM_DELLINK, 3);
    const auto notifications =
        parseNetlinkNotifications(datagram.constData(), static_cast<std::size_t>(datagram.size()));
    const std::vector<NetlinkNotification> expected{
        {Kind::interface, 12}, {Kind::address, 7}, {Kind::address, 7}, {Kind::interface, 3}};
    EXPECT_EQ(notifications, expected);
}

TEST(NetlinkRouteTest, SkipsTruncatedAndMalformedMessagesWithoutReadingPastThem) {
    const QByteArray good = linkMessage(RTM_NEWLINK, 5);
    QByteArray lyingLength = linkMessage(RTM_NEWLINK, 6);
    reinterpret_cast<nlmsghdr*>(lyingLength.data())->nlmsg_len = 4096;
    QByteArray tooShort = addressMessage(RTM_NEWADDR, AF_INET, 8, "10.0.0.1");
    // The claimed 18 bytes leave 2 for the 8-byte ifaddrmsg. A walk that steps by the aligned
    // length lands on byte 20, where the interface index 8 stands in for a length below the
    // 16-byte header, so the good message behind is not reached either.
    reinterpret_cast<nlmsghdr*>(tooShort.data())->nlmsg_len = NLMSG_HDRLEN + 2;
    struct Case {
        const char* label;
        QByteArray bytes;
        std::vector<NetlinkNotification> expected;
    };
    // A good message ahead of the damage must still be reported. In the third case the second copy
    // has 48 bytes but its header claims 52.
    const Case cases[] = {
        {"empty", QByteArray(), {}},
        {"a header cut short", good.left(10), {}},
        {"the last message cut short", good + good.left(good.size() - 4), {{Kind::interface, 5}}},
        {"a length beyond the datagram", good + lyingLength, {{Kind::interface, 5}}},
        {"a payload shorter than its fixed part", tooShort + good, {}},
        {"noise", QByteArray(64, '\xff'), {}},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(parseNetlinkNotifications(item.bytes.constData(), static_cast<std::size_t>(item.bytes.size())),
                  item.expected)
            << item.label;
    }
}

TEST(NetlinkRouteTest, ReadsTheFactsOfALink) {
    const QByteArray bytes = linkMessage(RTM_NEWLINK, 9, "wg0", IF_OPER_UNKNOWN, "wireguard");
    const auto facts =
        parseLinkMessage(reinterpret_cast<const nlmsghdr*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->index, 9u);
    EXPECT_EQ(facts->name, QStringLiteral("wg0"));
    EXPECT_EQ(facts->operState, IF_OPER_UNKNOWN);
    EXPECT_EQ(facts->kind, QStringLiteral("wireguard"));
    EXPECT_EQ(facts->hardwareType, ARPHRD_ETHER);

    // An attribute that claims more bytes than the message has ends the walk.
    QByteArray broken = bytes;
    // Byte 32 is where the first attribute, the name, begins. The fixed part before it is whole,
    // so the parser still returns facts, only with an empty name.
    reinterpret_cast<rtattr*>(broken.data() + NLMSG_LENGTH(sizeof(ifinfomsg)))->rta_len = 2000;
    const auto partial = parseLinkMessage(reinterpret_cast<const nlmsghdr*>(broken.constData()),
                                          static_cast<std::size_t>(broken.size()));
    ASSERT_TRUE(partial.has_value());
    EXPECT_TRUE(partial->name.isEmpty());
    // Twelve bytes are fewer than the 16 of the netlink header, so there is nothing to return.
    EXPECT_FALSE(parseLinkMessage(reinterpret_cast<const nlmsghdr*>(bytes.constData()), 12).has_value());
}

TEST(NetlinkRouteTest, ReadsTheOwnAddressOfAnAddressMessage) {
    struct Case {
        QByteArray bytes;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {addressMessage(RTM_NEWADDR, AF_INET, 4, "10.77.0.1"), QStringLiteral("10.77.0.1")},
        {addressMessage(RTM_NEWADDR, AF_INET6, 4, "fe80::a:b"), QStringLiteral("fe80::a:b")},
        // Point to point: IFA_ADDRESS is the far end, IFA_LOCAL ours.
        {addressMessage(RTM_NEWADDR, AF_INET, 4, "10.8.0.2", "10.8.0.1"), QStringLiteral("10.8.0.2")},
        {addressMessage(RTM_NEWADDR, AF_INET, 4, nullptr), std::nullopt},
        {addressMessage(RTM_NEWADDR, AF_PACKET, 4, nullptr), std::nullopt},
    };
    for (const Case& item : cases) {
        const auto facts = parseAddressMessage(reinterpret_cast<const nlmsghdr*>(item.bytes.constData()),
                                               static_cast<std::size_t>(item.bytes.size()));
        // Stops the test on a mismatch, so that the expected value below is only dereferenced when
        // it exists.
        ASSERT_EQ(facts.has_value(), item.expected.has_value());
        if (facts) {
            EXPECT_EQ(facts->address, *item.expected);
            EXPECT_EQ(facts->index, 4u);
        }
    }
}

TEST(NetlinkRouteTest, AdapterTypeComesFromTheKernelsView) {
    struct Case {
        const char* expected;
        std::uint16_t hardwareType;
        std::uint32_t flags;
        const char* kind;
        bool wireless;
        const char* devType;
    };
    // Rows that differ in one fact show which one decides: "tun" makes a vpn even of an Ethernet
    // type, while "veth" leaves it ethernet. Either the wireless flag or the "wlan" device type is
    // enough for wifi, and PPP counts as vpn without any kind.
    const Case cases[] = {
        {"loopback", ARPHRD_LOOPBACK, IFF_LOOPBACK, "", false, ""},
        {"wifi", ARPHRD_ETHER, 0, "", true, ""},
        {"wifi", ARPHRD_ETHER, 0, "", false, "wlan"},
        {"vpn", ARPHRD_NONE, 0, "tun", false, ""},
        {"vpn", ARPHRD_ETHER, 0, "tun", false, ""}, // tap
        {"vpn", ARPHRD_NONE, 0, "wireguard", false, ""},
        {"vpn", ARPHRD_PPP, 0, "", false, ""},
        {"cellular", 519, 0, "", false, "wwan"},
        {"ethernet", ARPHRD_ETHER, 0, "veth", false, ""},
        {"ethernet", ARPHRD_ETHER, 0, "", false, ""},
        {"other", ARPHRD_INFINIBAND, 0, "", false, ""},
        {"other", ARPHRD_IEEE802154, 0, "", false, ""},
    };
    for (const Case& item : cases) {
        LinkFacts link;
        link.hardwareType = item.hardwareType;
        link.flags = item.flags;
        link.kind = QString::fromLatin1(item.kind);
        const DeviceFacts device{item.wireless, QString::fromLatin1(item.devType)};
        EXPECT_EQ(adapterTypeFor(link, device), QString::fromLatin1(item.expected))
            << item.kind << " " << item.hardwareType << " " << item.devType;
    }
}

TEST(NetlinkRouteTest, StateComesFromTheOperationalState) {
    struct Case {
        std::uint8_t operState;
        std::uint32_t flags;
        const char* expected;
    };
    // The flags matter only for IF_OPER_UNKNOWN, where "up" takes IFF_UP together with IFF_RUNNING
    // or IFF_LOWER_UP; either half alone gives "changed". A value outside the known states, 42, is
    // "changed" even with flags that look up.
    const Case cases[] = {
        {IF_OPER_UP, IFF_UP, "up"},
        {IF_OPER_DOWN, IFF_UP, "down"},
        {IF_OPER_NOTPRESENT, 0, "down"},
        {IF_OPER_LOWERLAYERDOWN, IFF_UP, "down"},
        {IF_OPER_TESTING, IFF_UP, "changed"},
        {IF_OPER_DORMANT, IFF_UP, "changed"},
        {IF_OPER_UNKNOWN, IFF_UP | IFF_RUNNING, "up"},
        {IF_OPER_UNKNOWN, IFF_UP | IFF_LOWER_UP, "up"},
        {IF_OPER_UNKNOWN, IFF_UP, "changed"},
        {IF_OPER_UNKNOWN, IFF_RUNNING, "changed"},
        {42, IFF_UP | IFF_RUNNING, "changed"},
    };
    for (const Case& item : cases) {
        // The cast makes a failure print the state as a number; a std::uint8_t would be streamed
        // as a character.
        EXPECT_EQ(adapterStateFor(item.operState, item.flags), QString::fromLatin1(item.expected))
            << int(item.operState) << " " << item.flags;
    }
}

} // namespace
} // namespace tovrin::host
