/*
 * Writes the events of the diagnostics service to a categorized log. start subscribes, and onEvent
 * then takes each event through the repeat filter, builds its data map, chooses level and tag by
 * the event's kind, and logs it if that level is enabled. The filter remembers the last interface
 * report it let through and when, so its answer depends on the order of events.
 */
#include "features/native_network/data/native_network_event_logger_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"

namespace tovrin {

NativeNetworkEventLoggerImpl::NativeNetworkEventLoggerImpl(std::shared_ptr<NativeNetworkDiagnosticsService> service,
                                                           std::shared_ptr<WallClock> clock)
    : NativeNetworkEventLoggerImpl(std::move(service), std::move(clock), AppLogger::platformNetwork()) {}

NativeNetworkEventLoggerImpl::NativeNetworkEventLoggerImpl(std::shared_ptr<NativeNetworkDiagnosticsService> service,
                                                           std::shared_ptr<WallClock> clock,
                                                           std::shared_ptr<CategorizedLogger> log)
    : m_service(std::move(service)), m_clock(std::move(clock)), m_log(std::move(log)) {}

void NativeNetworkEventLoggerImpl::start() {
    // Dropping the old subscription first means that a repeated start does not log events twice.
    m_subscription.reset();
    m_subscription = m_service->events().listen([this](const NativeNetworkEvent& event) { onEvent(event); });
}

QString NativeNetworkEventLoggerImpl::tagFor(const NativeNetworkEvent& event) {
    // std::visit needs a case for each kind, so a kind added to the variant must be given a tag
    // here and a level in levelFor.
    return std::visit(Overloaded{
                          [](const NetworkInterfaceChangeEvent&) { return QStringLiteral("NativeNet.Interface"); },
                          [](const ProcessNetworkBindEvent&) { return QStringLiteral("NativeNet.Bind"); },
                          [](const DnsResolutionEvent&) { return QStringLiteral("NativeNet.DNS"); },
                          [](const TcpConnectionEvent&) { return QStringLiteral("NativeNet.TCP"); },
                          [](const TlsHandshakeEvent&) { return QStringLiteral("NativeNet.TLS"); },
                          [](const UnknownNetworkEvent&) { return QStringLiteral("NativeNet.Unknown"); },
                      },
                      event.kind());
}

LogLevel NativeNetworkEventLoggerImpl::levelFor(const NativeNetworkEvent& event) {
    return std::visit(Overloaded{
                          [](const NetworkInterfaceChangeEvent& e) {
                              return e.state == QLatin1String("down") ? LogLevel::warning : LogLevel::info;
                          },
                          [](const ProcessNetworkBindEvent&) { return LogLevel::info; },
                          [](const DnsResolutionEvent& e) { return e.success ? LogLevel::info : LogLevel::error; },
                          [](const TcpConnectionEvent& e) {
                              // A reset or refused connection is ordinary on a LAN; other failures are not.
                              if (e.state == QLatin1String("reset") || e.state == QLatin1String("refused")) {
                                  return LogLevel::warning;
                              }
                              // Reached for the remaining states only, so a refused connection
                              // that carries an error text is still a warning.
                              return e.error ? LogLevel::error : LogLevel::debug;
                          },
                          [](const TlsHandshakeEvent& e) { return e.success ? LogLevel::info : LogLevel::error; },
                          [](const UnknownNetworkEvent&) { return LogLevel::debug; },
                      },
                      event.kind());
}

// Changes the state it checks: an interface report that passes is remembered, so call this once
// per event.
bool NativeNetworkEventLoggerImpl::isDuplicateInterfaceNoise(const NativeNetworkEvent& event) {
    const auto* change = event.as<NetworkInterfaceChangeEvent>();
    if (change == nullptr) {
        return false;
    }
    const DateTime now = m_clock->now();
    const QString summary = change->summary();
    const bool upOrDown = change->state == QLatin1String("up") || change->state == QLatin1String("down");
    // Time comes from the clock, not from the event. A "changed" report logged at 0 s hides the
    // same summary at 299 s, but not at 300 s, as the comparison is strict.
    if (!upOrDown && m_lastInterfaceSummary == summary && m_lastInterfaceSummaryAt &&
        now.difference(*m_lastInterfaceSummaryAt) < kInterfaceNoiseWindow) {
        return true;
    }
    // Reached only by reports that pass; a dropped one does not extend the window. Just one
    // summary is kept, so a report with a different summary replaces it and starts the window
    // anew.
    m_lastInterfaceSummary = summary;
    m_lastInterfaceSummaryAt = now;
    return false;
}

void NativeNetworkEventLoggerImpl::onEvent(const NativeNetworkEvent& event) {
    if (isDuplicateInterfaceNoise(event)) {
        return;
    }
    Json data = event.toDataMap();
    // Set after toDataMap, so these two keys replace entries of the same name.
    data["platform"] = event.platform();
    data["nativeEventType"] = event.eventType();
    const LogLevel level = levelFor(event);
    if (m_log->isEnabled(level)) {
        m_log->log(level, event.summary(), data, {}, tagFor(event));
    }
}

} // namespace tovrin
