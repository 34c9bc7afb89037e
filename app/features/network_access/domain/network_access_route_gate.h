#pragma once

#include "core/infrastructure/routing/route_gate.h"

#include <memory>

namespace tovrin {

class NetworkAccessGateListenable;
class NetworkAccessStateHolder;

// The router's gate while inbound access is blocked: NetworkAccessGate's answer for the holder's state,
// asked again whenever the holder's listenable notifies.
class NetworkAccessRouteGate final : public RouteGate {
    Q_OBJECT
public:
    explicit NetworkAccessRouteGate(std::shared_ptr<NetworkAccessStateHolder> holder, QObject* parent = nullptr);
    ~NetworkAccessRouteGate() override;

    std::optional<QString> redirectFor(const QString& location) const override;

private:
    std::shared_ptr<NetworkAccessStateHolder> m_holder;
    NetworkAccessGateListenable* m_listenable;
};

} // namespace tovrin
