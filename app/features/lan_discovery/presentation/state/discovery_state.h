#pragma once

#include "core/domain/entities/peer.h"

#include <QList>
#include <QString>

namespace tovrin {

// The states of DiscoveryCubit as one value with a kind: DiscoveryInitial (before any start),
// DiscoverySearching (with the latest peer list; empty while starting) and DiscoveryError (with the
// message of the failed start or peer stream). Compared by kind and payload.
class DiscoveryState {
public:
    enum class Kind { initial, searching, error };

    static DiscoveryState initial() { return DiscoveryState(Kind::initial, {}, QString()); }
    static DiscoveryState searching(QList<Peer> peers) {
        return DiscoveryState(Kind::searching, std::move(peers), QString());
    }
    static DiscoveryState error(QString message) { return DiscoveryState(Kind::error, {}, std::move(message)); }

    Kind kind() const { return m_kind; }
    bool isSearching() const { return m_kind == Kind::searching; }
    // The peers of a searching state; empty otherwise.
    const QList<Peer>& peers() const { return m_peers; }
    // The message of an error state; empty otherwise.
    const QString& message() const { return m_message; }

    // "DiscoveryInitial", "DiscoverySearching" or "DiscoveryError".
    QString typeName() const;
    // The peer count rather than the peers: the observer logs every state.
    QString toString() const;

    bool operator==(const DiscoveryState& other) const = default;

private:
    DiscoveryState(Kind kind, QList<Peer> peers, QString message)
        : m_kind(kind), m_peers(std::move(peers)), m_message(std::move(message)) {}

    Kind m_kind;
    QList<Peer> m_peers;
    QString m_message;
};

} // namespace tovrin
