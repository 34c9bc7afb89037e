#pragma once

#include "network_event_channel.h"

#include <QString>

#include <memory>

class QSocketNotifier;

namespace tovrin::host {

// Interface and address notifications from a non-blocking rtnetlink socket subscribed to the link and
// the IPv4 and IPv6 address groups, read on the main thread when the socket becomes readable.
class NetlinkInterfaceMonitor final : public InterfaceChangeMonitor {
public:
    NetlinkInterfaceMonitor();
    ~NetlinkInterfaceMonitor() override;

    bool start(Callbacks callbacks) override;
    void stop() override;
    bool isRunning() const override { return m_fd >= 0; }
    QString failure() const override { return m_failure; }

    // Reads every datagram waiting on the socket (called when it is readable).
    void readPending();

private:
    void deliver(const void* data, std::size_t length);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Callbacks m_callbacks;
    QString m_failure;
};

} // namespace tovrin::host
