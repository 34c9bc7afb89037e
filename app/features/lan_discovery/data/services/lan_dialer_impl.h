#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Refuses undialable ranges, connects, and notes which local address each destination was reached
// from: a change of egress is worth an info line, the same egress again only a verbose one. Each
// instance keeps its own egress map.
class LanDialerImpl final : public LanDialer {
public:
    // A local address to leave from for a destination host, or none.
    using SourceAddressResolver = std::function<std::optional<QString>(const QString& host)>;

    static constexpr const char* kLogTag = "LanDial";
    static constexpr const char* kNotDialableMessage = "Address is not dialable on the LAN";

    LanDialerImpl(std::shared_ptr<TcpConnector> connector, std::shared_ptr<Scheduler> scheduler);

    QCoro::Task<std::unique_ptr<TcpConnection>> connectSocket(QString host, quint16 port, QString purpose,
                                                              std::chrono::milliseconds timeout) override;
    QCoro::Task<std::unique_ptr<QWebSocket>>
    connectWebSocket(QString url, std::optional<std::chrono::milliseconds> timeout = std::nullopt) override;

private:
    void noteEgress(const QString& purpose, const QString& destination, const TcpConnection& connection);

    // Connections are never bound to a source address: the routing table picks the egress.
    SourceAddressResolver m_sourceAddressFor = [](const QString&) { return std::optional<QString>(); };
    std::shared_ptr<TcpConnector> m_connector;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, QString> m_egressByDestination; // "host:port" → local address of the last connection
};

// A dialer over the platform's TCP connect.
std::shared_ptr<LanDialer> createLanDialer(std::shared_ptr<Scheduler> scheduler);

} // namespace tovrin
