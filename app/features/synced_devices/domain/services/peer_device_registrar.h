#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"

#include <QList>

#include <memory>
#include <optional>

namespace tovrin {

class PeerProvider;
class Scheduler;
class TaggedLogger;
class WallClock;
namespace db {
class Database;
}

// Keeps the table of known devices filled with every peer discovery lists: added or refreshed, never
// removed, so a device stays known after it went offline. Lists are written one run at a time; lists
// that arrive during a run collapse to the newest, so the table never gets an older list after a newer.
class PeerDeviceRegistrar : public std::enable_shared_from_this<PeerDeviceRegistrar> {
public:
    PeerDeviceRegistrar(std::shared_ptr<PeerProvider> peers, std::shared_ptr<db::Database> database,
                        std::shared_ptr<WallClock> wallClock, std::shared_ptr<Scheduler> scheduler);

    // Follows the peer list from now on; a second call does nothing.
    void start();

private:
    void schedule(QList<Peer> peers);
    void armWrite();
    void writeCurrent();
    // Writes one row per usable peer, all in one transaction; a failure is logged and drops the list.
    void persist(const QList<Peer>& peers);

    std::shared_ptr<PeerProvider> m_peers;
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<TaggedLogger> m_logger;
    std::optional<Subscription> m_subscription;
    bool m_running = false;
    QList<Peer> m_current;
    std::optional<QList<Peer>> m_pending;
    Timer m_writeTimer;
};

} // namespace tovrin
