/*
 * Polls the machine's interface addresses and tells discovery when the set differs from the last
 * one seen. Both the timer and a direct checkOnce go through m_check, which calls compare; that
 * takes a snapshot, turns it into one sorted text and sets it against m_previous. The snapshot is
 * a replaceable function, so the comparison does not depend on where the addresses come from. An
 * exception from the snapshot or from the handling ends in the log, and the next poll starts
 * afresh.
 */
#include "features/lan_discovery/domain/services/network_interface_poll_refresher.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace tovrin {

// m_check is declared last in the class, so it is destroyed before the members its callback
// reaches through this.
NetworkInterfacePollRefresher::NetworkInterfacePollRefresher(std::shared_ptr<DiscoveryRepository> repository,
                                                             std::shared_ptr<Scheduler> scheduler,
                                                             AddressSnapshot snapshot,
                                                             std::shared_ptr<TaggedLogger> log)
    : m_repository(std::move(repository)), m_snapshot(std::move(snapshot)),
      m_log(log ? std::move(log) : AppLogger::tag(QLatin1String(kTag))),
      m_check(std::move(scheduler), kInterval, QStringLiteral("interface poll"), [this] { return compare(); }) {}

void NetworkInterfacePollRefresher::start() {
    m_check.start(true);
    m_log->i(QStringLiteral("Interface-poll discovery refresher started"),
             Json{{"intervalSeconds", static_cast<qint64>(kInterval.count())}});
}

QCoro::Task<void> NetworkInterfacePollRefresher::checkOnce() {
    return m_check.runOnce();
}

QCoro::Task<void> NetworkInterfacePollRefresher::compare() {
    // Locals, so that nothing of this object is needed after an await unless it still lives.
    const std::shared_ptr<const bool> alive = m_check.aliveFlag();
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<DiscoveryRepository> repository = m_repository;
    try {
        auto snapshotting = m_snapshot();
        QStringList addresses = co_await std::move(snapshotting);
        // The object may have gone while the snapshot was awaited, so the flag is read before
        // m_previous is touched.
        if (*alive && !addresses.isEmpty()) {
            addresses.sort();
            const QString current = addresses.join(QLatin1Char(','));
            if (!m_previous) {
                m_previous = current;
            } else if (current != *m_previous) {
                log->i(QStringLiteral("Local network addresses changed — handling network change"),
                       Json{{"previous", *m_previous}, {"current", current}});
                // Stored before the await: if the handling throws, the next poll does not report
                // the same change again, and no member is needed once the await returns.
                m_previous = current;
                auto handling = repository->handleNetworkChanged();
                co_await std::move(handling);
            }
        }
    } catch (...) {
        log->w(QStringLiteral("Interface poll failed"), Json{{"error", describeException(std::current_exception())}});
        log->d(QStringLiteral("Interface poll stack"), Json{{"stack", currentStackTrace()}});
    }
}

QStringList NetworkInterfacePollRefresher::currentAddresses() {
    QStringList result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& platform : interfaces) {
        const QList<QNetworkAddressEntry> entries = platform.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress address = entry.ip();
            const auto protocol = address.protocol();
            if (address.isNull() || address.isLoopback() || address.isLinkLocal() ||
                (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)) {
                continue;
            }
            // The scope of an IPv6 address is the interface itself, already named in front.
            QHostAddress plain = address;
            plain.setScopeId(QString());
            result.append(platform.name() + QLatin1Char(':') + plain.toString());
        }
    }
    return result;
}

QCoro::Task<QStringList> NetworkInterfacePollRefresher::defaultAddressSnapshot() {
    co_return currentAddresses();
}

} // namespace tovrin
