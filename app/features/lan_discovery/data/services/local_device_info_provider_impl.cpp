/*
 * Assembles a snapshot of this device from its identity, its current addresses, the server port
 * and the metadata other parts have set. The setters only overwrite stored values; nothing is sent
 * from here, and a change shows up in the next snapshot built. Building one suspends while
 * addresses are resolved, so setters may run in the middle of it. Its failures come back as a Left
 * value instead of an exception.
 */
#include "features/lan_discovery/data/services/local_device_info_provider_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/lan_discovery/domain/entities/announcement_json.h"

namespace tovrin {

LocalDeviceInfoProviderImpl::LocalDeviceInfoProviderImpl(std::shared_ptr<DeviceIdentityService> deviceIdentityService,
                                                         std::shared_ptr<NetworkInfoService> networkInfoService)
    : m_deviceIdentityService(std::move(deviceIdentityService)), m_networkInfoService(std::move(networkInfoService)),
      m_log(AppLogger::discovery()) {}

QCoro::Task<FailureOr<LocalDeviceInfo>> LocalDeviceInfoProviderImpl::getLocalDeviceInfo(QStringList projectIds,
                                                                                        QString userId) {
    try {
        // Identity is read before the suspension, so a name changed while addresses are being
        // resolved appears only in the next build.
        const DeviceId deviceId = m_deviceIdentityService->getDeviceId();
        const QString deviceName = m_deviceIdentityService->getDeviceName();
        auto resolving = m_networkInfoService->resolveLocalIps();
        const QStringList candidates = co_await std::move(resolving);
        // Having no address is an expected state, reported without an error log. The check also
        // guards front() below, which is undefined on an empty list.
        if (candidates.isEmpty()) {
            co_return Left(Failure(QString::fromLatin1(kNoNetworkMessage)));
        }
        // Read after the addresses: what was set while they were resolved is announced too.
        LocalDeviceInfo::Fields fields = m_told;
        // The fields are a copy of the stored metadata, so filling them in and moving them away
        // leaves the stored values intact for the next build.
        fields.deviceId = deviceId.value();
        fields.userId = std::move(userId);
        fields.deviceName = deviceName;
        fields.localIpAddress = candidates.front();
        fields.candidateIpAddresses = candidates;
        // 0 stands for a port not set yet; the build still succeeds.
        fields.wsPort = m_port.value_or(0);
        fields.availableProjectIds = std::move(projectIds);
        LocalDeviceInfo info(std::move(fields));
        // Logged from the finished object because the fields and the project list have been moved
        // from by now.
        m_log->d(QStringLiteral("Built LocalDeviceInfo"), Json{{"deviceId", info.deviceId()},
                                                               {"deviceName", info.deviceName()},
                                                               {"ipAddress", info.localIpAddress()},
                                                               {"port", info.wsPort()},
                                                               {"projectIds", info.availableProjectIds().size()}});
        co_return Right(std::move(info));
    } catch (...) {
        // Covers the identity reads and the address lookup alike; the same exception goes to the
        // log and, as text, into the Left value.
        const std::exception_ptr error = std::current_exception();
        m_log->e(QStringLiteral("Failed to build LocalDeviceInfo"), Json(), LogError(error));
        co_return Left(Failure(QStringLiteral("Failed to get device info: ") + describeException(error)));
    }
}

// Passes the lookup's task straight through: an empty list stays an empty list, and an exception
// reaches the awaiting caller, unlike in getLocalDeviceInfo.
QCoro::Task<QStringList> LocalDeviceInfoProviderImpl::getCurrentLocalIps() {
    return m_networkInfoService->resolveLocalIps();
}

// Replaces all six values together. An empty optional clears what was stored before rather than
// keeping it, so a caller must pass every value it wants to retain.
void LocalDeviceInfoProviderImpl::setChangelogMetadata(std::optional<ProjectCounts> changelogCounts,
                                                       std::optional<QString> changelogDeviceId,
                                                       std::optional<QString> changelogDeviceIdLegacy,
                                                       std::optional<qint64> lastChangeAt,
                                                       std::optional<ProjectCounts> localMaxIndex,
                                                       std::optional<ProjectVectorClocks> localMaxIndexVclock) {
    m_log->d(QStringLiteral("Setting changelog metadata"),
             Json{{"changelogCounts", projectMapJson(changelogCounts)}, {"lastChangeAt", jsonOrNull(lastChangeAt)}});
    // The moves come after the log call, which still reads the counts.
    m_told.changelogCounts = std::move(changelogCounts);
    m_told.changelogDeviceId = std::move(changelogDeviceId);
    m_told.changelogDeviceIdLegacy = std::move(changelogDeviceIdLegacy);
    m_told.lastChangeAt = lastChangeAt;
    m_told.localMaxIndex = std::move(localMaxIndex);
    m_told.localMaxIndexVclock = std::move(localMaxIndexVclock);
}

// An empty optional removes the pin from later builds.
void LocalDeviceInfoProviderImpl::setPinnedDeviceId(std::optional<QString> pinnedDeviceId) {
    m_log->d(QStringLiteral("Setting pinned device ID"), Json{{"pinnedDeviceId", jsonOrNull(pinnedDeviceId)}});
    m_told.pinnedDeviceId = std::move(pinnedDeviceId);
}

void LocalDeviceInfoProviderImpl::setActiveInviteCode(std::optional<QString> inviteCode) {
    // The code itself stays out of the log: whoever reads it could join the project.
    m_log->d(QStringLiteral("Setting active invite code"), Json{{"hasCode", inviteCode.has_value()}});
    // Snapshots already built keep the code they were given; only later ones carry the new code,
    // or none after an empty optional.
    m_told.activeInviteCode = std::move(inviteCode);
}

// Each call creates a separate provider, so a port or metadata set on one is not seen through
// another; the announcing side and those who set values must share one instance.
std::shared_ptr<LocalDeviceInfoProvider>
createLocalDeviceInfoProvider(std::shared_ptr<DeviceIdentityService> deviceIdentityService,
                              std::shared_ptr<NetworkInfoService> networkInfoService) {
    return std::make_shared<LocalDeviceInfoProviderImpl>(std::move(deviceIdentityService),
                                                         std::move(networkInfoService));
}

} // namespace tovrin
