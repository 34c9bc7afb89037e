#pragma once

#include "core/domain/entities/peer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace tovrin {

// The registry's peers by device id, in the order they were first stored. Replacing a peer keeps its
// place; lookups are by hash. The registry and its two handlers share one table.
class PeerTable {
public:
    // The stored peer, valid until the table next changes (copy it before any await), or null.
    const Peer* find(const QString& id) const;
    bool contains(const QString& id) const { return m_index.contains(id); }
    // Replaces the peer with the same id in its place, or appends it.
    void put(Peer peer);
    // Whether the id was there.
    bool remove(const QString& id);

    QList<Peer> values() const;
    QStringList ids() const;
    int size() const { return static_cast<int>(m_peers.size()); }
    bool isEmpty() const { return m_peers.empty(); }

    auto begin() const { return m_peers.cbegin(); }
    auto end() const { return m_peers.cend(); }

private:
    std::vector<Peer> m_peers;
    QHash<QString, qsizetype> m_index;
};

} // namespace tovrin
