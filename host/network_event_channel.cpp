/*
 * Feeds interface and address notifications from the monitor into the coalescer and passes the
 * event maps that come out to the current sink. Listening stores the sink and starts the monitor;
 * cancelling stops the monitor, drops what is pending and lets go of the sink. A refused
 * registration goes to the host log with the monitor's reason, not to the sink.
 */
#include "network_event_channel.h"

namespace tovrin::host {

NetworkEventChannel::NetworkEventChannel(std::shared_ptr<InterfaceChangeMonitor> monitor,
                                         std::shared_ptr<AdapterLookup> lookup, std::unique_ptr<CoalescingTimer> timer,
                                         std::function<QDateTime()> now, HostLog log)
    : m_monitor(std::move(monitor)), m_log(std::move(log)),
      m_coalescer(std::move(lookup), std::move(timer), std::move(now), QString::fromLatin1(kPlatform),
                  [this](const QVariantMap& event) { emitEvent(event); }) {}

NetworkEventChannel::~NetworkEventChannel() {
    // The monitor is shared and may outlive this object, while its callbacks and the coalescer's
    // emit function hold a bare `this`; both are stopped before the members go.
    m_monitor->stop();
    m_coalescer.clear();
}

void NetworkEventChannel::listen(std::shared_ptr<EventSink> sink) {
    // Stored before the monitor starts, so that the first event already finds its sink.
    m_sink = std::move(sink);
    const bool registered = m_monitor->start({[this](std::uint32_t index) { m_coalescer.noteInterface(index); },
                                              [this](std::uint32_t index) { m_coalescer.noteAddress(index); }});
    const QString tag = QString::fromLatin1(HostLog::kInterfaceTag);
    if (!registered) {
        m_log.send(tag, QStringLiteral("e"), QStringLiteral("netlink route socket failed"),
                   {{QStringLiteral("error"), m_monitor->failure()}});
        m_log.send(tag, QStringLiteral("e"), QStringLiteral("failed to register interface-change notifications"));
        return;
    }
    m_log.send(tag, QStringLiteral("i"), QStringLiteral("interface-change notifications registered"),
               {{QStringLiteral("eventChannel"), QStringLiteral("com.velkora/native_network_events")},
                {QStringLiteral("coalesceMs"), static_cast<int>(NetworkEventCoalescer::kCoalesceDelay.count())}});
}

void NetworkEventChannel::cancel() {
    m_monitor->stop();
    m_coalescer.clear();
    m_sink.reset();
}

void NetworkEventChannel::emitEvent(const QVariantMap& event) {
    // A flush with no sink stored drops its events here.
    if (m_sink) {
        m_sink->success(event);
    }
}

} // namespace tovrin::host
