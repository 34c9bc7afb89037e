#pragma once

#include "core/error/handling/failures.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Assembles what this device announces from its identity, its current addresses and what the rest
// of the system has told it since start (server port, invite code, pin, change-record metadata).
class LocalDeviceInfoProvider {
public:
    virtual ~LocalDeviceInfoProvider() = default;

    // Fails with "No network connection available" when the device has no candidate address.
    virtual QCoro::Task<FailureOr<LocalDeviceInfo>> getLocalDeviceInfo(QStringList projectIds, QString userId) = 0;
    // The ordered candidate addresses, exactly as the address resolution gives them.
    virtual QCoro::Task<QStringList> getCurrentLocalIps() = 0;

    // Kept current by the change-announcement refresh; each value replaces the previous one.
    virtual void setChangelogMetadata(std::optional<ProjectCounts> changelogCounts,
                                      std::optional<QString> changelogDeviceId,
                                      std::optional<QString> changelogDeviceIdLegacy,
                                      std::optional<qint64> lastChangeAt, std::optional<ProjectCounts> localMaxIndex,
                                      std::optional<ProjectVectorClocks> localMaxIndexVclock) = 0;
    virtual void setPinnedDeviceId(std::optional<QString> pinnedDeviceId) = 0;
    virtual void setActiveInviteCode(std::optional<QString> inviteCode) = 0;

    // The port the WebSocket server bound, set by discovery; none before it has started.
    virtual std::optional<int> port() const = 0;
    virtual void setPort(std::optional<int> port) = 0;
};

} // namespace tovrin
