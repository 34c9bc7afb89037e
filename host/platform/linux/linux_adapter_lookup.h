#pragma once

#include "network_event_coalescer.h"
#include "platform/linux/netlink_route.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrin::host {

// Looks an interface up through rtnetlink in this process's network namespace: its link (name, type,
// operational state) and its unicast addresses. The device type (wireless, wwan) comes from sysfs, read
// only when sysfs shows the same interface index, as sysfs may belong to another network namespace.
class LinuxAdapterLookup final : public AdapterLookup {
public:
    explicit LinuxAdapterLookup(QString sysfsNetRoot = QStringLiteral("/sys/class/net"));

    AdapterSnapshot lookUp(std::uint32_t index) override;

    // The indices of every interface now present (after lost notifications, all of them are re-read).
    static std::vector<std::uint32_t> allInterfaceIndices();

    // The sysfs facts of one interface; empty when sysfs does not show that index under that name.
    static DeviceFacts readDeviceFacts(const QString& sysfsNetRoot, const QString& name, std::uint32_t index);

private:
    QString m_sysfsNetRoot;
};

} // namespace tovrin::host
