/*
 * Keeps a vector of peers and a hash from id to vector position in step: an append writes both, a
 * replacement only the vector, since its position stays.
 */
#include "features/lan_discovery/data/services/peer_table.h"

namespace tovrin {

const Peer* PeerTable::find(const QString& id) const {
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_peers[static_cast<size_t>(*it)];
}

void PeerTable::put(Peer peer) {
    const auto it = m_index.constFind(peer.id.value());
    if (it != m_index.cend()) {
        m_peers[static_cast<size_t>(*it)] = std::move(peer);
        return;
    }
    m_index.insert(peer.id.value(), static_cast<qsizetype>(m_peers.size()));
    m_peers.push_back(std::move(peer));
}

bool PeerTable::remove(const QString& id) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend()) {
        return false;
    }
    const auto position = static_cast<size_t>(*it);
    m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(position));
    m_index.remove(id);
    // Erasing moves the later peers down by one, so their positions are rewritten: with a, b, c at
    // 0, 1, 2, removing b puts c at 1. Peers before the gap keep theirs.
    for (size_t i = position; i < m_peers.size(); ++i) {
        m_index[m_peers[i].id.value()] = static_cast<qsizetype>(i);
    }
    return true;
}

QList<Peer> PeerTable::values() const {
    return QList<Peer>(m_peers.begin(), m_peers.end());
}

QStringList PeerTable::ids() const {
    QStringList list;
    list.reserve(static_cast<qsizetype>(m_peers.size()));
    for (const Peer& peer : m_peers) {
        list.append(peer.id.value());
    }
    return list;
}

} // namespace tovrin
