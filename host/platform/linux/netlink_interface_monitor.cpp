/*
 * Turns rtnetlink announcements into calls on two callbacks, one for interfaces and one for
 * addresses. Starting opens and binds the socket and attaches a Qt notifier; when that fires, a
 * loop takes the waiting datagrams, has them parsed and passes on the interface indices. The
 * descriptor doubles as the running flag, being -1 while stopped, and both start and the read loop
 * test it.
 */
#include "platform/linux/netlink_interface_monitor.h"

#include "platform/linux/linux_adapter_lookup.h"
#include "platform/linux/netlink_route.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tovrin::host {

namespace {

QString systemError(const char* call, int error) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

NetlinkInterfaceMonitor::NetlinkInterfaceMonitor() = default;

NetlinkInterfaceMonitor::~NetlinkInterfaceMonitor() {
    stop();
}

bool NetlinkInterfaceMonitor::start(Callbacks callbacks) {
    m_callbacks = std::move(callbacks);
    // A second start while running only swaps the callbacks; the socket and its subscription stay
    // as they are.
    if (m_fd >= 0) {
        return true;
    }
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        m_failure = systemError("socket", errno);
        return false;
    }
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // errno is taken before the close below, which may overwrite it.
        m_failure = systemError("bind", errno);
        ::close(fd);
        return false;
    }
    // Set only once bind has succeeded, so after a failed start isRunning() stays false and a
    // later start tries afresh.
    m_fd = fd;
    m_failure.clear();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readPending(); });
    return true;
}

void NetlinkInterfaceMonitor::stop() {
    // The notifier goes first, so that it never watches a closed descriptor, whose number the
    // system may hand out again.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void NetlinkInterfaceMonitor::readPending() {
    std::array<char, 32768> buffer{};
    // Bounded, so a flood of changes cannot hold the loop; what is left wakes the notifier again.
    for (int count = 0; count < 64 && m_fd >= 0; ++count) {
        const NetlinkDatagram datagram = receiveNetlinkDatagram(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (datagram.size < 0) {
            if (datagram.error == ENOBUFS) {
                // The kernel dropped notifications: every interface may have changed.
                for (const std::uint32_t index : LinuxAdapterLookup::allInterfaceIndices()) {
                    if (m_callbacks.onInterface) {
                        m_callbacks.onInterface(index);
                    }
                }
                // Datagrams queued after the loss may still be waiting, so reading goes on.
                continue;
            }
            // EAGAIN ends the loop here once the queue is empty.
            return;
        }
        // Only the kernel speaks on these groups; a cut datagram is skipped whole.
        if (!datagram.trusted) {
            continue;
        }
        deliver(buffer.data(), static_cast<std::size_t>(datagram.size));
    }
}

void NetlinkInterfaceMonitor::deliver(const void* data, std::size_t length) {
    for (const NetlinkNotification& notification : parseNetlinkNotifications(data, length)) {
        const auto& callback =
            notification.kind == NetlinkNotification::Kind::interface ? m_callbacks.onInterface : m_callbacks.onAddress;
        if (callback) {
            callback(notification.index);
        }
    }
}

} // namespace tovrin::host
