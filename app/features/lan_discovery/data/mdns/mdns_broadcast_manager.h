#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/scheduler.h"
#include "core/util/serial_queue.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "features/lan_discovery/domain/services/local_network_access_probe.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/domain/services/mdns_platform_config.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class WallClock;

// Publishes this device's DNS-SD service through the system's publisher (the plug-in's broadcast):
// serialises every start, update and stop, retries starts, keeps the device off the air on an
// escalating retry ladder while publishing is impossible, re-registers only when the advert really
// changed, coalesces forced re-binds and checks its own state every minute. Lives on the main thread.
class MdnsBroadcastManager final : public LocalNetworkAccessProbe {
public:
    static constexpr const char* kTag = "MdnsBroadcast";

    MdnsBroadcastManager(MdnsPlatformConfig config, std::shared_ptr<DnsSdPlugin> plugin,
                         std::shared_ptr<MdnsSaturationState> saturation,
                         std::shared_ptr<LocalNetworkPermissionState> permission, std::shared_ptr<Scheduler> scheduler,
                         std::shared_ptr<WallClock> clock, std::shared_ptr<CategorizedLogger> logger);
    ~MdnsBroadcastManager() override;
    MdnsBroadcastManager(const MdnsBroadcastManager&) = delete;
    MdnsBroadcastManager& operator=(const MdnsBroadcastManager&) = delete;

    // Serialised; start errors never reach the caller (they end in the off-air ladder).
    QCoro::Task<void> start(MdnsTxtAttributes attributes, QString name, int port, QStringList hostAddresses = {});
    QCoro::Task<void> update(MdnsTxtAttributes attributes, QString name, int port, bool force = false);
    QCoro::Task<void> stop();
    // Whether a stale broadcast was re-published.
    QCoro::Task<bool> verifyAndRecoverBroadcasting();
    QCoro::Task<void> restartAfterTeardown();

    bool isAnnouncing() const override { return m_isAnnouncing; }

    static bool isBudgetRefusal(const QString& errorText);
    static bool isPolicyDeniedRefusal(const QString& errorText);
    static bool shouldReRegister(const QStringList& changedKeys, bool force, bool hostAddressesChanged,
                                 bool portChanged);
    static bool shouldCoalesceForcedRebind(bool force, const std::optional<DateTime>& lastForcedRebind,
                                           bool advertChanged, const DateTime& now);

private:
    MdnsPlatformConfig m_config;
    std::shared_ptr<DnsSdPlugin> m_plugin;
    std::shared_ptr<MdnsSaturationState> m_saturation;
    std::shared_ptr<LocalNetworkPermissionState> m_permission;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    SerialQueue m_queue;
    bool m_isAnnouncing = false;
};

} // namespace tovrin
