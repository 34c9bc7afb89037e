#include "features/network_access/domain/network_access_route_gate.h"

#include "features/network_access/domain/network_access_gate.h"
#include "features/network_access/domain/network_access_state_holder.h"

namespace tovrin {

NetworkAccessRouteGate::NetworkAccessRouteGate(std::shared_ptr<NetworkAccessStateHolder> holder, QObject* parent)
    : RouteGate(parent), m_holder(std::move(holder)) {
    connect(m_holder.get(), &NetworkAccessStateHolder::changed, this, &RouteGate::changed);
}

std::optional<QString> NetworkAccessRouteGate::redirectFor(const QString& location) const {
    return NetworkAccessGate::redirectFor(*m_holder, location);
}

} // namespace tovrin
