#pragma once

#include "core/infrastructure/routing/route_gate.h"

#include <memory>

namespace tovrin {

class NetworkAccessStateHolder;

// The router's gate while inbound access is blocked: NetworkAccessGate's answer for the holder's state,
// asked again whenever the holder changes.
class NetworkAccessRouteGate final : public RouteGate {
    Q_OBJECT
public:
    explicit NetworkAccessRouteGate(std::shared_ptr<NetworkAccessStateHolder> holder, QObject* parent = nullptr);

    std::optional<QString> redirectFor(const QString& location) const override;

private:
    std::shared_ptr<NetworkAccessStateHolder> m_holder;
};

} // namespace tovrin
