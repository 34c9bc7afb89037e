#include "features/synced_devices/domain/services/peer_device_registrar.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/validation/peer_bounds.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/stack_trace.h"
#include "core/util/wall_clock.h"

namespace tovrin {

namespace {

// Device and user ids are ULIDs.
constexpr qsizetype kRegistrarIdLength = 26;
// The table keeps addresses of 7 to 45 characters; a shorter one cannot be a usable IPv4 address.
constexpr qsizetype kRegistrarMinAddressLength = 7;

struct PeerDeviceRow {
    QString id;
    QString userId;
    QString name;
    std::optional<QString> lastIp;
    std::optional<int> lastPort;
};

// The row of a peer, or none when its ids or name cannot stand in the table. Everything is checked
// here, so no row of a list can fail the list's write.
std::optional<PeerDeviceRow> peerDeviceRow(const Peer& peer) {
    const QString& id = peer.id.value();
    const QString name = peer_bounds::boundedName(peer.peerName.trimmed());
    if (id.size() != kRegistrarIdLength || peer.userId.size() != kRegistrarIdLength || !peer_bounds::isValidId(id) ||
        name.isEmpty()) {
        return std::nullopt;
    }
    PeerDeviceRow row{id, peer.userId, name, std::nullopt, std::nullopt};
    if (peer.ipAddress.size() >= kRegistrarMinAddressLength && peer_bounds::isValidAddress(peer.ipAddress)) {
        row.lastIp = peer.ipAddress;
    }
    if (peer_bounds::isValidPort(peer.port)) {
        row.lastPort = peer.port;
    }
    return row;
}

} // namespace

PeerDeviceRegistrar::PeerDeviceRegistrar(std::shared_ptr<PeerProvider> peers, std::shared_ptr<db::Database> database,
                                         std::shared_ptr<WallClock> wallClock, std::shared_ptr<Scheduler> scheduler)
    : m_peers(std::move(peers)), m_database(std::move(database)), m_wallClock(std::move(wallClock)),
      m_scheduler(std::move(scheduler)), m_logger(AppLogger::tag(QStringLiteral("PeerDeviceRegistrar"))) {}

void PeerDeviceRegistrar::start() {
    if (m_subscription) {
        return;
    }
    schedule(m_peers->currentPeers());
    std::weak_ptr<PeerDeviceRegistrar> weak = weak_from_this();
    m_subscription = m_peers->peersStream().listen([weak](const QList<Peer>& peers) {
        if (const auto registrar = weak.lock()) {
            registrar->schedule(peers);
        }
    });
}

void PeerDeviceRegistrar::schedule(QList<Peer> peers) {
    if (m_running) {
        m_pending = std::move(peers);
        return;
    }
    m_running = true;
    m_current = std::move(peers);
    armWrite();
}

// A turn of the event loop before each write, so lists that come together make one write. A callback
// rather than an awaited delay: a write still waiting when the program ends holds nothing.
void PeerDeviceRegistrar::armWrite() {
    std::weak_ptr<PeerDeviceRegistrar> weak = weak_from_this();
    m_writeTimer = m_scheduler->singleShot(std::chrono::milliseconds(0), [weak] {
        if (const auto registrar = weak.lock()) {
            registrar->writeCurrent();
        }
    });
}

void PeerDeviceRegistrar::writeCurrent() {
    persist(m_current);
    if (!m_pending) {
        m_running = false;
        m_current.clear();
        return;
    }
    m_current = std::move(*std::exchange(m_pending, std::nullopt));
    armWrite();
}

void PeerDeviceRegistrar::persist(const QList<Peer>& peers) {
    const DateTime writtenAt = m_wallClock->now().toUtc();
    std::vector<PeerDeviceRow> rows;
    for (const Peer& peer : peers) {
        if (std::optional<PeerDeviceRow> row = peerDeviceRow(peer)) {
            rows.push_back(std::move(*row));
        }
    }
    if (rows.empty()) {
        return;
    }
    try {
        m_database->transaction([&] {
            for (const PeerDeviceRow& row : rows) {
                // A device seen before keeps its id, creation time and key; everything else is refreshed.
                db::PeerDevicesCompanion refresh;
                refresh.userId = row.userId;
                refresh.name = row.name;
                refresh.lastIp = row.lastIp;
                refresh.lastPort = row.lastPort ? std::optional<qint64>(*row.lastPort) : std::nullopt;
                refresh.updatedAt = writtenAt;
                if (m_database->update(refresh, db::Where::eq("id", row.id)) > 0) {
                    continue;
                }
                db::PeerDevicesCompanion insert = refresh;
                insert.id = row.id;
                insert.createdAt = writtenAt;
                m_database->insert(insert);
            }
        });
    } catch (const std::exception& e) {
        m_logger->w(QStringLiteral("Failed to persist peer devices"), Json{{"peerCount", rows.size()}},
                    LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace tovrin
