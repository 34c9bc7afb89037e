#pragma once

#include "core/domain/services/device/device_identity_service.h"
#include "core/shared/logger/categorized_logger.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/network_info_service.h"

#include <memory>

namespace tovrin {

// Keeps what other parts of the system tell it in memory (lost at exit, set again after each start)
// and builds a fresh LocalDeviceInfo from it and the current addresses on every request.
class LocalDeviceInfoProviderImpl final : public LocalDeviceInfoProvider {
public:
    static constexpr const char* kNoNetworkMessage = "No network connection available";

    LocalDeviceInfoProviderImpl(std::shared_ptr<DeviceIdentityService> deviceIdentityService,
                                std::shared_ptr<NetworkInfoService> networkInfoService);

    QCoro::Task<FailureOr<LocalDeviceInfo>> getLocalDeviceInfo(QStringList projectIds, QString userId) override;
    QCoro::Task<QStringList> getCurrentLocalIps() override;

    void setChangelogMetadata(std::optional<ProjectCounts> changelogCounts, std::optional<QString> changelogDeviceId,
                              std::optional<QString> changelogDeviceIdLegacy, std::optional<qint64> lastChangeAt,
                              std::optional<ProjectCounts> localMaxIndex,
                              std::optional<ProjectVectorClocks> localMaxIndexVclock) override;
    void setPinnedDeviceId(std::optional<QString> pinnedDeviceId) override;
    void setActiveInviteCode(std::optional<QString> inviteCode) override;

    std::optional<int> port() const override { return m_port; }
    void setPort(std::optional<int> port) override { m_port = port; }

private:
    std::shared_ptr<DeviceIdentityService> m_deviceIdentityService;
    std::shared_ptr<NetworkInfoService> m_networkInfoService;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<int> m_port;
    // What the rest of the system told it (invite code, pin, change-record metadata); the identity,
    // addresses, port and projects are filled in at each build.
    LocalDeviceInfo::Fields m_told;
};

std::shared_ptr<LocalDeviceInfoProvider>
createLocalDeviceInfoProvider(std::shared_ptr<DeviceIdentityService> deviceIdentityService,
                              std::shared_ptr<NetworkInfoService> networkInfoService);

} // namespace tovrin
