/*
 * Answers the router from the holder's present state and relays each notification as the base
 * class's changed signal. m_holder is declared before m_listenable, so the initialiser can hand on
 * the member; the holder parameter has been moved from by then.
 */
#include "features/network_access/domain/network_access_route_gate.h"

#include "features/network_access/domain/network_access_gate.h"
#include "features/network_access/domain/network_access_gate_listenable.h"
#include "features/network_access/domain/network_access_state_holder.h"

namespace tovrin {

NetworkAccessRouteGate::NetworkAccessRouteGate(std::shared_ptr<NetworkAccessStateHolder> holder, QObject* parent)
    : RouteGate(parent), m_holder(std::move(holder)), m_listenable(new NetworkAccessGateListenable(m_holder, this)) {
    connect(m_listenable, &NetworkAccessGateListenable::notified, this, &RouteGate::changed);
}

NetworkAccessRouteGate::~NetworkAccessRouteGate() = default;

std::optional<QString> NetworkAccessRouteGate::redirectFor(const QString& location) const {
    return NetworkAccessGate::redirectFor(*m_holder, location);
}

} // namespace tovrin
