/*
 * Collects interface indices while notifications keep coming and turns them into event maps once
 * they pause. Each notification puts its index into one of two sets and restarts the one timer
 * they share; the flush empties both sets, looks up each adapter and hands its map to the emit
 * callback. A map therefore describes the adapter as it is at the flush, not as it was when the
 * notification came.
 */
#include "network_event_coalescer.h"

#include "host_log.h"

#include <QDate>
#include <QTime>

#include <cstdio>

namespace tovrin::host {

QString formatEventTimestamp(const QDateTime& time) {
    // The fields are split only after the conversion, so 10:05:01.042 at UTC+1 is written as
    // 09:05:01.042Z.
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    char text[40] = {};
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<unsigned>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(clock.hour()), static_cast<unsigned>(clock.minute()),
                  static_cast<unsigned>(clock.second()), static_cast<unsigned>(clock.msec()));
    return QString::fromLatin1(text);
}

NetworkEventCoalescer::NetworkEventCoalescer(std::shared_ptr<AdapterLookup> lookup,
                                             std::unique_ptr<CoalescingTimer> timer, std::function<QDateTime()> now,
                                             QString platform, Emit emit)
    : m_lookup(std::move(lookup)), m_timer(std::move(timer)), m_now(std::move(now)), m_platform(std::move(platform)),
      m_emit(std::move(emit)) {}

void NetworkEventCoalescer::noteInterface(std::uint32_t index) {
    note(m_pendingInterfaces, index);
}

void NetworkEventCoalescer::noteAddress(std::uint32_t index) {
    note(m_pendingAddresses, index);
}

void NetworkEventCoalescer::note(std::set<std::uint32_t>& pending, std::uint32_t index) {
    // A set, so an index repeated within a burst counts once.
    pending.insert(index);
    // Every notification restarts the countdown, so a burst flushes once, after its last notification.
    m_timer->start(kCoalesceDelay, [this] { flush(); });
}

void NetworkEventCoalescer::clear() {
    m_timer->stop();
    m_pendingInterfaces.clear();
    m_pendingAddresses.clear();
}

void NetworkEventCoalescer::flush() {
    m_timer->stop();
    // Both sets are emptied before the first emit: an index noted from inside the callback waits
    // for the next flush instead of changing the set being walked.
    const std::set<std::uint32_t> interfaces = std::exchange(m_pendingInterfaces, {});
    std::set<std::uint32_t> addresses = std::exchange(m_pendingAddresses, {});
    for (const std::uint32_t index : interfaces) {
        m_emit(eventFor(index, false));
        // An index in both sets gives one event: interfaces {2, 3} and addresses {3, 5} emit 2 and
        // 3 as interface changes, then 5 as an address change.
        addresses.erase(index);
    }
    for (const std::uint32_t index : addresses) {
        m_emit(eventFor(index, true));
    }
}

QVariantMap NetworkEventCoalescer::eventFor(std::uint32_t index, bool addressOnly) {
    const AdapterSnapshot adapter = m_lookup->lookUp(index);
    // An adapter that is not found reads "down". An address-only change turns "up" into "changed";
    // other states pass through as they are.
    QString state = QStringLiteral("down");
    if (adapter.found) {
        state = addressOnly && adapter.state == QLatin1String("up") ? QStringLiteral("changed") : adapter.state;
    }
    QVariantMap event;
    event.insert(QStringLiteral("timestamp"), formatEventTimestamp(m_now()));
    event.insert(QStringLiteral("eventType"), QStringLiteral("interface_change"));
    event.insert(QStringLiteral("platform"), m_platform);
    event.insert(QStringLiteral("adapterName"),
                 adapter.found && !adapter.name.isEmpty() ? adapter.name : QStringLiteral("unknown"));
    event.insert(QStringLiteral("adapterType"), adapter.found ? adapter.type : QStringLiteral("other"));
    event.insert(QStringLiteral("state"), state);
    event.insert(QStringLiteral("ipAddresses"), HostLog::textList(adapter.found ? adapter.addresses : QStringList()));
    return event;
}

} // namespace tovrin::host
