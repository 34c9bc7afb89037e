/*
 * Arms the automatic sync trigger at the first sign that discovery is searching, taken from the
 * stream or from the state read at construction. Both ways test m_started before calling
 * startAutoTrigger(), which sets it. The subscription stays open afterwards, and the flag alone
 * turns later states away.
 */
#include "shell/lifecycle/pairing_auto_start_listener.h"

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"

namespace tovrin {

PairingAutoStartListener::PairingAutoStartListener(QObject* parent)
    : PairingAutoStartListener(Services{sl().get<DiscoveryActivity>(), sl().get<AutoTriggerControl>()}, parent) {}

PairingAutoStartListener::PairingAutoStartListener(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_logger(AppLogger::tag(QStringLiteral("PairingAutoStart"))) {
    if (!m_services.discovery || !m_services.autoTrigger) {
        return;
    }
    // Cancelled with this object, so no state arrives after it is gone.
    m_subscription = m_services.discovery->searchingChanges().listen([this](const bool& searching) {
        // With the states true, false, true, the first one arms the trigger and the third finds
        // the flag set.
        if (!m_started && searching) {
            startAutoTrigger();
        }
    });
    // Read after subscribing, so a search already under way is not missed; the flag is tested
    // again in case a state was handled meanwhile.
    if (!m_started && m_services.discovery->isSearching()) {
        startAutoTrigger();
    }
}

PairingAutoStartListener::~PairingAutoStartListener() = default;

void PairingAutoStartListener::startAutoTrigger() {
    // Set ahead of the try block, so isStarted() tells that a start was attempted, not that it
    // succeeded.
    m_started = true;
    try {
        m_services.autoTrigger->start();
        m_logger->i(QStringLiteral("Auto-sync timer started"));
    } catch (...) {
        // Not retried: the flag stays set.
        m_logger->e(QStringLiteral("Failed to start auto-sync timer"), Json::object(),
                    LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace tovrin
