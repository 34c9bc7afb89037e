/*
 * Gives each discovery state a text form, made of its type name and the payload its kind carries.
 */
#include "features/lan_discovery/presentation/state/discovery_state.h"

namespace tovrin {

QString DiscoveryState::typeName() const {
    switch (m_kind) {
    case Kind::initial:
        return QStringLiteral("DiscoveryInitial");
    case Kind::searching:
        return QStringLiteral("DiscoverySearching");
    case Kind::error:
        return QStringLiteral("DiscoveryError");
    }
    // Reached only if m_kind holds a value outside the enum.
    return QString();
}

QString DiscoveryState::toString() const {
    switch (m_kind) {
    case Kind::searching:
        // Three peers give "DiscoverySearching(peers: 3)".
        return typeName() + QStringLiteral("(peers: %1)").arg(m_peers.size());
    case Kind::error:
        return typeName() + QStringLiteral("(message: ") + m_message + QLatin1Char(')');
    case Kind::initial:
        break;
    }
    return typeName() + QStringLiteral("()");
}

} // namespace tovrin
