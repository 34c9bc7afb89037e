#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/wall_clock.h"

namespace tovrin {

MdnsBroadcastManager::MdnsBroadcastManager(MdnsPlatformConfig config, std::shared_ptr<DnsSdPlugin> plugin,
                                           std::shared_ptr<MdnsSaturationState> saturation,
                                           std::shared_ptr<LocalNetworkPermissionState> permission,
                                           std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock,
                                           std::shared_ptr<CategorizedLogger> logger)
    : m_config(config), m_plugin(std::move(plugin)), m_saturation(std::move(saturation)),
      m_permission(std::move(permission)), m_scheduler(std::move(scheduler)), m_clock(std::move(clock)),
      m_log(std::move(logger)) {}

MdnsBroadcastManager::~MdnsBroadcastManager() = default;

QCoro::Task<void> MdnsBroadcastManager::start(MdnsTxtAttributes attributes, QString name, int port,
                                              QStringList hostAddresses) {
    Q_UNUSED(attributes);
    Q_UNUSED(name);
    Q_UNUSED(port);
    Q_UNUSED(hostAddresses);
    throw UnimplementedError(QStringLiteral("MdnsBroadcastManager::start"));
    co_return;
}

QCoro::Task<void> MdnsBroadcastManager::update(MdnsTxtAttributes attributes, QString name, int port, bool force) {
    Q_UNUSED(attributes);
    Q_UNUSED(name);
    Q_UNUSED(port);
    Q_UNUSED(force);
    throw UnimplementedError(QStringLiteral("MdnsBroadcastManager::update"));
    co_return;
}

QCoro::Task<void> MdnsBroadcastManager::stop() {
    throw UnimplementedError(QStringLiteral("MdnsBroadcastManager::stop"));
    co_return;
}

QCoro::Task<bool> MdnsBroadcastManager::verifyAndRecoverBroadcasting() {
    throw UnimplementedError(QStringLiteral("MdnsBroadcastManager::verifyAndRecoverBroadcasting"));
    co_return false;
}

QCoro::Task<void> MdnsBroadcastManager::restartAfterTeardown() {
    throw UnimplementedError(QStringLiteral("MdnsBroadcastManager::restartAfterTeardown"));
    co_return;
}

bool MdnsBroadcastManager::isBudgetRefusal(const QString& errorText) {
    Q_UNUSED(errorText);
    return false;
}

bool MdnsBroadcastManager::isPolicyDeniedRefusal(const QString& errorText) {
    Q_UNUSED(errorText);
    return false;
}

bool MdnsBroadcastManager::shouldReRegister(const QStringList& changedKeys, bool force, bool hostAddressesChanged,
                                            bool portChanged) {
    Q_UNUSED(changedKeys);
    Q_UNUSED(force);
    Q_UNUSED(hostAddressesChanged);
    Q_UNUSED(portChanged);
    return false;
}

bool MdnsBroadcastManager::shouldCoalesceForcedRebind(bool force, const std::optional<DateTime>& lastForcedRebind,
                                                      bool advertChanged, const DateTime& now) {
    Q_UNUSED(force);
    Q_UNUSED(lastForcedRebind);
    Q_UNUSED(advertChanged);
    Q_UNUSED(now);
    return false;
}

} // namespace tovrin
