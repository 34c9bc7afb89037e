#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/json_fwd.h"
#include "core/util/scheduler.h"
#include "core/util/serial_queue.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "features/lan_discovery/domain/services/local_network_access_probe.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/domain/services/mdns_platform_config.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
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
    // Off-air retry delays by retry count; the last one repeats.
    static constexpr std::chrono::seconds kOffAirLadder[] = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                             std::chrono::seconds(30), std::chrono::seconds(60),
                                                             std::chrono::seconds(120)};
    // Added to a minimum delay (saturation, quiet window) so the retry lands after it has ended.
    static constexpr std::chrono::seconds kOffAirMargin{2};
    // Saturation armed by a budget refusal, unless a longer one runs.
    static constexpr std::chrono::seconds kRefusalBackoff{30};
    // Forced re-binds of an unchanged advert closer together than this are coalesced.
    static constexpr std::chrono::seconds kForcedRebindWindow{10};
    // How long a stop waits for the responder to confirm the unregistration.
    static constexpr std::chrono::milliseconds kStopConfirmationTimeout{5000};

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

    // For tests and diagnostics.
    int offAirRetryCount() const { return m_retryCount; }
    bool isOffAirRetryArmed() const { return m_retryTimer.isActive(); }
    bool isHealthCheckArmed() const { return m_healthTimer.isActive(); }

private:
    friend struct MdnsBroadcastManagerTestAccess;

    // What is (to be) published: the service's name, type, port, TXT attributes and host addresses.
    struct Advert {
        QString name;
        QString type;
        int port = 0;
        MdnsTxtAttributes attributes;
        QStringList hostAddresses;
    };
    enum class RegistrationOutcome { confirmed, refused, timedOut };

    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> step);
    // Submits a serialised step from a timer or a stream callback; what it throws is logged here.
    void submit(std::function<QCoro::Task<void>()> step, const QString& what);

    QCoro::Task<void> startUnlocked(Advert advert);
    QCoro::Task<void> publishOnce(const Advert& advert);
    QCoro::Task<void> dropBroadcastAfterFailure();
    void confirmStart();
    void listenForRegistration(Completer<RegistrationOutcome> result);
    void handleBroadcastError(const std::exception_ptr& error, Completer<RegistrationOutcome> result,
                              const std::weak_ptr<DnsSdBroadcast>& broadcast);
    void applyBudgetRule(const QString& errorText);
    QCoro::Task<void> handleLateRefusal(std::weak_ptr<DnsSdBroadcast> broadcast);
    void scheduleOffAirRetry(const Advert& advert, DateTime::Duration minimumDelay);
    void cancelOffAirRetry();
    void onOffAirRetryDue();
    void armHealthCheck();
    QCoro::Task<bool> verifyUnlocked();
    QCoro::Task<void> updateUnlocked(Advert next, bool force);
    QCoro::Task<void> stopUnlocked(QString reason);
    QCoro::Task<void> releaseOrphanedBroadcast(const QString& reason);
    QCoro::Task<void> restartUnlocked();
    QStringList changedKeysAgainstRegistered(const MdnsTxtAttributes& next) const;

    void logD(const QString& message, const Json& data) const;
    void logI(const QString& message, const Json& data) const;
    void logW(const QString& message, const Json& data) const;
    void logE(const QString& message, const Json& data, const std::exception_ptr& error) const;

    MdnsPlatformConfig m_config;
    std::shared_ptr<DnsSdPlugin> m_plugin;
    std::shared_ptr<MdnsSaturationState> m_saturation;
    std::shared_ptr<LocalNetworkPermissionState> m_permission;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    SerialQueue m_queue;
    bool m_isAnnouncing = false;

    std::shared_ptr<DnsSdBroadcast> m_broadcast;
    Subscription m_subscription;
    std::optional<Advert> m_registered;
    std::optional<Advert> m_requested;
    std::optional<Completer<bool>> m_stopConfirmation;
    Timer m_healthTimer;
    Timer m_retryTimer;
    int m_retryCount = 0;
    std::optional<Advert> m_pendingRequest;
    std::optional<DateTime> m_lastForcedRebind;
};

} // namespace tovrin
